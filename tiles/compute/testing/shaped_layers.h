#ifndef KORVEX_TILES_COMPUTE_TESTING_SHAPED_LAYERS_H_
#define KORVEX_TILES_COMPUTE_TESTING_SHAPED_LAYERS_H_

#include <memory>

#include "model/graph/layer_graph.h"
#include "model/layers/layer.h"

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

}  // namespace korvex::tiles::testing

#endif  // KORVEX_TILES_COMPUTE_TESTING_SHAPED_LAYERS_H_
