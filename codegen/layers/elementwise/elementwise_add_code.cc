#include "codegen/layers/elementwise/elementwise_add_code.h"

#include <string>
#include <utility>
#include <vector>

#include "codegen/core/instruction_group_flush.h"
#include "codegen/core/work_item_sync.h"
#include "codegen/layers/common/compute_op_args.h"
#include "codegen/layers/elementwise/batch_broadcast_elementwise_code.h"
#include "codegen/layers/elementwise/broadcast_input_reshaping.h"
#include "codegen/layers/elementwise/elementwise_rescaling.h"
#include "codegen/subgen/tile_callbacks.h"
#include "emit/instruction_emitter.h"
#include "emit/instruction_list.h"
#include "emit/split_factor.h"
#include "loops/builders/elementwise_nests.h"
#include "loops/builders/layer_loop_builders.h"
#include "loops/builders/split_builders.h"
#include "model/graph/layer_query_support.h"
#include "model/graph/movement_queries.h"
#include "model/layers/layer_rescale.h"
#include "model/layers/vector_layer.h"
#include "model/shapes/index_range.h"
#include "model/shapes/memory_buffer.h"
#include "model/shapes/tensor_distribution.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

// Per-tile counters: the constants in wide memory, the reshaped input in
// the broadcast scratch (its halves, when copied within narrow memory).
constexpr int32_t kConstantsCounter = 13;
constexpr int32_t kReshapedCounter = 11;
constexpr int32_t kBroadcastHalvesCounter = 20;
// The loop kind the reshaped input's wait attaches at, and the loop
// position the output of an operation with a broadcast operand signals at.
constexpr int32_t kReshapedLoop = tiles::kPosition4Kind;
constexpr int32_t kReshapedPosition = 4;
// The loop position an output's signal moves to, and the loop kind the
// constants' wait attaches at.
constexpr int32_t kOperandPosition = 3;
constexpr int32_t kWholeNest = tiles::kPosition6Kind;
// Slice dimensions of a memory buffer.
constexpr int kZDimension = 0;
constexpr int kXDimension = 1;
constexpr int kBatchDimension = 3;
constexpr int kThreadDimension = 4;

// What every operation of the layer shares.
struct AddPlan {
  emit::NluParameters stage;
  uint16_t post_scale = 0;
  // The other input reaches the scratch by the narrow-to-narrow broadcast,
  // one half (one pass) at a time on its own counter.
  bool broadcast_halves = false;
};

int32_t ReshapedCounter(const AddPlan& plan) {
  return plan.broadcast_halves ? kBroadcastHalvesCounter : kReshapedCounter;
}

absl::Status EmitOperation(ModelCodeGenerator& context, const AddPlan& plan,
                           int32_t kind, const tiles::LoopNest& main,
                           const tiles::LoopNest& operands,
                           const tiles::LoopNest& parameters,
                           const tiles::LoopNest& sums,
                           const tiles::LoopNest& output,
                           const std::vector<tiles::SyncFlagAccess>& waits,
                           const emit::TileCoord& tile,
                           std::optional<int32_t> item) {
  emit::TensorOperationArgs args;
  args.kind = kind;
  args.cell_operator = 0;
  args.main = &main;
  args.activation = &operands;
  args.parameters = &parameters;
  args.window = plan.post_scale;
  args.sums = &sums;
  args.nlu = plan.stage;
  args.output = &output;
  args.syncs = waits;
  args.bank_index = item.value_or(0);
  isa::InstructionProto instruction;
  KORVEX_RETURN_IF_ERROR(
      context.instruction_emitter().TypedTensorOperation(args, instruction));
  emit::SetInstructionId(0, instruction);
  context.instruction_groups().Add(0, {tile, item}, instruction);
  return absl::OkStatus();
}

