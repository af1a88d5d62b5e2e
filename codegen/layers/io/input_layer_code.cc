/*
 * Emits the programs that carry a source layer's data from host memory, or from parameter memory
 * for a constant, into the tiles. GenerateInputCode picks one of three roads: direct on mesh
 * chips, batched for two or more batches, and otherwise a road through scalar memory built from
 * the helpers here. On that last road the order of emission matters, because waits take their
 * targets from the context's sync-flag mirror as it stands at that moment. Host arrivals are
 * therefore gathered in a delta and applied late. InputCodeCovers checks beforehand, along the
 * same three-way split, that the buffers and counter ranges suffice.
 */
#include "codegen/layers/io/input_layer_code.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "codegen/core/fences.h"
#include "codegen/core/programs.h"
#include "codegen/layers/io/batched_input_code.h"
#include "codegen/layers/io/direct_input_code.h"
#include "codegen/layers/io/input_tile_infeed.h"
#include "codegen/layers/io/source_image_slicing.h"
#include "codegen/layers/io/zero_pad_parameter.h"
#include "codegen/layers/parameters/parameter_stream.h"
#include "codegen/transfers/host_dma.h"
#include "codegen/transfers/parameter_dma.h"
#include "codegen/transfers/relocation.h"
#include "emit/instruction_emitter.h"
#include "model/graph/source_buffer_queries.h"
#include "model/layers/input_layers.h"
#include "model/layers/layer_data_types.h"
#include "model/layers/layer_kinds.h"
#include "program/memory_buffer_initializers.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

namespace k = layer_kind;

// Global counter 2 counts the scalar-memory rows the tiles have taken;
// counter 0 the rows that arrived from the host.
constexpr int32_t kRowsTakenCounter = 2;
// A token's reset mask has one bit per global counter, so counter 2 becomes 1 << 2 = 4.
constexpr uint32_t kRowsTakenMask = 1u << kRowsTakenCounter;
constexpr uint32_t kRowsArrivedMask = 1u << 0;
// The row loop of the transfer's nest.
constexpr int32_t kRowLoopAttribute = 1;

// The batch is left out of the product, which suits the one-batch road that calls this. An input
// of 2 x 4 x 1 one-byte elements gives 8.
int32_t InputBytes(const Layer& layer) {
  const model::Region& input = layer.InputShape(0);
  return static_cast<int32_t>(model::RangeSize(input.y) *
                              model::RangeSize(input.x) *
                              model::RangeSize(input.z)) *
         LayerOutputElementBytes(layer);
}

// A kind that is in the map with an empty list counts as absent.
bool HasWideBuffer(const TileInfo& tile, WideMemoryBufferKind kind) {
  const auto found = tile.wide_buffers.find(kind);
  return found != tile.wide_buffers.end() && !found->second.empty();
}

bool IsSourceModeScalarOp(const Layer& layer) {
  return layer.kind() == k::kScalarOp && layer.IsSourceKind();
}

// The host-address table of the layer's input: the inputs' for the source
// kinds, the scratch area's otherwise.
HostTable InputTable(const Layer& layer) {
  switch (layer.kind()) {
    case k::kInput:
    case k::kConstant:
    case k::kInputShard:
    case k::kInterDieInput:
      return HostTable::kInputs;
    default:
      // A scalar op reads the inputs' table only when it acts as a source, so its kind alone does
      // not decide.
      return IsSourceModeScalarOp(layer) ? HostTable::kInputs
                                         : HostTable::kScratch;
  }
}

// The loop-carried relation's value: the first record of kind 1, if any.
std::optional<int32_t> LoopRelationValue(const Layer& layer) {
  for (const LoopLink& link : layer.loop_links()) {
    if (link.direction == 1) return link.iterations;
  }
  // The caller only range-checks the value, so a layer without the relation passes that check.
  return std::nullopt;
}

