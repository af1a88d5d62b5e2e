/*
 * Exercises the type conversion, the rounding and the shape helpers on small values worked out by
 * hand. The helper Quantized builds the affine tensors that the stored-form and refusal tests
 * share. Refusals are death tests: the call runs in a child process, which must end with exit code
 * 1.
 */
#include "frontend/translate/tensor_types.h"

#include <cmath>
#include <limits>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tflite/schema_generated.h"

namespace korvex::frontend {
namespace {

using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using TfLiteType = tflite::schema::TensorType;

// Fills both places the conversion reads: the per-channel lists, and params with the first entry
// of each list, which is what a tensor of one scale is converted from.
tflite::Tensor Quantized(TfLiteType type, std::vector<float> scales,
                         std::vector<int64_t> zero_points) {
  tflite::Tensor tensor;
  tensor.type = type;
  tensor.quantization_type = tflite::QuantizationType::kAffine;
  tensor.quantization.scale = std::move(scales);
  tensor.quantization.zero_point = std::move(zero_points);
  // Read back from the tensor because the arguments have been moved from. Both lists must hold an
  // entry, since front() on an empty vector is undefined.
  tensor.params.scale = tensor.quantization.scale.front();
  tensor.params.zero_point = tensor.quantization.zero_point.front();
  return tensor;
}

TEST(MakeTensorTypeFromTfLiteTensorTest, StoredForms) {
  const model::TensorTypeProto lowest = MakeTensorTypeFromTfLiteTensor(
      Quantized(TfLiteType::INT8, {0.5f}, {-128}));
  EXPECT_EQ(lowest.data_type(), model::UFIXED_INT8);
  EXPECT_EQ(lowest.quantization(0).zero_point(), 0);
  // Offset form adds 128 to an int8 zero point, so 5 is stored as 133 and the lowest value, -128,
  // as 0.
  EXPECT_EQ(
      MakeTensorTypeFromTfLiteTensor(Quantized(TfLiteType::INT8, {0.5f}, {5}))
          .quantization(0)
          .zero_point(),
      133);

  // The int16 zero point 0 moves to the middle of the 65536 unsigned values.
  const model::TensorTypeProto int16 =
      MakeTensorTypeFromTfLiteTensor(Quantized(TfLiteType::INT16, {0.5f}, {0}));
  EXPECT_EQ(int16.data_type(), model::UFIXED_INT16);
  EXPECT_EQ(int16.quantization(0).zero_point(), 32768);
  EXPECT_EQ(int16.quantization(0).num_fxp_values(), 65536);

  // Three scales take the per-channel path, where each zero point becomes (0 & 255) ^ 128 = 128.
  const model::TensorTypeProto per_channel = MakeTensorTypeFromTfLiteTensor(
      Quantized(TfLiteType::INT8, {0.5f, 0.25f, 0.125f}, {0, 0, 0}));
  ASSERT_EQ(per_channel.quantization_size(), 3);
  for (const model::QuantizationProto& entry : per_channel.quantization()) {
    EXPECT_EQ(entry.zero_point(), 128);
    EXPECT_EQ(entry.num_fxp_values(), 256);
  }
  // 0.125 is a power of two, so the float and the double literal are equal and an exact comparison
  // works.
  EXPECT_EQ(per_channel.quantization(2).scale(), 0.125);

  tflite::Tensor real;
  real.type = TfLiteType::FLOAT32;
  EXPECT_EQ(MakeTensorTypeFromTfLiteTensor(real).data_type(), model::FLOAT32);
  EXPECT_EQ(MakeTensorTypeFromTfLiteTensor(real).quantization_size(), 0);
}

TEST(MakeTensorTypeFromTfLiteTensorDeathTest, RefusedValues) {
  // For int16 a zero point other than 0 has no stored form.
  EXPECT_EXIT(
      MakeTensorTypeFromTfLiteTensor(Quantized(TfLiteType::INT16, {0.5f}, {3})),
      ExitedWithCode(1), "");
  // Only the type is set, so the refusal comes from the default quantization and not from a bad
  // value.
  tflite::Tensor unquantized;
  unquantized.type = TfLiteType::INT8;
  EXPECT_EXIT(MakeTensorTypeFromTfLiteTensor(unquantized), ExitedWithCode(1),
              "");
}

TEST(RoundHalfToEvenToInt32Test, TiesToEvenAndSaturation) {
  // 2.5 going to 2 tells ties to even apart from rounding half up, which would give 3; 3.5 gives 4
  // under both.
  EXPECT_EQ(RoundHalfToEvenToInt32(0, 2.5), 2);
  EXPECT_EQ(RoundHalfToEvenToInt32(0, -2.5), -2);
  EXPECT_EQ(RoundHalfToEvenToInt32(0, 3.5), 4);
  EXPECT_EQ(RoundHalfToEvenToInt32(0, 2.4999), 2);
  EXPECT_EQ(RoundHalfToEvenToInt32(0, 1e12), 2147483647);
  EXPECT_EQ(RoundHalfToEvenToInt32(0, -1e12), -2147483647 - 1);
  EXPECT_EQ(RoundHalfToEvenToInt32(0, std::numeric_limits<double>::infinity()),
            2147483647);
  EXPECT_EQ(RoundHalfToEvenToInt32(0, std::nan("")), 0);
  EXPECT_EQ(RoundHalfToEvenToInt32(2, -7.5), -8);
}

TEST(RoundHalfToEvenToInt32DeathTest, CheckedModeAndUnknownModes) {
  // The value that saturates in mode 0 is refused in mode 2.
  EXPECT_EXIT(RoundHalfToEvenToInt32(2, 1e12), ExitedWithCode(1), "");
  EXPECT_EXIT(RoundHalfToEvenToInt32(1, 0.0), ExitedWithCode(1), "");
}

TEST(ShapesTest, InnermostThreeAndRightAligned) {
  EXPECT_THAT(InnermostThree(std::vector<int32_t>{1, 224, 224, 3}),
              ElementsAre(224, 224, 3));
  EXPECT_THAT(InnermostThree(std::vector<int32_t>{5, 7}), ElementsAre(1, 5, 7));
  EXPECT_THAT(InnermostThree(std::vector<int32_t>{}), ElementsAre(1, 1, 1));
  // Five extents are one more than a region holds; the last four become batch 3, y 4, x 5 and z 6.
  const model::DenseRegion region =
      RightAlignedRegion(std::vector<int32_t>{2, 3, 4, 5, 6});
  EXPECT_EQ(model::RangeSize(region.batch), 3);
  EXPECT_EQ(model::RangeSize(region.z), 6);
  EXPECT_EQ(model::RangeSize(RightAlignedRegion({}).y), 1);
}

}  // namespace
}  // namespace korvex::frontend
