/*
 * Checks the narrowing modes and the rescale constants against values worked out by hand. The
 * scales are mostly powers of two with simple ratios, so that p, q and the step come out exact and
 * can be compared with EXPECT_EQ. Fatal paths run under EXPECT_EXIT, which executes the statement
 * in a child process and expects exit code 1.
 */
#include "model/layers/vector_rescale.h"

#include "gtest/gtest.h"

namespace korvex {
namespace {

using ::testing::ExitedWithCode;

TEST(NarrowTest, ModesSaturateWrapOrCheck) {
  EXPECT_EQ(NarrowToUint8(200, kNarrowCheck), 200);
  EXPECT_EQ(NarrowToUint8(300, kNarrowSaturate), 255);
  // Mode 1 is neither saturate nor check, so the low byte is kept: 300 - 256 = 44.
  EXPECT_EQ(NarrowToUint8(300, 1), 300 & 0xFF);
  EXPECT_EQ(NarrowToUint16(70000, kNarrowSaturate), 65535);
  // The low 16 bits are 70000 - 65536 = 4464.
  EXPECT_EQ(NarrowToUint16(70000, 1), 70000 & 0xFFFF);
  EXPECT_EQ(NarrowToUint16(65535, kNarrowCheck), 65535);
  // 256 and 65536 are the first values past their targets' maxima, while 65535 above still passes.
  EXPECT_EXIT(NarrowToUint8(256, kNarrowCheck), ExitedWithCode(1), "");
  EXPECT_EXIT(NarrowToUint16(65536, kNarrowCheck), ExitedWithCode(1), "");
}

TEST(VectorRescaleTest, AddWithEqualScalesCollapsesToOneStep) {
  const VectorRescaleConstants c = ComputeRescaleConstants(
      0.5f, 10, 0.5f, 20, /*subtract=*/false, ZeroPointWidth::k8Bit);
  EXPECT_EQ(c.rescale0, 1);
  EXPECT_EQ(c.rescale1, 1);
  // With p = q = 1 the bias is -(10 * 1 + 20 * 1).
  EXPECT_EQ(c.bias, -30);
  EXPECT_EQ(c.value_rescale, 0.5f);
  EXPECT_EQ(c.subtract_rescale, 0);
}

TEST(VectorRescaleTest, SubtractFoldsTheSecondMultiplier) {
  VectorRescaleConstants c = ComputeRescaleConstants(
      0.25f, 10, 0.25f, 20, /*subtract=*/true, ZeroPointWidth::k8Bit);
  // For a difference the second zero point enters with a plus sign, since -(x1 - z1) contributes
  // +z1.
  EXPECT_EQ(c.bias, 20 - 10);
  FoldSubtractRescale(c);
  // The folded rescale0 is p + q = 1 + 1; the bias and the step are left as computed.
  EXPECT_EQ(c.rescale0, 2);
  EXPECT_EQ(c.rescale1, 0);
  EXPECT_EQ(c.subtract_rescale, 1);
  EXPECT_EQ(c.value_rescale, 0.25f);
}

TEST(VectorRescaleTest, LargerScaleSetsTheCommonStep) {
  // s0 = 2 x s1: p / q = 2 / 1 and the step is s0 / 2 = s1.
  const VectorRescaleConstants c = ComputeRescaleConstants(
      0.5f, 0, 0.25f, 0, /*subtract=*/false, ZeroPointWidth::k8Bit);
  EXPECT_EQ(c.rescale0, 2);
  EXPECT_EQ(c.rescale1, 1);
  EXPECT_EQ(c.value_rescale, 0.25f);
  // The same with the inputs swapped takes q against s1.
  const VectorRescaleConstants swapped = ComputeRescaleConstants(
      0.25f, 0, 0.5f, 0, /*subtract=*/false, ZeroPointWidth::k8Bit);
  EXPECT_EQ(swapped.rescale0, 1);
  EXPECT_EQ(swapped.rescale1, 2);
  EXPECT_EQ(swapped.value_rescale, 0.25f);
}

TEST(VectorRescaleTest, SixteenBitZeroPoints) {
  const VectorRescaleConstants c = ComputeRescaleConstants(
      0.5f, 32768, 0.5f, 32768, /*subtract=*/false, ZeroPointWidth::k16Bit);
  EXPECT_EQ(c.rescale0, 1);
  EXPECT_EQ(c.rescale1, 1);
  // 32768 does not fit a signed 16-bit integer, so this also shows that zero points are read as
  // unsigned: -(32768 + 32768).
  EXPECT_EQ(c.bias, -65536);

  // s0 = 2 x s1: -(1000 x 2 + 3000 x 1), and for a difference
  // 3000 x 1 - 1000 x 2.
  const VectorRescaleConstants sum = ComputeRescaleConstants(
      0.5f, 1000, 0.25f, 3000, /*subtract=*/false, ZeroPointWidth::k16Bit);
  EXPECT_EQ(sum.bias, -5000);
  const VectorRescaleConstants difference = ComputeRescaleConstants(
      0.5f, 1000, 0.25f, 3000, /*subtract=*/true, ZeroPointWidth::k16Bit);
  EXPECT_EQ(difference.bias, 1000);
}

// The first case fails while narrowing a zero point, before any bias exists. In the second, p and
// q near 32767 put the bias at about -4.29e9, below the 32-bit minimum of -2^31.
TEST(VectorRescaleTest, OutOfRangeZeroPointsOrBiasAreFatal) {
  // An 8-bit zero point above 255.
  EXPECT_EXIT(
      ComputeRescaleConstants(0.5f, 256, 0.5f, 0, false, ZeroPointWidth::k8Bit),
      ExitedWithCode(1), "");
  // Multipliers near 32767 on 16-bit zero points: the bias leaves 32 bits.
  EXPECT_EXIT(ComputeRescaleConstants(32766.0f, 65535, 32767.0f, 65535, false,
                                      ZeroPointWidth::k16Bit),
              ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex
