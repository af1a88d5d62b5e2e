#include "codegen/layers/pooling/normalization_code.h"

#include <vector>

#include "codegen/core/fences.h"
#include "codegen/core/instruction_group_flush.h"
#include "codegen/core/spline_coefficients.h"
#include "codegen/core/work_item_sync.h"
#include "codegen/layers/elementwise/vector_layer_code.h"
#include "codegen/layers/pooling/reduction_code.h"
#include "codegen/subgen/tile_callbacks.h"
#include "codegen/transfers/relocation.h"
#include "emit/instruction_emitter.h"
#include "emit/instruction_list.h"
#include "loops/builders/buffer_walk_builders.h"
#include "loops/builders/layer_loop_builders.h"
#include "loops/builders/nest_initialisers.h"
#include "loops/builders/split_builders.h"
#include "model/layers/layer_kinds.h"
#include "model/layers/layer_rescale.h"
#include "model/layers/normalization_layer.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"
#include "tiles/compile_state/compile_state_queries.h"

namespace korvex::codegen {
namespace {

// Pass counters of a tile: operations done, movements into wide memory.
constexpr int32_t kOperatedCounter = 1;
constexpr int32_t kMovedCounter = 13;
// Each movement signals on its halves' loop, where both waits attach; the
// output operation waits at the loop of its positions.
constexpr int32_t kPassAttribute = tiles::kDoubleBufferKind;
constexpr int32_t kPositionsAttribute = tiles::kPosition3Kind;
// What the output operation carries in field 58 of its operation part.
constexpr int32_t kOutputOperationValue58 = 12;
// The receive counters of the halos the previous layer relays into a
// tile's input (from below, above, the right and the left), and the mark
// of a nest itself, where waits before all its loops attach.
constexpr int32_t kHaloReceiveCounters[] = {5, 3, 4, 6};
constexpr int32_t kBeforeAllLoops = tiles::kPosition7Kind;

bool HoldsOutput(const TileInfo& tile) {
  return model::Volume(tile.output_buffer.slice().box) > 0;
}

// The tile's input shaped as its output slice.
model::MemoryBuffer InputView(const TileInfo& tile) {
  KORVEX_CHECK(!tile.input_buffers.empty());
  const model::TensorLayout& box = tile.output_buffer.slice();
  model::MemoryBuffer view =
      model::CopyMemoryBufferWithBox(tile.input_buffers.front(), 0, box);
  view.SetSlice(box);
  return view;
}

// Moves the signal of a nest to the loop carrying `kind`, or to the nest
// itself when no loop does.
void SignalAt(tiles::LoopNest& nest, int kind) {
  nest.ClearAttribute(tiles::kSyncProduceKind);
  nest.MarkPosition(nest.FindAttributeLoop(kind).value_or(nest.size()),
                    tiles::kSyncProduceKind);
}

void AdvanceTileFlag(tiles::SyncFlags& flags, int32_t flag,
                     const TileInfo& tile, int64_t amount) {
  int32_t& value = flags.mutable_tile_counters().At(flag, tile.y, tile.x, 0);
  value = static_cast<int32_t>((value + amount) & flags.tile_mask());
}

// The view moved into the two halves of `wide`, once the previous
// operation on the tile is done and, with `after_halos`, once every halo
// relayed into the tile has landed: the producer relays rows into the
// input buffer (for this layer or another reader of it) from other tiles,
// whose writes no fence of this tile waits for. Returns the passes it
// signals, which are added to the delta.
absl::StatusOr<int64_t> MoveIntoWide(ModelCodeGenerator& context,
                                     const TileInfo& tile,
                                     const model::MemoryBuffer& view,
                                     const model::TensorMemoryBuffer& wide,
                                     bool after_halos,
                                     tiles::SyncFlagDelta& delta) {
  tiles::LoopNest source;
  tiles::InitNestByRow(source, view);
  tiles::AddLoopsFromBufferOnce(source, view);
  std::vector<tiles::SyncFlagAccess> landed;
  if (after_halos) {
    KORVEX_CHECK(!source.FindAttributeLoop(kBeforeAllLoops).has_value());
    source.MarkPosition(source.size(), kBeforeAllLoops);
    for (const int32_t counter : kHaloReceiveCounters) {
      landed.push_back(TileFlagWait(context.sync_flags(), counter, tile.y,
                                    tile.x, std::nullopt, 0, kBeforeAllLoops));
    }
  }
  tiles::LoopNest destination =
      tiles::InitDoubleBufferedHalves(wide, view, true);
  SignalAt(destination, kPassAttribute);
  const tiles::SyncFlagAccess operated =
      TileFlagWait(context.sync_flags(), kOperatedCounter, tile.y, tile.x,
                   std::nullopt, 0, kPassAttribute);
  isa::InstructionProto movement;
  KORVEX_RETURN_IF_ERROR(context.instruction_emitter().NarrowToWide(
      "", source, std::nullopt, destination, landed, {&operated, 1}, 0,
      movement));
  emit::SetInstructionId(1, movement);
  context.instruction_groups().Add(0, {{tile.y, tile.x}, 0}, movement);
  const int64_t passes = destination.IterationsFromAttribute10();
  delta.tile_counters().At(kMovedCounter, tile.y, tile.x, 0) +=
      static_cast<int32_t>(passes);
  return passes;
}

// The statistics of one tile: its input along z into the scaling values.
absl::Status EmitStatistics(ModelCodeGenerator& context, const Layer& layer,
                            const TileInfo& tile, tiles::SyncFlagDelta& delta) {
  const model::MemoryBuffer view = InputView(tile);
  const model::TensorMemoryBuffer& wide =
      WideBuffer(tile, WideMemoryBufferKind::kReduction);
  KORVEX_ASSIGN_OR_RETURN(const int64_t passes,
                          MoveIntoWide(context, tile, view, wide,
                                       /*after_halos=*/true, delta));
  const model::MemoryBuffer& statistics =
      NarrowBuffer(tile, NarrowMemoryBufferKind::kNormalizationScalingValues);
  ReductionOperands operands;
  operands.input = &view;
  operands.output = &statistics;
  operands.wide = &wide;
  operands.step = context.lane_count();
  operands.end = context.lane_count();
  operands.double_buffered = true;
  operands.signal_attribute = kPassAttribute;
  const tiles::SyncFlagAccess moved =
      TileFlagWait(context.sync_flags(), kMovedCounter, tile.y, tile.x,
                   std::nullopt, 1, kPassAttribute);
  isa::InstructionProto reduction;
  KORVEX_RETURN_IF_ERROR(EmitReductionOperation(context, layer, operands,
                                                {&moved, 1}, 0, reduction));
  context.instruction_groups().Add(1, {{tile.y, tile.x}, 0}, reduction);
  AdvanceTileFlag(context.sync_flags(), kOperatedCounter, tile, passes);
  return absl::OkStatus();
}

// The output of one tile: the input again, into the "normalization"
// buffer, and the function applied with the tile's statistics.
absl::Status EmitOutput(ModelCodeGenerator& context,
                        const NormalizationLayer& layer, const TileInfo& tile,
                        tiles::SyncFlagDelta& delta) {
  const model::MemoryBuffer view = InputView(tile);
  const model::TensorMemoryBuffer& wide =
      WideBuffer(tile, WideMemoryBufferKind::kNormalization);
  KORVEX_RETURN_IF_ERROR(
      MoveIntoWide(context, tile, view, wide, /*after_halos=*/false, delta)
          .status());
  const model::MemoryBuffer& statistics =
      NarrowBuffer(tile, NarrowMemoryBufferKind::kNormalizationScalingValues);

  // The statistics read along the view's positions.
  tiles::LoopNest activation;
  tiles::InitNestFromBuffer(activation, statistics);
  tiles::AddLoopsWithAttribute17(activation, view, statistics);
  tiles::RowAccessLoopNest parameters;
  tiles::InitWithAttribute17ForBuffer(parameters, wide, view);
  SignalAt(parameters, kPassAttribute);
  tiles::LoopNest positions;
  positions.address_mode = 3;
  tiles::AddZziXYBLoop(positions, wide, view);
  positions.output_flag = true;
  positions.output_mode = 1;
  tiles::LoopNest output;
  tiles::InitWithAttribute17(output, tile.output_buffer);
  output.ClearAttribute(tiles::kSyncProduceKind);
  output.MarkPosition(output.size(), tiles::kSyncProduceKind);
  tiles::LoopNest main;
  main.address_mode = 3;
  tiles::AddZiXYBLoops(main, parameters, view);
  main.SetAttribute17(view.row_width, view.row_width);

  KORVEX_CHECK(!layer.input_quantization().empty());
  const LayerEvaluator evaluator =
      layer.evaluator_ready() ? layer.evaluator() : layer.MakeEvaluator();
  const tiles::SyncFlagAccess moved =
      TileFlagWait(context.sync_flags(), kMovedCounter, tile.y, tile.x,
                   std::nullopt, 1, kPositionsAttribute);
  emit::TensorOperationArgs args;
  args.kind = 1;
  args.cell_operator = 0;
  args.main = &main;
  args.activation = &activation;
  args.parameters = &parameters;
  args.window =
      static_cast<uint16_t>(layer.input_quantization().front().zero_point);
  args.sums = &positions;
  args.nlu = emit::EvaluatorToNluParameters(
      LayerEvaluator(evaluator.float_source(), evaluator.output_data_type(),
                     BuildClampedRescale(layer)));
  args.output = &output;
  args.syncs = {&moved, 1};
  isa::InstructionProto operation;
  KORVEX_RETURN_IF_ERROR(
      context.instruction_emitter().TypedTensorOperation(args, operation));
  operation.mutable_tensor_operation()->mutable_operation()->set_value_58(
      kOutputOperationValue58);
  emit::SetInstructionId(0, operation);
  context.instruction_groups().Add(1, {{tile.y, tile.x}, 0}, operation);
  AdvanceTileFlag(context.sync_flags(), kOperatedCounter, tile,
                  parameters.IterationsFromAttribute10());
  return absl::OkStatus();
}

}  // namespace

bool CoversNormalization(const ModelCodeGenerator& /*context*/,
                         const Layer& layer) {
  return layer.kind() == layer_kind::kNormalization &&
         model::RangeSize(layer.output_region().batch) == 1 &&
         layer.HasSplineActivation();
}

absl::Status GenerateNormalizationCode(ModelCodeGenerator& context,
                                       const Layer& layer,
                                       const LayerTileInfo& tiles) {
  const auto* normalization = dynamic_cast<const NormalizationLayer*>(&layer);
  KORVEX_CHECK(normalization != nullptr);
  if (model::RangeSize(layer.output_region().batch) != 1) {
    return CompilerInternalError();
  }
  KORVEX_CHECK(layer.HasSplineActivation());
  if (!EmitSplineCoefficients(context, layer, tiles).ok()) {
    return CompilerInternalError();
  }
  tiles::SyncFlagDelta delta(context.config());
  const Parallelism& parallelism = context.parallelism();
  for (bool statistics : {true, false}) {
    for (int32_t r = 0; r < parallelism.group_tile_rows(); ++r) {
      for (int32_t c = 0; c < parallelism.group_tile_columns(); ++c) {
        const TileInfo& tile = tiles.rows.at(r).at(c);
        if (!HoldsOutput(tile)) continue;
        KORVEX_RETURN_IF_ERROR(
            statistics ? EmitStatistics(context, layer, tile, delta)
                       : EmitOutput(context, *normalization, tile, delta));
      }
    }
    context.instruction_groups().replicate = true;
    FlushInstructionGroups(context);
    context.sync_flags().ApplyToTiles({kMovedCounter}, delta);
    // The output operations read the statistics, and operations signal only
    // their output counter (0): the statistics are complete once every
    // pipeline has settled.
    if (statistics && !EmitFullFence(context, false).ok()) {
      return CompilerInternalError();
    }
  }
  // The output operation signals once, after its whole output: every pass
  // of a relocation send waits for that one signal, not one more per pass.
  const RelocationSyncHook progress = TileSyncWaits(context, tiles);
  const RelocationSyncHook waits =
      [&progress](const TileCoord& tile,
                  std::vector<tiles::SyncFlagAccess>& out) {
        const size_t first = out.size();
        progress(tile, out);
        for (size_t i = first; i < out.size(); ++i) out[i].second_value = 0;
      };
  KORVEX_RETURN_IF_ERROR(RefusalOrInternalError(RelocateConcatenationInput(
      context, layer, tiles, waits,
      tiles::ZBlockCount(layer, context.compile_target()))));
  return OkOrInternalError(EmitFullFence(context, false).ok());
}

}  // namespace korvex::codegen
