/*
 * Assembles a small int8 image classifier layer by layer and returns it as model bytes.
 * Activations get one scale and zero point per tensor, filters and biases one scale per channel.
 * All weights are drawn from one running sequence, so adding, resizing or moving a layer changes
 * the weights of the layers after it. The scale of each layer's output is repeated by hand as the
 * input scale of the next weighted layer, and the two must be changed together.
 */
#include "tflite/demo_model.h"

#include <cstdint>
#include <vector>

#include "tflite/model_builder.h"

namespace korvex::tflite {
namespace {

using schema::ActivationFunctionType;
using schema::BuiltinOperator;
using schema::Padding;
using schema::TensorType;

// A fixed linear congruential sequence, so the model never changes.
class WeightSource {
 public:
  int8_t Next() {
    // Unsigned arithmetic wraps modulo 2^32 by definition, so the sequence is the same on every
    // platform.
    state_ = state_ * 1664525u + 1013904223u;
    // Uses the top byte, as the low bits of such a sequence repeat quickly. The remainder is 0 to
    // 254, so results span -127 to 127 and never reach -128; a top byte of 200 gives 73.
    return static_cast<int8_t>(static_cast<int>((state_ >> 24) % 255) - 127);
  }
  std::vector<uint8_t> Bytes(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(Next());
    return bytes;
  }

 private:
  uint32_t state_ = 20261217u;
};

class DemoBuilder {
 public:
  int Activation(std::vector<int32_t> shape, const std::string& name,
                 float scale, int64_t zero_point) {
    return builder_.AddTensor(TensorType::INT8, std::move(shape), name,
                              Quantization::PerTensor(scale, zero_point));
  }

  // Filter with one scale per output channel along `channel_dimension` and
  // the matching int32 bias.
  std::pair<int, int> FilterAndBias(std::vector<int32_t> shape,
                                    int channel_dimension, float input_scale,
                                    const std::string& name) {
    // Read now because shape is moved away below.
    const int channels = shape[channel_dimension];
    size_t count = 1;
    for (int32_t dim : shape) count *= dim;
    std::vector<float> scales;
    std::vector<float> bias_scales;
    for (int c = 0; c < channels; ++c) {
      scales.push_back(0.004f + 0.0005f * c);
      // A bias is added to sums of input times filter, so its scale is the product of both scales.
      // For channel 0 of conv1 that is 0.004 / 128 = 0.00003125.
      bias_scales.push_back(scales.back() * input_scale);
    }
    const int filter = builder_.AddConstant(
        TensorType::INT8, std::move(shape), weights_.Bytes(count),
        name + "/filter",
        Quantization::PerAxis(scales, std::vector<int64_t>(channels, 0),
                              channel_dimension));
    std::vector<int32_t> bias_values;
    // Drawn after the filter's bytes; values lie within 127 * 16 = 2032 of zero.
    for (int c = 0; c < channels; ++c)
      bias_values.push_back(weights_.Next() * 16);
    const int bias = builder_.AddInt32Constant(
        {channels}, bias_values, name + "/bias",
        Quantization::PerAxis(bias_scales, std::vector<int64_t>(channels, 0),
                              0));
    return {filter, bias};
  }

  std::string Build() {
    const float input_scale = 1.0f / 128;
    const int image =
        builder_.AddInput(TensorType::INT8, {1, 32, 32, 3}, "image",
                          Quantization::PerTensor(input_scale, 0));

    auto [conv1_filter, conv1_bias] =
        FilterAndBias({8, 3, 3, 3}, 0, input_scale, "conv1");
    // Stride 2 with SAME padding halves 32 to 16. Zero point -128 puts the whole int8 range at or
    // above zero, 0 to 12.75, which suits a RELU output.
    const int conv1 = Activation({1, 16, 16, 8}, "conv1", 0.05f, -128);
    builder_.AddConv2D(image, conv1_filter, conv1_bias, conv1, 2, Padding::SAME,
                       ActivationFunctionType::RELU);

    // A depthwise filter keeps its output channels in the last dimension, hence axis 3 where the
    // other filters use 0.
    auto [dw_filter, dw_bias] =
        FilterAndBias({1, 3, 3, 8}, 3, 0.05f, "depthwise");
    const int depthwise = Activation({1, 16, 16, 8}, "depthwise", 0.05f, -128);
    builder_.AddDepthwiseConv2D(conv1, dw_filter, dw_bias, depthwise, 1, 1,
                                Padding::SAME, ActivationFunctionType::RELU);

    auto [conv2_filter, conv2_bias] =
        FilterAndBias({16, 1, 1, 8}, 0, 0.05f, "conv2");
    const int conv2 = Activation({1, 16, 16, 16}, "conv2", 0.05f, -128);
    builder_.AddConv2D(depthwise, conv2_filter, conv2_bias, conv2, 1,
                       Padding::VALID, ActivationFunctionType::RELU);

    const int pool = Activation({1, 1, 1, 16}, "pool", 0.05f, -128);
    // The 16x16 window covers the whole map, leaving one average per channel.
    builder_.AddPool2D(BuiltinOperator::AVERAGE_POOL_2D, conv2, pool, 16, 16,
                       Padding::VALID);
    const int flat = Activation({1, 16}, "flatten", 0.05f, -128);
    builder_.AddReshape(pool, flat, {1, 16});

    auto [fc_weights, fc_bias] = FilterAndBias({10, 16}, 0, 0.05f, "logits");
    const int logits = Activation({1, 10}, "logits", 0.1f, 0);
    builder_.AddFullyConnected(flat, fc_weights, fc_bias, logits);
    // Represents 0 to 255/256, the range of softmax scores.
    const int scores = Activation({1, 10}, "scores", 1.0f / 256, -128);
    builder_.AddSoftmax(logits, scores);
    builder_.AddOutput(scores);
    builder_.model().description = "Korvex demo image classifier";
    return builder_.Build();
  }

 private:
  ModelBuilder builder_;
  WeightSource weights_;
};

}  // namespace

std::string BuildDemoImageClassifier() { return DemoBuilder().Build(); }

}  // namespace korvex::tflite
