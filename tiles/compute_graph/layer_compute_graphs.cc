/*
 * Picks the builder for a layer's first tensor graphs by the layer's kind and builds the rescaling
 * graph itself. The dispatcher hands kernel, blocked vector, padding and movement layers to their
 * own builders, then collects live-in and live-out ids on whatever came back. The rescaling
 * builder walks the tiles of the output distribution recorded in the compile state, so that
 * distribution must be set before the call. Each tile holding data adds three objects and one
 * compute node to a single graph, and the z block chosen at the first such tile carries over to
 * the rest.
 */
#include "tiles/compute_graph/layer_compute_graphs.h"

#include <numeric>
#include <optional>

#include "absl/strings/str_format.h"
#include "loops/compute/compute_loops.h"
#include "loops/nests/traversal_regions.h"
#include "model/graph/movement_queries.h"
#include "model/layers/kind_support.h"
#include "model/layers/layer_kinds.h"
#include "model/schema/enum_conversions.h"
#include "model/shapes/typed_array.h"
#include "support/check.h"
#include "support/logging.h"
#include "tiles/compute_graph/allocation_ids.h"
#include "tiles/compute_graph/blocked_vector_compute_graph.h"
#include "tiles/compute_graph/graph_objects.h"
#include "tiles/compute_graph/kernel_compute_graph.h"
#include "tiles/movement_graphs/layer_movement_graphs.h"
#include "tiles/tensor_graph/object_queries.h"

namespace korvex::tiles {
namespace {

namespace k = layer_kind;
using model::Region;
using model::TilePosition;

// Data type codes from 3 up count as floating point here, the same test that sets the compute
// node's floating-point flag for rescaling.
bool HasBlockedVectorGraph(const Layer& layer, const ModelCompileState& state) {
  return state.options().use_flexible_partitioner() &&
         InputDataType(layer, 0) >= 3 && !MovementInputIndex(layer).has_value();
}

}  // namespace

std::vector<std::unique_ptr<TensorGraph>> BuildRescalingLayerComputeGraph(
    const Layer& layer, const std::vector<int32_t>& input_ids, int32_t layer_id,
    ModelCompileState& state) {
  KORVEX_CHECK(!input_ids.empty());
  const ChipConfig& config = state.config();
  const model::TensorDistribution& output =
      state.Record(layer).output_distribution;
  auto graph = std::make_unique<TensorGraph>(ComputeGraphBaseName(layer));
  const int32_t input_type = InputDataType(layer, 0);
  const int32_t output_type = OutputDataType(layer);
  const int32_t parameter_type =
      model::CheckEnumBelow6(layer.layer_proto().parameter_type().data_type());
  const int32_t compute_type =
      config.tile_config().tensor_op_option_112() ? 3 : 1;
  const int64_t layer_depth = model::RangeSize(layer.output_region().z);
  KORVEX_CHECK(LayerKindHasParameterArray(layer.kind()));

  // Empty until the first tile with data has been handled; the loop builder then picks the block
  // itself, and later tiles pass in the settled value.
  std::optional<int32_t> z_block;
  for (const TilePosition& tile : output.pieces.Positions()) {
    // Tiles without data add nothing, so a layer with no data at all still yields one graph,
    // without objects or nodes.
    if (output.pieces.At(tile).empty()) continue;
    const Region& piece = OnlyPiece(output, tile);
    TensorTraversalLoops loops =
        BuildBlockedComputeLoops(layer, piece, piece, z_block, config);
    // For a layer 64 deep whose first tile holds 24 channels, a first choice of 16 becomes gcd(16,
    // 24) = 8 and the loops are rebuilt with 8. A first tile holding all 64 keeps 16.
    if (!z_block.has_value()) {
      // A tile that holds part of the depth takes blocks that divide it,
      // so that every tile runs the same blocks.
      int32_t z = ZInBlockStep(loops);
      const int64_t depth = model::RangeSize(piece.z);
      if (depth != layer_depth) {
        if (depth != 0) z = static_cast<int32_t>(std::gcd<int64_t>(z, depth));
        loops = BuildBlockedComputeLoops(layer, piece, piece, z, config);
      }
      z_block = z;
    }
    KORVEX_VLOG(5) << loops.ToString();
    // The node gets no partial-sum operand, so its partial-sum slot must not advance with the
    // output.
    FreezePartialLoops(loops);
    const MemoryLocation activations = ActivationLocation(tile);
    // Input and output cover the same piece, as rescaling reads each position it writes.
    TensorGraphObject* input_object = graph->AddObject(
        TypedArrayElementSize(input_type), piece, activations, input_ids[0]);
    TensorGraphObject* output_object = graph->AddObject(
        TypedArrayElementSize(output_type), piece, activations, layer_id);
    TensorGraphObject* parameters = graph->AddObject(
        TypedArrayElementSize(parameter_type), LoopRegion(loops, kParamSlot),
        ThreadLocation(tile, 0));
    TensorGraphCompute* compute =
        graph->AddCompute(compute_type, input_type >= 3, false);
    SetOperand(compute->inputs[kComputeInputSlot], input_object, input_type);
    SetOperand(compute->outputs[0], output_object, output_type);
    SetOperand(compute->inputs[kComputeParamSlot], parameters, parameter_type);
    // The loops are moved away last, because the parameter object's region is derived from them
    // above.
    compute->main_loops = std::move(loops);
  }
  return FinishedComputeGraph(layer, std::move(graph));
}

// Only the kernel kinds use `source`; the other builders work without it.
std::vector<std::unique_ptr<TensorGraph>> BuildLayerComputeGraphs(
    const Layer& layer, const model::TensorDistribution& source,
    const std::vector<int32_t>& input_ids, int32_t layer_id,
    ModelCompileState& state) {
  std::vector<std::unique_ptr<TensorGraph>> graphs;
  switch (layer.kind()) {
    case k::kConvolution:
    case k::kDepthwiseConvolution:
    case k::kFullyConnected:
      graphs = BuildKernelLayerComputeGraph(layer, source, input_ids, layer_id,
                                            state);
      break;
    // A vector layer that fails the test falls through with no graphs, which callers must accept
    // as a normal result.
    case k::kVector:
      if (HasBlockedVectorGraph(layer, state)) {
        graphs =
            BuildBlockedVectorComputeGraph(layer, input_ids, layer_id, state);
      }
      break;
    case k::kRescaling:
      graphs =
          BuildRescalingLayerComputeGraph(layer, input_ids, layer_id, state);
      break;
    case k::kInternalPadding:
      graphs = BuildInternalPaddingGraphs(layer, input_ids, layer_id, state,
                                          AssignComputeGraphAllocationIds);
      break;
    case k::kTensorMovement:
      graphs = BuildTensorMovementGraphs(layer, input_ids, layer_id, state,
                                         AssignComputeGraphAllocationIds);
      break;
    default:
      break;
  }
  // Runs after the builders, since the live sets are gathered from the ids their objects carry.
  for (const auto& graph : graphs) CollectLiveInOut(*graph);
  return graphs;
}

}  // namespace korvex::tiles
