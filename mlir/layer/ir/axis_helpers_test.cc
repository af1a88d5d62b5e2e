#include "mlir/layer/ir/axis_helpers.h"

#include "gtest/gtest.h"

namespace mlir::veltran_layer {
namespace {

TEST(AxisHelpersTest, NormalizesAndNegatesValidAxes) {
  EXPECT_EQ(NormalizeAxis(-1, 4), 3);
  EXPECT_EQ(NormalizeAxis(3, 4), 3);
  EXPECT_EQ(ToNegativeAxis(3, 4), -1);
  EXPECT_EQ(ToNegativeAxis(-4, 4), -4);
  EXPECT_FALSE(IsValidAxis(4, 4));
  EXPECT_TRUE(IsValidAxis(-4, 4));
  EXPECT_FALSE(IsValidAxis(-5, 4));
}

}  // namespace
}  // namespace mlir::veltran_layer
