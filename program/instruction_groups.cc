/*
 * Collects instructions under integer ids and files them, in id order, into the generator's
 * instruction list. When base registers are on, entries of one id that differ only in stream base
 * addresses are made alike: the differing bases move into tile register loads, and the streams are
 * left with base 0. The loads go into a bucket of their own ahead of the group that depends on
 * them. Adding comes first; emitting then consumes the stored instructions and empties the groups.
 */
#include "program/instruction_groups.h"

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "emit/instruction_list.h"
#include "google/protobuf/message_lite.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::program {
namespace {

// Tile register of each base set: 0 the read stream, 1 the DMA write
// stream or the tensor operation's parameter stream, 2 the tensor
// operation's memory write.
constexpr int kReadSet = 0;
constexpr int kSecondSet = 1;
constexpr int kWriteSet = 2;

// The streams of an entry by base set; null where absent.
std::array<isa::TtuConfigProto*, 3> Streams(
    isa::InstructionProto& instruction) {
  std::array<isa::TtuConfigProto*, 3> streams = {nullptr, nullptr, nullptr};
  if (instruction.has_dma()) {
    isa::DmaInstructionProto& dma = *instruction.mutable_dma();
    // Each mutable accessor is called only after its has check, because it would otherwise create
    // an empty stream and so change both the instruction and its key. The pointers refer into the
    // instruction and must not outlive it.
    if (dma.has_read()) streams[kReadSet] = dma.mutable_read();
    if (dma.has_write()) streams[kSecondSet] = dma.mutable_write();
  } else if (instruction.has_tensor_operation()) {
    isa::TensorOperationProto& operation =
        *instruction.mutable_tensor_operation();
    if (operation.has_read()) streams[kReadSet] = operation.mutable_read();
    if (operation.has_wide_memory_read_for_parameters()) {
      streams[kSecondSet] = operation.mutable_wide_memory_read_for_parameters();
    }
    if (operation.has_memory_write()) {
      streams[kWriteSet] = operation.mutable_memory_write();
    }
  }
  return streams;
}

// The streams' bases, entry by entry (0 where a stream is absent).
std::array<std::vector<uint32_t>, 3> SaveTtuBases(
    std::vector<GroupEntry>& group) {
  std::array<std::vector<uint32_t>, 3> bases;
  for (GroupEntry& entry : group) {
    const std::array<isa::TtuConfigProto*, 3> streams =
        Streams(entry.instruction);
    for (int set = 0; set < 3; ++set) {
      // The 0 for an absent stream keeps the lists aligned: bases[set][k] belongs to entry k for
      // every set.
      bases[set].push_back(
          streams[set] != nullptr ? streams[set]->base_address() : 0);
    }
  }
  return bases;
}

// With zero set the saved bases are ignored and each present stream gets 0; otherwise entry k gets
// its own base back. The group must have the same entries in the same order as when the bases were
// saved.
void SetTtuBases(const std::array<std::vector<uint32_t>, 3>& bases, bool zero,
                 std::vector<GroupEntry>& group) {
  for (size_t k = 0; k < group.size(); ++k) {
    const std::array<isa::TtuConfigProto*, 3> streams =
        Streams(group[k].instruction);
    for (int set = 0; set < 3; ++set) {
      if (streams[set] == nullptr) continue;
      streams[set]->set_base_address(zero ? 0 : bases[set][k]);
    }
  }
}

// The bytes of the entry's predicate and of its tensor operation or DMA
// part, the predicate's length first: equal keys, equal parts. Serialised
// where they are, not copied out into an instruction of their own first
// (the instructions hold no maps, so any serialisation is one fixed form).
std::string Key(const GroupEntry& entry, bool tensor_group) {
  const isa::InstructionProto& instruction = entry.instruction;
  // The cast gives both branches of the conditional one type, the base class, so that the part is
  // bound by reference and not copied. The tag is left out of the key, so entries of different
  // tiles can match.
  const google::protobuf::MessageLite& part =
      tensor_group ? static_cast<const google::protobuf::MessageLite&>(
                         instruction.tensor_operation())
                   : instruction.dma();
  std::string key;
  const size_t predicate_bytes = instruction.predicate().ByteSizeLong();
  key.reserve(sizeof(uint64_t) + predicate_bytes + part.ByteSizeLong());
  // The fixed-size length marks where the predicate ends; without it, bytes could shift between
  // predicate and part and two different pairs could give the same key.
  const uint64_t length = predicate_bytes;
  key.append(reinterpret_cast<const char*>(&length), sizeof(length));
  instruction.predicate().AppendToString(&key);
  part.AppendToString(&key);
  return key;
}

}  // namespace

