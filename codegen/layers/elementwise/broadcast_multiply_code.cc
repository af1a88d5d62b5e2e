/*
 * Emits copies, tensor operations and closing fences, in that order, into the program held by the
 * context. Copies and operations meet at the wide buffer: the copies fill its halves, and each
 * operation waits on the arrival counter before it reads a half as parameters. Instructions are
 * first collected in the context's instruction groups and reach the program when those are
 * flushed, so the flush between the two stages fixes their order. The loop nests of one operation
 * are all derived from the same output slice, which keeps their step counts in agreement.
 */
#include "codegen/layers/elementwise/broadcast_multiply_code.h"

#include <optional>
#include <vector>

#include "codegen/core/fences.h"
#include "codegen/core/instruction_group_flush.h"
#include "codegen/core/work_item_sync.h"
#include "codegen/layers/elementwise/vector_multiply_code.h"
#include "codegen/subgen/tile_callbacks.h"
#include "emit/instruction_emitter.h"
#include "emit/instruction_list.h"
#include "loops/builders/buffer_walk_builders.h"
#include "loops/builders/layer_loop_builders.h"
#include "loops/builders/split_builders.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"
#include "tiles/compute_graph/compute_op_loops.h"

namespace korvex::codegen {
namespace {

// Per-tile counters: the operations' progress through the streamed input,
// and the streamed input's arrival in wide memory.
constexpr int32_t kOperationCounter = 1;
constexpr int32_t kStreamedCounter = 13;
// The loop position the parameter walk signals at: the one that alternates
// between the halves of the wide buffer, as the streaming copy's does.
constexpr int kHalvesPosition = 2;
// Pipelines the closing fences settle: the streaming copies, then the
// tensor operations.
constexpr uint32_t kStreamPipelines = 0x2000;
constexpr uint32_t kOperationPipelines = 0x2;
// The sums of an operation write the output.
constexpr int32_t kWriteOutputMode = 1;

// Rounds up for a non-negative `a` and a positive `b`: 36 cells in rows of 8 give (36 + 7) / 8 =
// 5, where plain division would lose the partial fifth row.
int64_t CeilDivide(int64_t a, int64_t b) { return (a + b - 1) / b; }

// The result refers into the tile, so the tile must outlive it. The check bounds the index from
// above only; the entry point's check on `broadcast` keeps it from being negative.
const model::MemoryBuffer& Input(const TileInfo& tile, int32_t index) {
  KORVEX_CHECK(index < static_cast<int32_t>(tile.input_buffers.size()));
  return tile.input_buffers[index];
}

// Quantization is looked up by the same index as the tile's input buffers, so a layer with fewer
// entries than inputs is fatal here.
int32_t ZeroPoint(const Layer& layer, int32_t input) {
  const std::vector<QuantizationParams>& values = layer.input_quantization();
  KORVEX_CHECK(input < static_cast<int32_t>(values.size()));
  return values[input].zero_point;
}

// The streamed input j into the halves of the wide buffer.
absl::Status EmitStreaming(ModelCodeGenerator& context, int32_t j,
                           const std::vector<const TileInfo*>& active) {
  for (const TileInfo* tile : active) {
    const model::MemoryBuffer& streamed = Input(*tile, j);
    tiles::LoopNest source;
    tiles::InitNestByRow(source, streamed);
    tiles::AddLoopsForPattern(source, streamed,
                              WideBuffer(*tile, WideMemoryBufferKind::kVector));
    KORVEX_RETURN_IF_ERROR(
        EmitStreamIntoVectorHalves(context, *tile, source, streamed));
  }
  // One flush covers the copies of all tiles, and it has to come before an operation is added to
  // the groups.
  FlushInstructionGroups(context);
  return absl::OkStatus();
}

// The streamed parameters read back half by half: per x-y-batch position
// of the output its z in slices of the buffer's row.
tiles::LoopNest ParameterLoops(const model::TensorMemoryBuffer& vector,
                               const model::MemoryBuffer& output) {
  const model::TensorBox& box = output.slice().box;
  const int64_t volume = model::Volume(box);
  const int64_t z = model::Extent(box.z);
  // An empty z extent would divide by zero below.
  KORVEX_CHECK(z > 0 && volume % z == 0);
  const int32_t row_cells = vector.ZOutPerRow();
  KORVEX_CHECK(row_cells > 0);
  tiles::LoopNest nest;
  // An output slice of 2 x 2 positions, 36 deep, has volume 144: 144 / 36 = 4 passes, each over
  // ceil(36 / 8) = 5 rows when a row holds 8 cells.
  tiles::InitBatchYXDoubleBuffer(
      nest, vector, vector.element_bytes,
      static_cast<int32_t>(CeilDivide(z, row_cells) * vector.element_bytes),
      static_cast<int32_t>(volume / z));
  // The signal must fall where the walk changes halves, so that one signal stands for one half
  // read.
  nest.MoveMarker(tiles::kSyncProduceKind, kHalvesPosition);
  return nest;
}

// Input `j` is read as parameters from the wide buffer, input `k` as activations from its own
// buffer. Loops and zero points must both follow this assignment.
absl::Status EmitOperation(ModelCodeGenerator& context, const Layer& layer,
                           const TileInfo& tile, int32_t j, int32_t k) {
  const model::MemoryBuffer& output = tile.output_buffer;
  const model::TensorMemoryBuffer& vector =
      WideBuffer(tile, WideMemoryBufferKind::kVector);
  const int32_t lanes = context.lane_count();
  const tiles::LoopNest activation =
      BroadcastActivationLoops(Input(tile, k), output, lanes);
  tiles::LoopNest output_loops;
  tiles::InitWithAttribute17(output_loops, output);
  const tiles::LoopNest parameters = ParameterLoops(vector, output);
  tiles::LoopNest sums;
  // One step per group of lanes: 144 output cells on 4 lanes take 36 steps, a partial last group
  // counting as a full one.
  tiles::AddInnerOuterLoops(sums, vector.line_bytes, 1,
                            static_cast<int32_t>(CeilDivide(
                                model::Volume(output.slice().box), lanes)));
  sums.output_flag = true;
  sums.output_mode = kWriteOutputMode;
  // The operation counts the parameter walk's passes.
  tiles::LoopNest main;
  tiles::AppendCounterLoops(main, parameters);
  // The copied loops bring the parameter walk's signal markers along. They are cleared so that the
  // parameter read alone signals a finished half.
  main.ClearAttribute(tiles::kSyncProduceKind);
  main.ClearAttribute(tiles::kSecondSyncProduceKind);

  // The wait is tied to the double-buffer loop, so it repeats for each half instead of holding the
  // operation until the whole input has arrived.
  const std::vector<tiles::SyncFlagAccess> waits = {
      TileFlagWait(context.sync_flags(), kStreamedCounter, tile.y, tile.x,
                   std::nullopt, 1, tiles::kDoubleBufferKind)};
  emit::TensorOperationArgs args;
  args.kind = 1;
  args.cell_operator = 0;
  // `args` points at nests local to this function, so they must stay alive and unchanged until
  // TensorOperation has run.
  args.main = &main;
  args.activation = &activation;
  // The cast keeps the low 16 bits, so a zero point of -1 is passed as 65535.
  args.value16 = static_cast<uint16_t>(ZeroPoint(layer, k));
  args.parameters = &parameters;
  args.window = static_cast<uint16_t>(ZeroPoint(layer, j));
  args.sums = &sums;
  args.nlu = emit::OutputStageToNluParameters(layer);
  args.output = &output_loops;
  args.syncs = waits;
  args.bank_index = 0;
  const int32_t mode =
      tiles::VectorOpConstant(activation.element_kind, parameters.element_kind);
  isa::InstructionProto instruction;
  KORVEX_RETURN_IF_ERROR(
      context.instruction_emitter().TensorOperation(args, mode, instruction));
  emit::SetInstructionId(0, instruction);
  // This only queues the instruction under its tile; the caller's flush puts it into the program.
  context.instruction_groups().Add(0, {{tile.y, tile.x}, 0}, instruction);
  return absl::OkStatus();
}

}  // namespace

tiles::LoopNest BroadcastActivationLoops(const model::MemoryBuffer& broadcast,
                                         const model::MemoryBuffer& output,
                                         int32_t lane_bytes) {
  const model::TensorBox& box = broadcast.slice().box;
  const int64_t positions =
      model::Extent(box.x) * model::Extent(box.y) * model::Extent(box.batch);
  const int64_t volume = model::Volume(output.slice().box);
  // Without a whole number of output cells per broadcast position, no single repeat count would
  // fit all positions.
  KORVEX_CHECK(positions > 0 && volume % positions == 0);
  const int64_t ratio = volume / positions;
  const int32_t bytes = broadcast.element_bytes;
  KORVEX_CHECK(lane_bytes % bytes == 0);
  model::MemoryBuffer lane = broadcast;
  // Ranges include both ends, hence the -1: 32 bytes of 1-byte elements from z 0 become {0, 31}.
  // Only the copy is narrowed, not the caller's buffer.
  lane.SetRange(0, {box.z.first, box.z.first + lane_bytes / bytes - 1});
  tiles::LoopNest nest;
  tiles::InitNestFromBuffer(nest, lane);
  // An output of 96 cells over 2 broadcast positions gives a ratio of 48, and lanes of 32 then
  // need ceil(48 / 32) = 2 reads per position.
  tiles::AddRepeatLoops(nest, lane, lane_bytes,
                        static_cast<int32_t>(CeilDivide(ratio, lane_bytes)));
  return nest;
}

absl::Status GenerateBroadcastMultiplyCode(ModelCodeGenerator& context,
                                           const Layer& layer,
                                           const LayerTileInfo& tiles,
                                           int32_t broadcast) {
  // `1 - broadcast` names the other input only for these two values.
  KORVEX_CHECK(broadcast == 0 || broadcast == 1);
  const int32_t streamed = 1 - broadcast;
  const std::vector<const TileInfo*> active = ActiveTiles(tiles);
  KORVEX_RETURN_IF_ERROR(EmitStreaming(context, streamed, active));
  for (const TileInfo* tile : active) {
    KORVEX_RETURN_IF_ERROR(
        EmitOperation(context, layer, *tile, streamed, broadcast));
  }
  FlushInstructionGroups(context);
  // Held by reference and read at each fence, after both flushes, so the fences get the counts
  // that include this layer's signals.
  const tiles::SyncFlags& flags = context.sync_flags();
  KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(
      EmitFence(context, kStreamPipelines,
                flags.tile_counters().At(kStreamedCounter, 0, 0, 0), 0, 0,
                false, false)));
  return InternalErrorUnlessOk(
      EmitFence(context, kOperationPipelines,
                flags.tile_counters().At(kOperationCounter, 0, 0, 0), 0, 0,
                false, false));
}

}  // namespace korvex::codegen