// The tiles' windows of a spatial source, from the stream into narrow
// memory: the bulk in phase 0, the closing rows in phase 1.
absl::Status EmitSourceWindows(ModelCodeGenerator& context, const Layer& layer,
                               int32_t phase, const LayerTileInfo& tile_info) {
  // This test comes first so that a source takes one kind of window move, never both.
  // InputCodeCovers splits the cases the same way when it checks the buffers each move needs.
  if (SourceHoldsZWords(context, layer)) {
    return EmitSourceImageZeroPadding(context, layer, phase, tile_info);
  }
  if (IsSpatialSource(layer)) {
    return EmitSourceActivationSlicing(context, layer, phase, tile_info);
  }
  // Other sources need no window moves, since their slice out of the stream buffer already wrote
  // the narrow output.
  return absl::OkStatus();
}

// Every thread stages its rows in the same scalar-memory rows, and each
// thread's program resets the row counters before its host transfer: so
// each program after the first (of the last `threads`) first waits until
// the previous thread's sends have taken every row it staged.
absl::Status OrderThreadStaging(ModelCodeGenerator& context, int32_t threads) {
  std::vector<Program>& programs = context.programs();
  // The subtraction below is unsigned and would wrap if there were fewer programs than threads.
  KORVEX_CHECK(static_cast<int64_t>(programs.size()) >= threads);
  // With 6 programs and 4 threads, p runs from 3 to 5: program 2 is the first thread's and has
  // nobody to wait for. With one thread the loop does nothing.
  for (size_t p = programs.size() - threads + 1; p < programs.size(); ++p) {
    const std::optional<SyncFlagAccess> taken = HostRowsTakenWait(context, p);
    if (!taken.has_value()) continue;
    isa::InstructionProto token;
    KORVEX_RETURN_IF_ERROR(
        BuildGlobalSyncTokenWaits(context, {&*taken, 1}, token));
    // The wait goes in front of the program's opening tokens, because those reset the very counter
    // it reads.
    programs[p].insert(programs[p].begin(), std::move(token));
  }
  return absl::OkStatus();
}

}  // namespace

bool SourceHoldsZWords(const ModelCodeGenerator& context, const Layer& layer) {
  return SourceZBytesUnaligned(layer, context.config());
}

// Emits nothing, so it can be asked before any code exists. The mesh test comes before the batch
// test, as in GenerateInputCode; swapping them in one place only would check a road that is not
// the one taken.
bool InputCodeCovers(const ModelCodeGenerator& context, const Layer& layer) {
  const LayerTileInfo* tile_info = nullptr;
  for (const tiles::LayerTiles& record :
       context.compile_target().layer_tile_infos()) {
    // Layers are matched by address, and the scan does not stop at a match, so the last record of
    // a layer wins.
    if (record.layer == &layer) tile_info = &record.info;
  }
  if (tile_info == nullptr || tile_info->rows.empty()) return false;
  if (context.config().interconnect().mesh_enabled()) {
    return DirectInputCodeCovers(context, layer, *tile_info);
  }
  if (model::RangeSize(layer.output_region().batch) >= 2) {
    return BatchedInputCodeCovers(context, layer, *tile_info);
  }
  const bool z_words = SourceHoldsZWords(context, layer);
  // Zero padding needs both its read and its parameter writes to fit; either one failing rejects
  // the layer.
  if (z_words && (!ZeroPaddingReadFits(context, layer) ||
                  !ZeroPadParameterWritesFit(context, *tile_info))) {
    return false;
  }
  const bool slices = !z_words && IsSpatialSource(layer);
  // The first tile of each row needs the stream buffer even when its own box is empty, because the
  // infeed takes the row's buffer from it. Other tiles matter only when they hold data.
  for (const std::vector<TileInfo>& row : tile_info->rows) {
    // The row's stream lands in its first tile's buffer.
    if (row.empty() ||
        !HasWideBuffer(row.front(),
                       WideMemoryBufferKind::kInputStreamDoubleBuffered)) {
      return false;
    }
    for (const TileInfo& tile : row) {
      if (model::Volume(tile.output_buffer.slice().box) == 0) continue;
      if (!HasWideBuffer(tile,
                         WideMemoryBufferKind::kInputStreamDoubleBuffered) ||
          (z_words &&
           !HasWideBuffer(tile, WideMemoryBufferKind::kZeroPadParameter)) ||
          (slices && !HasWideBuffer(tile, WideMemoryBufferKind::kOneHot))) {
        return false;
      }
    }
  }
  // The one-hot rows are written through the first tile's narrow table.
  if (slices && tile_info->rows.front().front().narrow_buffers.count(
                    NarrowMemoryBufferKind::kOneHot) == 0) {
    return false;
  }
  // The bytes a shard's transfer reads before its own rows. A shard at byte 92 whose host offset
  // rounds down to 88 gives 4. InputShardOffset later computes the same difference from the
  // recorded base.
  const int64_t shard_offset =
      layer.kind() == k::kInputShard
          ? static_cast<const InputShardLayer&>(layer).ShardByteOffset() -
                InputOffset(layer, context.config())
          : 0;
  // The shard offset shifts both the first row a send waits for and the place where a slice
  // begins, so both checks need it.
  return InfeedWaitsFit(context, layer, *tile_info,
                        static_cast<int32_t>(shard_offset)) &&
         InfeedSlicesFit(context, layer, *tile_info,
                         static_cast<int32_t>(shard_offset));
}

