#include "emit/split_factor.h"

#include "gtest/gtest.h"
#include "loops/buffers/testing/buffer_boxes.h"

namespace korvex::emit {
namespace {

using tiles::testing::Box;
using tiles::testing::Placed;
using tiles::testing::Sliced;

// Bytes of z in 4-byte rows at `address`, one byte per element.
model::MemoryBuffer Rows(int32_t z_bytes, int32_t address = 0) {
  return Placed(Box({0, z_bytes - 1}), 4, 0, address);
}

TEST(SplitFactorTest, LargestDividingFactorHalvesTheCount) {
  EXPECT_EQ(LargestDividingFactor(Rows(48), 8), 4);  // 12 rows
  EXPECT_EQ(LargestDividingFactor(Rows(36), 8), 1);  // 9 rows
  EXPECT_EQ(LargestDividingFactor(Rows(64), 8), 8);
  EXPECT_EQ(LargestDividingFactor(Rows(36), 1), 1);
  // Only the part of the slice that is one run counts: z is cut, so the
  // run is 8 bytes, 2 rows, whatever x holds.
  const model::MemoryBuffer cut =
      Sliced(Placed(Box({0, 15}, {0, 7})), Box({0, 7}, {0, 7}));
  EXPECT_EQ(LargestDividingFactor(cut, 8), 2);
  // A run that ends inside a row still counts that row: 30 bytes, 8 rows.
  EXPECT_EQ(LargestDividingFactor(Rows(30), 8), 8);
}

// The maximum of 4 needs the slice's lines, planes or volumes, counted in
// rows of 4 bytes, to be whole multiples of 4, unless the slice covers the
// dimension that would break them.
TEST(SplitFactorTest, MaximumFollowsTheDimensionsTheSliceCovers) {
  using model::Interval;
  struct Case {
    const char* what;
    model::TensorLayout allocated, slice;
    bool maximum;
  };
  const Interval z12{0, 11};  // a line of 12 bytes: 3 rows
  const Case cases[] = {
      {"one point of x and y", Box(z12, {0, 3}, {0, 3}),
       Box({0, 7}, {0, 0}, {0, 0}), true},
      {"lines of 3 rows, part of x, one y", Box(z12, {0, 2}, {0, 2}),
       Box(z12, {0, 1}, {0, 0}), true},
      {"planes of 12 rows", Box(z12, {0, 3}, {0, 2}), Box(z12, {0, 1}, {0, 1}),
       true},
      {"planes of 9 rows over part of x", Box(z12, {0, 2}, {0, 2}),
       Box(z12, {0, 1}, {0, 1}), false},
      {"planes of 9 rows over all of x", Box(z12, {0, 2}, {0, 2}),
       Box(z12, {0, 2}, {0, 1}), true},
      {"volumes over all of y, two batches", Box(z12, {0, 2}, {0, 2}, {0, 1}),
       Box(z12, {0, 2}, {0, 2}, {0, 1}), true},
      {"volumes of 27 rows over part of y, two batches",
       Box(z12, {0, 2}, {0, 2}, {0, 1}), Box(z12, {0, 2}, {0, 1}, {0, 1}),
       false},
  };
  const SplitFactor factor{1, 4, true};
  for (const Case& c : cases) {
    EXPECT_EQ(factor.CanUseMaximum(Sliced(Placed(c.allocated), c.slice)),
              c.maximum)
        << c.what;
  }
}

TEST(SplitFactorTest, MaximumNeedsAlignedRowsAndLines) {
  const SplitFactor equal{4, 4, true};
  EXPECT_TRUE(equal.CanUseMaximum(Rows(36, 12)));
  EXPECT_EQ(equal.Select(Rows(36, 12)), 4);

  const SplitFactor factor{1, 8, true};
  EXPECT_EQ(factor.Select(Rows(64)), 8);
  // A first row that is no multiple of the maximum takes the minimum.
  EXPECT_FALSE(factor.CanUseMaximum(Rows(64, 12)));
  EXPECT_EQ(factor.Select(Rows(64, 12)), 1);
  // Lines of 8 rows: a slice of whole lines starting at line 1 may split.
  const model::MemoryBuffer lines =
      Sliced(Placed(Box({0, 31}, {0, 3})), Box({0, 31}, {1, 2}));
  EXPECT_TRUE(factor.CanUseMaximum(lines));
  // Lines of 3 rows with z cut: no.
  const model::MemoryBuffer short_lines =
      Sliced(Placed(Box({0, 11}, {0, 3})), Box({0, 5}, {0, 3}));
  EXPECT_FALSE(factor.CanUseMaximum(short_lines));
  // Not exact: reduced to a divisor of the 12 rows.
  EXPECT_EQ((SplitFactor{1, 8, false}).Select(Rows(48, 32)), 4);
  EXPECT_EQ((SplitFactor{1, 8, false}).SelectDivisor(Rows(48, 32)), 4);
}

TEST(SplitFactorTest, ReachesMaximumOnlyWhenExact) {
  EXPECT_TRUE((SplitFactor{1, 4, true}).ReachesMaximum(Rows(64)));
  EXPECT_FALSE((SplitFactor{1, 4, false}).ReachesMaximum(Rows(64)));
  // 9 rows: the divisor of 4 is 1.
  EXPECT_FALSE(
      (SplitFactor{1, 4, true}).ReachesMaximum(Sliced(Rows(64), Box({0, 35}))));
}

TEST(SplitFactorDeathTest, SliceOffsetMustBeWholeRows) {
  const model::MemoryBuffer odd = Sliced(Rows(64), Box({2, 9}));
  EXPECT_EXIT((SplitFactor{1, 4, true}).CanUseMaximum(odd),
              ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::emit
