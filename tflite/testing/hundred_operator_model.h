/*
 * Threads one tensor index through a loop: each pass adds a convolution and an addition, and the
 * addition's output becomes the input of the next pass. All activations share one scale and zero
 * point. Each block adds its own filter and bias under its own name, though the values are the
 * same in all blocks.
 */
#ifndef KORVEX_TFLITE_TESTING_HUNDRED_OPERATOR_MODEL_H_
#define KORVEX_TFLITE_TESTING_HUNDRED_OPERATOR_MODEL_H_

// The model the benchmarks of loading and of the front end run on.

#include <string>
#include <vector>

#include "tflite/model_builder.h"

namespace korvex::tflite {

// 50 blocks of a 1x1 CONV_2D (8 -> 8 channels, per-axis filter, bias) and a
// residual ADD: 100 operators, 100 constants.
inline std::string HundredOperatorModel() {
  ModelBuilder builder;
  const auto q = Quantization::PerTensor(0.05f, -3);
  int tensor =
      builder.AddInput(schema::TensorType::INT8, {1, 16, 16, 8}, "input", q);
  for (int block = 0; block < 50; ++block) {
    const std::string name = "block" + std::to_string(block);
    const int filter = builder.AddConstant(
        schema::TensorType::INT8, {8, 1, 1, 8}, std::vector<uint8_t>(64, 3),
        name + "/filter",
        Quantization::PerAxis(std::vector<float>(8, 0.01f),
                              std::vector<int64_t>(8, 0), 0));
    // The bias scale has to equal input scale times filter scale, here 0.05 * 0.01 = 0.0005;
    // change one and the others must follow.
    const int bias = builder.AddInt32Constant(
        {8}, std::vector<int32_t>(8, 100), name + "/bias",
        Quantization::PerAxis(std::vector<float>(8, 0.0005f),
                              std::vector<int64_t>(8, 0), 0));
    const int conv = builder.AddTensor(schema::TensorType::INT8, {1, 16, 16, 8},
                                       name + "/conv", q);
    builder.AddConv2D(tensor, filter, bias, conv, 1, schema::Padding::SAME);
    const int sum = builder.AddTensor(schema::TensorType::INT8, {1, 16, 16, 8},
                                      name + "/add", q);
    // Reads the block's input as well as the convolution's result, so tensor may move on only
    // after this call.
    builder.AddAdd(tensor, conv, sum);
    tensor = sum;
  }
  builder.AddOutput(tensor);
  return builder.Build();
}

}  // namespace korvex::tflite

#endif  // KORVEX_TFLITE_TESTING_HUNDRED_OPERATOR_MODEL_H_
