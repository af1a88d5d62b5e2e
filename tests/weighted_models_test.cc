// Models whose operators carry weights, compiled by the korvex_compiler
// program into custom operators whose packages carry the packed weights.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/file_io.h"
#include "tests/compiler_test.h"
#include "tests/output_packages.h"
#include "tests/run_program.h"
#include "tflite/model_builder.h"
#include "tflite/schema_generated.h"
#include "tflite/testing/convolution_models.h"
#include "tflite/testing/resize_models.h"

namespace korvex {
namespace {

using ::korvex::testing::RunResult;
using ::testing::HasSubstr;
using tflite::ModelBuilder;
using tflite::Quantization;
using tflite::schema::BuiltinOperator;
using tflite::schema::Padding;
using tflite::schema::TensorType;

class WeightedModelsTest : public ::korvex::testing::CompilerTest {
 protected:
  // Compiles `model` as <stem>.tflite, which must succeed, and checks the
  // packages of its output model.
  absl::StatusOr<testing::OutputModelPackages> CompileAndCheck(
      const std::string& stem, const std::string& model) {
    const std::string input = WriteModel(stem + ".tflite", model);
    const RunResult run = Compile({"-o", out_, input});
    EXPECT_EQ(run.exit_status, 0) << run.standard_output << run.standard_error;
    return CheckedOutput(stem);
  }
};

// Appends one parameter row of `bytes` bytes: `words` 4-byte words, then
// zeros.
void AppendRow(const std::vector<std::vector<uint8_t>>& words, size_t bytes,
               std::vector<uint8_t>& out) {
  const size_t start = out.size();
  for (const std::vector<uint8_t>& word : words) {
    out.insert(out.end(), word.begin(), word.end());
  }
  out.resize(start + bytes, 0);
}

// The parameter bytes of the first-generation chip for the 10x4 convolution
// of ConvolutionModel({49, 10, 1, 10, 4, 2, out_z}), written from the
// model's values. Stored weights are offset by 128, so 0x80 is a zero
// weight. The output channels go in z-out blocks of up to 64; per channel
// a row holds one 4-byte parameter word, and rows are at least `min_row`
// bytes (64 streamed; a cached layer whose channels fit one row of cells
// takes the small alignment, 16).
// Each block has its bias row (0 past the outputs), then one row per
// kernel position (y outer), each channel's word holding its one input
// channel's weight padded with zero weights (channels past the outputs:
// 0).
std::vector<uint8_t> ReferenceConvolution(int out_z, int min_row = 64) {
  const int per_block = std::min(out_z, 64);
  const size_t row_bytes = std::max(min_row, 4 * per_block);
  std::vector<uint8_t> bytes;
  for (int first = 0; first < out_z; first += per_block) {
    std::vector<std::vector<uint8_t>> row;
    for (int c = first; c < first + per_block; ++c) {
      row.push_back({static_cast<uint8_t>(c < out_z ? 2 * c : 0), 0, 0, 0});
    }
    AppendRow(row, row_bytes, bytes);
    for (int p = 0; p < 40; ++p) {
      row.clear();
      for (int c = first; c < first + per_block; ++c) {
        const int weight = ((c * 40 + p) * 7) % 5;
        row.push_back(
            c < out_z ? std::vector<uint8_t>{static_cast<uint8_t>(128 + weight),
                                             0x80, 0x80, 0x80}
                      : std::vector<uint8_t>{0, 0, 0, 0});
      }
      AppendRow(row, row_bytes, bytes);
    }
  }
  return bytes;
}

// The same for the 3x3 depthwise convolution of `channels` channels,
// without bias: in z-out blocks of 4 channels, one row of `row` bytes (64
// streamed, 16 cached) per kernel position, channel c's word holding its
// weight at byte c mod 4 (a block-diagonal matrix).
std::vector<uint8_t> ReferenceDepthwise(int channels, int row = 64) {
  std::vector<uint8_t> bytes;
  for (int first = 0; first < channels; first += 4) {
    for (int p = 0; p < 9; ++p) {
      std::vector<std::vector<uint8_t>> words;
      for (int c = first; c < first + 4; ++c) {
        std::vector<uint8_t> word(4, 0x80);
        word[c - first] =
            static_cast<uint8_t>(128 + ((p * channels + c) * 3) % 5);
        words.push_back(word);
      }
      AppendRow(words, row, bytes);
    }
  }
  return bytes;
}

// Each layer's parameters start on a 64-byte boundary.
std::vector<uint8_t> Aligned(std::vector<uint8_t> bytes) {
  bytes.resize((bytes.size() + 63) / 64 * 64, 0);
  return bytes;
}

// Convolution models become one custom operator whose package verifies;
// their weights are cached: the caching executable carries them as the
// generators laid them out, packed behind each layer's per-channel rows,
// and the main executable streams none; the same bytes on every run but
// for the plan's token.
TEST_F(WeightedModelsTest, ConvolutionsCompileIntoOnePackageWithTheirWeights) {
  struct Case {
    std::string name;
    int out_z;
    bool depthwise;
    std::vector<uint8_t> parameters;
    // The summary's on-chip cache used and left.
    std::string cached;
    std::string remaining;
  };
  // Both layers' channels fit a row of cells: the small alignment.
  const auto with_depthwise = [](int channels) {
    std::vector<uint8_t> bytes = Aligned(ReferenceConvolution(channels, 16));
    const std::vector<uint8_t> depthwise =
        Aligned(ReferenceDepthwise(channels, 16));
    bytes.insert(bytes.end(), depthwise.begin(), depthwise.end());
    return bytes;
  };
  const Case cases[] = {
      // Both kinds, each in one z-out block.
      {"conv_dw", 4, true, with_depthwise(4), "1.00KiB", "7.80MiB"},
      // Two z-out blocks, the second half full.
      {"conv96", 96, false, ReferenceConvolution(96), "20.50KiB", "7.78MiB"},
      // The keyword model's front: the depthwise weights in sixteen
      // blocks, through a buffer of one block in each half.
      {"conv_dw64", 64, true, with_depthwise(64), "12.50KiB", "7.79MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = WriteModel(
        c.name + ".tflite", tflite::testing::ConvolutionModel(
                                {49, 10, 1, 10, 4, 2, c.out_z}, c.depthwise));
    const absl::StatusOr<std::vector<testing::CompiledRun>> runs =
        CompileTwice(c.name, {"-s", "-o", out_, input});
    ASSERT_TRUE(runs.ok()) << runs.status();
    for (const testing::CompiledRun& compiled : *runs) {
      const RunResult& run = compiled.run;
      const testing::OutputModelPackages& output = compiled.output;
      EXPECT_EQ(output.cpu_operators, 0);
      ASSERT_EQ(output.packages.size(), 1u);
      // The weights are cached: the caching executable carries them,
      // the main executable reads them from the cache and streams none.
      ASSERT_EQ(output.packages[0].executables.size(), 2u);
      const testing::CheckedExecutable& main =
          output.packages[0].executables[0];
      const testing::CheckedExecutable& caching =
          output.packages[0].executables[1];
      EXPECT_EQ(main.executable_type, 2);
      EXPECT_EQ(caching.executable_type, 1);
      EXPECT_NE(main.parameter_caching_token, 0u);
      EXPECT_EQ(caching.parameter_caching_token, main.parameter_caching_token);
      EXPECT_GT(main.instructions, 0);
      EXPECT_TRUE(main.parameters.empty());
      EXPECT_TRUE(caching.parameters == c.parameters);

      EXPECT_THAT(run.standard_output,
                  HasSubstr("\nOn-chip memory used for caching model "
                            "parameters: " +
                            c.cached +
                            "\nOn-chip memory remaining for caching model "
                            "parameters: " +
                            c.remaining +
                            "\nOff-chip memory used for streaming uncached "
                            "model parameters: 0.00B"
                            "\nNumber of Korvex subgraphs: 1\n"
                            "Total number of operations: " +
                            std::to_string(c.depthwise ? 2 : 1) + "\n"));
      EXPECT_THAT(compiled.log,
                  HasSubstr("CONV_2D                        1          "
                            "Mapped to Korvex\n"));
      if (c.depthwise) {
        EXPECT_THAT(compiled.log,
                    HasSubstr("DEPTHWISE_CONV_2D              1          "
                              "Mapped to Korvex\n"));
      }
    }
  }
}

// in [1, 30, 23, 3] -> MAX_POOL_2D 1x1 stride 2 -> [1, 15, 12, 3] ->
// CONV_2D 5x5 VALID -> [1, 11, 8, 10]: the pooling's output moves to the
// tiles whose windows read it, each send waiting for the pooling's progress
// on its tile.
std::string PoolingThenConvolutionModel() {
  ModelBuilder b;
  const Quantization q = Quantization::PerTensor(0.05f, -3);
  const int in = b.AddInput(TensorType::INT8, {1, 30, 23, 3}, "in", q);
  const int pooled = b.AddTensor(TensorType::INT8, {1, 15, 12, 3}, "pool", q);
  b.AddPool2D(BuiltinOperator::MAX_POOL_2D, in, pooled, 1, 2, Padding::VALID);
  std::vector<uint8_t> weights(10 * 5 * 5 * 3);
  for (size_t i = 0; i < weights.size(); ++i) weights[i] = i % 3;
  const int filter = b.AddConstant(TensorType::INT8, {10, 5, 5, 3}, weights,
                                   "filter", Quantization::PerTensor(0.02f, 0));
  const int bias = b.AddInt32Constant({10}, std::vector<int32_t>(10, 1), "b");
  const int out = b.AddTensor(TensorType::INT8, {1, 11, 8, 10}, "out", q);
  b.AddConv2D(pooled, filter, bias, out, 1, Padding::VALID);
  b.AddOutput(out);
  return b.Build();
}

TEST_F(WeightedModelsTest, PoolingOutputReachesTheConvolutionWindows) {
  absl::StatusOr<testing::OutputModelPackages> output =
      CompileAndCheck("pool_conv", PoolingThenConvolutionModel());
  ASSERT_TRUE(output.ok()) << output.status();
  EXPECT_EQ(output->cpu_operators, 0);
  EXPECT_EQ(output->packages.size(), 1u);
}

// A grown single-channel image (bilinear and nearest neighbour), pooled
// back: the resize compiles with the pooling into one package, and every
// instruction decodes and verifies.
TEST_F(WeightedModelsTest, ResizedImagesCompileIntoOnePackage) {
  for (const bool bilinear : {true, false}) {
    SCOPED_TRACE(bilinear ? "bilinear" : "nearest");
    absl::StatusOr<testing::OutputModelPackages> output = CompileAndCheck(
        bilinear ? "resize_bilinear" : "resize_nearest",
        tflite::testing::ResizeModel({8, 8, 1, 16, 16, bilinear}));
    ASSERT_TRUE(output.ok()) << output.status();
    EXPECT_EQ(output->cpu_operators, 0);
    EXPECT_EQ(output->packages.size(), 1u);
  }
}

// in [1, 8, 8, 15] x a stored constant of the same shape: the tiles hold
// the constant's depth padded to 16, but the parameters stream its 960
// stored bytes (int8 kept offset by 128), in its own order.
TEST_F(WeightedModelsTest, ConstantOperandStreamsItsOwnElements) {
  ModelBuilder b;
  const Quantization q = Quantization::PerTensor(0.05f, -3);
  const int in = b.AddInput(TensorType::INT8, {1, 8, 8, 15}, "in", q);
  std::vector<uint8_t> values(8 * 8 * 15);
  for (size_t i = 0; i < values.size(); ++i) values[i] = i % 7;
  const int constant =
      b.AddConstant(TensorType::INT8, {1, 8, 8, 15}, values, "c", q);
  const int out = b.AddTensor(TensorType::INT8, {1, 8, 8, 15}, "out", q);
  tflite::schema::MulOptionsT mul;
  tflite::schema::BuiltinOptionsUnion options;
  options.Set(std::move(mul));
  b.AddOperator(BuiltinOperator::MUL, {in, constant}, {out}, std::move(options),
                2);
  b.AddOutput(out);
  absl::StatusOr<testing::OutputModelPackages> output =
      CompileAndCheck("mul", b.Build());
  ASSERT_TRUE(output.ok()) << output.status();
  EXPECT_EQ(output->cpu_operators, 0);
  ASSERT_EQ(output->packages.size(), 1u);
  std::vector<uint8_t> expected;
  for (const uint8_t value : values) expected.push_back(value ^ 0x80);
  EXPECT_TRUE(output->packages[0].executables[0].parameters == expected);
}

}  // namespace
}  // namespace korvex
