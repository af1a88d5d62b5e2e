/*
 * Appends scalar-core instruction sequences to a caller's list: row copies, sync tokens and host
 * transfers. Copies borrow scratch registers from the shared allocator, and tokens read and then
 * update the shared sync flag state, so the order of calls affects what later tokens contain. Both
 * transfer directions go through HostTransferWatcher, which describes the buffer as a loop nest
 * and emits one host instruction; the inbound direction also reports a counter change and a
 * rounded size.
 */
#include "emit/scalar_core_code_generator.h"

#include "loops/builders/split_builders.h"
#include "loops/nests/loop_nest.h"
#include "model/numeric/integer_helpers.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::emit {
namespace {

using isa::InstructionProto;

// Queue arguments for HostTransferWatcher: 1 fills a scalar memory buffer, 0 empties one.
constexpr int32_t kFromHost = 1;
constexpr int32_t kToHost = 0;

}  // namespace

// Row widths arrive in bits and are kept in bytes. TransferToBuffer rounds its sizes up to the
// first of them.
ScalarCoreCodeGenerator::ScalarCoreCodeGenerator(
    const ChipConfig& config, const InstructionEmitter* instruction_emitter,
    RegisterAllocator* register_allocator, tiles::SyncFlags* sync_flags)
    : config_(config),
      transfer_granularity_(config.scalar_core().activation_memory_row_bits() /
                            8),
      second_width_(config.scalar_core().parameter_memory_row_bits() / 8),
      instruction_emitter_(
          CheckNotNull(instruction_emitter, "instruction_emitter")),
      register_allocator_(
          CheckNotNull(register_allocator, "register_allocator")),
      sync_flags_(CheckNotNull(sync_flags, "sync_flags")) {}

// Emits two address moves, a loop instruction and a load/store pair that advances both addresses
// by 1. Equal addresses or a zero count emit nothing and take no registers.
absl::Status ScalarCoreCodeGenerator::CopyRows(
    int32_t destination, int32_t source, int32_t count,
    std::vector<InstructionProto>& list) {
  if (destination == source || count == 0) return absl::OkStatus();
  const InstructionEmitter& emitter = *instruction_emitter_;
  const int32_t data = register_allocator_->AllocateScalar();
  const int32_t from = register_allocator_->AllocateScalar();
  const int32_t to = register_allocator_->AllocateScalar();
  KORVEX_RETURN_IF_ERROR(
      emitter.AluImmediate15("", from, source, list.emplace_back()));
  KORVEX_RETURN_IF_ERROR(
      emitter.AluImmediate15("", to, destination, list.emplace_back()));
  // A forward copy would read words it has already overwritten.
  KORVEX_CHECK(destination < source || destination >= source + count);
  // The 2 matches the load and store appended next; changing the number of instructions in the
  // body means changing it too.
  KORVEX_RETURN_IF_ERROR(
      emitter.LoopInstruction("", count, 2, list.emplace_back()));
  KORVEX_RETURN_IF_ERROR(
      emitter.LoadScalarPostIncrement("", data, from, 1, list.emplace_back()));
  KORVEX_RETURN_IF_ERROR(
      emitter.StoreScalarPostIncrement("", to, 1, data, list.emplace_back()));
  for (int32_t reg : {data, from, to}) register_allocator_->FreeScalar(reg);
  return absl::OkStatus();
}

absl::Status ScalarCoreCodeGenerator::SyncToken(
    const std::string& name, int32_t mask,
    std::vector<InstructionProto>& list) {
  return SyncToken(name, mask, {}, list);
}

// Appends one token for the conditions, preceded by another when the sync flags report earlier
// stages. The name is not used; tokens are emitted with an empty one.
absl::Status ScalarCoreCodeGenerator::SyncToken(
    const std::string& name, int32_t mask,
    absl::Span<const SyncFlagAccess> conditions,
    std::vector<InstructionProto>& list) {
  (void)name;
  // Stays empty on chips without preemption, so the emitter can tell "not supported" from an
  // explicit false.
  std::optional<bool> preempt;
  if (config_.scalar_core().preemption_supported()) preempt = false;
  const auto token = [&](absl::Span<const SyncFlagAccess> waits) {
    // Only the low five bits of the mask are kept: 0x25 becomes 0x05.
    return instruction_emitter_->GlobalSyncToken(
        "", 0, 0, static_cast<uint32_t>(mask) & 0x1F, waits, TileSet(),
        TileSet(), 0, preempt, list.emplace_back());
  };
  // Must be asked before NoteScalarCoreWaits records these conditions, since both work on the same
  // sync flag state.
  const std::vector<SyncFlagAccess> stages =
      sync_flags_->ScalarCoreStagesBefore(conditions);
  if (!stages.empty()) KORVEX_RETURN_IF_ERROR(token(stages));
  KORVEX_RETURN_IF_ERROR(token(conditions));
  sync_flags_->NoteScalarCoreWaits(conditions);
  return absl::OkStatus();
}

absl::StatusOr<int64_t> ScalarCoreCodeGenerator::HostTransferWatcher(
    const std::string& name, int32_t queue, int32_t bytes,
    const model::ScalarMemoryBuffer& buffer, int32_t attribute,
    absl::Span<const SyncFlagAccess> accesses,
    std::vector<InstructionProto>& list) {
  tiles::LoopNest nest;
  tiles::InitNestByRow(nest, buffer);
  nest.SplitForDoubleBuffer(buffer, bytes);
  // Clears marks left by building the nest, so that the loop chosen below is the one marked. With
  // kInvalidLoopPosition nothing is marked again.
  nest.ClearAttribute(tiles::kSyncProduceKind);
  if (attribute != tiles::kInvalidLoopPosition) {
    nest.MarkPosition(nest.FindLoopWithAttribute(attribute),
                      tiles::kSyncProduceKind);
  }
  KORVEX_RETURN_IF_ERROR(instruction_emitter_->HostToScalarCore(
      name, queue, nest, list.emplace_back(), accesses));
  return nest.IterationsFromAttribute10();
}

absl::StatusOr<HostTransfer> ScalarCoreCodeGenerator::TransferToBuffer(
    const std::string& name, int32_t bytes,
    const model::ScalarMemoryBuffer& buffer, int32_t attribute,
    absl::Span<const SyncFlagAccess> accesses,
    std::vector<InstructionProto>& list) {
  HostTransfer transfer{tiles::SyncFlagDelta(config_), 0};
  KORVEX_ASSIGN_OR_RETURN(const int64_t passes,
                          HostTransferWatcher(name, kFromHost, bytes, buffer,
                                              attribute, accesses, list));
  // The iteration count of the nest is added to global counter 0 of the returned delta; applying
  // that delta is left to the caller.
  transfer.delta.global_counters().at(0) += static_cast<int32_t>(passes);
  // Rounds up to whole transfer units: with a unit of 32 bytes, 100 bytes count as 4 * 32 = 128.
  transfer.bytes = static_cast<int32_t>(
      model::CeilDivide<int64_t>(bytes, transfer_granularity_) *
      transfer_granularity_);
  return transfer;
}

absl::Status ScalarCoreCodeGenerator::TransferFromBuffer(
    const std::string& name, int32_t bytes,
    const model::ScalarMemoryBuffer& buffer, int32_t attribute,
    absl::Span<const SyncFlagAccess> accesses,
    std::vector<InstructionProto>& list) {
  // Keeps only the status; the iteration count is dropped, as this direction returns no counter
  // change.
  return HostTransferWatcher(name, kToHost, bytes, buffer, attribute, accesses,
                             list)
      .status();
}

}  // namespace korvex::emit
