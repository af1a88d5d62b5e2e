#include "codegen/layers/convolution/convolution_code.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codegen/core/fences.h"
#include "codegen/core/instruction_group_flush.h"
#include "codegen/core/parameter_caching.h"
#include "codegen/core/programs.h"
#include "codegen/core/spline_coefficients.h"
#include "codegen/core/tensor_operation_program.h"
#include "codegen/layers/convolution/cached_parameter_broadcast.h"
#include "codegen/layers/convolution/convolution_in_place.h"
#include "codegen/layers/convolution/convolution_z_split.h"
#include "codegen/layers/convolution/input_ready_waits.h"
#include "codegen/layers/parameters/layer_relayout.h"
#include "codegen/layers/parameters/parameter_infeed.h"
#include "codegen/layers/parameters/parameter_loading.h"
#include "codegen/layers/parameters/parameter_stream.h"
#include "codegen/movement/ring_to_wide_for_all_channels.h"
#include "codegen/subgen/tile_callbacks.h"
#include "codegen/transfers/interleave_moves.h"
#include "codegen/transfers/parameter_dma.h"
#include "codegen/transfers/relocation.h"
#include "emit/compute_node_operation.h"
#include "emit/tensor_movement_code_generator.h"
#include "loops/builders/layer_loop_builders.h"
#include "loops/builders/split_builders.h"
#include "loops/compute/compute_loops.h"
#include "model/graph/layer_size_queries.h"
#include "model/layers/layer_data_types.h"
#include "model/layers/layer_kinds.h"
#include "model/schema/enum_conversions.h"
#include "model/shapes/index_range.h"
#include "program/instruction_operands.h"
#include "program/memory_buffer_initializers.h"
#include "support/check.h"
#include "support/error_context.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"
#include "tiles/compile_state/compile_state_queries.h"
#include "tiles/tensor_graph/graph_dependencies.h"
#include "tiles/tensor_graph/object_queries.h"

namespace korvex::codegen {
namespace {

namespace k = layer_kind;

// Per-tile counters of the convolution's handshakes.
constexpr int32_t kRelocationCounter = 0;
constexpr int32_t kParameterRowCounter = 1;
constexpr int32_t kNluLoadCounter = 12;
constexpr int32_t kFirstRingChannelCounter = 14;
// The pipelines a fence behind graphs through the ring's local memory
// waits for.
constexpr uint32_t kMemoryType11FencePipelines = 966;
// The pipelines the tiles settle before a layer's second graph.
constexpr uint32_t kNextGraphFencePipelines = 48;

// The values every phase reads, computed once.
struct ConvolutionPlan {
  explicit ConvolutionPlan(const ChipConfig& config) : delta(config) {}

