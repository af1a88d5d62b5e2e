/*
 * Provides the graph walk and the small lookups that the single-layer rewrites build on.
 * RebuildReplacing copies the old graph into a new builder layer by layer, lets the caller's
 * callback add the replacement, and from then on points readers at the name the callback returned.
 * The lookups read depths, stored values and weight encodings without changing a layer.
 */
#include "transform/rewrites/rewrite_support.h"

#include <algorithm>

#include "absl/strings/str_format.h"
#include "model/shapes/index_range.h"
#include "support/check.h"

namespace korvex {

void AddLayerWithInputRenamed(const Layer& layer, const std::string& old_name,
                              const std::string& new_name,
                              LayerBuilder& builder) {
  std::vector<std::string> inputs;
  for (const std::string& input : layer.layer_proto().input_layers()) {
    inputs.push_back(input == old_name ? new_name : input);
  }
  builder.AddLayerRenamed(layer, layer.name(), inputs);
}

std::unique_ptr<LayerGraph> RebuildReplacing(
    const LayerGraph& graph, const Layer& replaced,
    const std::function<std::string(LayerBuilder&)>& replace) {
  LayerBuilder builder(&graph, graph.model().name());
  // Holds the old name until the callback has run. Readers follow the replaced layer in model
  // order, so they see the final name, and if that equals the old one they are copied unchanged.
  std::string name = replaced.name();
  for (const Layer* layer : graph.layers()) {
    // Compares addresses, so `replaced` must be the graph's own layer object. For an equal copy
    // the callback would not run.
    if (layer == &replaced) {
      name = replace(builder);
      continue;
    }
    const std::vector<Layer*>& inputs = layer->inputs();
    const bool reads =
        std::find(inputs.begin(), inputs.end(), &replaced) != inputs.end();
    if (reads && name != replaced.name()) {
      AddLayerWithInputRenamed(*layer, replaced.name(), name, builder);
    } else {
      builder.AddLayerCopy(*layer, layer->layer_proto());
    }
  }
  return builder.Build();
}

int32_t OutputDepth(const Layer& layer) {
  return static_cast<int32_t>(model::RangeSize(layer.output_region().z));
}

int32_t InputDepth(const Layer& layer, int input) {
  return static_cast<int32_t>(model::RangeSize(layer.InputShape(input).z));
}

std::vector<int32_t> StoredValues(const Layer& layer) {
  const std::vector<int32_t>* values =
      CheckNotNull(layer.parameter_store().get(), "parameter_store")
          ->FindValueList(layer.int_values_key());
  return values == nullptr ? std::vector<int32_t>{} : *values;
}

SelectionEncoding SelectionEncodingOf(int data_type) {
  switch (data_type) {
    case 0:
    case 1:
      return {data_type, 1, 0};
    case 3:
      return {3, 0x3F80, 0};  // 1.0 in bfloat16.
    case 4:
      return {4, 0x3C00, 0};  // 1.0 in half precision.
    default:
      Fatal(absl::StrFormat("no selection weights of data type %d", data_type));
  }
}

}  // namespace korvex
