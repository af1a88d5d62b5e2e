#ifndef KORVEX_TRANSFORM_TESTING_PADDING_GRAPHS_H_
#define KORVEX_TRANSFORM_TESTING_PADDING_GRAPHS_H_

// Small layer graphs and Regions for the tests of the padding phases and
// the single-layer rewrites; the readers of a graph's names are those of
// the model sketches.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "model/build/model_builder.h"
#include "model/builders/data_layer_builders.h"
#include "model/builders/tensor_type_builders.h"
#include "model/graph/layer_graph.h"
#include "model/schema/layer_model.pb.h"
#include "model/shapes/index_range.h"
#include "model/shapes/region.h"
#include "model/shapes/typed_array.h"
#include "support/check.h"
#include "transform/testing/model_sketch.h"

namespace korvex::testing {

// A range of runs from 0: a positive count is valid, a negative one padding.
inline model::IndexRange Runs(std::initializer_list<int> runs,
                              int32_t multiplier = 1) {
  model::IndexRange range;
  for (int run : runs)
    model::RangeAppend(&range, run < 0, run < 0 ? -run : run);
  range.multiplier = multiplier;
  return range;
}

inline model::Region MakeRegion(const model::IndexRange& batch,
                                const model::IndexRange& y,
                                const model::IndexRange& x,
                                const model::IndexRange& z) {
  model::Region region;
  region.batch = batch;
  region.y = y;
  region.x = x;
  region.z = z;
  return region;
}

// Batch 1, the given y and x, and the z range.
inline model::Region ZRegion(int y, int x, const model::IndexRange& z) {
  return MakeRegion(Runs({1}), Runs({y}), Runs({x}), z);
}

// An 8-bit type with one quantization entry.
inline model::TensorTypeProto U8(double scale = 1.0, int zero_point = 0) {
  return model::MakeTensorTypeForDataType(0, zero_point, scale);
}

// An INPUT that writes `region` (padding included) in `type`.
inline model::LayerProto Input(const std::string& name,
                               const model::Region& region,
                               const model::TensorTypeProto& type = U8()) {
  return model::MakeInputLayer(name, type, region);
}

// A graph of the layers in order; the last layer is the model's output.
inline std::unique_ptr<LayerGraph> BuildGraph(
    const std::vector<model::LayerProto>& layers) {
  ModelBuilder builder;
  builder.mutable_model().set_name("m");
  for (const model::LayerProto& layer : layers) builder.AddLayer(layer);
  if (!layers.empty()) builder.AddOutputName(layers.back().name());
  return BuildLayerGraph(builder);
}

// Stores weights (and values) under the layer's own keys.
inline void StoreWeights(const LayerGraph& graph, const std::string& layer,
                         TypedArray array, std::vector<int32_t> values = {}) {
  const Layer& target = graph.LayerByName(layer);
  graph.store()->InsertArray(target.parameter_key(), std::move(array));
  graph.store()->InsertValueList(target.int_values_key(), std::move(values));
}

// An array whose element n holds `first + n`, modulo the element width.
inline TypedArray CountingArray(int32_t type, std::vector<int32_t> dims,
                                uint32_t first = 1) {
  TypedArray array(type, std::move(dims));
  for (int32_t n = 0; n < array.size(); ++n) array.SetBits(n, first + n);
  return array;
}

}  // namespace korvex::testing

#endif  // KORVEX_TRANSFORM_TESTING_PADDING_GRAPHS_H_