  tiles::SyncFlagDelta delta;
  const tiles::PackedParameterLayout* layout = nullptr;
  const std::vector<std::unique_ptr<tiles::TensorGraph>>* graphs = nullptr;
  const tiles::TensorGraph* graph = nullptr;
  int32_t block = 0;
  int32_t row_layout_size = 0;
  int32_t sub_units = 1;
  std::optional<model::TensorMemoryBuffer> scale_bias;
  std::optional<model::TensorMemoryBuffer> parameters;
  bool two_slot = false;
  std::vector<tiles::SyncFlagRef> ring_references;
  int32_t z_out_trips = 1;
  // The step of the compute loop over input-channel blocks.
  int32_t z_in_block_step = 1;
  int32_t sync_period = 1;
  // Tiles hold different output channels: each receives its own blocks.
  bool z_split = false;
  int32_t parameter_channel = 0;
  int32_t activation_channel = 1;
  int32_t parameter_counter = kFirstRingChannelCounter;
  std::optional<SyncFlagAccessGrid> input_waits;
  bool moves_first = false;
  bool scale_bias_ran = false;
  // The parameters lie in the tiles' wide-memory cache where the
  // operations read them: nothing arrives, nothing is supplied.
  bool in_place = false;
};

bool HoldsData(const TileInfo& tile) {
  return !tile.output_buffer.slice().box.empty();
}

int32_t Masked(uint32_t mask, int64_t value) {
  return static_cast<int32_t>(static_cast<uint64_t>(value) & mask);
}

int32_t TileCounter(const ModelCodeGenerator& context, int32_t counter,
                    int32_t row, int32_t column, int32_t unit) {
  return context.sync_flags().tile_counters().At(counter, row, column, unit);
}

SyncFlagAccess TileAccess(const ModelCodeGenerator& context, int32_t counter,
                          int32_t row, int32_t column, int32_t unit,
                          int32_t delta, int32_t second, int32_t attribute) {
  SyncFlagAccess access;
  access.counter = counter;
  access.bank = unit;
  access.kind = 1;
  access.first_value =
      Masked(context.sync_flags().tile_mask(),
             int64_t{TileCounter(context, counter, row, column, unit)} + delta);
  access.second_value = second;
  access.loop_attribute = attribute;
  return access;
}

const tiles::TensorGraphNode* FirstMove(const tiles::TensorGraph& graph) {
  for (const auto& node : graph.nodes()) {
    if (node->IsMove()) return node.get();
  }
  return nullptr;
}

// Every tile that holds data, in the receiving set of a parameter
// broadcast.
emit::TileSet AllTilesBitmap(const ModelCodeGenerator& context,
                             const LayerTileInfo& tile_info) {
  const int32_t columns = context.config().tile_config().tile_columns();
  emit::TileSet tiles(context.grid_tile_count() + 1, false);
  for (const auto& row : tile_info.rows) {
    for (const TileInfo& tile : row) {
      if (HoldsData(tile)) tiles[tile.y * columns + tile.x] = true;
    }
  }
  return tiles;
}

// The tile's parameter buffer takes the ring transfer's sync blocks: a
// single buffer holds exactly one, each half of a double buffer at least
// one (the memory planner gives a depthwise layer one block per half;
// wider halves are still filled one sync block per half in turn).
bool ParameterSlotsHoldASyncBlock(const ModelCodeGenerator& context,
                                  const Layer& layer) {
  const tiles::ModelCompileState& state = context.compile_target();
  const LayerTileInfo& tile_info = state.TileInfoOf(layer);
  if (tile_info.rows.empty() || tile_info.rows[0].empty()) return false;
  const auto found =
      tile_info.rows[0][0].wide_buffers.find(WideMemoryBufferKind::kParameter);
  if (found == tile_info.rows[0][0].wide_buffers.end() ||
      found->second.empty()) {
    return false;
  }
  const model::TensorMemoryBuffer& buffer = found->second.front();
  const int64_t sync_rows = model::RangeSize(
      state.Record(layer).parameter_layout->z_out_block.row_region.y);
  const int64_t rows = buffer.RequiredRows();
  if (!buffer.IsDoubleBuffered()) return rows == sync_rows;
  if (rows % 2 != 0 || rows / 2 < sync_rows) return false;
  if (rows / 2 == sync_rows) return true;
  // Wider halves are read where they are filled only by a compute that
  // alternates its parameter read between them.
  const auto& graphs = state.Record(layer).graphs;
  if (graphs.empty()) return false;
  for (const auto& node : graphs.front()->nodes()) {
    if (!node->IsCompute()) continue;
    const tiles::TensorGraphCompute& compute = *node->AsCompute();
    if (static_cast<int>(compute.inputs.size()) <= tiles::kComputeParamSlot ||
        !compute.inputs[tiles::kComputeParamSlot]
             .loops.FindLoopWithAttribute(tiles::kDoubleSlot)
             .has_value()) {
      return false;
    }
  }
  return true;
}

// The compute reads the slots of a two-slot parameter buffer where the
// ring transfer fills them: one half of the buffer apart. The lowering
// spaces them by its own rounding of the slot, so the parameter read's
// alternating offset is set to the half, in the compute's address units
// (one row is AddressRowWidth of them).
void ReadParameterSlotsAtBufferHalves(
    const tiles::TensorGraphCompute& compute,
    const model::TensorMemoryBuffer& parameters,
    isa::TensorOperationProto& op) {
  // The operand the operation's parameter stream walks (kind 6 reads its
  // second input there).
  const int slot = compute.compute_type == 6 ? 1 : tiles::kComputeParamSlot;
  if (!op.has_wide_memory_read_for_parameters() ||
      static_cast<int>(compute.inputs.size()) <= slot) {
    return;
  }
  const std::optional<int> double_loop =
      compute.inputs[slot].loops.FindLoopWithAttribute(tiles::kDoubleSlot);
  if (!double_loop.has_value()) return;
  isa::TtuConfigProto& read = *op.mutable_wide_memory_read_for_parameters();
  KORVEX_CHECK(read.offset_loop_index() == *double_loop);
  read.set_offset_magnitude(static_cast<uint32_t>(
      parameters.RowsPerBuffer() * parameters.AddressRowWidth()));
}

bool HasActivationFunction(const Layer& layer) {
  const LayerEvaluator evaluator =
      layer.evaluator_ready() ? layer.evaluator() : layer.MakeEvaluator();
  return evaluator.has_record() && evaluator.with_function();
}

// ---- Phase 1: the plan and the parameters' arrival.

ConvolutionPlan MakePlan(ModelCodeGenerator& context, const Layer& layer) {
  ConvolutionPlan plan(context.config());
  const tiles::ModelCompileState& state = context.compile_target();
  plan.layout = &LayerParameterLayout(context, layer);
  plan.block = plan.layout->z_out_block.z_out_elements;
  plan.graphs = &state.Record(layer).graphs;
  KORVEX_CHECK(!plan.graphs->empty() && plan.graphs->size() <= 2);
  plan.graph = plan.graphs->front().get();
  const tiles::TensorTraversalLoops& loops =
      tiles::FirstCompute(*plan.graph).main_loops;

  tiles::CheckRowLayout(plan.layout->z_out_block);
  plan.row_layout_size = static_cast<int32_t>(
      model::RangeSize(plan.layout->z_out_block.row_region.x));
  // Scale and bias rows go to the non-linear units in whole cells.
  ExactDivide(plan.row_layout_size,
              context.config().tile_config().wide_memory_bytes_per_cell());

  const LayerTileInfo& tile_info = state.TileInfoOf(layer);
  KORVEX_CHECK(!tile_info.rows.empty() && !tile_info.rows[0].empty());
  const TileInfo& first = tile_info.rows[0][0];
  const auto scale_bias =
      first.wide_buffers.find(WideMemoryBufferKind::kScaleBiasZeroPoint);
  if (scale_bias != first.wide_buffers.end() && !scale_bias->second.empty()) {
    plan.scale_bias =
        scale_bias->second.front().SplitByElements(plan.row_layout_size);
  }
  plan.parameters = WideBuffer(first, WideMemoryBufferKind::kParameter)
                        .SplitByElements(plan.row_layout_size);
  plan.two_slot = plan.parameters->IsDoubleBuffered();

  plan.sub_units = context.config().tile_config().threads_per_tile();
  for (int32_t s = 0; s < plan.sub_units; ++s) {
    plan.ring_references.push_back({kParameterRowCounter, s,
                                    plan.two_slot ? -1 : 0, 1,
                                    tiles::kPosition2Kind});
  }

  const std::optional<int> z_out =
      loops.FindLoopWithAttribute(tiles::kZOutBlockSlot);
  const std::optional<int> param_sync =
      loops.FindLoopWithAttribute(tiles::kParamSyncSlot);
  KORVEX_CHECK(z_out.has_value() && param_sync.has_value() &&
               *z_out >= *param_sync);
  plan.z_out_trips = loops.At(*z_out).Trip();
  if (const std::optional<int> z_in =
          loops.FindLoopWithAttribute(tiles::kZInBlockSlot)) {
    plan.z_in_block_step = loops.At(*z_in).step;
  }
  plan.sync_period = 1;
  for (int i = *param_sync; i < *z_out; ++i) {
    if (loops.At(i).Trip() > 0) plan.sync_period *= loops.At(i).Trip();
  }

  plan.in_place = HasParameterCachingEntry(context, layer);
  plan.z_split = OutputSplitsZ(context, layer);
  const bool entry = HasCachingEntry(context, layer);
  plan.parameter_channel =
      entry && !tiles::ZFitsConfigLimit(
                   layer, state, true, tiles::SingleParameterLoad(state, layer))
          ? 1
          : 0;
  plan.activation_channel = 1 - plan.parameter_channel;
  plan.parameter_counter = kFirstRingChannelCounter + plan.parameter_channel;
  return plan;
}

absl::Status ReceiveStreamedParameters(ModelCodeGenerator& context,
                                       const Layer& layer,
                                       const LayerTileInfo& tile_info,
                                       ConvolutionPlan& plan) {
  if (!EmitGlobalSyncReset(context, false).ok() ||
      !EmitFence(context, 0, 0, 0, 0, false, true).ok()) {
    return CompilerInternalError();
  }
  // On mesh chips the receives take channels bound to their tiles: each
  // tile's own for a z split, else those to every tile holding data.
  if (context.config().interconnect().mesh_enabled()) {
    KORVEX_RETURN_IF_ERROR(RefuseUnlessChannelsReach(
        layer, "The parameters",
        plan.z_split ? AllocateLayerVirtualChannels(context, tile_info)
                     : AllocateParameterChannels(context, layer, tile_info)));
  }
  if (plan.z_split) {
    KORVEX_ASSIGN_OR_RETURN(
        tiles::SyncFlagDelta received,
        ReceiveZSplitParameters(context, layer, tile_info, plan.row_layout_size,
                                plan.parameter_channel, plan.ring_references));
    plan.delta.Add(received);
    return absl::OkStatus();
  }
  tiles::LoopNest nest;
  tiles::InitNestByRow(nest, *plan.parameters);
  const model::TensorMemoryBuffer empty_prologue(
      0, 0, 0, model::ParameterTensorLayout());
  // The scale and bias rows go round the rows the buffer has, not those of
  // its view split by the row layout.
  KORVEX_CHECK(!tile_info.rows.empty() && !tile_info.rows[0].empty());
  const model::TensorMemoryBuffer prologue =
      plan.scale_bias.has_value()
          ? WideBuffer(tile_info.rows[0][0],
                       WideMemoryBufferKind::kScaleBiasZeroPoint)
          : empty_prologue;
  tiles::AddSyncBlockLoops(nest, prologue, *plan.parameters, *plan.layout,
                           std::nullopt);
  MarkSyncProduceAt(nest, 2);
  // On mesh chips the receive counts ring lines per layout row it writes.
  if (context.config().interconnect().mesh_enabled() &&
      !nest.target_value.has_value()) {
    nest.target_value = plan.parameters->LayoutRowBytes();
  }
  KORVEX_ASSIGN_OR_RETURN(
      tiles::SyncFlagDelta received,
      RingToWideForAllChannels(
          *context.tensor_movement_code_generator(), layer.name(),
          plan.parameter_channel, nest, AllTilesBitmap(context, tile_info),
          plan.ring_references, context.current_program()));
  plan.delta.Add(received);
  return absl::OkStatus();
}

// ---- Phase 2: scale/bias loads and tensor operations.

absl::Status LoadScalesAndBiases(ModelCodeGenerator& context,
                                 const Layer& layer,
                                 const LayerTileInfo& tile_info,
                                 ConvolutionPlan& plan) {
  const bool scale = HasNonUniformOutputScale(layer);
  // In place, the region's operand rows hold what the buffer would.
  const bool operands = plan.in_place ? ParameterOperandCount(layer) > 0
                                      : plan.scale_bias.has_value();
  const bool bias = LayerKindHasParameterArray(layer.kind()) && operands;
  if (!(scale || bias) || !operands) return absl::OkStatus();
  model::RowMemoryBuffer scale_buffer(0, 0);
  model::RowMemoryBuffer bias_buffer(0, 0);
  program::InitEmptyMemoryBuffer(context.memory_geometry(), scale_buffer);
  program::InitWholeMemoryBuffer(context.memory_geometry(), bias_buffer);
  // The rows of one z-out block in the tile's scale/bias buffer: the
  // streams the unit takes and any the unit skips between them.
  const int32_t given = int32_t{scale} + int32_t{bias};
  const int32_t stride = std::max(given, ParameterOperandCount(layer));

  for (const auto& row : tile_info.rows) {
    for (const TileInfo& tile : row) {
      if (!HoldsData(tile)) continue;
      const int32_t blocks = static_cast<int32_t>(tiles::CeilDivide(
          model::Extent(tile.output_buffer.slice().box.z), plan.block));
      const model::TensorMemoryBuffer source =
          plan.in_place
              ? InPlaceOperandRows(context, layer, tile, blocks)
              : WideBuffer(tile, WideMemoryBufferKind::kScaleBiasZeroPoint);
      for (int32_t s = 0; s < plan.sub_units; ++s) {
        tiles::LoopNest wide = tiles::InitCopyByRow(source);
        tiles::AddRowZoLoops(wide, source, given, stride, blocks);
        tiles::LoopNest nlu;
        tiles::InitNestByRow(nlu, scale ? scale_buffer : bias_buffer);
        tiles::AddScaleBiasLoops(nlu, scale ? &scale_buffer : nullptr,
                                 bias ? &bias_buffer : nullptr,
                                 plan.row_layout_size, blocks);
        MarkSyncProduceAt(nlu, 3);
        const SyncFlagAccess wait =
            TileAccess(context, plan.parameter_counter, tile.y, tile.x, 0, 1,
                       plan.sync_period, tiles::kPosition2Kind);
        // The unit holds one block's scale and bias: a block's load waits
        // until the operation has finished with the block before.
        const SyncFlagAccess update =
            TileAccess(context, kRelocationCounter, tile.y, tile.x, s, 0, 1,
                       tiles::kPosition3Kind);
        isa::InstructionProto instruction;
        std::vector<SyncFlagAccess> waits;
        if (!plan.in_place) waits.push_back(wait);
        KORVEX_RETURN_IF_ERROR(context.instruction_emitter().WideToNlu(
            "", wide, nlu, s, waits, {update}, instruction));
        emit::SetInstructionId(1, instruction);
        context.instruction_groups().Add(0, {{tile.y, tile.x}, s},
                                         std::move(instruction));
        plan.delta.tile_counters().At(kNluLoadCounter, tile.y, tile.x, s) +=
            static_cast<int32_t>(nlu.IterationsFromAttribute10());
      }
    }
  }
  FlushInstructionGroups(context);
  plan.scale_bias_ran = true;
  return absl::OkStatus();
}

// The loop of the operation's main walk a wait belongs to: the one with
// the slot, else outside every loop.
int32_t WaitLoop(const tiles::TensorTraversalLoops& loops, int slot) {
  return loops.FindLoopWithAttribute(slot).value_or(loops.size());
}

absl::Status EmitTensorOperations(ModelCodeGenerator& context,
                                  const Layer& layer, ConvolutionPlan& plan) {
  KORVEX_CHECK(context.sync_flags().tile_half_mask() >= 1);
  const int32_t input_type =
      model::CheckEnumBelow6(LayerInputDataType(layer, 0));
  const int32_t output_type =
      model::CheckEnumBelow6(layer.layer_proto().output_type().data_type());
  // The graph's data flow, built once for all its compute nodes.
  const GenericGraph<int32_t> dependencies =
      tiles::BuildTensorGraphDependencyGraph(*plan.graph, /*flow_only=*/true);
  for (const auto& node : plan.graph->nodes()) {
    if (!node->IsCompute()) continue;
    const tiles::TensorGraphCompute& compute = *node->AsCompute();
    KORVEX_CHECK(!compute.outputs.empty() &&
                 compute.outputs[0].object != nullptr);
    const std::optional<TileCoord>& tile =
        compute.outputs[0].object->location.tile;
    KORVEX_CHECK(tile.has_value() && compute.placement.has_value());
    const int32_t unit = compute.placement->tile_unit.value_or(0);

    KORVEX_ASSIGN_OR_RETURN(isa::InstructionProto instruction,
                            emit::TensorOperationForComputeNode(
                                context.config(), *plan.graph, dependencies,
                                compute, &context.sync_flags()));
    const LayerTileInfo& tile_info = context.compile_target().TileInfoOf(layer);
    KORVEX_CHECK(tile->first < static_cast<int>(tile_info.rows.size()) &&
                 tile->second <
                     static_cast<int>(tile_info.rows[tile->first].size()));
    const model::TensorMemoryBuffer parameters =
        WideBuffer(tile_info.rows[tile->first][tile->second],
                   WideMemoryBufferKind::kParameter)
            .SplitByElements(plan.row_layout_size);
    if (plan.in_place) {
      ReadParametersInPlace(context, layer, compute,
                            *instruction.mutable_tensor_operation());
    } else if (parameters.IsDoubleBuffered()) {
      ReadParameterSlotsAtBufferHalves(compute, parameters,
                                       *instruction.mutable_tensor_operation());
    }
    KORVEX_RETURN_IF_ERROR(context.instruction_emitter().TensorOperationParts(
        layer, input_type, output_type, instruction));
    isa::TensorOperationProto& op = *instruction.mutable_tensor_operation();
    const emit::InstructionEmitter& emitter = context.instruction_emitter();
    if (!plan.in_place) {
      emitter.FillSyncFlagConfig(
          WaitLoop(compute.main_loops, tiles::kParamSyncSlot),
          TileAccess(context, plan.parameter_counter, tile->first, tile->second,
                     0, 1, 1, 2),
          unit, *op.add_sync_flags());
    }
    if (plan.scale_bias_ran) {
      emitter.FillSyncFlagConfig(
          WaitLoop(compute.main_loops, tiles::kZOutBlockSlot),
          TileAccess(context, kNluLoadCounter, tile->first, tile->second, unit,
                     1, 1, 3),
          unit, *op.add_sync_flags());
    }
    if (plan.input_waits.has_value()) {
      const SyncFlagAccess& wait =
          plan.input_waits->At(tile->first, tile->second);
      if (wait.kind == 1 && wait.loop_attribute == 8) {
        emitter.FillSyncFlagConfig(compute.main_loops.size(), wait, unit,
                                   *op.add_sync_flags());
      }
    }
    instruction.set_name("");
    emit::SetInstructionId(0, instruction);
    std::vector<isa::InstructionProto> one(1);
    one.front() = std::move(instruction);
    KORVEX_RETURN_IF_ERROR(program::BuildInstructionOperands(
        &context.config(), context.system(), one));
    context.instruction_groups().Add(1, {*tile, unit}, std::move(one.front()));
  }
  // Every tile group computes its own share on the same layout.
  context.instruction_groups().replicate = true;
  FlushInstructionGroups(context);
  return absl::OkStatus();
}

// ---- Phase 3: the parameter stream and the epilogue.

// Whether the streamed parameters go in z-in passes, loaded more than once.
bool StreamsByZInBlock(const ModelCodeGenerator& context, const Layer& layer) {
  const tiles::ModelCompileState& state = context.compile_target();
  return !context.counting_enabled() &&
         tiles::DecisionRepeatCount(state, layer) != 1 &&
         model::RangeSize(layer.InputShape(0).z) > state.ValueForLayer(layer);
}

// The rows the layer's one parameter infeed moves: its block, once per
// z-in pass.
int64_t StreamedParameterRows(const ModelCodeGenerator& context,
                              const Layer& layer) {
  const int64_t rows = LayerParameterRows(context, layer);
  if (!StreamsByZInBlock(context, layer)) return rows;
  return rows *
         std::abs(tiles::DecisionRepeatCount(context.compile_target(), layer));
}

absl::Status SupplyStreamedParameters(ModelCodeGenerator& context,
                                      const Layer& layer,
                                      const LayerTileInfo& tile_info) {
  const tiles::ModelCompileState& state = context.compile_target();
  const bool by_z_in_block = StreamsByZInBlock(context, layer);
  // The block-wise refill replaces the layer's DMA only on the road that
  // refills; on the others the layer's rows must still arrive.
  const bool blockwise =
      by_z_in_block && tiles::DecisionBlockwiseFlag(state, layer);
  if (!blockwise &&
      !context.parameter_stream_names().dma_done().contains(layer.name())) {
    // The layer's whole parameter rows, which the scalar core streams into
    // its parameter memory (advancing the rows-filled counter the infeed
    // waits on) unless the model's preload carries them.
    const LayerParameterBytes stream_bytes = [&context](const Layer& l) {
      return EmitLayerParameterStream(context, l);
    };
    if (!EmitLayerParameterDma(context, layer, stream_bytes).ok()) {
      return CompilerInternalError();
    }
  }
  const emit::TileSet tiles = AllTilesBitmap(context, tile_info);
  if (context.counting_enabled()) {
    return InfeedParametersFromCursor(context, layer, tiles);
  }
  if (!by_z_in_block) return InfeedParametersWhole(context, layer, tiles);
  KORVEX_RETURN_IF_ERROR(InfeedParametersByZInBlock(context, layer, tiles));
  return blockwise ? EmitBlockwiseParameterDma(context, layer)
                   : absl::OkStatus();
}

// The layer's weights in the order its blocked compute loops over the
// whole layer read them, for the parameter writers.
void RecordConvolutionRelayout(ModelCodeGenerator& context, const Layer& layer,
                               const ConvolutionPlan& plan) {
  const int32_t compute_type = tiles::FirstCompute(*plan.graph).compute_type;
  const bool window = compute_type == 3 || compute_type == 5 ||
                      compute_type == 6 || compute_type == 7 ||
                      compute_type == 15;
  model::Region input = layer.InputShape(0);
  model::RegionUpdateBox(&input);
  model::Region output = layer.output_region();
  model::RegionUpdateBox(&output);
  tiles::TensorTraversalLoops loops;
  if (layer.kind() == k::kConvolution) {
    const tiles::ZInTilingInfo* tiling =
        context.compile_target().ZInTiling(layer);
    loops = tiles::BuildBlockedConvLoops(
        layer, input, output, plan.z_in_block_step,
        tiling == nullptr ? 1 : tiling->kind, plan.block);
  } else {
    loops = tiles::BuildBlockedWindowLoops(layer, input, output, window,
                                           plan.block, context.config());
  }
  RecordLayerRelayout(context, layer, loops,
                      layer.kind() == k::kDepthwiseConvolution && !window);
}

absl::Status EmitEpilogue(ModelCodeGenerator& context, const Layer& layer,
                          const LayerTileInfo& tile_info,
                          ConvolutionPlan& plan) {
  const int32_t units = plan.sub_units;
  const RelocationSyncHook wait_for_consumers =
      [&context, units](const TileCoord& tile,
                        std::vector<SyncFlagAccess>& accesses) {
        KORVEX_CHECK(context.sync_flags().tile_half_mask() >= 1);
        for (int32_t i = 0; i < units; ++i) {
          accesses.push_back(TileAccess(context, kRelocationCounter, tile.first,
                                        tile.second, i, 1, 1,
                                        tiles::kPosition3Kind));
        }
      };
  const absl::Status relocated = RelocateConcatenationInput(
      context, layer, tile_info, wait_for_consumers,
      tiles::ZBlockCount(layer, context.compile_target()));
  // A relocation too large for the chip refuses the layer.
  KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(relocated));
  context.sync_flags().Advance(kRelocationCounter, plan.z_out_trips);

