#include "tiles/compute_graph/blocked_vector_compute_graph.h"

#include <algorithm>

#include "absl/strings/str_format.h"
#include "loops/compute/compute_loops.h"
#include "model/layers/kind_support.h"
#include "model/shapes/padding_propagation.h"
#include "model/shapes/typed_array.h"
#include "support/check.h"
#include "support/logging.h"
#include "tiles/compute_graph/config_ref.h"
#include "tiles/compute_graph/graph_objects.h"
#include "tiles/compute_graph/thread_pieces.h"

namespace korvex::tiles {
namespace {

using model::Region;
using model::TilePosition;
using model::VectorLayerParameters;

// Element-wise nodes are placed per thread of their tile.
constexpr int32_t kThreadNodePlacement = 5;

int32_t VectorComputeType(const Layer& layer) {
  switch (layer.layer_proto().vector().op()) {
    case VectorLayerParameters::ADD:
      return 10;
    case VectorLayerParameters::MULTIPLY:
      return 12;
    case VectorLayerParameters::SUBTRACT:
      return 11;
    default:
      Fatal(absl::StrFormat("no blocked compute graph for vector layer %s",
                            layer.name()));
  }
}

// The traversal of one piece with its z loop cut into blocks of `block`.
TensorTraversalLoops BlockedPieceLoops(const Region& piece, int32_t block) {
  TensorTraversalLoops loops = BuildTraversalLoopsForDimensions(piece);
  loops.SplitLoop(loops.FindLoop("z"), block, ".block", false);
  Loop& blocks = loops.At(loops.FindLoop("z.block"));
  KORVEX_CHECK(!blocks.Has(kZOutBlockSlot));
  blocks.SetIntAttribute(kZOutBlockSlot, block);
  KORVEX_VLOG(5) << loops.ToString();
  return loops;
}

// Fatal unless the piece reads exactly itself from both inputs, inside the
// tile's input pieces.
void CheckElementWise(const Layer& layer, const std::vector<Region>& inputs,
                      const Region& output, const Region& piece,
                      const Region& first, const Region& second) {
  const Region own = WithoutBox(piece);
  const std::vector<Region> needed =
      model::PaddingRegionsForInputs(layer.layer_proto(), inputs, output, own);
  KORVEX_CHECK(needed.size() >= 2);
  KORVEX_CHECK(WithoutBox(needed[0]) == own && WithoutBox(needed[1]) == own);
  KORVEX_CHECK(model::RegionContains(first, needed[0]));
  KORVEX_CHECK(model::RegionContains(second, needed[1]));
}

}  // namespace

std::vector<std::unique_ptr<TensorGraph>> BuildBlockedVectorComputeGraph(
    const Layer& layer, const std::vector<int32_t>& input_ids, int32_t layer_id,
    ModelCompileState& state) {
  KORVEX_CHECK(layer.inputs().size() >= 2);
  const model::TensorDistribution& first_input =
      state.Record(*layer.inputs()[0]).output_distribution;
  const model::TensorDistribution& second_input =
      state.Record(*layer.inputs()[1]).output_distribution;
  const model::TensorDistribution& output =
      state.Record(layer).output_distribution;
  const ChipConfig& config = state.config();
  const model::TensorDistribution pieces = SplitDistributionForThreads(
      ConfigRef(&config), layer, output, 1, state.IsFitterSelectedLayer(layer));

  auto graph = std::make_unique<TensorGraph>(ComputeGraphBaseName(layer));
  const int32_t first_type = InputDataType(layer, 0);
  const int32_t second_type = InputDataType(layer, 1);
  const int32_t output_type = OutputDataType(layer);
  const int32_t first_bytes = TypedArrayElementSize(first_type);
  const int32_t step_bytes = config.tile_config().option_54();
  KORVEX_CHECK(step_bytes % first_bytes == 0);
  const int32_t block = static_cast<int32_t>(std::min<int64_t>(
      step_bytes / first_bytes, model::RangeSize(OnlyPiece(output, {0, 0}).z)));
  const std::vector<Region> input_shapes = {WithoutBox(layer.InputShape(0)),
                                            WithoutBox(layer.InputShape(1))};
  const Region output_shape = WithoutBox(layer.output_region());
  const int32_t compute_type = VectorComputeType(layer);

  for (const TilePosition& tile : output.NonEmptyPositions()) {
    const Region& first = OnlyPiece(first_input, tile);
    const Region& second = OnlyPiece(second_input, tile);
    const Region& result = OnlyPiece(output, tile);
    KORVEX_CHECK(input_ids.size() >= 2);
    const MemoryLocation activations = ActivationLocation(tile);
    TensorGraphObject* first_object =
        graph->AddObject(first_bytes, first, activations, input_ids[0]);
    TensorGraphObject* second_object = graph->AddObject(
        TypedArrayElementSize(second_type), second, activations, input_ids[1]);
    TensorGraphObject* output_object = graph->AddObject(
        TypedArrayElementSize(output_type), result, activations, layer_id);
    const std::vector<Region>& thread_pieces = pieces.pieces.At(tile);
    for (size_t i = 0; i < thread_pieces.size(); ++i) {
      const Region& piece = thread_pieces[i];
      if (!model::RegionIsValid(piece)) continue;
      CheckElementWise(layer, input_shapes, output_shape, piece, first, second);
      TensorGraphCompute* compute =
          graph->AddCompute(compute_type, first_type >= 3, false);
      SetOperand(compute->inputs[kComputeInputSlot], first_object, first_type);
      SetOperand(compute->inputs[kComputeSecondInputSlot], second_object,
                 second_type);
      SetOperand(compute->outputs[0], output_object, output_type);
      compute->main_loops = BlockedPieceLoops(piece, block);
      compute->placement =
          NodePlacement{kThreadNodePlacement, tile, static_cast<int32_t>(i)};
    }
  }
  return FinishedComputeGraph(layer, std::move(graph));
}

}  // namespace korvex::tiles
