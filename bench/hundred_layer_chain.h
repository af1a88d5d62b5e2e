#ifndef KORVEX_BENCH_HUNDRED_LAYER_CHAIN_H_
#define KORVEX_BENCH_HUNDRED_LAYER_CHAIN_H_

// The layer chain the tensor-graph benchmarks run on: 3x3 convolutions and
// depthwise convolutions at 16 channels and element-wise adds in turn, then
// a 2x2 pooling and a fully connected layer; 100 layers with input and
// output.

#include <memory>
#include <string>
#include <vector>

#include "loops/compute/testing/shaped_layers.h"
#include "model/graph/layer_graph.h"

namespace korvex::tiles {

inline std::unique_ptr<LayerGraph> HundredLayerChain() {
  std::vector<model::LayerProto> layers = {
      testing::InputLayer("in", 16, 16, 16)};
  std::string previous = "in";
  for (int i = 0; layers.size() < 97; ++i) {
    const std::string name = "l" + std::to_string(i);
    switch (i % 3) {
      case 0:
        layers.push_back(testing::ConvolutionLayer(name, previous, 16));
        break;
      case 1:
        layers.push_back(testing::DepthwiseLayer(name, previous));
        break;
      default:
        layers.push_back(testing::AddLayer(name, previous, previous));
    }
    previous = name;
  }
  layers.push_back(testing::PoolingLayer("pool", previous));
  layers.push_back(testing::FullyConnectedLayer("fc", "pool", 128));
  layers.push_back(testing::OutputLayer("out", "fc", 8, 8, 128));
  return testing::BuildGraph(layers);
}

}  // namespace korvex::tiles

#endif  // KORVEX_BENCH_HUNDRED_LAYER_CHAIN_H_
