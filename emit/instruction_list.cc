/*
 * Merges instructions added per tile into one stream and numbers the results. An add turns its
 * banks into a bit set, builds a byte key from the instruction and either finds the record with
 * that key in the bucket or appends a new one, then ORs the set into the record's entry for the
 * tile. ReplicateToTiles, when used, has to run after the adds and before Finalize, which splits
 * records by bank set, writes the enables and clears the buckets. NumberTileInstructions works on
 * finished programs and shares no state with the list.
 */
#include "emit/instruction_list.h"

#include <cstring>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "isa/instruction_queries.h"
#include "isa/instruction_text.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::emit {
namespace {

using isa::InstructionProto;

// Appends the word's four bytes in the host's order. The key is compared in memory only, so the
// byte order has no effect on the result; the explicit length keeps zero bytes in the key.
void AppendWord(std::string& key, uint32_t word) {
  char bytes[sizeof(word)];
  std::memcpy(bytes, &word, sizeof(word));
  key.append(bytes, sizeof(word));
}

// The key of an instruction: its kind, its tile control by value (absent
// reads as {0, 0, false}), its predicate and its kind's message. Names, ids,
// patches and enables take no part, so instructions differing only there
// share one record.
void BuildKey(const InstructionProto& instruction, std::string& key) {
  KORVEX_CHECK(isa::InstructionIsTensorOp(instruction));
  const isa::InstructionField5Proto& control = instruction.tile_control();
  key.clear();
  // The kind has to be in the key because two different kinds can serialize to the same bytes; two
  // empty messages, for instance, both give none.
  AppendWord(key, static_cast<uint32_t>(instruction.kind_case()));
  AppendWord(key, static_cast<uint32_t>(control.base_address_register()));
  AppendWord(key, static_cast<uint32_t>(control.tile_mask_register()));
  AppendWord(key, control.tiles_from_register() ? 1 : 0);
  const isa::PredicateProto& predicate = instruction.predicate();
  // The length marks where the predicate ends and the kind's message begins. Without it, predicate
  // bytes "ab" before message "c" would give the same key as "a" before "bc".
  AppendWord(key, static_cast<uint32_t>(predicate.ByteSizeLong()));
  predicate.AppendToString(&key);
  switch (instruction.kind_case()) {
    case InstructionProto::kTensorOperation:
      instruction.tensor_operation().AppendToString(&key);
      break;
    case InstructionProto::kDma:
      instruction.dma().AppendToString(&key);
      break;
    case InstructionProto::kSplineCoefficients:
      instruction.spline_coefficients().AppendToString(&key);
      break;
    case InstructionProto::kSyncFlagOperation:
      instruction.sync_flag_operation().AppendToString(&key);
      break;
    case InstructionProto::kTileRegisterAccess:
      instruction.tile_register_access().AppendToString(&key);
      break;
    default:
      // A kind without a case above stops here, since a key lacking its message would merge
      // instructions with different contents.
      Fatal(absl::StrCat("instruction kind ", instruction.kind_case(),
                         " cannot be merged per tile"));
  }
}

// Entry b of a repeated bank field := bank b of the set, the field grown
// with false entries to the bank count.
template <typename RepeatedBool>
void SetBankEntries(uint64_t banks, int32_t bank_count, RepeatedBool& field) {
  while (field.size() < bank_count) field.Add(false);
  // With two banks, the set 0b10 gives {false, true}. The "no bank list" bit sits at bank_count,
  // just past the last bit read here.
  for (int32_t b = 0; b < bank_count; ++b) {
    field.Set(b, ((banks >> b) & 1) != 0);
  }
}

}  // namespace

// base_tiles_ is computed from replication_, so replication_ must stay declared before it in the
// class: members are initialized in declaration order, not in the order of this list.
InstructionList::InstructionList(const ChipConfig& config,
                                 const ParallelismOptions& parallelism)
    : grid_(config),
      bank_count_(config.tile_config().threads_per_tile()),
      replication_(config, parallelism),
      base_tiles_(replication_.TileIds(0)) {
  // A bank set holds one bit per bank and one for "no bank list".
  KORVEX_CHECK(bank_count_ >= 1 && bank_count_ < 64);
}

void InstructionList::Add(int32_t bucket, const TileCoord& tile,
                          absl::Span<const int32_t> banks,
                          const InstructionProto& instruction) {
  // The null pointer makes AddTaking copy a new instruction, so the caller can add the same object
  // again for other tiles.
  AddTaking(bucket, tile, banks, instruction, nullptr);
}

void InstructionList::Add(int32_t bucket, const TileCoord& tile,
                          absl::Span<const int32_t> banks,
                          InstructionProto&& instruction) {
  AddTaking(bucket, tile, banks, instruction, &instruction);
}