// One operation over the tile's whole output.
absl::Status EmitTileOperation(ModelCodeGenerator& context, const AddPlan& plan,
                               const Layer& layer, const TileInfo& tile) {
  const tiles::SyncFlags& flags = context.sync_flags();
  const model::TensorMemoryBuffer& vectors =
      WideBuffer(tile, WideMemoryBufferKind::kVector);
  // The constants arrive once: every pass waits for the same value.
  std::vector<tiles::SyncFlagAccess> waits = {
      TileFlagWait(flags, kConstantsCounter, tile.y, tile.x, std::nullopt, 0,
                   kWholeNest, /*count=*/0)};
  // With a broadcast operand the other one is read from the narrow scratch
  // the reshaping fills: the tile's whole share in the part of its first
  // thread, where the tile's inputs and output lie.
  const bool movement = MovementInputIndex(layer).has_value();
  std::optional<model::MemoryBuffer> scratch;
  if (movement) {
    scratch =
        NarrowBuffer(tile, NarrowMemoryBufferKind::kVectorBroadcastScratch);
    scratch->SetRange(kThreadDimension, {0, 0});
  }
  const auto [a, b] = MovementOperandRecords<model::MemoryBuffer>(
      layer, tile.input_buffers, scratch.has_value() ? &*scratch : nullptr);
  const int32_t n = context.lane_count();
  KORVEX_CHECK(n % 2 == 0);
  const model::MemoryBuffer& out = tile.output_buffer;
  const int64_t volume = model::Volume(out.slice().box);
  KORVEX_CHECK(volume % n == 0);
  const int32_t passes = static_cast<int32_t>(volume / n);
  const tiles::LoopNest sums =
      OutputSumLoops(vectors.line_bytes, a.element_bytes * n, passes);
  const tiles::LoopNest main = tiles::InitElementWiseLoops(
      a.data_type, out.slice().box, out.row_width, 2, /*zz_last=*/!movement);
  tiles::LoopNest parameters;
  tiles::InitRepeatedBufferC(parameters, vectors, a.data_type, 2, passes);
  const int32_t row_bytes = context.unit_width();
  KORVEX_CHECK(row_bytes % vectors.element_bytes == 0);
  const int32_t r = row_bytes / vectors.element_bytes;
  if (!movement) {
    const tiles::LoopNest operands = tiles::InitTwoSourceLoops(a, b, r, n);
    tiles::LoopNest output = tiles::InitWithBufferStepLoops(out, n, n);
    output.MoveMarker(tiles::kSyncProduceKind, kOperandPosition);
    return EmitOperation(context, plan, 1, main, operands, parameters, sums,
                         output, waits, {tile.y, tile.x}, std::nullopt);
  }
  // The reshaped input arrives in the scratch k rows a pass.
  KORVEX_CHECK(!tile.input_buffers.empty());
  const model::MemoryBuffer& first = tile.input_buffers[0];
  const int32_t k =
      plan.broadcast_halves
          ? 1
          : static_cast<int32_t>(model::Extent(first.slice().box.z) *
                                 first.element_bytes / n);
  const tiles::LoopNest operands =
      tiles::InitTwoSourceBatchLoops(a, b, r, n, out.slice().box);
  waits.push_back(TileFlagWait(flags, ReshapedCounter(plan), tile.y, tile.x,
                               std::nullopt, k, kReshapedLoop, k));
  tiles::LoopNest output;
  tiles::InitWithAttribute17(output, out);
  output.MoveMarker(tiles::kSyncProduceKind, kReshapedPosition);
  return EmitOperation(context, plan, 1, main, operands, parameters, sums,
                       output, waits, {tile.y, tile.x}, std::nullopt);
}

// The tiles each with one work item, the tile's whole output and inputs:
// what the reshaping of an operation per tile copies.
LayerTileInfo TilesAsWorkItems(const LayerTileInfo& tiles) {
  LayerTileInfo whole = tiles;
  for (std::vector<TileInfo>& row : whole.rows) {
    for (TileInfo& tile : row) {
      TileInputRegion item;
      item.buffers = tile.input_buffers;
      item.buffer = tile.output_buffer;
      tile.input_regions = std::vector<TileInputRegion>{std::move(item)};
    }
  }
  return whole;
}

// Work item `item`'s part of the tile's narrow scratch, shaped as the
// broadcast operand `shape` in z and batch.
model::MemoryBuffer ItemScratchView(const TileInfo& tile, int32_t item,
                                    const model::MemoryBuffer& shape) {
  model::MemoryBuffer view =
      NarrowBuffer(tile, NarrowMemoryBufferKind::kVectorBroadcastScratch);
  view.SetRange(kThreadDimension, {item, item});
  view.SetRange(kZDimension, shape.slice().box.z);
  view.SetRange(kBatchDimension, shape.slice().box.batch);
  return view;
}

