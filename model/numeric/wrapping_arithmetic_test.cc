#include "model/numeric/wrapping_arithmetic.h"

#include <cstdint>
#include <limits>
#include <optional>

#include "gtest/gtest.h"

namespace korvex::model {
namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

TEST(WrappingArithmeticTest, OverflowWrapsAsTwosComplement) {
  EXPECT_EQ(WrappingAdd(kMax, int32_t{1}), kMin);
  EXPECT_EQ(WrappingSub(kMin, int32_t{1}), kMax);
  EXPECT_EQ(WrappingMul(int32_t{65536}, int32_t{65536}), 0);
  EXPECT_EQ(WrappingMul(int32_t{65536}, int32_t{32768}), kMin);
  EXPECT_EQ(WrappingMul(int32_t{-3}, int32_t{7}), -21);
  EXPECT_EQ(WrappingMul(std::numeric_limits<int64_t>::max(), int64_t{2}),
            int64_t{-2});
}

TEST(WrappingArithmeticTest, DivisionsRoundByTheirRuleAndRefuseZero) {
  struct Case {
    int32_t a, b, truncated, ceil, floor, round_up;
  };
  const Case cases[] = {
      {7, 2, 3, 4, 3, 8},
      {-7, 2, -3, -3, -4, -6},
      {7, -2, -3, -3, -4, 8},
      {-7, -2, 3, 4, 3, -6},
      {8, 4, 2, 2, 2, 8},
      {0, 5, 0, 0, 0, 0},
      {kMin, -1, kMin, kMin, kMin, kMin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " over " << c.b);
    EXPECT_EQ(WrappingDivide(c.a, c.b), c.truncated);
    EXPECT_EQ(WrappingCeilDivide(c.a, c.b), c.ceil);
    EXPECT_EQ(WrappingFloorDivide(c.a, c.b), c.floor);
    EXPECT_EQ(WrappingRoundUp(c.a, c.b), c.round_up);
  }
  EXPECT_EQ(WrappingDivide(int32_t{1}, int32_t{0}), std::nullopt);
  EXPECT_EQ(WrappingCeilDivide(int64_t{1}, int64_t{0}), std::nullopt);
  EXPECT_EQ(WrappingFloorDivide(int32_t{1}, int32_t{0}), std::nullopt);
  EXPECT_EQ(WrappingRoundUp(int32_t{1}, int32_t{0}), std::nullopt);
}

}  // namespace
}  // namespace korvex::model