// Both Add overloads end here. With a non-null `movable`, `instruction` is the same object, so it
// must not be read once the move has happened. When the key is already known, nothing is moved and
// the caller's instruction stays intact.
void InstructionList::AddTaking(int32_t bucket, const TileCoord& tile,
                                absl::Span<const int32_t> banks,
                                const InstructionProto& instruction,
                                InstructionProto* movable) {
  KORVEX_CHECK(bucket >= 0);
  // Bucket numbers may arrive in any order. Adding to bucket 1 first also creates an empty bucket
  // 0, which Finalize passes over without output.
  if (bucket >= static_cast<int32_t>(buckets_.size())) {
    buckets_.resize(bucket + 1);
  }
  KORVEX_CHECK(tile.first >= 0 && tile.first < grid_.rows() &&
               tile.second >= 0 && tile.second < grid_.columns());
  // Row-major index: on a grid of 4 columns, tile (1, 2) is 1 * 4 + 2 = 6. ReplicateToTiles and
  // Finalize rely on the same layout.
  const int32_t flat = tile.first * grid_.columns() + tile.second;
  BankSet added = 0;
  for (int32_t bank : banks) {
    KORVEX_CHECK(bank >= 0 && bank < bank_count_);
    added |= BankSet{1} << bank;
  }
  // With two banks, {0, 1} gives 0b011 and an empty list gives 0b100. The set is therefore never
  // zero, which lets zero mean "not added for this tile".
  if (banks.empty()) added = BankSet{1} << bank_count_;

  // Built before the possible move below, which would leave the message's contents unspecified.
  BuildKey(instruction, key_);
  Bucket& target = buckets_[bucket];
  // The value offered is the position the new record will take, so the push_back below must follow
  // whenever the key is inserted. An existing key keeps its old position.
  auto [it, inserted] = target.index.try_emplace(
      key_, static_cast<int32_t>(target.records.size()));
  if (inserted) {
    std::vector<BankSet> tile_banks(grid_.rows() * grid_.columns(), 0);
    if (movable != nullptr) {
      target.records.push_back(
          Record{std::move(*movable), std::move(tile_banks)});
    } else {
      target.records.push_back(Record{instruction, std::move(tile_banks)});
    }
    KORVEX_VLOG(3) << "New tile instruction: "
                   << isa::InstructionText(target.records.back().instruction);
  }
  Record& record = target.records[it->second];
  // Repeated adds for one tile accumulate: bank 0 and later bank 1 give 0b11, and the instruction
  // still comes out once for that tile.
  record.tile_banks[flat] |= added;
  KORVEX_VLOG(10) << "Tile instruction: "
                  << isa::InstructionText(record.instruction);
}

void InstructionList::ReplicateToTiles() {
  const int32_t columns = grid_.columns();
  for (Bucket& bucket : buckets_) {
    for (Record& record : bucket.records) {
      for (const TileCoord& base : base_tiles_) {
        const BankSet banks =
            record.tile_banks[base.first * columns + base.second];
        // A base tile without this instruction leaves its replicas as they are, including banks
        // they were given directly.
        if (banks == 0) continue;
        for (int32_t i = 0; i < replication_.groups_y(); ++i) {
          for (int32_t j = 0; j < replication_.groups_x(); ++j) {
            if (i == 0 && j == 0) continue;
            const int32_t row = base.first + i * replication_.group_tile_rows();
            const int32_t column =
                base.second + j * replication_.group_tile_columns();
            // Assigns rather than ORs, so a replica's earlier banks are replaced. With 2 row
            // groups of 2 rows and 4 columns, tile (1, 0) at index 4 is copied to (3, 0) at index
            // 12.
            record.tile_banks[row * columns + column] = banks;
          }
        }
      }
    }
  }
}

void InstructionList::ApplyBanks(BankSet banks,
                                 InstructionProto& instruction) const {
  const int32_t n = bank_count_;
  if (instruction.has_tile_register_access()) {
    isa::TileRegisterAccessProto& access =
        *instruction.mutable_tile_register_access();
    // An access with direction 1 keeps the bank enables it was built with, whatever banks it was
    // added for.
    if (access.direction() == 1) return;
    KORVEX_CHECK(access.bank_enables_size() == n);
    KORVEX_CHECK(banks != 0);
    // With no real bank in the set, the access keeps its enables. If the tile was added both with
    // and without banks, the real banks decide.
    if ((banks & ((BankSet{1} << n) - 1)) == 0) return;  // first bit is n
    KORVEX_CHECK(access.bank_enables(0));
    for (int32_t b = 0; b < n; ++b) {
      access.set_bank_enables(b, ((banks >> b) & 1) != 0);
    }
    return;
  }
  // On a single-bank chip the fields below stay as the generator built them. Register accesses are
  // handled above for any bank count.
  if (n < 2) return;
  switch (instruction.kind_case()) {
    case InstructionProto::kTensorOperation:
      SetBankEntries(
          banks, n,
          *instruction.mutable_tensor_operation()->mutable_bank_enables());
      break;
    case InstructionProto::kDma: {
      isa::DmaInstructionProto& dma = *instruction.mutable_dma();
      // A DMA in none of these three forms passes through unchanged.
      if (dma.has_from_ring()) {
        SetBankEntries(banks, n, *dma.mutable_from_ring()->mutable_bank_mask());
      } else if (dma.has_narrow_wide()) {
        SetBankEntries(banks, n,
                       *dma.mutable_narrow_wide()->mutable_bank_mask());
      } else if (dma.has_narrow_to_wide_wide_form()) {
        SetBankEntries(
            banks, n,
            *dma.mutable_narrow_to_wide_wide_form()->mutable_bank_mask());
      }
      break;
    }
    case InstructionProto::kSplineCoefficients:
      SetBankEntries(
          banks, n,
          *instruction.mutable_spline_coefficients()->mutable_bank_enables());
      break;
    default:
      break;
  }
}