// The reshaped rows one pass of a work item's operation waits for: the
// operand's z in lanes over the rows the narrow-wide pair moves at once,
// that pair's count halved until it divides the operand's `rows`.
int32_t ReshapedRowsPerPass(const ModelCodeGenerator& context,
                            const model::MemoryBuffer& scratch, int32_t rows,
                            int32_t first_element_bytes) {
  const TileArrayConfig& config = context.config().tile_config();
  const int32_t n = context.lane_count();
  KORVEX_CHECK(n > 0 && config.narrow_transfer_bytes() % n == 0);
  const emit::SplitFactor pair{config.narrow_transfer_bytes() / n,
                               config.narrow_wide_parallelism()};
  const model::Interval& x = scratch.slice().box.x;
  model::MemoryBuffer first = scratch;
  first.SetRange(kXDimension, {x.first, x.first});
  model::MemoryBuffer last = scratch;
  last.SetRange(kXDimension, {x.last, x.last});
  const int32_t g =
      ScratchCopyRows(pair.Select(first), pair.Select(last), rows);
  const int64_t lanes =
      model::Extent(scratch.slice().box.z) * first_element_bytes / n;
  KORVEX_CHECK(lanes % g == 0);
  return static_cast<int32_t>(lanes / g);
}

// One operation per work item holding data; items keep their positions.
absl::Status EmitWorkItemOperations(ModelCodeGenerator& context,
                                    const AddPlan& plan, const Layer& layer,
                                    const TileInfo& tile,
                                    std::optional<uint32_t>& step) {
  KORVEX_CHECK(tile.input_regions.has_value());
  const tiles::SyncFlags& flags = context.sync_flags();
  const model::TensorMemoryBuffer& vectors =
      WideBuffer(tile, WideMemoryBufferKind::kVector);
  KORVEX_CHECK(vectors.line_bytes % 2 == 0);
  const int32_t n = context.lane_count();
  const int32_t width = context.config().tile_config().narrow_transfer_bytes();
  const bool one_thread =
      context.config().tile_config().threads_per_tile() == 1;
  const std::vector<TileInputRegion>& items = *tile.input_regions;
  for (int32_t j = 0; j < static_cast<int32_t>(items.size()); ++j) {
    const TileInputRegion& item = items[j];
    if (SliceEmpty(item.buffer)) continue;
    // The constants arrive once, by bank 0's copy into the wide vectors
    // all banks share: every pass waits for that copy.
    std::vector<tiles::SyncFlagAccess> waits = {TileFlagWait(
        flags, kConstantsCounter, tile.y, tile.x, 0, 0, kWholeNest, 0)};
    KORVEX_CHECK(item.buffers.size() >= 2);
    const std::optional<int32_t> movement = MovementInputIndex(layer);
    // With a broadcast operand the other one is read from the item's part
    // of the narrow scratch the reshaping fills.
    std::vector<model::MemoryBuffer> inputs(item.buffers.begin(),
                                            item.buffers.begin() + 2);
    int32_t reshaped_rows = 0;
    if (movement.has_value()) {
      const int32_t other = 1 - *movement;
      reshaped_rows = inputs[other].RequiredRows();
      inputs[other] = ItemScratchView(tile, j, inputs[*movement]);
    }
    const model::MemoryBuffer& a = inputs[0];
    const model::MemoryBuffer& b = inputs[1];
    const model::TensorBox& box = item.buffer.slice().box;
    const int64_t z_rows =
        (model::Extent(box.z) * a.element_bytes + width - 1) / width;
    const int32_t count =
        static_cast<int32_t>(z_rows * model::Extent(box.x) *
                             model::Extent(box.y) * model::Extent(box.batch));
    tiles::LoopNest parameters;
    tiles::InitRepeatedBuffer(parameters, vectors, vectors.line_bytes / 2,
                              count);
    const tiles::LoopNest sums = OutputSumLoops(vectors.line_bytes, 2, count);
    KORVEX_CHECK(width % a.element_bytes == 0);
    const int32_t e = width / a.element_bytes;
    const tiles::LoopNest main =
        tiles::InitElementWiseInputLoops(width, a.data_type, item.buffer, 2,
                                         /*z_last=*/!movement.has_value());
    if (movement.has_value()) {
      const int32_t k = plan.broadcast_halves
                            ? 1
                            : ReshapedRowsPerPass(
                                  context, inputs[1 - *movement], reshaped_rows,
                                  item.buffers[0].element_bytes);
      const tiles::LoopNest operands =
          tiles::InitTwoSourceBatchLoops(a, b, width, e, box);
      waits.push_back(TileFlagWait(flags, ReshapedCounter(plan), tile.y, tile.x,
                                   j, k, kReshapedLoop, k));
      tiles::LoopNest output;
      tiles::InitWithAttribute17(output, item.buffer);
      output.MoveMarker(tiles::kSyncProduceKind, kReshapedPosition);
      KORVEX_RETURN_IF_ERROR(EmitOperation(context, plan, 8, main, operands,
                                           parameters, sums, output, waits,
                                           {tile.y, tile.x}, j));
      continue;
    }
    const tiles::LoopNest operands = tiles::InitTwoSourceLoops(a, b, width, e);
    tiles::LoopNest output = tiles::InitWithBufferStepLoops(item.buffer, n, e);
    output.ClearAttribute(tiles::kSyncProduceKind);
    if (one_thread) {
      output.MoveMarker(tiles::kSyncProduceKind, kOperandPosition);
      step = static_cast<uint32_t>(e);
    }
    KORVEX_RETURN_IF_ERROR(EmitOperation(context, plan, 8, main, operands,
                                         parameters, sums, output, waits,
                                         {tile.y, tile.x}, j));
  }
  return absl::OkStatus();
}

}  // namespace

