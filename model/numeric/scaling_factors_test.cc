#include "model/numeric/scaling_factors.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "gtest/gtest.h"
#include "model/numeric/fixed_point_range.h"
#include "model/schema/tensor_type.pb.h"

namespace korvex::model {
namespace {

using ::testing::ExitedWithCode;

TEST(FixedPointRangeTest, LimitsOfTheFixedPointTypes) {
  EXPECT_EQ(FixedPointRange(UFIXED_INT8).max, 255);
  // 16-bit data keeps its top bit clear.
  EXPECT_EQ(FixedPointRange(UFIXED_INT16).max, 32767);
  EXPECT_EQ(FixedPointRange(SFIXED_INT32).min,
            std::numeric_limits<int32_t>::min());
  EXPECT_EQ(FixedPointValueCount(SFIXED_INT32), int64_t{1} << 32);
  EXPECT_EXIT(FixedPointRange(FLOAT32), ExitedWithCode(1), "^Internal error");
  EXPECT_EXIT(FixedPointRange(SFIXED_INT8), ExitedWithCode(1),
              "^Internal error");
}

TEST(ComputeScalingFactorsTest, ZeroPointFromTheSmallerError) {
  struct Case {
    int64_t values;
    double min;
    double max;
    uint16_t zero_point;
    float scale;
  };
  const Case cases[] = {
      {256, -1.0, 1.0, 128, 2.0f / 255.0f},  // 127.5 rounds to even.
      {256, 0.0, 6.0, 0, 6.0f / 255.0f},
      {256, -6.0, 0.0, 255, 6.0f / 255.0f},  // Equal errors take the max.
      {32768, -1.0, 1.0, 16384, static_cast<float>(2.0 / 32767.0)},
  };
  for (const Case& c : cases) {
    const QuantizationParams params =
        ComputeScalingFactors(c.values, c.min, c.max);
    EXPECT_EQ(params.zero_point, c.zero_point) << c.min << " " << c.max;
    EXPECT_EQ(params.scale, c.scale);
    EXPECT_EQ(params.num_fxp_values, c.values);
  }
  EXPECT_EQ(ComputeScalingFactorsForType(UFIXED_INT16, 0.0, 1.0).num_fxp_values,
            32768);
}

TEST(ComputeScalingFactorsDeathTest, ArgumentChecks) {
  EXPECT_EXIT(ComputeScalingFactors(1, -1.0, 1.0), ExitedWithCode(1),
              "^Internal error");
  EXPECT_EXIT(ComputeScalingFactors(256, 0.5, 1.0), ExitedWithCode(1),
              "^Internal error");
  EXPECT_EXIT(ComputeScalingFactors(256, -1.0, -0.5), ExitedWithCode(1),
              "^Internal error");
  EXPECT_EXIT(ComputeScalingFactors(256, 0.0, 0.0), ExitedWithCode(1),
              "^Internal error");
  EXPECT_EXIT(ComputeScalingFactors(256, std::nan(""), 1.0), ExitedWithCode(1),
              "^Internal error");
  EXPECT_EXIT(ComputeScalingFactorsForType(FLOAT32, 0.0, 1.0),
              ExitedWithCode(1), "^Internal error");
  EXPECT_EXIT(ComputeScalingFactorsForIndex(3, 0.0, 1.0), ExitedWithCode(1),
              "^Internal error");
}

}  // namespace
}  // namespace korvex::model
