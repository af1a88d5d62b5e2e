/*
 * Pins the exact results of the interval and index range operations on small inputs that can be
 * checked by hand. Inputs come from a helper that fills in a range without checking it, and many
 * results are compared as text, which also shows the raw ends of empty intervals. Broken contracts
 * are tested with EXPECT_EXIT, which runs its statement in a child process and expects exit code
 * 1. A range handed to such a statement is therefore unchanged in the test itself and can be used
 * again afterwards.
 */
#include "model/shapes/index_range.h"

#include <initializer_list>
#include <vector>

#include "gtest/gtest.h"

namespace korvex::model {
namespace {

using ::testing::ExitedWithCode;

// These name the two values of IndexSegment::padding, so that a segment literal reads as kind,
// first, last.
constexpr bool kValid = false;
constexpr bool kPadding = true;

// Sets the fields directly and runs no check, which lets the tests build ranges that
// RangeCheckInvariants refuses.
IndexRange Range(std::initializer_list<IndexSegment> segments,
                 int32_t multiplier = 1) {
  IndexRange range;
  range.segments = segments;
  range.multiplier = multiplier;
  return range;
}

TEST(IntervalTest, Operations) {
  // The ends are the larger first and the smaller last, here 5 and 3, and are left reversed. Text
  // is compared because operator== would accept any other empty interval too.
  EXPECT_EQ(IntervalToString(IntervalIntersect({0, 3}, {5, 9})), "[5:3]");
  EXPECT_EQ(IntervalIntersect({0, 3}, kEmptyInterval), kEmptyInterval);
  const auto [before, after] = IntervalSubtract({0, 9}, {3, 4});
  EXPECT_EQ(IntervalToString(before), "[0:2]");
  EXPECT_EQ(IntervalToString(after), "[5:9]");
  // Nothing is left on either side, and the text pins both parts to the canonical {0, -1}, which
  // equality could not tell from another empty interval.
  const auto [none_before, none_after] = IntervalSubtract({0, 9}, {0, 9});
  EXPECT_EQ(IntervalToString(none_before), "[0:-1]");
  EXPECT_EQ(IntervalToString(none_after), "[0:-1]");
  // 3 and 4 are neighbours, so the union is one interval; with index 4 missing, as in the next
  // case, it stays two.
  EXPECT_EQ(IntervalUnion({0, 3}, {4, 9}), (std::vector<Interval>{{0, 9}}));
  EXPECT_EQ(IntervalUnion({0, 3}, {5, 9}),
            (std::vector<Interval>{{0, 3}, {5, 9}}));
  // {5, 4} is empty and so lies inside any interval, while an empty outer interval holds no index
  // such as 1.
  EXPECT_TRUE(IntervalContains({0, 3}, {5, 4}));
  EXPECT_FALSE(IntervalContains(kEmptyInterval, {1, 1}));
  EXPECT_FALSE(IntervalOverlaps({0, 3}, {4, 5}));
  // An empty operand is ignored. Taking the smaller first and larger last of {0, -1} and {2, 3}
  // would give [0:3] instead.
  EXPECT_EQ(IntervalHull(kEmptyInterval, {2, 3}), (Interval{2, 3}));
  // Empty intervals are equal whatever their ends.
  EXPECT_EQ((Interval{5, 3}), kEmptyInterval);
}

TEST(IntervalTest, SplitAligned) {
  // 10 elements in 3 windows of ceil(10 / 3) = 4 raised to a multiple of 4.
  EXPECT_EQ(SplitIntervalAligned({2, 11}, 3, 4),
            (std::vector<Interval>{{2, 5}, {6, 9}, {10, 11}}));
  // Windows of 8 leave the last one empty.
  EXPECT_EQ(SplitIntervalAligned({0, 9}, 3, 8),
            (std::vector<Interval>{{0, 7}, {8, 9}, kEmptyInterval}));
  // With alignment 1 the length stays ceil(64 / 4) = 16.
  EXPECT_EQ(SplitIntervalAligned({0, 63}, 4, 1),
            (std::vector<Interval>{{0, 15}, {16, 31}, {32, 47}, {48, 63}}));
  EXPECT_EXIT(SplitIntervalAligned(kEmptyInterval, 2, 1), ExitedWithCode(1),
              "");
}

// A default range has no segments but a multiplier of 1. Sizes and padding queries have an answer
// for it, whereas the first and last index do not exist and asking for them is fatal.
TEST(IndexRangeTest, EmptyRange) {
  const IndexRange empty;
  EXPECT_EQ(RangeSize(empty), 0);
  EXPECT_EQ(RangeValidSize(empty), 0);
  EXPECT_FALSE(RangeHasPadding(empty));
  EXPECT_FALSE(RangeFrontIsPadding(empty));
  EXPECT_EQ(IndexRangeToString(empty), "{}");
  EXPECT_EXIT(RangeFirst(empty), ExitedWithCode(1), "^Internal error");
  EXPECT_EXIT(RangeLast(empty), ExitedWithCode(1), "^Internal error");
}

TEST(IndexRangeTest, RepeatedPeriodQueries) {
  const IndexRange range = Range({{kValid, 0, 3}, {kPadding, 4, 5}}, 2);
  // One period covers 0 to 5, so the span is 6 and the size 6 x 2 = 12. The last index is 0 + 12 -
  // 1 = 11, and the valid and padding counts are 4 x 2 and 2 x 2.
  EXPECT_EQ(RangeSpan(range), 6);
  EXPECT_EQ(RangeSize(range), 12);
  EXPECT_EQ(RangeFirst(range), 0);
  EXPECT_EQ(RangeLast(range), 11);
  EXPECT_EQ(RangeValidSize(range), 8);
  EXPECT_EQ(RangePaddingSize(range), 4);
  EXPECT_EQ(IndexRangeToString(range), "{v[0:3]p[4:5]}x2");
  EXPECT_EQ(IndexRangeToShortString(range), "{v4p2}x2");
  EXPECT_TRUE(RangeIsFragmented(range));
  // Padding at the two ends leaves the valid run 1 to 4 in one piece, so this is not fragmented;
  // in the next case index 2 separates two valid runs.
  EXPECT_FALSE(RangeIsFragmented(
      Range({{kPadding, 0, 0}, {kValid, 1, 4}, {kPadding, 5, 6}})));
  EXPECT_TRUE(RangeIsFragmented(
      Range({{kValid, 0, 1}, {kPadding, 2, 2}, {kValid, 3, 4}})));
}

TEST(IndexRangeTest, ValidPositions) {
  // The valid indices are 2, 3, 6, 7, 10 and 11, and n counts from 0, so n = 3 gives 7.
  EXPECT_EQ(RangeValidIndex(Range({{kPadding, 0, 1}, {kValid, 2, 3}}, 3), 3),
            7);
  // Positions 0 to 3 hold two padding elements and then two valid ones.
  EXPECT_EQ(RangeValidCountBefore(Range({{kPadding, 0, 1}, {kValid, 2, 5}}), 4),
            2);
  const IndexRange range = Range({{kValid, 0, 3}, {kPadding, 4, 5}});
  // All four valid elements lie before positions 4 and 5 and also before 6, the end position one
  // past the last index. With n = 2 just position 2 fits.
  EXPECT_EQ(RangePositionsOfValidCount(range, 4), (Interval{4, 6}));
  EXPECT_EQ(RangePositionsOfValidCount(range, 2), (Interval{2, 2}));
  // Indices 0 to 3 are valid, and 4 and 5 pass because no valid element follows them.
  for (int32_t index = 0; index < 6; ++index) {
    EXPECT_TRUE(RangeIsValidOrTrailing(range, index)) << index;
  }
  const IndexRange leading = Range({{kPadding, 0, 1}, {kValid, 2, 5}});
  EXPECT_FALSE(RangeIsValidOrTrailing(leading, 0));
  EXPECT_FALSE(RangeIsValidOrTrailing(leading, 1));
  EXPECT_TRUE(RangeIsValidOrTrailing(leading, 2));
  // Four valid elements allow n from 0 to 3. For the count below, n may go up to the size, 6, so 7
  // is the first value refused.
  EXPECT_EXIT(RangeValidIndex(range, 4), ExitedWithCode(1), "^Internal error");
  EXPECT_EXIT(RangeValidCountBefore(range, 7), ExitedWithCode(1),
              "^Internal error");
}

TEST(IndexRangeTest, GrowingAndShrinking) {
  IndexRange range;
  RangeAppend(&range, kValid, 4);
  RangeAppend(&range, kPadding, 2);
  // A run of the kind already at the end lengthens that segment, p[4:5] to p[4:8], which keeps the
  // kinds alternating. The count of 0 that follows adds no segment.
  RangeAppend(&range, kPadding, 3);
  EXPECT_EQ(IndexRangeToString(range), "{v[0:3]p[4:8]}");
  RangeAppend(&range, kValid, 0);
  EXPECT_EQ(IndexRangeToString(range), "{v[0:3]p[4:8]}");

  IndexRange prepended = Range({{kValid, 0, 3}});
  // Existing indices keep their values, so the new run goes below them and may be negative.
  RangePrepend(&prepended, kPadding, 2);
  EXPECT_EQ(IndexRangeToString(prepended), "{p[-2:-1]v[0:3]}");

  IndexRange dropped = Range({{kValid, 0, 3}, {kPadding, 4, 5}});
  // Three elements from the back are both padding elements and one valid one. Dropping from the
  // front then leaves the remaining indices as they are, [1:2] and not [0:1].
  RangeDropBack(&dropped, 3);
  EXPECT_EQ(IndexRangeToString(dropped), "{v[0:2]}");
  RangeDropFront(&dropped, 1);
  EXPECT_EQ(IndexRangeToString(dropped), "{v[1:2]}");

  IndexRange appended = Range({{kValid, 5, 6}});
  // The other range is renumbered to continue after index 6: its two valid elements become 7 and 8
  // and join the last run, and its padding lands on 9.
  RangeAppendRange(&appended, Range({{kValid, 0, 1}, {kPadding, 2, 2}}));
  EXPECT_EQ(IndexRangeToString(appended), "{v[5:8]p[9:9]}");

  // A range with a multiplier of 2 cannot be edited at one end, and this holds for a drop of 0
  // elements as well.
  IndexRange repeated = Range({{kValid, 0, 3}}, 2);
  EXPECT_EXIT(RangeAppend(&repeated, kValid, 1), ExitedWithCode(1),
              "^Internal error");
  EXPECT_EXIT(RangeAppend(&range, kValid, -1), ExitedWithCode(1),
              "^Internal error");
  EXPECT_EXIT(RangeDropFront(&repeated, 0), ExitedWithCode(1),
              "^Internal error");
  // The range ends at 9, so a segment starting at 11 would leave index 10 uncovered.
  EXPECT_EXIT(RangeAppendSegment(&appended, {kValid, 11, 12}),
              ExitedWithCode(1), "^Internal error");
}

TEST(IndexRangeTest, ScaleDivideAndMultiples) {
  IndexRange single = Range({{kValid, 2, 5}});
  // A single run scales its ends: 2 x 3 = 6 and (5 + 1) x 3 - 1 = 17. With more than one segment,
  // as in the next case, the multiplier is scaled and the period stays.
  EXPECT_EQ(IndexRangeToString(RangeScale(&single, 3)), "{v[6:17]}");
  IndexRange two = Range({{kValid, 0, 1}, {kPadding, 2, 2}});
  EXPECT_EQ(IndexRangeToString(RangeScale(&two, 3)), "{v[0:1]p[2:2]}x3");

  IndexRange twelve = Range({{kValid, 0, 11}});
  EXPECT_EQ(IndexRangeToString(RangeDivide(&twelve, 4)), "{v[0:2]}");
  IndexRange not_divisible = Range({{kValid, 0, 11}});
  EXPECT_EXIT(RangeDivide(&not_divisible, 5), ExitedWithCode(1),
              "^Internal error");

  IndexRange padded = Range({{kValid, 0, 9}});
  // Size 10 grows to 12 in both this case and the next. RangePadToMultiple adds the two elements
  // as padding, RangeExtendToMultiple as part of the valid run.
  EXPECT_EQ(IndexRangeToString(RangePadToMultiple(&padded, 4)),
            "{v[0:9]p[10:11]}");
  IndexRange extended = Range({{kValid, 0, 9}});
  EXPECT_EQ(IndexRangeToString(RangeExtendToMultiple(&extended, 4)),
            "{v[0:11]}");

  // The second segment is empty. Its ends scale to 3 x 2 = 6 and (2 + 1) x 2 - 1 = 5, so it stays
  // empty and still starts right after the first.
  std::vector<IndexSegment> segments = {{kValid, 1, 2}, {kPadding, 3, 2}};
  RangeScaleSegments(&segments, 2);
  EXPECT_EQ(IndexSegmentToString(segments[0]), "v[2:5]");
  EXPECT_EQ(IndexSegmentToString(segments[1]), "p[6:5]");
}

TEST(IndexRangeTest, RestrictUnrollAndRemovePadding) {
  IndexRange aligned = Range({{kValid, 0, 3}, {kPadding, 4, 5}}, 2);
  // [6:11] is exactly the second period, so the result is that period at its own indices with
  // multiplier 1.
  EXPECT_EQ(IndexRangeToString(RangeRestrict(&aligned, {6, 11})),
            "{v[6:9]p[10:11]}");
  IndexRange general = Range({{kValid, 0, 3}, {kPadding, 4, 5}}, 2);
  // Both ends cut through a valid run, so the result spans parts of two periods and can no longer
  // be written as a repeat.
  EXPECT_EQ(IndexRangeToString(RangeRestrict(&general, {2, 7})),
            "{v[2:3]p[4:5]v[6:7]}");
  IndexRange to_empty = Range({{kValid, 0, 3}, {kPadding, 4, 5}}, 2);
  // The segments stay and the multiplier becomes 0, which makes the size 6 x 0 = 0. Code that
  // tests for emptiness must not rely on the segments being gone.
  RangeRestrict(&to_empty, kEmptyInterval);
  EXPECT_EQ(to_empty.multiplier, 0);
  EXPECT_EQ(RangeSize(to_empty), 0);
  EXPECT_EQ(to_empty.segments.size(), 2u);
  IndexRange outside = Range({{kValid, 0, 3}});
  EXPECT_EXIT(RangeRestrict(&outside, {2, 4}), ExitedWithCode(1),
              "^Internal error");

  IndexRange unrolled = Range({{kValid, 0, 3}}, 2);
  // The repeats become separate segments, and neighbouring valid runs are not merged.
  RangeUnroll(&unrolled);
  EXPECT_EQ(IndexRangeToString(unrolled), "{v[0:3]v[4:7]}");
  EXPECT_EQ(RangeValidIndices(Range({{kPadding, 0, 0}, {kValid, 1, 2}}, 2)),
            (std::vector<int32_t>{1, 2, 4, 5}));

  IndexRange squeezed = Range({{kPadding, 0, 1}, {kValid, 2, 3}}, 2);
  // The four valid elements are packed from the first valid index, 2, and not from 0.
  EXPECT_EQ(IndexRangeToString(RangeRemovePadding(&squeezed)), "{v[2:5]}");
}

TEST(IndexRangeTest, HullOperationsRefusePadding) {
  const IndexRange a = Range({{kValid, 0, 9}});
  const IndexRange b = Range({{kValid, 3, 4}});
  const auto [before, after] = RangeSubtract(a, b);
  EXPECT_EQ(IndexRangeToString(before), "{v[0:2]}");
  EXPECT_EQ(IndexRangeToString(after), "{v[5:9]}");
  // Disjoint operands give a range without segments. The hull below does cover the gap, indices 5
  // and 6.
  EXPECT_EQ(IndexRangeToString(RangeIntersect(a, Range({{kValid, 20, 21}}))),
            "{}");
  EXPECT_EQ(IndexRangeToString(RangeHull(b, Range({{kValid, 7, 8}}))),
            "{v[3:8]}");
  // Both the first index and the size must be multiples of n: 4 and 8 here. The next range also
  // has size 8 but starts at 2.
  EXPECT_TRUE(RangeIsAlignedTo(Range({{kValid, 4, 11}}), 4));
  EXPECT_FALSE(RangeIsAlignedTo(Range({{kValid, 2, 9}}), 4));
  EXPECT_EXIT(RangeIntersect(a, Range({{kPadding, 0, 1}})), ExitedWithCode(1),
              "^Internal error");
}

TEST(IndexRangeTest, CheckInvariants) {
  // Returning from this call is the passing case. The three after it break one rule apiece: kinds
  // alternate, segments leave no gap, and a range without segments may not have a multiplier of 2.
  RangeCheckInvariants(Range({{kValid, 0, 3}, {kPadding, 4, 5}}));
  EXPECT_EXIT(RangeCheckInvariants(Range({{kValid, 0, 3}, {kValid, 4, 5}})),
              ExitedWithCode(1), "^Internal error");
  EXPECT_EXIT(RangeCheckInvariants(Range({{kValid, 0, 3}, {kPadding, 5, 6}})),
              ExitedWithCode(1), "^Internal error");
  EXPECT_EXIT(RangeCheckInvariants(Range({}, 2)), ExitedWithCode(1),
              "^Internal error");
}

TEST(IntervalTest, TouchingEmptyAndReversedOperands) {
  // Sharing one index overlaps; touching does not.
  EXPECT_TRUE(IntervalOverlaps({0, 3}, {3, 5}));
  EXPECT_TRUE(IntervalOverlaps({3, 5}, {0, 3}));
  EXPECT_TRUE(IntervalContains(kEmptyInterval, kEmptyInterval));
  // b wholly after a: everything before it, nothing after.
  const auto [before_b, after_none] = IntervalSubtract({0, 3}, {5, 9});
  EXPECT_EQ(IntervalToString(before_b), "[0:3]");
  EXPECT_TRUE(after_none.empty());
  // b wholly before a.
  const auto [before_none, after_b] = IntervalSubtract({5, 9}, {0, 2});
  EXPECT_TRUE(before_none.empty());
  EXPECT_EQ(IntervalToString(after_b), "[5:9]");
  // Touching in either order joins.
  EXPECT_EQ(IntervalUnion({4, 9}, {0, 3}), (std::vector<Interval>{{0, 9}}));
}

TEST(IndexRangeTest, WalksOverRepeatsAndEnds) {
  const IndexRange leading = Range({{kPadding, 0, 1}, {kValid, 2, 5}});
  // Every position up to the whole size.
  EXPECT_EQ(RangeValidCountBefore(leading, 2), 0);
  // Position 6 equals the size and is still accepted, giving the full count of valid elements.
  EXPECT_EQ(RangeValidCountBefore(leading, 6), 4);
  // All valid elements and no trailing padding: the end of the range.
  EXPECT_EQ(RangePositionsOfValidCount(Range({{kValid, 0, 3}}), 4),
            (Interval{4, 4}));

  // {p[0:1]v[2:3]}x2 covers 0..7; its second repetition's padding is 4 and 5.
  const IndexRange repeated = Range({{kPadding, 0, 1}, {kValid, 2, 3}}, 2);
  // 4 and 5 are refused because valid elements 6 and 7 follow them. 8 lies one past the last index
  // and is accepted.
  const struct {
    int32_t index;
    bool expected;
  } cases[] = {{1, false}, {2, true}, {4, false}, {5, false},
               {6, true},  {7, true}, {8, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(RangeIsValidOrTrailing(repeated, c.index), c.expected) << c.index;
  }
  // The period of length 3 moves the second interval to 3 and 4.
  EXPECT_EQ(RangeValidIntervals(Range({{kValid, 0, 1}, {kPadding, 2, 2}}, 2)),
            (std::vector<Interval>{{0, 1}, {3, 4}}));
}

TEST(IndexRangeTest, EditsAtTheEdges) {
  IndexRange prepended = Range({{kPadding, 0, 0}, {kValid, 1, 3}});
  // The new padding joins the leading padding run, so one segment reaches from -2 to 0.
  RangePrepend(&prepended, kPadding, 2);
  EXPECT_EQ(IndexRangeToString(prepended), "{p[-2:0]v[1:3]}");

  // Dropping exactly one segment's worth removes that segment.
  IndexRange front = Range({{kValid, 0, 3}, {kPadding, 4, 5}});
  RangeDropFront(&front, 4);
  EXPECT_EQ(IndexRangeToString(front), "{p[4:5]}");
  IndexRange back = Range({{kValid, 0, 3}, {kPadding, 4, 5}});
  RangeDropBack(&back, 2);
  EXPECT_EQ(IndexRangeToString(back), "{v[0:3]}");

  IndexRange shifted = Range({{kValid, 0, 3}, {kPadding, 4, 5}});
  EXPECT_EQ(IndexRangeToString(RangeShift(&shifted, 3)), "{v[3:6]p[7:8]}");

  IndexRange appended = Range({{kValid, 5, 8}, {kPadding, 9, 9}});
  // The segment starts at the right index but has the same kind as the last one.
  // RangeAppendSegment refuses this, where RangeAppend would lengthen the run.
  EXPECT_EXIT(RangeAppendSegment(&appended, {kPadding, 10, 11}),
              ExitedWithCode(1), "^Internal error");
}

TEST(IndexRangeTest, ScalingDividingAndRestrictingAwayFromZero) {
  // A repeated single run folds its repeats into the scaled run.
  IndexRange repeated = Range({{kValid, 1, 2}}, 3);
  // [1:2] three times covers 1 to 6. Scaled by 2 it starts at 2 and has 12 elements, so it ends at
  // 13.
  EXPECT_EQ(IndexRangeToString(RangeScale(&repeated, 2)), "{v[2:13]}");
  IndexRange offset = Range({{kValid, 4, 11}});
  // Both the first index and the size are divided: 4 / 4 = 1 and 8 / 4 = 2 elements.
  EXPECT_EQ(IndexRangeToString(RangeDivide(&offset, 4)), "{v[1:2]}");
  IndexRange periods = Range({{kValid, 0, 1}, {kPadding, 2, 2}}, 6);
  // With two segments the repeat count is divided, 6 / 3 = 2, and the period is kept.
  EXPECT_EQ(IndexRangeToString(RangeDivide(&periods, 3)), "{v[0:1]p[2:2]}x2");

  // Only the first end on a period boundary: the general case.
  IndexRange restricted = Range({{kValid, 0, 3}, {kPadding, 4, 5}}, 2);
  EXPECT_EQ(IndexRangeToString(RangeRestrict(&restricted, {6, 9})), "{v[6:9]}");

  // The start 4 fits but the size 6 does not.
  EXPECT_FALSE(RangeIsAlignedTo(Range({{kValid, 4, 9}}), 4));
  IndexRange unaligned = Range({{kValid, 2, 9}});
  // The size is 8, a multiple of 4, yet the first index 2 is not, and that is refused.
  EXPECT_EXIT(RangePadToMultiple(&unaligned, 4), ExitedWithCode(1),
              "^Internal error");
}

}  // namespace
}  // namespace korvex::model