absl::StatusOr<std::optional<uint32_t>> EmitElementWiseAddCode(
    ModelCodeGenerator& context, const Layer& layer,
    const LayerTileInfo& tiles) {
  const std::optional<int32_t> movement = MovementInputIndex(layer);
  if (movement.has_value() && DuplicatesBatch(InputAt(layer, *movement))) {
    KORVEX_RETURN_IF_ERROR(
        EmitBatchBroadcastElementWiseCode(context, layer, tiles, *movement));
    return std::optional<uint32_t>();
  }
  const model::Region& region = layer.output_region();
  if (!movement.has_value() &&
      (model::RangeSize(region.y) >= 2 || model::RangeSize(region.x) >= 2)) {
    const tiles::ModelCompileState& target = context.compile_target();
    KORVEX_INTERNAL_CHECK(model::DistributionsEqualWithMode(
        target.Record(InputAt(layer, 0)).output_distribution,
        target.Record(InputAt(layer, 1)).output_distribution,
        /*compare_layout=*/true));
  }
  KORVEX_CHECK(!tiles.rows.empty() && !tiles.rows[0].empty());
  const TileInfo& first = tiles.rows[0][0];
  KORVEX_CHECK(first.input_buffers.size() >= 2);
  const model::MemoryBuffer* scratch =
      movement.has_value()
          ? &NarrowBuffer(first,
                          NarrowMemoryBufferKind::kVectorBroadcastScratch)
          : nullptr;
  const auto [a, b] = MovementOperandRecords<model::MemoryBuffer>(
      layer, first.input_buffers, scratch);
  KORVEX_CHECK(a.has_address() && b.has_address());

  // The first scale belongs to the operand at the lower address.
  ElementWiseConstants constants = ElementWiseRescalingConstants(layer);
  if (b.address() < a.address()) {
    std::swap(constants.scales[0], constants.scales[1]);
  }
  KORVEX_ASSIGN_OR_RETURN(
      const tiles::SyncFlagDelta arrived,
      EmitRescalingConstantTransfers(context, layer, 2, constants.constant,
                                     tiles, constants));
  KORVEX_RETURN_IF_ERROR(
      CopyRescalingConstantsToWide(context, layer, tiles, arrived));

  AddPlan plan;
  plan.stage = emit::EvaluatorToNluParameters(BuildLayerRescale(layer));
  plan.post_scale = ElementWiseRescalingConstants(layer).constant;
  plan.broadcast_halves =
      movement.has_value() && !ReshapesThroughWideMemory(context);
  const bool per_item = context.config().tile_config().tensor_op_option_112();
  std::optional<uint32_t> step;
  for (const std::vector<TileInfo>& row : tiles.rows) {
    for (const TileInfo& tile : row) {
      if (SliceEmpty(tile.output_buffer)) continue;
      if (per_item) {
        KORVEX_RETURN_IF_ERROR(
            EmitWorkItemOperations(context, plan, layer, tile, step));
      } else {
        KORVEX_RETURN_IF_ERROR(EmitTileOperation(context, plan, layer, tile));
        if (!movement.has_value()) {
          step = static_cast<uint32_t>(context.lane_count());
        }
      }
    }
  }
  if (movement.has_value()) {
    // The reshaping's copies go ahead of the operations, which wait for
    // them: the operations' waits were taken before the copies' signals.
    // An operation per tile reads what one copy per tile fills.
    const int32_t threads = context.config().tile_config().threads_per_tile();
    const absl::Status reshaped =
        per_item
            ? EmitNonBroadcastInputReshaping(context, layer.name(), tiles,
                                             *movement, threads)
            : EmitNonBroadcastInputReshaping(
                  context, layer.name(), TilesAsWorkItems(tiles), *movement, 1);
    if (!reshaped.ok()) return CompilerInternalError();
  }
  FlushInstructionGroups(context);
  return step;
}

}  // namespace korvex::codegen
