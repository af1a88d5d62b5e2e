/*
 * Packs the weights once for each block size allowed for the layer's weight and input types, and
 * keeps the packing with the highest gain. If one qualifies, the graph is rebuilt with an SFC
 * layer in place of the dense one, under the same name and reading the same input. The winning
 * bitmap moves into the new graph, while the source graph is only read.
 */
#include "transform/recipes/sparse_fully_connected_conversion.h"

#include <utility>
#include <vector>

#include "model/build/layer_builder.h"
#include "model/build/per_channel_parameters.h"
#include "model/builders/compute_layer_builders.h"
#include "model/layers/kind_support.h"
#include "model/shapes/index_range.h"
#include "support/check.h"
#include "support/logging.h"
#include "transform/recipe.h"

namespace korvex {
namespace {

// The block sizes worth trying for a parameter and an input data type.
std::vector<int32_t> CandidateBlocks(int parameter_type, int input_type) {
  // Type pairs outside this table end in Fatal, so callers must pass a layer with listed types.
  // Sizes run from small to large, which settles ties in the search.
  if (parameter_type == 0 && input_type == 0) return {1, 2, 4};
  if (parameter_type == 0 && input_type == 1) return {1, 2};
  if (parameter_type == 1 && input_type == 0) return {1, 2};
  if (parameter_type == 1 && input_type == 1) return {1};
  if (parameter_type == 3 && input_type == 3) return {1, 2};
  if (parameter_type == 4 && input_type == 4) return {1, 2};
  Fatal("no sparse block sizes for these data types");
}

}  // namespace

std::unique_ptr<LayerGraph> ConvertFullyConnectedToSparse(
    const LayerGraph& graph, const Layer& fully_connected, int32_t threshold) {
  KORVEX_CHECK(fully_connected.kind() == layer_kind::kFullyConnected);
  const TypedArray* weights = &LayerParameterArray(fully_connected);
  KORVEX_CHECK(!fully_connected.parameter_quantization().empty());
  const std::vector<QuantizationParams> quantization = {
      fully_connected.parameter_quantization().front()};

  std::unique_ptr<RowBitmap> best;
  float best_gain = 0;
  for (int32_t block :
       CandidateBlocks(weights->type(), InputDataType(fully_connected))) {
    auto bitmap = std::make_unique<RowBitmap>(*weights, block, quantization,
                                              /*min_length=*/0);
    const float gain = static_cast<float>(bitmap->row_length()) /
                       static_cast<float>(bitmap->padded_length());
    // Both comparisons are strict. A gain equal to the threshold leaves the layer dense, and on a
    // tie the smaller block wins: gains of 4 for blocks 1, 2 and 4 keep block 1.
    if (gain > static_cast<float>(threshold) && gain > best_gain) {
      best_gain = gain;
      best = std::move(bitmap);
    }
  }
  if (best == nullptr) {
    KORVEX_VLOG(10) << "Fully connected " << fully_connected.name()
                    << " stays dense";
    return nullptr;
  }
  KORVEX_VLOG(10) << "Fully connected " << fully_connected.name()
                  << " becomes sparse with block " << best->block() << ", gain "
                  << best_gain;
  const std::vector<int32_t>* values = &LayerInt32Values(fully_connected);
  const model::LayerProto& layer = fully_connected.layer_proto();
  KORVEX_CHECK(!fully_connected.inputs().empty());
  return RebuildGraph(graph, graph.model().name(),
                      [&](LayerBuilder& builder, const Layer& current) {
                        // Layers are matched by address, so `fully_connected` has to be the layer
                        // inside `graph`, not a copy of it.
                        if (&current != &fully_connected) return false;
                        model::LayerProto sfc = model::MakeSfcLayerDefault(
                            layer.name(), layer.parameter_type(),
                            layer.output_type(), layer.actv_function(),
                            static_cast<int32_t>(model::RangeSize(
                                fully_connected.output_region().z)),
                            fully_connected.inputs().front()->name());
                        // `best` is given away here, which works because at most one layer
                        // matches; the log message above has to read it before the rebuild.
                        builder.AddSfcLayer(sfc, std::move(best), *values);
                        return true;
                      });
}

}  // namespace korvex
