// The trace stores of registered pipelines: which trace register holds an
// instance's record, where in the buffer it goes, and the instructions that
// store it. A store is emitted once the next instruction of its pipeline
// has started, or when the program's end flushes it.

#include <cstdint>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "debug/trace_code_context.h"
#include "debug/trace_instrumenter.h"
#include "debug/trace_pipelines.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::debug {
namespace {

// A trace register, and so every record, holds 8 bytes.
constexpr int32_t kRecordBytes = 8;
// Field 2 of trace instructions.
constexpr int32_t kTraceMark = 0xffff;

}  // namespace

// Returns the first row of the instance's register, not its index, despite the name. With N = 3 on
// 4-byte rows, kind 1 instance 2 is index 3 x 2 + 1 = 7, row 14, when interleaved, and index 1 x 3
// + 2 = 5, row 10, when grouped.
absl::StatusOr<int32_t> TileTracePipeline::TraceRegisterIndex(
    int32_t kind, int32_t instance) const {
  const int32_t n = chip().tile_config().threads_per_tile();
  if (instance < 0 || instance >= n) {
    return absl::OutOfRangeError("Tile pipeline instance id is out of range.");
  }
  const bool grouped = chip().tile_config().tile_pipeline_option();
  int32_t index;
  switch (kind) {
    case trace::TILE_PIPELINE_OP:
    case trace::TILE_PIPELINE_WIDE_TO_NARROW:
    case trace::TILE_PIPELINE_NARROW_TO_WIDE:
      // Kinds 0 to 2 either take one run of N registers each, or
      // interleave by instance.
      index = grouped ? kind * n + instance : 3 * instance + kind;
      break;
    default:
      // Ring, mesh and narrow-to-narrow kinds: one register each after
      // the 3 N of the first three.
      index = 3 * n + kind - trace::TILE_PIPELINE_RING_CONSUMER_0;
      // For example, kind 5 with N = 3 is index 9 + 5 - 3 = 11. The instance plays no part here,
      // though it has still passed the range check above.
      break;
  }
  return TraceRegisterRow(index);
}

// One flag per instance that the instruction uses in this pipeline. An empty result means that it
// has no part in the pipeline, and no store follows.
std::vector<bool> TileTracePipeline::InstructionInstances(
    int32_t kind, const isa::InstructionProto& instruction) {
  switch (kind) {
    case trace::TILE_PIPELINE_OP:
      if (!instruction.has_tensor_operation()) return {};
      return {instruction.tensor_operation().bank_enables().begin(),
              instruction.tensor_operation().bank_enables().end()};
    // Both directions read the same mask and the direction is not looked at, so the caller must
    // pass the instruction under the right kind.
    case trace::TILE_PIPELINE_WIDE_TO_NARROW:
    case trace::TILE_PIPELINE_NARROW_TO_WIDE:
      if (!instruction.has_dma() || !instruction.dma().has_narrow_wide()) {
        return {};
      }
      return {instruction.dma().narrow_wide().bank_mask().begin(),
              instruction.dma().narrow_wide().bank_mask().end()};
    default:
      // These kinds have a single instance, and whatever instruction is passed counts as using it.
      return {true};
  }
}

// Adds one store for each instance the instruction uses, in ascending order. An error stops the
// loop, but stores already added and bytes already reserved stay.
absl::Status TileTracePipeline::EmitTraceStore(
    int32_t kind, const isa::InstructionProto& instruction) {
  const TracePipelineEntry& entry = MutableEntry(kind);
  const std::string name = TileTracePipelineName(kind).value();
  const trace::TileIdProto tile = TileIdFromIndex(id(), chip());
  const std::vector<bool> instances = InstructionInstances(kind, instruction);
  for (int32_t i = 0; i < static_cast<int32_t>(instances.size()); ++i) {
    if (!instances[i]) continue;
    // The size is tested first so that Test is not asked about a flag beyond the storage. When no
    // instances were listed, all 32 flags are set, so instance 3 of three passes here and is
    // refused by TraceRegisterIndex below.
    if (i >= entry.instances.size() || !entry.instances.Test(i)) {
      return absl::InvalidArgumentError(absl::StrFormat(
          "Tile pipeline %s instance %d is not configured.", name, i));
    }
    // The row must be read before the reservation, which moves it on: on 4-byte rows a record at
    // row 256 puts the next one at 258.
    const int32_t next = NextRow();
    const int32_t rows = BytesToRows(kRecordBytes);
    absl::Status reserved = ReserveTraceBytes(kRecordBytes);
    if (!reserved.ok()) return reserved;
    absl::StatusOr<int32_t> register_row = TraceRegisterIndex(kind, i);
    if (!register_row.ok()) return register_row.status();
    isa::InstructionProto store;
    // A single instruction stores all rows of the record, unlike on the scalar core, where each
    // row takes its own.
    absl::Status emitted = context().emitter.StoreTraceRegister(
        "", *register_row, rows, next, store);
    if (!emitted.ok()) return emitted;
    KORVEX_VLOG(10) << absl::StrFormat(
        "Trace data for %s is allocated at buffer row %d of size %d (rows).",
        name, next, rows);
    program::GroupTag tag;
    tag.tile = {static_cast<int32_t>(tile.row()),
                static_cast<int32_t>(tile.column())};
    tag.bank = i;
    // Tile stores go into the instrumenter's shared instruction groups, not to an output list, so
    // the tag is what ties each one to its tile and instance.
    context().instruction_groups.Add(0, tag, store);
  }
  return absl::OkStatus();
}

