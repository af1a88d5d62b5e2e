// A small int8 model whose bilinear resize the compiler maps whole: the
// korvex_compiler program writes one custom operator whose package
// verifies, and two runs give the same model.

#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tests/compiler_test.h"
#include "tests/output_packages.h"
#include "tflite/model_builder.h"
#include "tflite/schema_generated.h"

namespace korvex {
namespace {

using ::testing::HasSubstr;
using tflite::ModelBuilder;
using tflite::Quantization;
using tflite::schema::BuiltinOperator;
using tflite::schema::TensorType;

using InterpolationModelTest = ::korvex::testing::CompilerTest;

// [1, 4, 4, 1] resized bilinearly to [1, 8, 8, 1], then a RELU.
std::string ResizeModel() {
  ModelBuilder b;
  // One quantization serves all three tensors, as int8 RESIZE_BILINEAR needs equal scale and zero
  // point on input and output. Real values run from (-128 + 3) * 0.05 = -6.25 to (127 + 3) * 0.05
  // = 6.5, so the RELU has negative values to clamp, to the stored -3.
  const Quantization q = Quantization::PerTensor(0.05f, -3);
  const int in = b.AddInput(TensorType::INT8, {1, 4, 4, 1}, "input", q);
  // Height, then width; they must agree with the shape of "resized" below.
  const std::vector<int32_t> size = {8, 8};
  const int out_size = b.AddInt32Constant({2}, size, "size");
  const int resized = b.AddTensor(TensorType::INT8, {1, 8, 8, 1}, "resized", q);
  // Default options align no corners and use no half-pixel centers: output row 3 samples input row
  // 3 * 4 / 8 = 1.5, midway between rows 1 and 2.
  tflite::schema::BuiltinOptionsUnion options;
  options.Set(tflite::schema::ResizeBilinearOptionsT{});
  b.AddOperator(BuiltinOperator::RESIZE_BILINEAR, {in, out_size}, {resized},
                std::move(options));
  const int out = b.AddTensor(TensorType::INT8, {1, 8, 8, 1}, "out", q);
  b.AddOperator(BuiltinOperator::RELU, {resized}, {out});
  b.AddOutput(out);
  return b.Build();
}

TEST_F(InterpolationModelTest, ResizeCompilesIntoOneVerifiedPackage) {
  const std::string path = WriteModel("resize.tflite", ResizeModel());
  const absl::StatusOr<std::vector<::korvex::testing::CompiledRun>> runs =
      CompileTwice("resize", {"-s", "-o", out_, path});
  // Dereferencing a failed StatusOr would crash, so the test stops here first.
  ASSERT_TRUE(runs.ok()) << runs.status();
  for (const ::korvex::testing::CompiledRun& compiled : *runs) {
    // The newlines pin the whole line, so a count of 10 cannot match.
    EXPECT_THAT(compiled.run.standard_output,
                HasSubstr("\nNumber of Korvex subgraphs: 1\n"));
    EXPECT_EQ(compiled.output.cpu_operators, 0);
    // Fatal, because the next check indexes the first package.
    ASSERT_EQ(compiled.output.packages.size(), 1u);
    ASSERT_EQ(compiled.output.packages[0].executables.size(), 1u);
  }
}

}  // namespace
}  // namespace korvex
