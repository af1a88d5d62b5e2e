#include "frontend/resize_support.h"

#include <string>
#include <vector>

#include "frontend/op_support_code.h"
#include "frontend/test_graphs.h"
#include "gtest/gtest.h"

namespace korvex::frontend {
namespace {

namespace code = support_code;
using test_graphs::Graph;
using test_graphs::Options;
using Op = test_graphs::BuiltinOperator;
namespace schema = tflite::schema;

// A bilinear resize of [1, h, w, c] to [1, oh, ow, c]; its output is the
// model's output, or feeds a RELU when `inner`.
std::string Resize(int h, int w, int oh, int ow, bool inner,
                   bool align_corners = false, int c = 1, int version = 1) {
  Graph g;
  const int x = g.In({1, h, w, c});
  const int size = g.I32({2}, {oh, ow}, "size");
  const int y = g.Act({1, oh, ow, c}, "resized");
  schema::ResizeBilinearOptionsT o;
  o.align_corners = align_corners;
  g.Op(Op::RESIZE_BILINEAR, {x, size}, {y}, Options(std::move(o)), version);
  if (!inner) return g.Build({y});
  const int z = g.Act({1, oh, ow, c}, "out");
  g.Op(Op::RELU, {y}, {z});
  return g.Build({z});
}

int32_t ResizeCode(const std::string& model) {
  return test_graphs::CodeOf(test_graphs::Select(model), 0);
}

TEST(CheckResizeSupportTest, Examples) {
  EXPECT_EQ(ResizeCode(Resize(10, 10, 20, 20, true)), 1);
  // Enlarging a graph output.
  EXPECT_EQ(ResizeCode(Resize(10, 10, 20, 20, false)), code::kResizeTooLarge);
  // Shrinking one into a graph output is fine.
  EXPECT_EQ(ResizeCode(Resize(20, 20, 10, 10, false)), 1);
  EXPECT_EQ(ResizeCode(Resize(10, 10, 20, 10, true)),
            code::kImpreciseInterpolation);
  EXPECT_EQ(ResizeCode(Resize(100, 100, 30, 30, true)),
            code::kImpreciseInterpolation);
  // 1024 x 1024 + 2048 x 1025 elements, past 3 x 2^20.
  EXPECT_EQ(ResizeCode(Resize(1024, 1024, 2048, 1025, true)),
            code::kResizeTooLarge);
  // 793 x 793 + 1586 x 1587 elements: 103 past the limit.
  EXPECT_EQ(ResizeCode(Resize(793, 793, 1586, 1587, true)),
            code::kResizeTooLarge);
  EXPECT_EQ(ResizeCode(Resize(10, 10, 10, 10, false)), 1);
  EXPECT_EQ(ResizeCode(Resize(10, 10, 20, 20, true, false, 1, 2)), 1);
  EXPECT_EQ(ResizeCode(Resize(10, 10, 20, 20, true, false, 1, 3)),
            code::kVersionNotSupported);
  // Extents whose product passes 64 bits are too large, not a wrapped size.
  EXPECT_EQ(ResizeCode(Resize(10, 10, 2147483647, 2147483647, true,
                              /*align_corners=*/false, 2147483647)),
            code::kResizeTooLarge);
}

TEST(IsInterpolationPreciseEnoughTest, StepsHeldInSevenFractionBits) {
  EXPECT_TRUE(IsInterpolationPreciseEnough(10, 10, 20, 20, false));
  EXPECT_TRUE(IsInterpolationPreciseEnough(7, 7, 7, 7, false));
  // More than halving, by one column or by far; halving exactly is fine.
  EXPECT_FALSE(IsInterpolationPreciseEnough(100, 100, 30, 30, false));
  EXPECT_FALSE(IsInterpolationPreciseEnough(21, 21, 10, 10, false));
  EXPECT_TRUE(IsInterpolationPreciseEnough(20, 20, 10, 10, false));
  // Rows that drift fail as columns do.
  EXPECT_FALSE(IsInterpolationPreciseEnough(3, 10, 500, 20, false));
  // One dimension kept, the other changed.
  EXPECT_FALSE(IsInterpolationPreciseEnough(10, 10, 10, 20, false));
  // 30 -> 70: the step 3/7 held as 55/128 drifts 0.077 pixels by the end.
  EXPECT_TRUE(IsInterpolationPreciseEnough(30, 30, 70, 70, false));
  // 3 -> 500: the step 3/500 is 1/128 away by the end of 499 steps.
  EXPECT_FALSE(IsInterpolationPreciseEnough(3, 3, 500, 500, false));
  // Align-corners needs 4 input columns, unless nothing changes.
  EXPECT_FALSE(IsInterpolationPreciseEnough(3, 3, 6, 6, true));
  EXPECT_TRUE(IsInterpolationPreciseEnough(3, 3, 3, 3, true));
  EXPECT_TRUE(IsInterpolationPreciseEnough(5, 5, 9, 9, true));
  // 4 -> 145: with aligned corners the step 3/144, held as 3/128, drifts
  // 0.375 pixels; without them the step 4/145, held as 4/128, drifts 0.53
  // (in 1/256 it would drift 0.03 only).
  EXPECT_TRUE(IsInterpolationPreciseEnough(4, 4, 145, 145, true));
  EXPECT_FALSE(IsInterpolationPreciseEnough(4, 4, 145, 145, false));
}

}  // namespace
}  // namespace korvex::frontend