bool BuildsInputRoad(const ModelCodeGenerator& context, const Layer& layer) {
  return !context.config().interconnect().mesh_enabled() &&
         model::RangeSize(layer.output_region().batch) < 2;
}

absl::Status AppendPipelineFence(ModelCodeGenerator& context, bool clearing) {
  // One bit for each thread of a tile; the flag banks and the pipeline banks are selected with the
  // same mask.
  const uint32_t sub_units =
      AllBitsMask(context.config().tile_config().threads_per_tile());
  emit::FenceSettings fence;
  fence.flag_bank_mask = sub_units;
  fence.pipeline_mask =
      AllBitsMask(context.config().tile_config().sync_wait_units());
  fence.pipeline_bank_mask = sub_units;
  fence.fence_bit_a = true;
  fence.clear_modes = clearing;
  isa::InstructionProto instruction;
  KORVEX_RETURN_IF_ERROR(
      context.instruction_emitter().Fence("", fence, instruction));
  // The instruction carries one enable per grid tile, and setting them all makes the fence reach
  // the whole grid.
  for (int32_t t = 0; t < context.grid_tile_count(); ++t) {
    instruction.add_tile_enables(true);
  }
  AppendInstructionToCurrentProgram(context) = std::move(instruction);
  return absl::OkStatus();
}

int32_t InputTokenCount(const ModelCodeGenerator& context) {
  const int32_t limit = context.config().scalar_core().activation_memory_rows();
  const int32_t rows = context.config().tile_config().tile_rows();
  // A limit equal to the tile rows gives 1, and a limit 5 above them gives 6. The subtraction is
  // done in 64 bits before the cap.
  const int32_t count = std::min<int64_t>(
      int64_t{limit} - rows + 1, context.sync_flags().global_half_mask());
  // A count of 0 would make EmitInputSyncTokens load -1 into counter 2.
  KORVEX_CHECK(count >= 1);
  return count;
}

absl::Status EmitInputSyncTokens(ModelCodeGenerator& context, int32_t count) {
  // Rows staged earlier must be taken before the counters are reset, or the sends still drawing on
  // them would lose their count.
  KORVEX_RETURN_IF_ERROR(WaitForHostRowsTaken(context));
  const TileIdSet none;
  // The host transfer waits on counter 2, so this reset has to precede it in the program. A count
  // of 7 loads 6.
  if (!EmitGlobalSyncToken(context, kRowsTakenMask, count - 1, false, {}, none,
                           none, 0)
           .ok() ||
      !EmitGlobalSyncToken(context, kRowsArrivedMask, 0, false, {}, none, none,
                           0)
           .ok()) {
    return CompilerInternalError();
  }
  return absl::OkStatus();
}

