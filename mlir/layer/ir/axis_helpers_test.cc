/*
 * Checks the axis helpers at both ends of the valid range, and that an invalid axis is fatal.
 */
#include "mlir/layer/ir/axis_helpers.h"

#include "gtest/gtest.h"
#include "mlir/layer/ir/vtl_test_context.h"

namespace mlir::veltran_layer {
namespace {

TEST(AxisHelpersTest, NormalizesAndNegatesValidAxes) {
  EXPECT_EQ(NormalizeAxis(-1, 4), 3);
  EXPECT_EQ(NormalizeAxis(3, 4), 3);
  EXPECT_EQ(NormalizeAxis(-4, 4), 0);
  EXPECT_EQ(ToNegativeAxis(3, 4), -1);
  EXPECT_EQ(ToNegativeAxis(0, 4), -4);
  EXPECT_EQ(ToNegativeAxis(-4, 4), -4);
  EXPECT_FALSE(IsValidAxis(4, 4));
  EXPECT_TRUE(IsValidAxis(-4, 4));
  EXPECT_FALSE(IsValidAxis(-5, 4));
  // A scalar has no axis, not even 0.
  EXPECT_FALSE(IsValidAxis(0, 0));
}

TEST(AxisHelpersTest, OuterAxesLieBeforeTheLastThree) {
  EXPECT_TRUE(IsOuterAxis(0, 5));
  EXPECT_TRUE(IsOuterAxis(1, 5));
  EXPECT_FALSE(IsOuterAxis(2, 5));
  EXPECT_TRUE(IsOuterAxis(0, 4));
  EXPECT_TRUE(IsOuterAxis(-4, 4));
  // With rank 4, -3 normalizes to 1, just past the limit rank - 4 = 0.
  EXPECT_FALSE(IsOuterAxis(-3, 4));
  EXPECT_FALSE(IsOuterAxis(0, 3));
}

TEST(AxisHelpersDeathTest, AxisOutsideTheRankEndsTheProcess) {
  EXPECT_FATAL_LINE(NormalizeAxis(4, 4), "NormalizeAxis: axis 4");
  EXPECT_FATAL_LINE(ToNegativeAxis(-5, 4), "ToNegativeAxis");
  // IsOuterAxis leaves the range check to NormalizeAxis, so the message carries that helper's
  // name.
  EXPECT_FATAL_LINE(IsOuterAxis(5, 5), "NormalizeAxis");
}

}  // namespace
}  // namespace mlir::veltran_layer
