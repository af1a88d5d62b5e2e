/*
 * Supplies the shared pieces of the transformer's tests: tensor types, graphs built from a list of
 * layers, stored weights, and short readings of a finished graph. BuildGraph comes first;
 * StoreWeights and the reading functions then look layers up by name in the graph it returns.
 */
#include "transform/testing/test_graphs.h"

#include <utility>

#include "model/build/model_builder.h"
#include "model/builders/data_layer_builders.h"
#include "model/builders/tensor_type_builders.h"
#include "model/shapes/index_range.h"
#include "support/check.h"

namespace korvex::testing {

model::TensorTypeProto U8(double scale, int zero_point) {
  return model::MakeQuantizedTensorType(0, zero_point, 256, scale);
}

// The level count is 2 to the 16th, as U8 has 2 to the 8th.
model::TensorTypeProto U16(double scale, int zero_point) {
  return model::MakeQuantizedTensorType(1, zero_point, 65536, scale);
}

// Adds no quantization entry, so EntryOf has nothing to read on a layer with this type.
model::TensorTypeProto FloatType(int data_type) {
  model::TensorTypeProto type;
  type.set_data_type(static_cast<model::DataType>(data_type));
  return type;
}

model::LayerProto Input(const std::string& name, int batch, int y, int x, int z,
                        const model::TensorTypeProto& type) {
  return model::MakeInputLayer(name, type, model::DenseRegion(batch, y, x, z));
}

// Layers are added in list order. Each input layer is also registered as a model input; outputs
// are registered only if named.
std::unique_ptr<LayerGraph> BuildGraph(
    const std::vector<model::LayerProto>& layers,
    const std::vector<std::string>& outputs) {
  ModelBuilder builder;
  builder.mutable_model().set_name("m");
  for (const model::LayerProto& layer : layers) {
    builder.AddLayer(layer);
    if (KindOf(layer) == layer_kind::kInput) builder.AddInputName(layer.name());
  }
  for (const std::string& output : outputs) builder.AddOutputName(output);
  return BuildLayerGraph(builder);
}

// The graph is const, but its store accepts new entries. Both go under keys taken from the layer
// itself.
void StoreWeights(const LayerGraph& graph, const std::string& layer,
                  TypedArray array, std::vector<int32_t> values) {
  const Layer& target = graph.LayerByName(layer);
  graph.store()->InsertArray(target.parameter_key(), std::move(array));
  graph.store()->InsertValueList(target.int_values_key(), std::move(values));
}

// Writes raw bits, not converted values: `first` 5 with three elements gives the bit patterns 5, 6
// and 7.
TypedArray CountingArray(int32_t type, std::vector<int32_t> dims,
                         uint32_t first) {
  TypedArray array(type, std::move(dims));
  for (int32_t n = 0; n < array.size(); ++n) array.SetBits(n, first + n);
  return array;
}

// Keeps the graph's layer order, so comparing with ElementsAre checks the order too.
std::vector<std::string> LayerNames(const LayerGraph& graph) {
  std::vector<std::string> names;
  for (const Layer* layer : graph.layers()) names.push_back(layer->name());
  return names;
}

std::vector<std::string> InputNames(const LayerGraph& graph,
                                    const std::string& layer) {
  std::vector<std::string> names;
  for (const std::string& input :
       graph.LayerByName(layer).layer_proto().input_layers()) {
    names.push_back(input);
  }
  return names;
}

// The order is batch, y, x, z.
std::array<int64_t, 4> Extents(const model::Region& region) {
  return {model::RangeSize(region.batch), model::RangeSize(region.y),
          model::RangeSize(region.x), model::RangeSize(region.z)};
}

// Returns a reference into the graph, which must outlive its use, and needs at least one
// quantization entry.
const model::QuantizationProto& EntryOf(const LayerGraph& graph,
                                        const std::string& layer) {
  return graph.LayerByName(layer).layer_proto().output_type().quantization(0);
}

std::array<int64_t, 4> Extents(const LayerGraph& graph,
                               const std::string& layer) {
  return Extents(graph.LayerByName(layer).output_region());
}

}  // namespace korvex::testing