// GenerateInputCode asks this so that a constant's rows are not fetched twice.
bool IsParameterDmaEmitted(const emit::ParameterStreamInfo& names,
                           const std::string& name) {
  return names.dma_done().contains(name);
}

int32_t InputShardOffset(ModelCodeGenerator& context, const Layer& layer) {
  if (layer.kind() != k::kInputShard) return 0;
  const int64_t offset =
      static_cast<const InputShardLayer&>(layer).ShardByteOffset();
  const auto base = context.named_offsets().find(layer.name());
  // The base must be recorded under the shard's own name before this is called; a missing entry
  // stops the compile.
  KORVEX_CHECK(base != context.named_offsets().end());
  const int64_t relative = offset - base->second;
  // The base may equal the shard's offset but not lie beyond it: 92 less 88 gives 4, and equal
  // offsets give 0.
  KORVEX_CHECK(relative >= 0);
  return static_cast<int32_t>(relative);
}

absl::Status EmitThreadInputTransfer(ModelCodeGenerator& context,
                                     const Layer& layer, int32_t thread,
                                     tiles::SyncFlagDelta& arrivals) {
  // The transfer starts at the recorded base, so a shard also pays for the bytes in front of its
  // rows: 8 + 4 = 12.
  const int32_t bytes = InputBytes(layer) + InputShardOffset(context, layer);
  KORVEX_CHECK(context.sync_flags().global_half_mask() <= INT32_MAX);
  // Staging starts at row 0 for every thread, which is why OrderThreadStaging has to keep the
  // threads apart.
  model::RowMemoryBuffer rows(0, 0);
  program::InitRowsMemoryBufferA(context.memory_geometry(), 0, rows);
  model::ScalarMemoryBuffer buffer(rows.row_width, rows.rows);
  buffer.byte_address = rows.byte_address;

  tiles::SyncFlagAccess wait;
  wait.counter = kRowsTakenCounter;
  wait.kind = 0;
  // The mask trims the target to the bits the counter holds, so it stays comparable after the
  // counter wraps.
  wait.first_value = static_cast<int32_t>(
      context.sync_flags().global_counters().at(kRowsTakenCounter) &
      context.sync_flags().global_mask());
  wait.second_value = 1;
  wait.loop_attribute = tiles::kSyncProduceKind;
  absl::StatusOr<emit::HostTransfer> staged =
      context.scalar_core_code_generator()->TransferToBuffer(
          layer.name(), bytes, buffer, kRowLoopAttribute, {&wait, 1},
          context.current_program());
  if (!staged.ok()) return CompilerInternalError();
  // The mirror itself is left alone here. A send starting at row r waits for the mirror plus r +
  // 1, and counting these arrivals already would set that target too high.
  arrivals.Add(staged->delta);

  std::optional<HostDmaAddend> addend;
  std::optional<int32_t> offset_register;
  if (context.loop_iteration_register().has_value()) {
    // Each pass of the enclosing loop reads the next rows of the host
    // buffer.
    const std::optional<int32_t> relation = LoopRelationValue(layer);
    KORVEX_INTERNAL_CHECK(!relation.has_value() || *relation < 65536);
    // The byte count is the multiply's immediate operand and has to stay below 65536.
    KORVEX_INTERNAL_CHECK(staged->bytes < 65536);
    offset_register = context.register_allocator().AllocateScalar();
    // The register gets the pass number times the staged bytes: pass 2 with 16 bytes adds 32 to
    // the host address.
    if (!context.integer_multiply_code_generator()
             ->MultiplyImmediate(layer.name(), *offset_register,
                                 *context.loop_iteration_register(),
                                 staged->bytes, context.current_program())
             .ok()) {
      context.register_allocator().FreeScalar(*offset_register);
      return CompilerInternalError();
    }
    addend = HostDmaAddend{*offset_register, std::nullopt};
  }
  // The DMA moves the staged size, not the requested one: 12 bytes become 16 with 8-byte rows.
  const absl::Status dma =
      EmitHostDma(context, InputTable(layer), staged->bytes,
                  layer.InputTensorName(), thread, layer.name(), addend);
  // Freed only once the DMA code that reads it is emitted, so that the allocator cannot hand it
  // out in between.
  if (offset_register.has_value()) {
    context.register_allocator().FreeScalar(*offset_register);
  }
  return dma.ok() ? absl::OkStatus() : CompilerInternalError();
}

