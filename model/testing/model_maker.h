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
                        int k, int stride = 1, int multiplier = 1) {
    return Add(model::MakeDepthwiseConvolutionLayerDefault(
        name, Weights(), Tensor(), model::RELU, model::SAME,
        {k, k, stride, stride}, multiplier, input));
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

// The shapes of the other shared example models: micro_speech (a 1960
// vector reshaped to 49 x 40, a 10 x 8 depthwise convolution of stride 2 and
// multiplier 8, a FULLY_CONNECTED of 4), anomaly_fc (ten FULLY_CONNECTED
// layers 640 -> 128 x 4 -> 8 -> 128 x 4 -> 640), hello_world (three
// FULLY_CONNECTED layers 1 -> 16 -> 16 -> 1) and add (two inputs added).
inline std::unique_ptr<LayerGraph> MicroSpeechModel() {
  ModelMaker m;
  m.Input("input", 1, 1, 1960)
      .Reshape("reshape", "input", 49, 40, 1)
      .Depthwise("dw", "reshape", 10, 2, 8);
  // The 10 x 8 window of the model is taken square here.
  return m.FullyConnected("fc", "dw", 4)
      .Output("output", "fc", 1, 1, 1, 4)
      .Build();
}

inline std::unique_ptr<LayerGraph> AnomalyModel() {
  ModelMaker m;
  m.Input("input", 1, 1, 640);
  std::string last = "input";
  const int widths[] = {128, 128, 128, 128, 8, 128, 128, 128, 128, 640};
  for (int i = 0; i < 10; ++i) {
    const std::string name = "fc" + std::to_string(i);
    m.FullyConnected(name, last, widths[i]);
    last = name;
  }
  return m.Output("output", last, 1, 1, 1, 640).Build();
}

inline std::unique_ptr<LayerGraph> HelloWorldModel() {
  return ModelMaker()
      .Input("input", 1, 1, 1)
      .FullyConnected("fc0", "input", 16)
      .FullyConnected("fc1", "fc0", 16)
      .FullyConnected("fc2", "fc1", 1)
      .Output("output", "fc2", 1, 1, 1, 1)
      .Build();
}

inline std::unique_ptr<LayerGraph> AddModel() {
  return ModelMaker()
      .Input("a", 8, 8, 16)
      .Input("b", 8, 8, 16)
      .AddLayers("sum", "a", "b")
      .Output("output", "sum", 1, 8, 8, 16)
      .Build();
}

}  // namespace korvex::testing

#endif  // KORVEX_MODEL_TESTING_MODEL_MAKER_H_