  if (plan.graphs->size() == 2) {
    // The tiles settle pipelines 4 and 5 before the second graph, which
    // adds moves only: the layer's tensor operations are the first
    // graph's, emitted with their parameter waits.
    KORVEX_RETURN_IF_ERROR(WaitCodeGeneratorSyncFlags(
        *context.tile_code_generator(), layer.name() + "::next_graph_fence",
        kNextGraphFencePipelines, context.current_program()));
    KORVEX_RETURN_IF_ERROR(EmitTensorOperationProgram(
        context, layer, *plan.graphs->back(), true, {}, {}));
  }
  for (const auto& graph : *plan.graphs) {
    if (!tiles::HasMemoryType11Object(*graph)) continue;
    if (!EmitFence(context, kMemoryType11FencePipelines, 0, 0, 0, false, false)
             .ok()) {
      return CompilerInternalError();
    }
  }
  RecordConvolutionRelayout(context, layer, plan);
  return absl::OkStatus();
}

}  // namespace

bool CoversConvolution(const ModelCodeGenerator& context, const Layer& layer) {
  const tiles::ModelCompileState& state = context.compile_target();
  return (layer.kind() == k::kConvolution ||
          layer.kind() == k::kDepthwiseConvolution) &&
         context.tensor_movement_code_generator() != nullptr &&
         !FindParameterCachingEntry(context, layer) &&
         state.Record(layer).parameter_layout.has_value() &&
         !state.Record(layer).graphs.empty() &&
         (HasParameterCachingEntry(context, layer)
              ? CoversInPlaceConvolution(context, layer)
              : (OutputSplitsZ(context, layer)
                     ? CoversZSplitConvolution(context, layer)
                 : HasCachingEntry(context, layer)
                     ? CoversCachedParameterBroadcast(context, layer)
                     : ParameterStreamFitsTheCounters(
                           context, StreamedParameterRows(context, layer))) &&
                    ParameterSlotsHoldASyncBlock(context, layer));
}