absl::Status GenerateInputCode(ModelCodeGenerator& context, const Layer& layer,
                               const LayerTileInfo& tile_info) {
  // The direct road leaves before the counter reset and the fence, which belong to the other two
  // roads.
  if (context.config().interconnect().mesh_enabled()) {
    return EmitDirectInputCode(context, layer, tile_info);
  }
  KORVEX_RETURN_IF_ERROR(EmitSyncCounterReset(context));
  if (!AppendPipelineFence(context, true).ok()) return CompilerInternalError();
  if (!EmitZeroPadParameter(context, layer, tile_info).ok()) {
    return CompilerInternalError();
  }
  if (!BuildsInputRoad(context, layer)) {
    return EmitBatchedInputCode(context, layer, tile_info);
  }
  const int32_t count = InputTokenCount(context);
  const Parallelism& threads = context.parallelism();
  // The sends wait for the rows as the host delivers them: the arrivals
  // reach the mirror after the sends.
  tiles::SyncFlagDelta arrivals(context.config());
  // A constant gets no program per thread, because its rows are sent to all threads in one pass.
  if (layer.kind() == k::kConstant) {
    // A constant's rows come with the parameters, into the scalar core's
    // parameter memory, unless the cached-parameter road fetched them.
    KORVEX_RETURN_IF_ERROR(EmitInputSyncTokens(context, count));
    if (!IsParameterDmaEmitted(context.parameter_stream_names(),
                               layer.name()) &&
        !EmitLayerParameterDma(context, layer, [&context](const Layer& l) {
           return EmitLayerParameterStream(context, l);
         }).ok()) {
      return CompilerInternalError();
    }
  } else {
    // EmitInputTileInfeed appends further programs for the threads and then merges them, after
    // which OrderThreadStaging counts back from the end, one program per thread.
    for (int32_t t = 0; t < threads.group_count(); ++t) {
      AppendEmptyProgram(context);
      KORVEX_RETURN_IF_ERROR(EmitInputSyncTokens(context, count));
      KORVEX_RETURN_IF_ERROR(
          EmitThreadInputTransfer(context, layer, t, arrivals));
    }
  }
  if (!EmitInputTileInfeed(context, layer, tile_info).ok()) {
    return CompilerInternalError();
  }
  if (layer.kind() != k::kConstant) {
    KORVEX_RETURN_IF_ERROR(OrderThreadStaging(context, threads.group_count()));
  }
  // The window moves of the bulk follow the tiles' slicing, whose words
  // they wait for on counter 11: the mirror leaves counter 11 where it
  // stood, so both phases count their words from the layer's start.
  if (!EmitSourceWindows(context, layer, 0, tile_info).ok()) {
    return CompilerInternalError();
  }
  // The sends and the bulk moves have taken their targets by now, so the mirror can catch up with
  // the host's deliveries.
  context.sync_flags().Apply(arrivals);
  // The fence separates the bulk of the windows from their closing rows.
  if (!EmitFence(context, 0, 0, 0, 0, false, true).ok() ||
      !EmitSourceWindows(context, layer, 1, tile_info).ok()) {
    return CompilerInternalError();
  }
  // The relocation moves what the window moves wrote, so a full fence stands between them.
  KORVEX_RETURN_IF_ERROR(EmitFullFence(context, false));
  return RelocateConcatenationInput(context, layer, tile_info, {});
}

}  // namespace korvex::codegen
