#include "codegen/layers/pooling/reduction_code.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "codegen/core/fences.h"
#include "codegen/core/instruction_group_flush.h"
#include "codegen/core/spline_coefficients.h"
#include "codegen/core/work_item_sync.h"
#include "codegen/layers/elementwise/vector_layer_code.h"
#include "codegen/layers/pooling/max_partial_sum_start.h"
#include "codegen/subgen/tile_callbacks.h"
#include "codegen/transfers/relocation.h"
#include "emit/instruction_emitter.h"
#include "emit/instruction_list.h"
#include "loops/builders/buffer_walk_builders.h"
#include "loops/builders/layer_loop_builders.h"
#include "loops/builders/nest_initialisers.h"
#include "loops/builders/split_builders.h"
#include "model/graph/layer_query_support.h"
#include "model/graph/layer_size_queries.h"
#include "model/graph/movement_queries.h"
#include "model/layers/layer_kinds.h"
#include "model/layers/layer_rescale.h"
#include "model/layers/normalization_layer.h"
#include "model/layers/reduction_layer.h"
#include "model/layers/tensor_movement_layer.h"
#include "model/shapes/index_range.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"
#include "tiles/compile_state/compile_state_queries.h"

namespace korvex::codegen {
namespace {

using model::ReductionLayerParameters;

// Per-tile counters: the input's copy into wide memory, and the reduction
// of what arrived.
constexpr int32_t kMovedCounter = 1;
constexpr int32_t kReducedCounter = 13;
// The bank whose flag 13 counts the minus-infinity start of the sums.
constexpr int32_t kStartBank = 0;
// The loop of the wide copy that alternates between its halves.
constexpr int32_t kHalvesAttribute = tiles::kDoubleBufferKind;
// The sums of a reduction pass write the output.
constexpr int32_t kWriteOutputMode = 1;
// Reductions run in the plain integer arithmetic mode.
constexpr int32_t kArithmeticMode = 0;
// The fence between the two stages waits on the first pipeline, the
// tensor operations and the narrow-to-wide copies, then starts the stage's
// two flags again from 0: the second stage's waits count from there.
constexpr uint32_t kStagePipelines = 0x1 | 0x2 | 0x2000;
constexpr uint32_t kStageFlags =
    (1u << kMovedCounter) | (1u << kReducedCounter);

int32_t ZExtent(const model::MemoryBuffer& buffer) {
  return static_cast<int32_t>(model::Extent(buffer.slice().box.z));
}

int32_t ReductionOp(const Layer& layer) {
  return layer.layer_proto().reduction().op();
}

// An input that repeats its values along z: its reduced rows need not fill
// whole lanes.
bool InputRepeatsAlongZ(const Layer& layer) {
  if (layer.inputs().empty()) return false;
  const Layer& input = InputAt(layer, 0);
  if (input.kind() == layer_kind::kBroadcast) return true;
  const auto* movement = dynamic_cast<const TensorMovementLayer*>(&input);
  return movement != nullptr && movement->HasDuplicate();
}

// The wide copy walked by `step` up to `end` over the input's x, y and
// batch, `input`'s rows read `row width / end` at a time.
tiles::LoopNest InitXYBWithAttribute17(const model::TensorMemoryBuffer& wide,
                                       const model::MemoryBuffer& input,
                                       int32_t step, int32_t end,
                                       bool double_buffered) {
  KORVEX_CHECK(wide.has_address() && end >= step && end > 0);
  tiles::LoopNest nest;
  tiles::InitNestFromBuffer(nest, wide);
  tiles::AddXYBLoops(nest, wide, input, step, end, double_buffered);
  KORVEX_CHECK(input.row_width % end == 0);
  nest.SetAttribute17(input.row_width / end);
  return nest;
}

// The operation's own walk: the parameter walk's loops as unaddressed
// counters without its signals, each pass producing `n` values (the output's z
// extent over z, else its row width).
tiles::LoopNest InitReadWithAttribute17(const tiles::LoopNest& parameters,
                                        const model::MemoryBuffer& output,
                                        bool over_z) {
  tiles::LoopNest nest;
  nest.address_mode = 3;
  nest.loops = parameters.loops;
  for (tiles::NestLoop& loop : nest.loops) {
    loop.MakeCounting();
    loop.addressed = false;
  }
  nest.ClearAttribute(tiles::kSyncProduceKind);
  nest.ClearAttribute(tiles::kSecondSyncProduceKind);
  const int32_t n = over_z ? ZExtent(output) : output.row_width;
  const absl::Status set =
      nest.SetAttribute(tiles::kTensorOperationPositionKind, {n, n});
  KORVEX_CHECK(set.ok());
  return nest;
}

// The narrow `source` streamed into the two halves of `wide` alternately;
// each half's pass signals on the halves' loop.
tiles::LoopNest HalvesDestination(const model::TensorMemoryBuffer& wide,
                                  const model::MemoryBuffer& source) {
  tiles::LoopNest nest = tiles::InitDoubleBufferedHalves(wide, source, true);
  nest.ClearAttribute(tiles::kSyncProduceKind);
  if (const std::optional<int> loop =
          nest.FindAttributeLoop(kHalvesAttribute)) {
    nest.MarkPosition(*loop, tiles::kSyncProduceKind);
  }
  return nest;
}

// The narrow `source` walked once by rows.
tiles::LoopNest SourceLoops(const model::MemoryBuffer& source) {
  tiles::LoopNest nest;
  tiles::InitNestByRow(nest, source);
  tiles::AddLoopsFromBufferOnce(nest, source);
  return nest;
}

void AdvanceTileFlag(tiles::SyncFlags& flags, int32_t flag,
                     const tiles::TileCoord& tile, int32_t bank,
                     int64_t amount) {
  int32_t& value =
      flags.mutable_tile_counters().At(flag, tile.first, tile.second, bank);
  value = static_cast<int32_t>((value + amount) & flags.tile_mask());
}

// The per-call values of one stage.
struct StageValues {
  int32_t step = 0;
  int32_t end = 0;
  bool double_buffered = false;
};

// One work item: its input moved into the wide buffer, then reduced into
// `output`. Both signal `bank` of the tile's flags 1 and 13; the reduction
// into the layer's output also signals the work item's progress. `started`,
// when given, holds the flags once the minus-infinity start has moved into
// the tile's partial sums, on bank 0 of flag 13.
absl::Status EmitItem(ModelCodeGenerator& context, const Layer& layer,
                      const TileInfo& tile, int32_t bank,
                      std::optional<int32_t> flag_bank,
                      const model::MemoryBuffer& input,
                      const model::MemoryBuffer& output,
                      const StageValues& values, bool writes_layer_output,
                      const tiles::SyncFlags* started = nullptr) {
  const tiles::TileCoord coord{tile.y, tile.x};
  const model::TensorMemoryBuffer& wide =
      WideBuffer(tile, WideMemoryBufferKind::kReduction);
  const tiles::LoopNest source = SourceLoops(input);
  const tiles::LoopNest destination = HalvesDestination(wide, input);
  tiles::SyncFlags& flags = context.sync_flags();
  const tiles::SyncFlagAccess moved =
      TileFlagWait(flags, kMovedCounter, coord.first, coord.second, flag_bank,
                   -1, kHalvesAttribute);
  isa::InstructionProto movement;
  KORVEX_RETURN_IF_ERROR(context.instruction_emitter().NarrowToWide(
      "", source, std::nullopt, destination, {}, {&moved, 1}, bank, movement));
  const int64_t n = destination.IterationsFromAttribute10();
  emit::SetInstructionId(1, movement);
  context.instruction_groups().Add(0, {coord, bank}, movement);

  ReductionOperands operands;
  operands.input = &input;
  operands.output = &output;
  operands.wide = &wide;
  const auto partial =
      tile.wide_buffers.find(WideMemoryBufferKind::kPartialSum);
  if (partial != tile.wide_buffers.end() && !partial->second.empty()) {
    operands.partial_sums = &partial->second.front();
  }
  operands.step = values.step;
  operands.end = values.end;
  operands.double_buffered = values.double_buffered;
  operands.signal_attribute = kHalvesAttribute;
  operands.writes_layer_output = writes_layer_output;
  std::vector<tiles::SyncFlagAccess> waits = {
      TileFlagWait(flags, kReducedCounter, coord.first, coord.second, flag_bank,
                   1, kHalvesAttribute)};
  // The operation reads the start from its partial sums. On bank 0 its own
  // input's copy, on that bank's pipeline after the start's, orders it; on
  // another bank it waits for the start itself.
  if (started != nullptr && operands.partial_sums != nullptr &&
      bank != kStartBank) {
    waits.push_back(TileFlagWait(*started, kReducedCounter, coord.first,
                                 coord.second, kStartBank, 0,
                                 tiles::kOutsideAllLoopsAttribute));
  }
  isa::InstructionProto reduction;
  KORVEX_RETURN_IF_ERROR(
      EmitReductionOperation(context, layer, operands, waits, bank, reduction));
  context.instruction_groups().Add(1, {coord, bank}, reduction);
  AdvanceTileFlag(flags, kReducedCounter, coord, bank, n);
  AdvanceTileFlag(flags, kMovedCounter, coord, bank, n);
  return absl::OkStatus();
}

// A normalisation's statistics go out scaled by the squared input steps,
// with the bias term under its root.
emit::NluParameters NormalizationStatisticsNlu(const Layer& layer) {
  const auto& normalization = dynamic_cast<const NormalizationLayer&>(layer);
  const LayerEvaluator evaluator =
      layer.evaluator_ready() ? layer.evaluator() : layer.MakeEvaluator();
  return emit::EvaluatorToNluParameters(
      LayerEvaluator(evaluator.float_source(), evaluator.output_data_type(),
                     BuildNormalizationRescale(normalization)));
}

}  // namespace

absl::StatusOr<int32_t> ReductionOperationKind(const Layer& layer) {
  if (layer.kind() == layer_kind::kNormalization) return 1;
  if (layer.kind() == layer_kind::kReduction) {
    switch (ReductionOp(layer)) {
      case ReductionLayerParameters::MAX:
        return 2;
      case ReductionLayerParameters::SUM:
      case ReductionLayerParameters::MEAN:
        return 3;
      default:
        break;
    }
  }
  return absl::FailedPreconditionError("Unsupported reduction op");
}

absl::Status EmitReductionOperation(
    ModelCodeGenerator& context, const Layer& layer,
    const ReductionOperands& operands,
    absl::Span<const tiles::SyncFlagAccess> waits, int32_t work_item,
    isa::InstructionProto& instruction) {
  KORVEX_CHECK(operands.input != nullptr && operands.output != nullptr &&
               operands.wide != nullptr);
  const model::MemoryBuffer& input = *operands.input;
  const model::MemoryBuffer& output = *operands.output;
  const model::TensorMemoryBuffer& wide = *operands.wide;
  if (!InputRepeatsAlongZ(layer) &&
      (static_cast<int64_t>(ZExtent(output)) * output.element_bytes) %
              context.lane_count() !=
          0) {
    return CompilerInternalError();
  }
  KORVEX_ASSIGN_OR_RETURN(const int32_t kind, ReductionOperationKind(layer));
  const bool normalization = layer.kind() == layer_kind::kNormalization;
  KORVEX_CHECK(!layer.input_quantization().empty());
  const int32_t zero_point = layer.input_quantization().front().zero_point;

  std::optional<tiles::LoopNest> activation;
  if (normalization) {
    activation.emplace();
    tiles::InitWithAttribute17(*activation, input);
  }
  tiles::LoopNest output_loops;
  tiles::InitWithAttribute17(output_loops, output);
  if (operands.writes_layer_output) {
    output_loops.MarkPosition(output_loops.size(), tiles::kSyncProduceKind);
  }
  tiles::LoopNest parameters = InitXYBWithAttribute17(
      wide, input, operands.step, operands.end, operands.double_buffered);
  parameters.ClearAttribute(tiles::kSyncProduceKind);
  if (operands.signal_attribute != 0) {
    if (const std::optional<int> loop =
            parameters.FindAttributeLoop(operands.signal_attribute)) {
      parameters.MarkPosition(*loop, tiles::kSyncProduceKind);
    }
  }
  tiles::LoopNest sums;
  if (operands.partial_sums != nullptr) {
    const int32_t z =
        static_cast<int32_t>(model::RangeSize(layer.InputShape(0).z));
    const int64_t passes = parameters.IterationCount(0);
    KORVEX_CHECK(z > 0 && passes % z == 0);
    sums = tiles::InitInnerOuterBuffer(*operands.partial_sums, z,
                                       static_cast<int32_t>(passes / z));
  } else {
    sums = tiles::InitInnerOuter(wide, input, operands.step, operands.end);
  }
  sums.output_flag = true;
  sums.output_mode = kWriteOutputMode;
  const tiles::LoopNest main =
      InitReadWithAttribute17(parameters, output, !normalization);

  emit::TensorOperationArgs args;
  args.kind = kind;
  args.cell_operator = 0;
  args.main = &main;
  args.activation = activation.has_value() ? &*activation : nullptr;
  args.value16 = static_cast<uint16_t>(normalization ? zero_point : 0);
  args.parameters = &parameters;
  args.window = static_cast<uint16_t>(zero_point);
  args.sums = &sums;
  args.nlu = normalization ? NormalizationStatisticsNlu(layer)
                           : emit::OutputStageToNluParameters(layer);
  args.output = &output_loops;
  args.syncs = waits;
  args.bank_index = work_item;
  KORVEX_RETURN_IF_ERROR(context.instruction_emitter().TensorOperation(
      args, kArithmeticMode, instruction));
  emit::SetInstructionId(0, instruction);
  return absl::OkStatus();
}

bool UsesTwoStageReduction(const ModelCodeGenerator& context,
                           const Layer& layer) {
  return IsLongZReduction(layer, context.config());
}

bool FirstStageFitsOneBlock(const ModelCodeGenerator& context,
                            const Layer& layer) {
  const int32_t cells = context.config().tile_config().cells_per_tile();
  const LayerTileInfo tiles = context.compile_target().TileInfoOf(layer);
  for (const std::vector<TileInfo>& row : tiles.rows) {
    for (const TileInfo& tile : row) {
      if (SliceEmpty(tile.output_buffer)) continue;
      const auto maxima = tile.narrow_buffers.find(
          NarrowMemoryBufferKind::kReductionMaxZBuffer);
      if (maxima == tile.narrow_buffers.end() ||
          ZExtent(maxima->second) > cells) {
        return false;
      }
    }
  }
  return true;
}

bool CoversReduction(const ModelCodeGenerator& context, const Layer& layer) {
  if (layer.kind() != layer_kind::kReduction) return false;
  const auto* reduction = dynamic_cast<const ReductionLayer*>(&layer);
  if (reduction == nullptr || !reduction->reduces_z() ||
      reduction->reduces_x() || reduction->reduces_y()) {
    return false;
  }
  // Chips with the per-thread switch run these operations with their own
  // loop masks, which this road does not set yet.
  if (!ReductionOperationKind(layer).ok() ||
      context.config().tile_config().tensor_op_option_112()) {
    return false;
  }
  return !UsesTwoStageReduction(context, layer) ||
         FirstStageFitsOneBlock(context, layer);
}

absl::Status GenerateReductionCode(ModelCodeGenerator& context,
                                   const Layer& layer,
                                   const LayerTileInfo& tiles) {
  // Refused before anything is emitted.
  KORVEX_RETURN_IF_ERROR(ReductionOperationKind(layer).status());
  const bool is_max = ReductionOp(layer) == ReductionLayerParameters::MAX;
  const bool two_stage = UsesTwoStageReduction(context, layer);
  KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(EmitFullFence(context, false)));
  if (layer.HasSplineActivation()) {
    KORVEX_RETURN_IF_ERROR(
        InternalErrorUnlessOk(EmitSplineCoefficients(context, layer, tiles)));
  }
  // Maxima over values that can be negative start from minus infinity.
  std::optional<tiles::SyncFlags> started;
  if (MaxOverNegativeBound(layer, context.config())) {
    tiles::SyncFlagDelta start(context.config());
    KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(
        InitMaxPoolPartialSums(context, layer, tiles, start)));
    FlushInstructionGroups(context);
    context.sync_flags().Apply(start);
    started = context.sync_flags();
  }
  const int32_t lanes = context.lane_count();
  const Parallelism& parallelism = context.parallelism();
  for (int32_t r = 0; r < parallelism.group_tile_rows(); ++r) {
    for (int32_t c = 0; c < parallelism.group_tile_columns(); ++c) {
      const TileInfo& tile = tiles.rows.at(r).at(c);
      if (SliceEmpty(tile.output_buffer)) continue;
      std::vector<TileInputRegion> items;
      if (two_stage) {
        TileInputRegion whole;
        whole.buffers = tile.input_buffers;
        whole.buffer = tile.output_buffer;
        items.push_back(whole);
      } else {
        KORVEX_CHECK(tile.input_regions.has_value());
        items = *tile.input_regions;
      }
      for (int32_t u = 0; u < static_cast<int32_t>(items.size()); ++u) {
        const TileInputRegion& item = items[u];
        if (SliceEmpty(item.buffer)) continue;
        KORVEX_CHECK(!item.buffers.empty());
        const model::MemoryBuffer& input = item.buffers.front();
        StageValues values;
        values.step = is_max ? input.element_bytes : lanes;
        values.end = two_stage ? input.element_bytes : lanes;
        values.double_buffered = !is_max || two_stage;
        const model::MemoryBuffer& output =
            two_stage ? NarrowBuffer(
                            tile, NarrowMemoryBufferKind::kReductionMaxZBuffer)
                      : item.buffer;
        KORVEX_RETURN_IF_ERROR(EmitItem(
            context, layer, tile, u, u, input, output, values,
            /*writes_layer_output=*/!two_stage, started ? &*started : nullptr));
      }
    }
  }
  context.instruction_groups().replicate = true;
  FlushInstructionGroups(context);

  if (two_stage) {
    KORVEX_RETURN_IF_ERROR(context.tile_code_generator()->WaitSyncFlags(
        layer.name(), [](const TileCoord&) { return false; }, kStageFlags, 0,
        kStagePipelines, context.current_program()));
    for (int32_t r = 0; r < parallelism.group_tile_rows(); ++r) {
      for (int32_t c = 0; c < parallelism.group_tile_columns(); ++c) {
        const TileInfo& tile = tiles.rows.at(r).at(c);
        if (SliceEmpty(tile.output_buffer)) continue;
        const model::MemoryBuffer& maxima =
            NarrowBuffer(tile, NarrowMemoryBufferKind::kReductionMaxZBuffer);
        StageValues values;
        values.step = maxima.element_bytes;
        values.end = lanes;
        KORVEX_RETURN_IF_ERROR(EmitItem(context, layer, tile, 0, std::nullopt,
                                        maxima, tile.output_buffer, values,
                                        /*writes_layer_output=*/true));
      }
    }
    context.instruction_groups().replicate = true;
    FlushInstructionGroups(context);
  }
  KORVEX_RETURN_IF_ERROR(RefusalOrInternalError(RelocateConcatenationInput(
      context, layer, tiles, TileSyncWaits(context, tiles),
      tiles::ZBlockCount(layer, context.compile_target()))));
  return InternalErrorUnlessOk(EmitFullFence(context, false));
}

}  // namespace korvex::codegen