absl::Status GenerateConvolutionCode(ModelCodeGenerator& context,
                                     const Layer& layer,
                                     const LayerTileInfo& tile_info) {
  if (!CoversConvolution(context, layer)) {
    return absl::UnimplementedError(
        "Convolutions reading cached parameters in place in a form their "
        "operations cannot walk, cached blocks the broadcast cannot send, "
        "z-split convolutions whose tiles cannot take their parameter "
        "blocks one tile after the other, and parameter buffers that do not "
        "hold one sync block per slot, and parameter streams longer than "
        "the counters that count their rows, are not generated yet.");
  }
  ConvolutionPlan plan = MakePlan(context, layer);
  if (HasActivationFunction(layer) &&
      !EmitSplineCoefficients(context, layer, tile_info).ok()) {
    return CompilerInternalError();
  }

  plan.input_waits = BuildInputReadyWaits(
      *plan.graph, context, context.sync_flags(), plan.activation_channel);
  if (plan.input_waits.has_value()) {
    // Reads that wait for a whole object need its moves first; streamed
    // (FIFO) reads need parameters already in place.
    if (plan.input_waits->At(0, 0).loop_attribute != 8) {
      return CompilerInternalError();
    }
    plan.moves_first = true;
  }
  if (plan.moves_first && FirstMove(*plan.graph) != nullptr) {
    KORVEX_RETURN_IF_ERROR(EmitTensorOperationProgram(
        context, layer, *plan.graph, true, {plan.activation_channel}, {}));
  }
  if (!plan.in_place) {
    KORVEX_RETURN_IF_ERROR(
        ReceiveStreamedParameters(context, layer, tile_info, plan));
  }

  KORVEX_RETURN_IF_ERROR(LoadScalesAndBiases(context, layer, tile_info, plan));
  KORVEX_RETURN_IF_ERROR(EmitTensorOperations(context, layer, plan));

  if (!plan.moves_first && FirstMove(*plan.graph) != nullptr) {
    KORVEX_RETURN_IF_ERROR(EmitTensorOperationProgram(
        context, layer, *plan.graph, true, {plan.activation_channel}, {}));
  }
  context.sync_flags().Apply(plan.delta);
  context.sync_flags().Advance(kParameterRowCounter,
                               plan.sync_period * plan.z_out_trips);
  if (plan.in_place) {
    // Read where they lie: nothing to supply.
  } else if (plan.z_split) {
    KORVEX_RETURN_IF_ERROR(SupplyZSplitParameters(context, layer, tile_info,
                                                  plan.parameter_channel));
  } else if (HasCachingEntry(context, layer)) {
    // The cached blocks go to every computing tile from the tiles that
    // hold them, in place of the host's stream.
    const model::TensorMemoryBuffer empty_prologue(
        0, 0, 0, model::ParameterTensorLayout());
    KORVEX_RETURN_IF_ERROR(EmitCachedParameterBroadcast(
        context, layer,
        plan.scale_bias.has_value() ? *plan.scale_bias : empty_prologue,
        *plan.parameters, plan.parameter_channel,
        AllTilesBitmap(context, tile_info)));
  } else {
    KORVEX_RETURN_IF_ERROR(SupplyStreamedParameters(context, layer, tile_info));
  }
  return EmitEpilogue(context, layer, tile_info, plan);
}

}  // namespace korvex::codegen
