#ifndef KORVEX_MODEL_TESTING_MODEL_MAKER_H_
#define KORVEX_MODEL_TESTING_MODEL_MAKER_H_

// Hand-built layer models of real layer classes for the planner's tests and
// benchmarks: 8-bit tensors with one quantization each, layers added in
// model order through the message builders.

#include <memory>
#include <string>
#include <vector>

#include "model/build/model_builder.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/builders/tensor_type_builders.h"
#include "model/graph/layer_graph.h"

namespace korvex::testing {

class ModelMaker {
 public:
  ModelMaker& Input(const std::string& name, int y, int x, int z,
                    int batch = 1) {
    model::DenseRegion region(batch, y, x, z);
    return Add(model::MakeInputLayer(name, Tensor(), region));
  }
  // A CONVOLUTION of `z_out` channels, SAME padding unless `valid`.
  ModelMaker& Conv(const std::string& name, const std::string& input, int z_out,
                   int ky, int kx, int stride = 1, bool valid = false) {
    return Add(model::MakeConvolutionLayerDefault(
        name, Weights(), Tensor(), model::RELU,
        valid ? model::VALID : model::SAME, z_out, {ky, kx, stride, stride},
        input));
  }
  ModelMaker& Depthwise(const std::string& name, const std::string& input,
                        int k, int stride = 1) {
    return Add(model::MakeDepthwiseConvolutionLayerDefault(
        name, Weights(), Tensor(), model::RELU, model::SAME,
        {k, k, stride, stride}, 1, input));
  }
  ModelMaker& AveragePool(const std::string& name, const std::string& input,
                          int ky, int kx) {
    return Add(model::MakePoolingLayerForMode(
        name, Tensor(), model::PoolingLayerParameters::AVERAGE, model::VALID,
        {ky, kx, ky, kx}, input));
  }
  ModelMaker& MaxPool(const std::string& name, const std::string& input,
                      int k) {
    return Add(model::MakePoolingLayerForMode(
        name, Tensor(), model::PoolingLayerParameters::MAX, model::VALID,
        {k, k, k, k}, input));
  }
  ModelMaker& FullyConnected(const std::string& name, const std::string& input,
                             int z_out) {
    return Add(model::MakeFullyConnectedLayerDefault(
        name, Weights(), Tensor(), model::NONE, z_out, input));
  }
  ModelMaker& AddLayers(const std::string& name, const std::string& a,
                        const std::string& b) {
    const std::vector<std::string> inputs = {a, b};
    return Add(model::MakeVectorLayerForActivationKind(
        name, Tensor(), model::VectorLayerParameters::ADD, model::NONE,
        inputs));
  }
  ModelMaker& Reshape(const std::string& name, const std::string& input, int y,
                      int x, int z) {
    return Add(model::MakeReshapeLayer(name, 1, y, x, z, input));
  }
  ModelMaker& Output(const std::string& name, const std::string& input,
                     int batch, int y, int x, int z) {
    return Add(model::MakeOutputLayerFromExtents(name, batch, y, x, z, input));
  }
  ModelMaker& Add(const model::LayerProto& layer) {
    builder_.AddLayer(layer);
    return *this;
  }

  std::unique_ptr<LayerGraph> Build() { return BuildLayerGraph(builder_); }

 private:
  static model::TensorTypeProto Tensor() {
    return model::MakeQuantizedTensorType(0, 128, 256, 0.05);
  }
  static model::TensorTypeProto Weights() {
    return model::MakeQuantizedTensorType(0, 128, 256, 0.01);
  }

  ModelBuilder builder_;
};

// The DS-CNN keyword-spotting network: a 49 x 10 x 1 input, a 10 x 4
// convolution of stride 2, four depthwise and pointwise pairs at 64
// channels, a 25 x 5 average pool, a FULLY_CONNECTED layer of 12 and the
// output.
inline std::unique_ptr<LayerGraph> KeywordSpottingModel() {
  ModelMaker m;
  m.Input("input", 49, 10, 1).Conv("conv0", "input", 64, 10, 4, 2);
  std::string last = "conv0";
  for (int i = 1; i <= 4; ++i) {
    const std::string dw = "dw" + std::to_string(i);
    const std::string pw = "pw" + std::to_string(i);
    m.Depthwise(dw, last, 3).Conv(pw, dw, 64, 1, 1);
    last = pw;
  }
  m.AveragePool("pool", last, 25, 5)
      .FullyConnected("fc", "pool", 12)
      .Output("output", "fc", 1, 1, 1, 12);
  return m.Build();
}

}  // namespace korvex::testing

#endif  // KORVEX_MODEL_TESTING_MODEL_MAKER_H_
