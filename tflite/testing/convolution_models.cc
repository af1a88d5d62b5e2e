/*
 * Builds an int8 convolution model in memory, with an optional depthwise layer on top, and returns
 * its bytes. `out` holds the last layer's result, so one AddOutput call serves both variants.
 */
#include "tflite/testing/convolution_models.h"

#include <cstdint>
#include <vector>

#include "tflite/model_builder.h"
#include "tflite/node.h"
#include "tflite/schema_generated.h"

namespace korvex::tflite::testing {
namespace {

using schema::ActivationFunctionType;
using schema::Padding;
using schema::TensorType;

Quantization Activations() { return Quantization::PerTensor(0.05f, -3); }
Quantization Filters() { return Quantization::PerTensor(0.02f, 0); }

}  // namespace

std::string ConvolutionModel(const ConvolutionShape& s, bool depthwise,
                             bool depthwise_bias) {
  ModelBuilder b;
  const int in =
      b.AddInput(TensorType::INT8, {1, s.y, s.x, s.z}, "in", Activations());
  std::vector<uint8_t> weights(s.out_z * s.ky * s.kx * s.z);
  // The values repeat as 0, 2, 4, 1, 3, so they read the same as signed or unsigned bytes.
  for (size_t i = 0; i < weights.size(); ++i) weights[i] = (i * 7) % 5;
  const int filter = b.AddConstant(TensorType::INT8, {s.out_z, s.ky, s.kx, s.z},
                                   weights, "filter", Filters());
  std::vector<int32_t> bias_values(s.out_z);
  for (int i = 0; i < s.out_z; ++i) bias_values[i] = 2 * i;
  const int bias = b.AddInt32Constant({s.out_z}, bias_values, "bias");
  // Integer division rounded up, as SAME padding requires: y = 5 with stride 2 gives (5 + 1) / 2 =
  // 3.
  const int oy = (s.y + s.stride - 1) / s.stride;
  const int ox = (s.x + s.stride - 1) / s.stride;
  const int conv = b.AddTensor(TensorType::INT8, {1, oy, ox, s.out_z}, "conv",
                               Activations());
  b.AddConv2D(in, filter, bias, conv, s.stride, Padding::SAME,
              ActivationFunctionType::RELU);
  int out = conv;
  if (depthwise) {
    std::vector<uint8_t> dw(3 * 3 * s.out_z);
    for (size_t i = 0; i < dw.size(); ++i) dw[i] = (i * 3) % 5;
    const int dw_filter = b.AddConstant(TensorType::INT8, {1, 3, 3, s.out_z},
                                        dw, "dw_filter", Filters());
    // Passed as the bias index when the layer has no bias.
    int dw_bias = kOptionalTensor;
    if (depthwise_bias) {
      std::vector<int32_t> dw_bias_values(s.out_z);
      // Starts at -20 and reaches 0 at channel 4, so positive biases occur only when out_z is at
      // least 6.
      for (int i = 0; i < s.out_z; ++i) dw_bias_values[i] = 5 * i - 20;
      dw_bias = b.AddInt32Constant({s.out_z}, dw_bias_values, "dw_bias");
    }
    out = b.AddTensor(TensorType::INT8, {1, oy, ox, s.out_z}, "dw",
                      Activations());
    // Its output tensor keeps the convolution's height, width and depth.
    b.AddDepthwiseConv2D(conv, dw_filter, dw_bias, out, 1, 1, Padding::SAME);
  }
  b.AddOutput(out);
  return b.Build();
}

}  // namespace korvex::tflite::testing
