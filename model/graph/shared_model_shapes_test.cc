// The loop analysis and the layer queries over graphs shaped like the
// shared test models (hello world, micro speech, add, keyword spotting and
// anomaly detection): none of them has a loop, and no query may end the
// process on any of their layers.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/builders/tensor_type_builders.h"
#include "model/graph/layer_graph.h"
#include "model/testing/graph_of.h"
#include "model/testing/query_battery.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using ::korvex::testing::GraphOf;
using model::LayerProto;
using model::TensorTypeProto;

// One type for inputs, weighted layers and the addition, so that neighbouring layers agree on the
// type of the tensor between them.
TensorTypeProto Bytes() {
  return model::MakeTensorTypeForDataType(model::UFIXED_INT8, 128, 0.05);
}

LayerProto Input(const std::string& name, int y, int x, int z) {
  return model::MakeInputLayerFromExtents(name, Bytes(), y, x, z);
}

LayerProto FullyConnected(const std::string& name, int z,
                          const std::string& input) {
  return model::MakeFullyConnectedLayerDefault(name, Bytes(), Bytes(),
                                               model::RELU, z, input);
}

LayerProto Convolution(const std::string& name, int z,
                       const model::KernelAndStrides& kernel,
                       const std::string& input) {
  return model::MakeConvolutionLayerDefault(name, Bytes(), Bytes(), model::RELU,
                                            model::SAME, z, kernel, input);
}

LayerProto Depthwise(const std::string& name, int multiplier,
                     const model::KernelAndStrides& kernel,
                     const std::string& input) {
  // The builder takes the kernel before the multiplier, the reverse of this helper's own order.
  return model::MakeDepthwiseConvolutionLayerDefault(name, Bytes(), Bytes(),
                                                     model::RELU, model::SAME,
                                                     kernel, multiplier, input);
}

LayerProto Softmax(const std::string& name, const std::string& input) {
  // Softmax results lie between 0 and 1, so steps of 1/256 from 0 cover them with 8 bits, up to
  // 255/256.
  return model::MakeClassifierLayer(
      name, model::MakeTensorTypeForDataType(model::UFIXED_INT8, 0, 1.0 / 256),
      model::SOFTMAX, input, 1.0f);
}

// Layers are listed with producers before their consumers, and inputs are given by name, so a
// renamed layer must be renamed in its readers too. The order of the graphs matters to the test
// below, which compares their sizes by position.
std::vector<std::unique_ptr<LayerGraph>> SharedModelShapes() {
  std::vector<std::unique_ptr<LayerGraph>> graphs;
  graphs.push_back(GraphOf(
      {Input("in", 1, 1, 1), FullyConnected("fc1", 16, "in"),
       FullyConnected("fc2", 16, "fc1"), FullyConnected("fc3", 1, "fc2"),
       model::MakeOutputLayer("out", 1, "fc3")}));
  // The reshape keeps the element count: 1960 = 49 * 40 * 1.
  graphs.push_back(
      GraphOf({Input("in", 1, 1, 1960),
               model::MakeReshapeLayer("reshape", 1, 49, 40, 1, "in"),
               Depthwise("dw", 8, {10, 8, 2, 2}, "reshape"),
               FullyConnected("fc", 4, "dw"), Softmax("softmax", "fc"),
               model::MakeOutputLayer("out", 4, "softmax")}));
  const std::vector<std::string> operands = {"a", "b"};
  graphs.push_back(
      GraphOf({Input("a", 1, 1, 16), Input("b", 1, 1, 16),
               model::MakeVectorLayerForActivationKind(
                   "add", Bytes(), model::VectorLayerParameters::ADD,
                   model::NONE, operands),
               model::MakeOutputLayer("out", 16, "add")}));
  // With SAME padding and strides of 2, the first convolution turns 49 by 10 into 25 by 5,
  // rounding up.
  std::vector<LayerProto> kws = {Input("in", 49, 10, 1),
                                 Convolution("conv0", 64, {10, 4, 2, 2}, "in")};
  std::string previous = "conv0";
  // Each round adds a 3 by 3 depthwise layer and a 1 by 1 convolution. Strides of 1 and SAME
  // padding keep 25 by 5 by 64, and `previous` chains each round to the one before.
  for (int i = 1; i <= 4; ++i) {
    const std::string dw = "dw" + std::to_string(i);
    const std::string pw = "pw" + std::to_string(i);
    kws.push_back(Depthwise(dw, 1, {3, 3, 1, 1}, previous));
    kws.push_back(Convolution(pw, 64, {1, 1, 1, 1}, dw));
    previous = pw;
  }
  // The window covers the whole 25 by 5 plane, so VALID padding leaves one pixel of 64 channels,
  // which is what the reshape to 1, 1, 1, 64 needs. A change to the input extents or the first
  // strides has to be carried into this window.
  kws.push_back(model::MakePoolingLayerForMode(
      "pool", Bytes(), model::PoolingLayerParameters::AVERAGE, model::VALID,
      {25, 5, 25, 5}, previous));
  kws.push_back(model::MakeReshapeLayer("flat", 1, 1, 1, 64, "pool"));
  kws.push_back(FullyConnected("fc", 12, "flat"));
  kws.push_back(Softmax("softmax", "fc"));
  kws.push_back(model::MakeOutputLayer("out", 12, "softmax"));
  graphs.push_back(GraphOf(kws));
  std::vector<LayerProto> anomaly = {Input("in", 1, 1, 640)};
  // `previous` still names the pooling's source from the graph above, so it must be reset before
  // the new chain starts.
  previous = "in";
  int i = 0;
  // The widths narrow to 8 in the middle and return to the input's 640, the size that the output
  // layer repeats.
  for (int z : {128, 128, 128, 128, 8, 128, 128, 128, 128, 640}) {
    const std::string name = "fc" + std::to_string(i++);
    anomaly.push_back(FullyConnected(name, z, previous));
    previous = name;
  }
  anomaly.push_back(model::MakeOutputLayer("out", 640, previous));
  graphs.push_back(GraphOf(anomaly));
  return graphs;
}

TEST(SharedModelShapesTest, NoLoopsAndEveryQueryAnswers) {
  ChipConfig config;
  // IsLongZReduction divides by this row size, so the config needs a nonzero value before such a
  // query runs.
  config.mutable_tile_config()->set_narrow_memory_row_bytes(32);
  std::vector<size_t> sizes;
  // The loop keeps the returned vector alive until it ends, so the graphs stay valid while they
  // are queried.
  for (const auto& graph : SharedModelShapes()) {
    sizes.push_back(graph->layers().size());
    testing::ExpectLoopFreeAndEveryQueryAnswers(*graph, config);
  }
  // The sizes count input and output layers too: the fourth graph has 2 layers up to "conv0", 4 *
  // 2 in the loop and 5 after it, 15 in all. Checking them also shows that the loop above really
  // visited five graphs, since an empty list would pass without a single query.
  EXPECT_EQ(sizes, (std::vector<size_t>{5, 6, 4, 15, 12}));
}

}  // namespace
}  // namespace korvex
