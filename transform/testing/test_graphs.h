#ifndef KORVEX_TRANSFORM_TESTING_TEST_GRAPHS_H_
#define KORVEX_TRANSFORM_TESTING_TEST_GRAPHS_H_

// Small layer graphs for the transformer's tests: typed inputs, layers from
// the message builders, weights stored under a layer's keys, and readers of
// the names and shapes of a rewritten graph.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/graph/layer_graph.h"
#include "model/schema/layer_model.pb.h"
#include "model/shapes/typed_array.h"

namespace korvex::testing {

// An 8-bit type with one quantization entry.
model::TensorTypeProto U8(double scale = 1.0, int zero_point = 0);
// A 16-bit unsigned type with one entry.
model::TensorTypeProto U16(double scale = 1.0, int zero_point = 0);
// A type of data type 3, 4 or 5 without quantization.
model::TensorTypeProto FloatType(int data_type = 5);

// An INPUT of the four extents.
model::LayerProto Input(const std::string& name, int batch, int y, int x, int z,
                        const model::TensorTypeProto& type = U8());

// A graph named "m" of the layers in order, outputs derived by the model
// builder unless given.
std::unique_ptr<LayerGraph> BuildGraph(
    const std::vector<model::LayerProto>& layers,
    const std::vector<std::string>& outputs = {});

// Stores an array (and values) under the layer's own keys.
void StoreWeights(const LayerGraph& graph, const std::string& layer,
                  TypedArray array, std::vector<int32_t> values = {});
// An array of the dimensions whose element n holds `first + n` (modulo the
// element width).
TypedArray CountingArray(int32_t type, std::vector<int32_t> dims,
                         uint32_t first = 0);

std::vector<std::string> LayerNames(const LayerGraph& graph);
std::vector<std::string> InputNames(const LayerGraph& graph,
                                    const std::string& layer);
// The first quantization entry of a layer's output type.
const model::QuantizationProto& EntryOf(const LayerGraph& graph,
                                        const std::string& layer);
// {batch, y, x, z} of a layer's output region.
std::array<int64_t, 4> Extents(const LayerGraph& graph,
                               const std::string& layer);
std::array<int64_t, 4> Extents(const model::Region& region);

}  // namespace korvex::testing

#endif  // KORVEX_TRANSFORM_TESTING_TEST_GRAPHS_H_