InstructionGroups::InstructionGroups(emit::CodeGenerator* generator,
                                     bool base_registers)
    : generator_(CheckNotNull(generator, "generator")),
      base_registers_(base_registers) {}

void InstructionGroups::Add(int32_t id, const GroupTag& tag,
                            const isa::InstructionProto& instruction) {
  // A negative id would pass the size test below and index before the start of the vector.
  KORVEX_CHECK(id >= 0);
  // Ids may arrive in any order and with gaps: a first Add with id 3 creates groups 0 to 3, and
  // emission skips those still empty.
  if (id >= static_cast<int32_t>(groups_.size())) groups_.resize(id + 1);
  groups_[id].push_back({instruction, tag});
}

void InstructionGroups::Add(int32_t id, const GroupTag& tag,
                            isa::InstructionProto&& instruction) {
  KORVEX_CHECK(id >= 0);
  if (id >= static_cast<int32_t>(groups_.size())) groups_.resize(id + 1);
  groups_[id].push_back({std::move(instruction), tag});
}

absl::Status InstructionGroups::EmitInstructionGroups(
    std::vector<isa::InstructionProto>& program) {
  emit::InstructionList& list = generator_->instruction_list();
  // Each entry is filed once and the groups are emptied after: the list
  // takes the instructions.
  auto add = [&](int32_t bucket, GroupEntry& entry) {
    // The span below points at this local, so it holds only for the duration of the call. The 0 is
    // never passed on, since an entry without a bank gets an empty span.
    const int32_t bank = entry.tag.bank.value_or(0);
    list.Add(bucket, entry.tag.tile,
             entry.tag.bank.has_value() ? absl::Span<const int32_t>(&bank, 1)
                                        : absl::Span<const int32_t>(),
             std::move(entry.instruction));
  };
  int32_t bucket = 0;
  for (std::vector<GroupEntry>& group : groups_) {
    if (group.empty()) continue;
    std::vector<GroupEntry> created;
    KORVEX_RETURN_IF_ERROR(MergeInstructionGroup(group, created));
    for (GroupEntry& entry : created) add(bucket, entry);
    // Loads need a bucket before their group, while a group without loads takes just one. If ids 0
    // and 3 are in use and only id 0 needs loads, its loads go to bucket 0, its entries to 1 and
    // those of id 3 to 2.
    const int32_t next = created.empty() ? bucket : bucket + 1;
    for (GroupEntry& entry : group) add(next, entry);
    bucket = next + 1;
  }
  // A request to replicate holds for one emission; it is applied once all groups are filed and
  // before the list is finalized.
  if (replicate) {
    list.ReplicateToTiles();
    replicate = false;
  }
  list.Finalize(program);
  groups_.clear();
  return absl::OkStatus();
}