void InstructionList::Finalize(std::vector<InstructionProto>& out) {
  const int32_t tile_count = grid_.rows() * grid_.columns();
  std::vector<BankSet> group_banks;
  std::vector<std::vector<bool>> group_tiles;
  for (Bucket& bucket : buckets_) {
    for (Record& record : bucket.records) {
      // Groups of tiles with one bank set, in the order of their lowest
      // tile.
      group_banks.clear();
      group_tiles.clear();
      for (int32_t t = 0; t < tile_count; ++t) {
        const BankSet banks = record.tile_banks[t];
        if (banks == 0) continue;
        // Tile sets {1, 2, 1, 0} give two groups: set 1 with tiles 0 and 2, then set 2 with tile
        // 1.
        size_t g = 0;
        while (g < group_banks.size() && group_banks[g] != banks) ++g;
        if (g == group_banks.size()) {
          group_banks.push_back(banks);
          group_tiles.emplace_back(tile_count, false);
        }
        group_tiles[g][t] = true;
      }
      for (size_t g = 0; g < group_banks.size(); ++g) {
        // Earlier groups copy the record's instruction and the last one takes it by move; moving
        // sooner would leave later groups an emptied message. The reference is used only until the
        // next emplace_back, which may reallocate `out`.
        InstructionProto& copy = out.emplace_back(
            g + 1 == group_banks.size() ? std::move(record.instruction)
                                        : record.instruction);
        ApplyBanks(group_banks[g], copy);
        if (!copy.tile_control().tiles_from_register()) {
          KORVEX_CHECK(copy.tile_enables_size() == 0);
          copy.mutable_tile_enables()->Reserve(tile_count);
          for (bool enabled : group_tiles[g]) copy.add_tile_enables(enabled);
        } else {
          // When the tiles come from a register, the instruction must already carry one enable per
          // tile, and the tiles gathered in the group are not written to it.
          KORVEX_CHECK(copy.tile_enables_size() == tile_count);
        }
        KORVEX_VLOG(10) << "Finalized: " << isa::InstructionText(copy);
      }
    }
  }
  // Drops the moved-from records and makes empty() true, so the list can be filled again.
  buckets_.clear();
}

isa::InstructionIdProto& SetInstructionId(int32_t kind,
                                          InstructionProto& instruction) {
  isa::InstructionIdProto& id = *instruction.mutable_id();
  // Other fields of an existing id are kept. The returned reference points into `instruction` and
  // lives no longer than it does.
  id.set_kind(static_cast<isa::InstructionIdKind>(kind));
  return id;
}

void NumberTileInstructions(
    const ChipConfig& config, bool parameter_caching,
    absl::Span<std::vector<InstructionProto>* const> programs) {
  const int32_t width = config.tile_config().op_sequence_tag_bits();
  KORVEX_CHECK(width >= 1 && width <= 31);
  // A width of 16 gives a limit of 32768: the counter runs from 0 to 32767 and the top bit is
  // 32768. The counter stays below the limit, so the OR never collides with it.
  const int32_t limit = 1 << (width - 1);
  const int32_t top_bit = parameter_caching ? limit : 0;
  // Declared outside the loops so that numbering runs on from one program to the next.
  int32_t counter = 0;
  for (std::vector<InstructionProto>* program : programs) {
    for (InstructionProto& instruction : *program) {
      if (!isa::InstructionIsTensorOp(instruction)) continue;
      // Running this twice over the same program is fatal at its first tile instruction.
      KORVEX_CHECK(!instruction.has_sequence_number());
      instruction.set_sequence_number(counter | top_bit);
      KORVEX_VLOG(3) << "Sequence number " << instruction.sequence_number()
                     << ": " << isa::InstructionText(instruction);
      counter = counter + 1 < limit ? counter + 1 : 0;
    }
  }
}

}  // namespace korvex::emit