// Works one instruction behind: the first call only remembers its instruction, and the second
// emits the store for the first, using the first one's instance flags. After the last call one
// instruction is still held, which FlushDelayed must store.
absl::Status TileTracePipeline::Instrument(
    int32_t kind, const isa::InstructionProto& instruction) {
  TracePipelineEntry& entry = MutableEntry(kind);
  if (entry.pending != nullptr) {
    absl::Status stored = EmitTraceStore(kind, *entry.pending);
    if (!stored.ok()) return stored;
  }
  // The held instruction may be replaced only after its store was emitted, since EmitTraceStore
  // reads it by reference. If that store fails, the old one stays held.
  entry.pending = std::make_unique<isa::InstructionProto>(instruction);
  return absl::OkStatus();
}

// Call this once, after the last Instrument. The held instructions are not cleared, so a second
// call would store them again and use more of the buffer.
absl::Status TileTracePipeline::FlushDelayed() {
  const trace::TileIdProto tile = TileIdFromIndex(id(), chip());
  for (auto& [kind, entry] : entries()) {
    if (entry.pending == nullptr) continue;
    KORVEX_VLOG(20) << absl::StrFormat(
        "Delayed instrumentation of pipeline %s for tile [%d, %d]", entry.name,
        tile.row(), tile.column());
    absl::Status stored = EmitTraceStore(kind, *entry.pending);
    if (!stored.ok()) return stored;
  }
  return absl::OkStatus();
}

absl::Status TileTracePipeline::EmitStartFence(
    std::vector<isa::InstructionProto>& out) {
  // One bit per instance: three instances give (1 << 3) - 1 = 7. The shift requires fewer than 32
  // instances.
  const uint32_t instances =
      (1u << chip().tile_config().threads_per_tile()) - 1;
  emit::FenceSettings settings;
  settings.flag_bank_mask = instances;
  settings.pipeline_mask = (1u << chip().tile_config().sync_wait_units()) - 1;
  settings.pipeline_bank_mask = instances;
  settings.clear_modes = true;
  isa::InstructionProto fence;
  absl::Status emitted = context().emitter.Fence("", settings, fence);
  if (!emitted.ok()) return emitted;
  // Adding to a repeated field appends, so it is emptied first to end up with exactly one flag per
  // tile. All tiles of the grid are enabled, not just this pipeline's own, so one fence covers the
  // chip.
  fence.clear_tile_enables();
  const int32_t tiles =
      chip().tile_config().tile_rows() * chip().tile_config().tile_columns();
  for (int32_t t = 0; t < tiles; ++t) fence.add_tile_enables(true);
  fence.set_sequence_number(kTraceMark);
  out.push_back(std::move(fence));
  return absl::OkStatus();
}

// Registers lie in the order infeeds, outfeeds, activation, then the remaining kind. Two infeeds
// and one outfeed give indexes 0 and 1, 2, 3 and 4. This is a plain index without a range check;
// the caller turns it into a row.
int32_t ScalarCoreTracePipeline::TraceRegisterIndex(int32_t kind,
                                                    int32_t instance) const {
  const int32_t infeeds = chip().scalar_core().infeed_pipeline_count();
  const int32_t outfeeds = chip().scalar_core().second_pipeline_count();
  switch (kind) {
    case trace::SCALAR_PIPELINE_INFEED:
      return instance;
    case trace::SCALAR_PIPELINE_OUTFEED:
      return infeeds + instance;
    case trace::SCALAR_PIPELINE_ACTIVATION:
      return infeeds + outfeeds;
    default:
      return infeeds + outfeeds + 1;
  }
}