// Rewrites the group in place and appends the register loads it needs to created. Bases are zeroed
// while the keys are built and then restored, so entries that share their key with no other leave
// unchanged.
absl::Status InstructionGroups::MergeInstructionGroup(
    std::vector<GroupEntry>& group, std::vector<GroupEntry>& created) const {
  if (!base_registers_) return absl::OkStatus();
  bool tensor = false;
  bool dma = false;
  for (const GroupEntry& entry : group) {
    tensor = tensor || entry.instruction.has_tensor_operation();
    if (entry.instruction.has_dma()) {
      dma = true;
      if (entry.instruction.dma().transfer_case() ==
          isa::DmaInstructionProto::kMesh) {
        // A single mesh transfer leaves the whole group as it is, even if other entries could
        // share a key.
        return absl::OkStatus();
      }
    }
  }
  if (tensor && dma) {
    return absl::InternalError(
        "Cannot mix tensor ops and dma ops with the same instruction id");
  }
  if (!tensor && !dma) return absl::OkStatus();

  // Entries that differ only in their bases share a key.
  const std::array<std::vector<uint32_t>, 3> bases = SaveTtuBases(group);
  SetTtuBases(bases, /*zero=*/true, group);
  absl::flat_hash_map<std::string, std::vector<size_t>> by_key;
  std::vector<std::string> key_order;
  for (size_t k = 0; k < group.size(); ++k) {
    std::string key = Key(group[k], tensor);
    std::vector<size_t>& entries = by_key[key];
    // Hash map iteration has no stable order, so keys are remembered by first appearance; this
    // keeps the order of the loads the same from run to run.
    if (entries.empty()) key_order.push_back(key);
    entries.push_back(k);
  }
  SetTtuBases(bases, /*zero=*/false, group);

  const emit::InstructionEmitter& emitter = generator_->instruction_emitter();
  // The order streams are loaded in: read then write for a DMA; read,
  // memory write, parameters for a tensor operation.
  const std::vector<int> order =
      tensor ? std::vector<int>{kReadSet, kWriteSet, kSecondSet}
             : std::vector<int>{kReadSet, kSecondSet};
  for (const std::string& key : key_order) {
    const std::vector<size_t>& entries = by_key.at(key);
    // A key held by one entry has nothing to share, so its bases stay in the instruction.
    if (entries.size() < 2) continue;
    // A stream needs a register only if its base varies within the key. With read bases 256, 512,
    // 256 and write base 64 throughout, the read stream gets a load for each of the three entries
    // and the write stream keeps 64.
    std::array<std::set<uint32_t>, 3> distinct;
    for (size_t k : entries) {
      const std::array<isa::TtuConfigProto*, 3> streams =
          Streams(group[k].instruction);
      for (int set = 0; set < 3; ++set) {
        if (streams[set] != nullptr) distinct[set].insert(bases[set][k]);
      }
    }
    for (size_t k : entries) {
      GroupEntry& entry = group[k];
      isa::InstructionProto& instruction = entry.instruction;
      const bool named = tensor || instruction.dma().transfer_case() ==
                                       isa::DmaInstructionProto::kNarrowWide;
      const bool from_ring = !tensor && instruction.dma().transfer_case() ==
                                            isa::DmaInstructionProto::kFromRing;
      for (int set : order) {
        if (distinct[set].size() < 2) continue;
        isa::TtuConfigProto* stream = Streams(instruction)[set];
        if (stream == nullptr) continue;
        // The register number equals the set number, except that the write stream of a kFromRing
        // transfer uses register 0 instead of 1.
        const int32_t reg = set == kSecondSet && from_ring ? 0 : set;
        isa::InstructionProto load;
        const int32_t value = static_cast<int32_t>(bases[set][k]);
        KORVEX_RETURN_IF_ERROR(
            named ? emitter.LoadTileRegisterNamed("", reg, value, load)
                  : emitter.LoadTileRegister("", reg, value, load));
        // The load goes to the entry's own tile. The bank is kept for named loads only; the others
        // are filed without one.
        created.push_back(
            {std::move(load),
             {entry.tag.tile, named ? entry.tag.bank : std::nullopt}});
        // Grows the list only when it is too short, keeping existing flags: an empty list and
        // register 2 give false, false, true.
        if (instruction.secondary_enables_size() <= reg) {
          instruction.mutable_secondary_enables()->Resize(reg + 1, false);
        }
        instruction.set_secondary_enables(reg, true);
        // The base now travels in the load, so entries of one key stay equal in this stream.
        stream->set_base_address(0);
      }
      // Applies to every entry of a shared key, including those whose bases were all equal and
      // needed no load.
      emit::SetInstructionId(tensor ? 0 : 1, instruction);
    }
  }
  return absl::OkStatus();
}

}  // namespace korvex::program
