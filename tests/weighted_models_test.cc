// Models whose operators carry weights, compiled by the korvex_compiler
// program into custom operators whose packages carry the packed weights.

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "support/file_io.h"
#include "tests/compiler_test.h"
#include "tests/output_packages.h"
#include "tests/run_program.h"
#include "tflite/model_builder.h"
#include "tflite/node.h"
#include "tflite/schema_generated.h"

namespace korvex {
namespace {

using ::korvex::testing::RunResult;
using ::testing::HasSubstr;
using tflite::ModelBuilder;
using tflite::Quantization;
using tflite::schema::ActivationFunctionType;
using tflite::schema::Padding;
using tflite::schema::TensorType;

using WeightedModelsTest = ::korvex::testing::CompilerTest;

Quantization Q(float scale = 0.05f, int64_t zero_point = -3) {
  return Quantization::PerTensor(scale, zero_point);
}

// The shape of a convolution: input, kernel, stride (SAME padding) and
// output depth.
struct Shape {
  int y, x, z, ky, kx, stride, out_z;
};

// in [1, y, x, z] -> CONV_2D (RELU) -> [1, y', x', out_z], then optionally
// DEPTHWISE_CONV_2D 3x3 SAME.
std::string ConvolutionModel(const Shape& s, bool depthwise) {
  ModelBuilder b;
  const int in = b.AddInput(TensorType::INT8, {1, s.y, s.x, s.z}, "in", Q());
  std::vector<uint8_t> weights(s.out_z * s.ky * s.kx * s.z);
  for (size_t i = 0; i < weights.size(); ++i) weights[i] = (i * 7) % 5;
  const int filter = b.AddConstant(TensorType::INT8, {s.out_z, s.ky, s.kx, s.z},
                                   weights, "filter", Q(0.02f, 0));
  std::vector<int32_t> bias_values(s.out_z);
  for (int i = 0; i < s.out_z; ++i) bias_values[i] = 2 * i;
  const int bias = b.AddInt32Constant({s.out_z}, bias_values, "bias");
  const int oy = (s.y + s.stride - 1) / s.stride;
  const int ox = (s.x + s.stride - 1) / s.stride;
  const int conv =
      b.AddTensor(TensorType::INT8, {1, oy, ox, s.out_z}, "conv", Q());
  b.AddConv2D(in, filter, bias, conv, s.stride, Padding::SAME,
              ActivationFunctionType::RELU);
  int out = conv;
  if (depthwise) {
    std::vector<uint8_t> dw(3 * 3 * s.out_z);
    for (size_t i = 0; i < dw.size(); ++i) dw[i] = (i * 3) % 5;
    const int dw_filter = b.AddConstant(TensorType::INT8, {1, 3, 3, s.out_z},
                                        dw, "dw_filter", Q(0.02f, 0));
    out = b.AddTensor(TensorType::INT8, {1, oy, ox, s.out_z}, "dw", Q());
    b.AddDepthwiseConv2D(conv, dw_filter, tflite::kOptionalTensor, out, 1, 1,
                         Padding::SAME);
  }
  b.AddOutput(out);
  return b.Build();
}

// Appends one 64-byte parameter row: `words` 4-byte words, then zeros.
void AppendRow(const std::vector<std::vector<uint8_t>>& words,
               std::vector<uint8_t>& out) {
  const size_t start = out.size();
  for (const std::vector<uint8_t>& word : words) {
    out.insert(out.end(), word.begin(), word.end());
  }
  out.resize(start + 64, 0);
}

// The parameter area of the first-generation chip for the model of shape
// {49, 10, 1, 10, 4, 2, 4} with its depthwise convolution, written from the
// model's values: stored weights are offset by 128, so 0x80 is a zero
// weight. Per output channel a row holds one 4-byte word (the chip's
// parameter word); rows are 64 bytes.
std::vector<uint8_t> ReferenceParameters() {
  std::vector<uint8_t> bytes;
  // The convolution: its bias row, then one row per kernel position (y
  // outer), each channel's word holding its one input channel's weight
  // padded with zero weights.
  std::vector<std::vector<uint8_t>> row;
  for (int c = 0; c < 4; ++c) {
    row.push_back({static_cast<uint8_t>(2 * c), 0, 0, 0});
  }
  AppendRow(row, bytes);
  for (int p = 0; p < 40; ++p) {
    row.clear();
    for (int c = 0; c < 4; ++c) {
      const int weight = ((c * 40 + p) * 7) % 5;
      row.push_back({static_cast<uint8_t>(128 + weight), 0x80, 0x80, 0x80});
    }
    AppendRow(row, bytes);
  }
  // The depthwise convolution, without bias: one row per kernel position,
  // channel c's word holding its weight at byte c (a block-diagonal
  // matrix).
  for (int p = 0; p < 9; ++p) {
    row.clear();
    for (int c = 0; c < 4; ++c) {
      std::vector<uint8_t> word(4, 0x80);
      word[c] = static_cast<uint8_t>(128 + ((p * 4 + c) * 3) % 5);
      row.push_back(word);
    }
    AppendRow(row, bytes);
  }
  return bytes;
}

// A convolution followed by a depthwise convolution becomes one custom
// operator whose package verifies; its main executable streams the weights
// the generators laid out, packed behind each layer's per-channel rows.
TEST_F(WeightedModelsTest, ConvolutionsCompileIntoOnePackageWithTheirWeights) {
  const std::string input = WriteModel(
      "conv.tflite", ConvolutionModel({49, 10, 1, 10, 4, 2, 4}, true));
  std::string first_model;
  for (int run_index = 0; run_index < 2; ++run_index) {
    SCOPED_TRACE(run_index);
    const RunResult run = Compile({"-s", "-o", out_, input});
    ASSERT_EQ(run.exit_status, 0) << run.standard_output;
    EXPECT_EQ(run.standard_error, "");
    const std::string model =
        ReadWholeFile(out_ + "conv_korvex.tflite").value_or("");
    absl::StatusOr<testing::OutputModelPackages> output =
        testing::CheckOutputModelPackages(model,
                                          isa::testing::FirstGenerationChip());
    ASSERT_TRUE(output.ok()) << output.status();
    EXPECT_EQ(output->cpu_operators, 0);
    ASSERT_EQ(output->packages.size(), 1u);
    ASSERT_EQ(output->packages[0].executables.size(), 1u);
    const testing::CheckedExecutable& main = output->packages[0].executables[0];
    EXPECT_EQ(main.executable_type, 0);
    EXPECT_EQ(main.parameter_caching_token, 0u);
    EXPECT_GT(main.instructions, 0);
    EXPECT_EQ(main.parameters, ReferenceParameters());

    EXPECT_THAT(run.standard_output,
                HasSubstr("Off-chip memory used for streaming uncached model "
                          "parameters: 3.12KiB\n"
                          "Number of Korvex subgraphs: 1\n"
                          "Total number of operations: 2\n"));
    const std::string log =
        ReadWholeFile(out_ + "conv_korvex.log").value_or("");
    EXPECT_THAT(log, HasSubstr("CONV_2D                        1          "
                               "Mapped to Korvex\n"));
    EXPECT_THAT(log, HasSubstr("DEPTHWISE_CONV_2D              1          "
                               "Mapped to Korvex\n"));
    if (run_index == 0) {
      first_model = model;
    } else {
      EXPECT_TRUE(model == first_model);
    }
  }
}

}  // namespace
}  // namespace korvex