// Takes no instruction, because the records depend only on the kind: each call stores all of the
// kind's instances. Stores appended before an error remain in the output.
absl::Status ScalarCoreTracePipeline::EmitTraceStore(
    int32_t kind, std::vector<isa::InstructionProto>& out) {
  const TracePipelineEntry& entry = MutableEntry(kind);
  // Every instance is recorded: the scalar core's instance flags do not
  // select (they may hold more flags than the kind has instances).
  const int32_t instances = ScalarPipelineInstances(chip(), kind).value();
  for (int32_t i = 0; i < instances; ++i) {
    const int32_t next = NextRow();
    const int32_t rows = BytesToRows(kRecordBytes);
    absl::Status reserved = ReserveTraceBytes(kRecordBytes);
    if (!reserved.ok()) return reserved;
    absl::StatusOr<int32_t> register_row =
        TraceRegisterRow(TraceRegisterIndex(kind, i));
    if (!register_row.ok()) return register_row.status();
    // One store per row: on 4-byte rows, a record at buffer row 100 from register row 0 becomes 0
    // to 100 and 1 to 101.
    for (int32_t j = 0; j < rows; ++j) {
      isa::InstructionProto store;
      absl::Status emitted = context().emitter.StoreScalarKind10(
          "", static_cast<uint32_t>(next + j), *register_row + j, store);
      if (!emitted.ok()) return emitted;
      out.push_back(std::move(store));
    }
    KORVEX_VLOG(20) << absl::StrFormat(
        "Trace data for %s is allocated at buffer row %d.", entry.name, next);
  }
  return absl::OkStatus();
}

absl::Status ScalarCoreTracePipeline::Instrument(
    int32_t kind, const isa::InstructionProto& instruction,
    std::vector<isa::InstructionProto>& out) {
  // Callers may pass kinds that are not traced; these are skipped without an error.
  if (!HasPipeline(kind)) return absl::OkStatus();
  TracePipelineEntry& entry = MutableEntry(kind);
  if (entry.pending != nullptr) {
    absl::Status stored = EmitTraceStore(kind, out);
    if (!stored.ok()) return stored;
  }
  // Only whether something is held matters here, as the contents are never read when the store is
  // emitted.
  entry.pending = std::make_unique<isa::InstructionProto>(instruction);
  return absl::OkStatus();
}

absl::Status ScalarCoreTracePipeline::FlushDelayed(
    std::vector<isa::InstructionProto>& out) {
  // Entries come in ascending kind, so with both held the infeed records precede the activation's
  // in the buffer. As on tiles, nothing is cleared, so this too is to be called once.
  for (auto& [kind, entry] : entries()) {
    if (entry.pending == nullptr) continue;
    KORVEX_VLOG(20) << "Delayed instrumentation of scalar core pipeline: "
                    << entry.name;
    absl::Status stored = EmitTraceStore(kind, out);
    if (!stored.ok()) return stored;
  }
  return absl::OkStatus();
}

absl::Status ScalarCoreTracePipeline::EmitStartSync(
    std::vector<isa::InstructionProto>& out) {
  context().sync_flags.ResetCounters();
  const int32_t counters = chip().sync_flags().global_sync_counter_count();
  // One bit per global counter, without 5 and 6, which the tokens themselves use. With eight
  // counters this is 0xff without 0x60, or 0x9f.
  const uint32_t mask = ((1u << counters) - 1) & ~((1u << 5) | (1u << 6));
  isa::InstructionProto token;
  // The selected counters are reset to 0. The 28 is binary 11100, condition bits 2 to 4, and the
  // two empty sets mean that no tile is addressed.
  absl::Status emitted = context().emitter.GlobalSyncToken(
      "", mask, 0, 28, {}, emit::TileSet(), emit::TileSet(), 0, std::nullopt,
      token);
  if (!emitted.ok()) return emitted;
  out.push_back(std::move(token));
  return absl::OkStatus();
}

}  // namespace korvex::debug
