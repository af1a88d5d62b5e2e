#ifndef KORVEX_FRONTEND_TEST_MODELS_H_
#define KORVEX_FRONTEND_TEST_MODELS_H_

// Small models that tests build in code.

#include <cstdint>
#include <string>
#include <vector>

#include "tflite/model_builder.h"

namespace korvex::frontend::test_models {

using tflite::Quantization;
using tflite::schema::BuiltinOperator;
using tflite::schema::Padding;
using tflite::schema::TensorType;

inline Quantization Q() { return Quantization::PerTensor(0.5f, 0); }

// A convolution layer over `input` ([1, h, w, in]) with `out` channels:
// constant filter and bias of `out` x 3 x 3 x in (each `weight`) and `out`
// values.
inline int ConvLayer(tflite::ModelBuilder& b, int input, int h, int w, int in,
                     int out, TensorType type, const std::string& name,
                     uint8_t weight = 1) {
  const std::vector<uint8_t> filter(static_cast<size_t>(out) * 9 * in, weight);
  const std::vector<int32_t> bias(out, 0);
  const int filter_tensor = b.AddConstant(TensorType::INT8, {out, 3, 3, in},
                                          filter, name + "/filter", Q());
  const int bias_tensor = b.AddInt32Constant({out}, bias, name + "/bias");
  const int output = b.AddTensor(type, {1, h, w, out}, name, Q());
  b.AddConv2D(input, filter_tensor, bias_tensor, output, 1, Padding::SAME);
  return output;
}

// input [1, h, w, 3] -> CONV_2D -> CONV_2D -> MAX_POOL_2D: an image
// classifier's first layers, with the activations of `type` and the first
// layer's weights all `weight`.
inline std::string ConvNet(int h, int w, TensorType type = TensorType::INT8,
                           uint8_t weight = 1) {
  tflite::ModelBuilder b;
  const int input = b.AddInput(type, {1, h, w, 3}, "input", Q());
  const int c1 = ConvLayer(b, input, h, w, 3, 8, type, "conv1", weight);
  const int c2 = ConvLayer(b, c1, h, w, 8, 8, type, "conv2");
  const int pooled = b.AddTensor(type, {1, h / 2, w / 2, 8}, "pool", Q());
  b.AddPool2D(BuiltinOperator::MAX_POOL_2D, c2, pooled, 2, 2, Padding::VALID);
  b.AddOutput(pooled);
  return b.Build();
}

// input [1, 8, 8, 3] -> `layers` CONV_2D of 8 channels each, a chain whose
// first layer holds 248 bytes of parameters and every other one 608.
inline std::string ConvChain(int layers) {
  tflite::ModelBuilder b;
  int tensor = b.AddInput(TensorType::INT8, {1, 8, 8, 3}, "input", Q());
  for (int i = 0; i < layers; ++i) {
    tensor = ConvLayer(b, tensor, 8, 8, i == 0 ? 3 : 8, 8, TensorType::INT8,
                       "conv" + std::to_string(i + 1));
  }
  b.AddOutput(tensor);
  return b.Build();
}

// A model that already went through the compiler: one "korvex-custom-op".
inline std::string CompiledNet() {
  tflite::ModelBuilder b;
  const int input = b.AddInput(TensorType::FLOAT32, {1, 4}, "input");
  const int output = b.AddTensor(TensorType::FLOAT32, {1, 4}, "output");
  b.AddCustomOperator("korvex-custom-op", {input}, {output}, {});
  b.AddOutput(output);
  return b.Build();
}

}  // namespace korvex::frontend::test_models

#endif  // KORVEX_FRONTEND_TEST_MODELS_H_
