#include "tflite/testing/layer_chain_models.h"

#include <cstdint>
#include <string>
#include <vector>

#include "tflite/model_builder.h"

namespace korvex::tflite {
namespace {

constexpr int32_t kWidth = 16;

class ChainBuilder {
 public:
  ChainBuilder()
      : quantization_(Quantization::PerTensor(0.05f, -3)),
        weights_(builder_.AddConstant(
            schema::TensorType::INT8, {kWidth, kWidth},
            std::vector<uint8_t>(kWidth * kWidth, 3), "shared/weights",
            Quantization::PerTensor(0.01f, 0))),
        bias_(builder_.AddInt32Constant(
            {kWidth}, std::vector<int32_t>(kWidth, 100), "shared/bias",
            Quantization::PerTensor(0.0005f, 0))) {}

  int Input() {
    return builder_.AddInput(schema::TensorType::INT8, {1, kWidth}, "input",
                             quantization_);
  }
  int FullyConnected(int input, int index) {
    const int output = Activation("fc", index);
    builder_.AddFullyConnected(input, weights_, bias_, output);
    return output;
  }
  int Add(int lhs, int rhs, int index) {
    const int output = Activation("add", index);
    builder_.AddAdd(lhs, rhs, output);
    return output;
  }
  std::string Finish(int output) {
    builder_.AddOutput(output);
    return builder_.Build();
  }

 private:
  int Activation(const char* kind, int index) {
    return builder_.AddTensor(schema::TensorType::INT8, {1, kWidth},
                              std::string(kind) + std::to_string(index),
                              quantization_);
  }

  ModelBuilder builder_;
  const Quantization quantization_;
  const int weights_;
  const int bias_;
};

}  // namespace

std::string FullyConnectedChainModel(int layers) {
  ChainBuilder chain;
  int tensor = chain.Input();
  for (int i = 0; i < layers; ++i) tensor = chain.FullyConnected(tensor, i);
  return chain.Finish(tensor);
}

std::string SkipConnectionChainModel(int layers, int period) {
  ChainBuilder chain;
  int tensor = chain.Input();
  int skipped = tensor;
  for (int i = 0; i < layers; ++i) {
    if (period > 1 && (i + 1) % period == 0) {
      tensor = chain.Add(tensor, skipped, i);
      skipped = tensor;
    } else {
      tensor = chain.FullyConnected(tensor, i);
    }
  }
  return chain.Finish(tensor);
}

namespace {

constexpr int32_t kImageSide = 8;
constexpr int32_t kChannels = 16;

Quantization PerChannel(float scale, int axis) {
  return Quantization::PerAxis(std::vector<float>(kChannels, scale),
                               std::vector<int64_t>(kChannels, 0), axis);
}

}  // namespace

std::string ConvolutionChainModel(int layers) {
  ModelBuilder builder;
  const Quantization activations = Quantization::PerTensor(0.05f, -3);
  const std::vector<int32_t> image = {1, kImageSide, kImageSide, kChannels};
  int tensor =
      builder.AddInput(schema::TensorType::INT8, {1, kImageSide, kImageSide, 1},
                       "input", activations);
  for (int i = 0; i + 1 < layers; ++i) {
    const std::string name = "layer" + std::to_string(i);
    const bool depthwise = i % 2 == 1;
    const int32_t in_channels = i == 0 ? 1 : kChannels;
    const std::vector<int32_t> filter_shape =
        depthwise ? std::vector<int32_t>{1, 3, 3, kChannels}
                  : std::vector<int32_t>{kChannels, 3, 3, in_channels};
    // Weights vary with the position and the layer, so no two layers'
    // parameters are alike.
    std::vector<uint8_t> weights(depthwise ? 9 * kChannels
                                           : 9 * kChannels * in_channels);
    for (size_t w = 0; w < weights.size(); ++w) {
      weights[w] = static_cast<uint8_t>((7 * w + i) % 5);
    }
    const int filter = builder.AddConstant(
        schema::TensorType::INT8, filter_shape, weights, name + "/filter",
        PerChannel(0.01f, depthwise ? 3 : 0));
    std::vector<int32_t> biases(kChannels);
    for (int c = 0; c < kChannels; ++c) biases[c] = 2 * c + i - 20;
    const int bias = builder.AddInt32Constant(
        {kChannels}, biases, name + "/bias", PerChannel(0.0005f, 0));
    const int output =
        builder.AddTensor(schema::TensorType::INT8, image, name, activations);
    if (depthwise) {
      builder.AddDepthwiseConv2D(tensor, filter, bias, output, 1, 1,
                                 schema::Padding::SAME);
    } else {
      builder.AddConv2D(tensor, filter, bias, output, 1, schema::Padding::SAME,
                        schema::ActivationFunctionType::RELU);
    }
    tensor = output;
  }
  constexpr int32_t kFlat = kImageSide * kImageSide * kChannels;
  std::vector<uint8_t> fc_weights(kChannels * kFlat);
  for (size_t w = 0; w < fc_weights.size(); ++w) {
    fc_weights[w] = static_cast<uint8_t>((3 * w) % 5);
  }
  const int weights = builder.AddConstant(
      schema::TensorType::INT8, {kChannels, kFlat}, fc_weights, "fc/weights",
      Quantization::PerTensor(0.01f, 0));
  const int bias = builder.AddInt32Constant(
      {kChannels}, std::vector<int32_t>(kChannels, 100), "fc/bias",
      Quantization::PerTensor(0.0005f, 0));
  const int output = builder.AddTensor(schema::TensorType::INT8, {1, kChannels},
                                       "fc", activations);
  builder.AddFullyConnected(tensor, weights, bias, output);
  builder.AddOutput(output);
  return builder.Build();
}

}  // namespace korvex::tflite
