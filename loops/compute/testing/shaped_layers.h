#ifndef KORVEX_LOOPS_COMPUTE_TESTING_SHAPED_LAYERS_H_
#define KORVEX_LOOPS_COMPUTE_TESTING_SHAPED_LAYERS_H_

#include <memory>
#include <string>
#include <vector>

#include "model/graph/layer_graph.h"
#include "model/layers/layer.h"
#include "model/schema/layer_model.pb.h"

// Small real layer graphs of one-byte data for tests and benchmarks.

namespace korvex::tiles::testing {

struct ShapedLayers {
  std::unique_ptr<LayerGraph> graph;
  // 3x3 SAME convolution 16x16x8 -> 16x16x16.
  const Layer* convolution = nullptr;
  // 3x3 SAME depthwise convolution 16x16x16 -> 16x16x16.
  const Layer* depthwise = nullptr;
  // Fully connected 640 -> 128.
  const Layer* fully_connected = nullptr;
  // 2x2 max pooling with stride 2, 16x16x16 -> 8x8x16.
  const Layer* pooling = nullptr;
  // ADD of two 16x16x16 tensors.
  const Layer* add = nullptr;
};

ShapedLayers BuildShapedLayers();

// One fully connected layer 1x1x`inputs` -> `outputs`.
std::unique_ptr<LayerGraph> BuildFullyConnected(int inputs, int outputs);

// The messages of those layers, each reading the named layers; `data_type`
// is the element type of the data they write.
model::LayerProto InputLayer(const std::string& name, int y, int x, int z,
                             int data_type = 0);
// A 3x3 SAME convolution with `outputs` channels.
model::LayerProto ConvolutionLayer(const std::string& name,
                                   const std::string& input, int outputs);
// A 3x3 SAME depthwise convolution of multiplier 1.
model::LayerProto DepthwiseLayer(const std::string& name,
                                 const std::string& input);
model::LayerProto FullyConnectedLayer(const std::string& name,
                                      const std::string& input, int outputs);
// 2x2 max pooling with stride 2.
model::LayerProto PoolingLayer(const std::string& name,
                               const std::string& input);
model::LayerProto AddLayer(const std::string& name, const std::string& first,
                           const std::string& second, int data_type = 0);
model::LayerProto OutputLayer(const std::string& name, const std::string& input,
                              int y, int x, int z);

// A graph of the messages, in order.
std::unique_ptr<LayerGraph> BuildGraph(
    const std::vector<model::LayerProto>& layers);

}  // namespace korvex::tiles::testing

#endif  // KORVEX_LOOPS_COMPUTE_TESTING_SHAPED_LAYERS_H_
