/*
 * Exercises TensorTraversalLoops, a loop nest that turns iterations into addresses: its vector
 * holds the innermost loop at index 0, and addressed loops add their value to a common base. A
 * loop may carry an alternate end, a shorter end that applies while its trigger loops are in their
 * last iteration; triggers are stored as distances outward from the loop, so edits that split,
 * merge, insert, remove or reorder loops have to renumber them. Most tests build a small nest,
 * apply one edit and compare the text form, where "x < 4(2:1)" means end 4, alternate end 2,
 * trigger one loop out. Refused input ends the process with exit code 1; EXPECT_EXIT runs that
 * call in a child process, so the nest in the test itself stays unchanged and can be used again
 * afterwards.
 */
#include <array>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "loops/nests/tensor_traversal_loops.h"
#include "model/shapes/region.h"

namespace korvex::tiles {
namespace {

using model::Interval;

// Loops given innermost first as {name, begin, trip, step}.
struct LoopSpec {
  const char* name;
  int32_t begin;
  // Iterations, not an end: begin 0, trip 3 and step 4 describe the range [0, 12).
  int32_t trip;
  int32_t step;
};

// Appends the specs in the order given, so the first one becomes index 0, the innermost loop. The
// ends are whole multiples of the step past the begin, which leaves AddLoop nothing to round, and
// the loops are all addressed.
TensorTraversalLoops Make(std::initializer_list<LoopSpec> loop_specs) {
  TensorTraversalLoops loops;
  for (const LoopSpec& s : loop_specs) {
    loops.AddLoop(s.name, s.begin, s.begin + s.trip * s.step, s.step, true);
  }
  return loops;
}

TEST(TraversalTest, EmptyTraversal) {
  TensorTraversalLoops empty;
  EXPECT_EQ(empty.ToString(), "base = 0\n\n");
  EXPECT_FALSE(empty.FindLoopWithAttribute(kSyncSlot).has_value());
  EXPECT_TRUE(empty.LoopsWithAttribute(kSyncSlot).empty());
}

TEST(TraversalTest, TextForms) {
  TensorTraversalLoops loops = Make({{"x", 0, 4, 1}, {"y", 0, 3, 4}});
  loops.base = 16;
  // The long form prints the outermost loop first and indents inward, the reverse of the vector
  // order; the compact form below keeps the vector order and puts the base last.
  EXPECT_EQ(loops.ToString(),
            "base = 16\n"
            "  for (y = 0; y < 12; y += 4)\n"
            "    for (x = 0; x < 4; x += 1)\n\n");
  loops.discard = 3;
  // The first 23 characters are the 21 of the base line, its line break and one space of the
  // indentation, so the check stops before the loops.
  EXPECT_EQ(loops.ToString().substr(0, 23), "base = 16 [discard 3]\n ");
  EXPECT_EQ(loops.ToCompactString(),
            "(x = 0; x < 4; x += 1) (y = 0; y < 12; y += 4) @ 16 [discard 3]");
}

TEST(TraversalDeathTest, FindLoopNeedsExactlyOneMatch) {
  TensorTraversalLoops loops = Make({{"x", 0, 4, 1}, {"x", 0, 2, 4}});
  // A duplicate name and an absent one are refused alike: the caller gets an index that is
  // unambiguous or none at all.
  EXPECT_EXIT(loops.FindLoop("x"), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(loops.FindLoop("w"), ::testing::ExitedWithCode(1), "");
}

TEST(TraversalDeathTest, DepthCountsFromTheOutermostLoop) {
  TensorTraversalLoops one;
  one.loops.push_back(Loop("a", 0, 2, 1, true));
  // Depth runs against the vector index: in a nest of n loops, depth d is index n - 1 - d. With
  // one loop, depth 1 and depth -1 both fall outside and end the process.
  EXPECT_EQ(one.AtDepth(0).name, "a");
  EXPECT_EXIT((void)one.AtDepth(1), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT((void)one.AtDepth(-1), ::testing::ExitedWithCode(1), "");
  TensorTraversalLoops three = one;
  three.loops.push_back(Loop("b", 0, 2, 1, true));
  three.loops.push_back(Loop("c", 0, 2, 1, true));
  EXPECT_EQ(three.AtDepth(0).name, "c");
  EXPECT_EQ(three.AtDepth(2).name, "a");
}

TEST(TraversalTest, AddLoopRoundsTheEnd) {
  TensorTraversalLoops loops;
  // A range of 10 in steps of 4 takes three iterations, 0, 4 and 8, so the stored end becomes 12
  // and the trip is an exact division.
  loops.AddLoop("x", 0, 10, 4, true);
  EXPECT_EQ(loops.loops[0].end, 12);
  // The empty interval becomes a loop from 0 to 0, which has a trip of zero.
  loops.AddLoopForInterval("e", model::kEmptyInterval);
  EXPECT_EQ(loops.loops[1].begin, 0);
  EXPECT_EQ(loops.loops[1].end, 0);
}

TEST(TraversalTest, Extents) {
  // All loops unaddressed: the base alone.
  TensorTraversalLoops unaddressed;
  unaddressed.base = 7;
  unaddressed.AddLoop("i", 0, 4, 1, false);
  EXPECT_EQ(unaddressed.ExtentFromLoop(0), (Interval{7, 7}));

  TensorTraversalLoops loops = Make({{"x", 0, 4, 1}, {"y", 0, 3, 8}});
  loops.base = 100;
  // The index names the outermost loop that still counts. From loop 0 the extent is x alone, 100 +
  // 3; from loop 1 the last step of y joins, 100 + 3 + 2 * 8 = 119. Both bounds are inclusive.
  EXPECT_EQ(loops.ExtentFromLoop(0), (Interval{100, 103}));
  EXPECT_EQ(loops.ExtentFromLoop(1), (Interval{100, 119}));

  // A negative step widens the low end.
  TensorTraversalLoops down;
  // The loop visits 0, -1, -2 and -3; the exclusive end -4 is not reached, so the low bound is -3.
  down.AddLoop("x", 0, -4, -1, true);
  EXPECT_EQ(down.ExtentFromLoop(0).first, -3);
}

TEST(TraversalTest, IterationCounts) {
  TensorTraversalLoops loops = Make({{"x", 0, 3, 1}, {"y", 0, 4, 1}});
  // x runs 3 iterations for the first three values of y and 1 for the last, which makes 3 * 3 + 1
  // = 10 instead of 12.
  loops.loops[0].alternate_end = AlternateEnd{1, {1}};
  EXPECT_EQ(loops.TotalIterations(0), 10);
  // Index 2 is one past the outermost loop. Counting outward from there finds no loop and gives
  // the empty product 1, while counting the loops inside it covers the whole nest, 10.
  EXPECT_EQ(loops.TotalIterations(2), 1);
  EXPECT_EQ(loops.StepTimesInnerIterations(2), 10);
}

TEST(TraversalTest, SplitLoopWithRemainder) {
  TensorTraversalLoops loops = Make({{"x", 0, 10, 1}, {"y", 0, 2, 1}});
  // Ten iterations in blocks of 4 need three blocks. The block loop runs to 12, and the 2
  // iterations left for the last block become an alternate end of the inner loop, triggered by the
  // block loop one step out.
  loops.SplitLoop(0, 4, ".block", false);
  ASSERT_EQ(loops.size(), 3);
  EXPECT_EQ(loops.loops[0].ToString(), "(x = 0; x < 4(2:1); x += 1)");
  EXPECT_EQ(loops.loops[1].ToString(),
            "(x.block = 0; x.block < 12; x.block += 4)");
  EXPECT_EQ(loops.loops[2].name, "y");
  // The split must not change the work done: (4 + 4 + 2) iterations per value of y, 20 in all.
  EXPECT_EQ(loops.TotalIterations(0), 10 * 2);
}

TEST(TraversalTest, SplitLoopOfOneBlock) {
  TensorTraversalLoops kept = Make({{"x", 0, 3, 1}});
  // A range of 3 fits in one block of 4. With keep_single the loop stays whole; without it a block
  // loop of one iteration appears, and the inner end stays at 3 and is not widened to the block
  // size.
  kept.SplitLoop(0, 4, ".block", /*keep_single=*/true);
  EXPECT_EQ(kept.size(), 1);
  TensorTraversalLoops split = Make({{"x", 0, 3, 1}});
  split.SplitLoop(0, 4, ".block", /*keep_single=*/false);
  ASSERT_EQ(split.size(), 2);
  EXPECT_EQ(split.loops[0].end, 3);
  EXPECT_EQ(split.loops[1].Trip(), 1);
}

TEST(TraversalTest, SplitLoopDividesTheMergeCount) {
  // Two merged nests of 8 iterations each, split by 4: the outer loop
  // selects among the nests' halves.
  TensorTraversalLoops loops = Make({{"x", 0, 16, 1}});
  loops.loops[0].SetIntAttribute(kMergedSlot, 2);
  // A nest has 16 / 2 = 8 iterations, more than one inner block of 4, so the inner loop no longer
  // spans several nests and loses the slot. The count of 2 moves to the outer loop.
  loops.SplitLoop(0, 4, ".block", false);
  EXPECT_FALSE(loops.loops[0].Has(kMergedSlot));
  EXPECT_EQ(loops.loops[1].IntAttribute(kMergedSlot), 2);
  // Four nests of 2 iterations split by 4: two nests per inner block.
  TensorTraversalLoops small = Make({{"x", 0, 8, 1}});
  small.loops[0].SetIntAttribute(kMergedSlot, 4);
  // The inner block of 4 now covers 4 / 2 = 2 nests and the outer loop has two such blocks, so the
  // count of 4 is divided between them as 2 * 2.
  small.SplitLoop(0, 4, ".block", false);
  EXPECT_EQ(small.loops[0].IntAttribute(kMergedSlot), 2);
  EXPECT_EQ(small.loops[1].IntAttribute(kMergedSlot), 2);
}

TEST(TraversalTest, SplitLoopRenumbersInnerTriggers) {
  TensorTraversalLoops loops = Make({{"w", 0, 3, 1}, {"x", 0, 8, 1}});
  loops.loops[0].alternate_end = AlternateEnd{1, {1}};
  // The last iteration of the old x is the last inner iteration of the last block, so the single
  // trigger has to become two.
  loops.SplitLoop(1, 4, ".block", false);
  // The inner loop now depends on both halves of x.
  EXPECT_EQ(loops.loops[0].alternate_end->trigger_loops,
            (std::vector<int32_t>{1, 2}));
}

TEST(TraversalDeathTest, SplitLoopNeedsAnAlignedBegin) {
  TensorTraversalLoops loops;
  loops.AddLoop("x", 1, 9, 2, true);
  // The begin of 1 is not a multiple of the step 2, and the split is refused instead of producing
  // blocks that start off the grid.
  EXPECT_EXIT(loops.SplitLoop(0, 2, ".block", false),
              ::testing::ExitedWithCode(1), "");
}

TEST(TraversalTest, MergeLoops) {
  TensorTraversalLoops loops = Make({{"x", 0, 4, 1}, {"y", 0, 3, 4}});
  // x covers 4 addresses and y steps by 4, so the values of y continue x without a gap. The merged
  // loop keeps the step of x and runs 4 * 3 = 12 iterations.
  ASSERT_TRUE(loops.CanMergeLoops(0, 1));
  loops.MergeLoops(0, 1);
  ASSERT_EQ(loops.size(), 1);
  EXPECT_EQ(loops.loops[0].ToString(), "(x.y = 0; x.y < 12; x.y += 1)");
}

TEST(TraversalTest, MergeLoopsCarriesAlternateEndsAndTriggers) {
  // w ends early when x or y ends; x ends early with y; y with z.
  TensorTraversalLoops loops =
      Make({{"w", 0, 2, 1}, {"x", 0, 2, 2}, {"y", 0, 3, 4}, {"z", 0, 1, 12}});
  loops.loops[0].alternate_end = AlternateEnd{1, {1, 2, 3}};
  loops.loops[1].alternate_end = AlternateEnd{2, {1}};
  loops.loops[1].SetTensorAttribute(kGenericSlot, Walks(1));
  loops.loops[1].SetIntAttribute(kFifoEntrySlot, 3);
  loops.loops[1].attributes.Set(2);
  loops.loops[1].MarkOutermost();
  loops.loops[2].alternate_end = AlternateEnd{8, {1}};
  loops.loops[2].SetTensorAttribute(kGenericSlot, Walks(1));
  ASSERT_TRUE(loops.CanMergeLoops(1, 2));
  // x has 2 iterations, except in the last iteration of y, where it has 1. The merged loop
  // therefore runs 2 + 2 + 1 = 5 iterations of step 2 and ends at 10, not 12. The alternate end 8
  // of y stands for 2 iterations of y, or 4 of x, which is 8 again in steps of 2. In w, the
  // distances 1 and 2 fall together as 1, and z moves from 3 to 2.
  loops.MergeLoops(1, 2);
  ASSERT_EQ(loops.size(), 3);
  // x's slots stay; its alternate end, attribute set and marker go; y's
  // alternate end counts x's trip; w's triggers point at the merged loop
  // and at z.
  EXPECT_EQ(loops.ToCompactString(),
            "(w = 0; w < 2(1:1,2); w += 1) "
            "(x.y = 0; x.y < 10(8:1); x.y += 2) [fifo_entry:3 generic:1] "
            "(z = 0; z < 12; z += 12) @ 0");
  EXPECT_TRUE(loops.loops[1].attributes.empty());
  EXPECT_FALSE(loops.loops[1].outermost_marker.has_value());
}

TEST(TraversalTest, MergeLoopsOutwardMatchesMergingPairByPair) {
  // Contiguous loops; l0 ends early with l2, l3 or l4, l1 with l5 and l3
  // with l4: l2, l3 and l4 can merge, the triggers of l0 and l1 follow.
  TensorTraversalLoops fixture = Make({{"l0", 0, 2, 1},
                                       {"l1", 0, 2, 2},
                                       {"l2", 0, 3, 4},
                                       {"l3", 0, 2, 12},
                                       {"l4", 0, 2, 24},
                                       {"l5", 0, 2, 48}});
  fixture.loops[0].alternate_end = AlternateEnd{1, {2, 3, 4}};
  fixture.loops[1].alternate_end = AlternateEnd{2, {4}};
  fixture.loops[3].alternate_end = AlternateEnd{12, {1}};
  using Allow = bool (*)(const Loop&, const Loop&);
  // The predicates cover merging everything possible, merging nothing, a veto on one outer loop,
  // and a veto that depends on the merged name. The last allows "l2" with "l3" but then refuses
  // the result, because "l2.l3" has five characters; it shows whether the predicate sees the loop
  // as merged so far.
  const Allow allows[] = {
      [](const Loop&, const Loop&) { return true; },
      [](const Loop&, const Loop&) { return false; },
      [](const Loop&, const Loop& outer) { return outer.name != "l4"; },
      [](const Loop& inner, const Loop&) { return inner.name.size() < 5; },
  };
  for (int start = 0; start < 4; ++start) {
    for (Allow allow : allows) {
      TensorTraversalLoops expected = fixture;
      // The reference result: after a merge the index stays, so the grown loop is tried against
      // its new outer neighbour, and it moves outward only after a refusal. MergeLoopsOutward has
      // to make the same decisions in the same order.
      for (int a = start; a < expected.size() - 1;) {
        if (expected.CanMergeLoops(a, a + 1) &&
            allow(expected.loops[a], expected.loops[a + 1])) {
          expected.MergeLoops(a, a + 1);
        } else {
          ++a;
        }
      }
      TensorTraversalLoops merged = fixture;
      merged.MergeLoopsOutward(start, allow);
      EXPECT_EQ(merged.ToCompactString(), expected.ToCompactString())
          << "from " << start;
    }
  }
  TensorTraversalLoops all = fixture;
  all.MergeLoopsOutward(0, allows[0]);
  // Three of the six loops become one, which leaves four. The distances 2, 3 and 4 of l0 then all
  // name the merged loop and must collapse to a single 2.
  ASSERT_EQ(all.size(), 4);
  EXPECT_EQ(all.loops[2].name, "l2.l3.l4");
  EXPECT_EQ(all.loops[0].alternate_end->trigger_loops, std::vector<int32_t>{2});
}

TEST(TraversalTest, CanMergeLoopsRefusals) {
  TensorTraversalLoops flagged = Make({{"x", 0, 4, 1}, {"y", 0, 3, 4}});
  // The flag on the outer loop alone is enough to refuse the pair.
  flagged.loops[1].SetIntAttribute(kNoFlattenSlot);
  EXPECT_FALSE(flagged.CanMergeLoops(0, 1));
  TensorTraversalLoops outer_only = Make({{"x", 0, 4, 1}, {"y", 0, 3, 4}});
  // The ranges are contiguous, but a slot present on just one of the two loops would have no clear
  // meaning on a merged loop.
  outer_only.loops[1].SetIntAttribute(kSyncSlot);
  EXPECT_FALSE(outer_only.CanMergeLoops(0, 1));
  TensorTraversalLoops gap = Make({{"x", 0, 4, 1}, {"y", 0, 3, 8}});
  // x covers 4 addresses while y steps by 8, so one loop with a constant step cannot visit the
  // same addresses. A loop paired with itself is refused too.
  EXPECT_FALSE(gap.CanMergeLoops(0, 1));
  EXPECT_FALSE(gap.CanMergeLoops(0, 0));
}

TEST(TraversalTest, MergeOuterLoopsSkipsRefusedPairs) {
  // Equal slots pass the quick test, but "no_flatten" keeps every pair
  // apart.
  TensorTraversalLoops loops =
      Make({{"x", 0, 4, 1}, {"y", 0, 2, 4}, {"z", 0, 3, 8}});
  loops.loops[0].SetIntAttribute(kNoFlattenSlot);
  loops.loops[1].SetIntAttribute(kNoFlattenSlot);
  loops.loops[2].SetIntAttribute(kNoFlattenSlot);
  loops.MergeOuterLoops(0);
  EXPECT_EQ(loops.size(), 3);
  TensorTraversalLoops plain =
      Make({{"x", 0, 4, 1}, {"y", 0, 2, 4}, {"z", 0, 3, 8}});
  // Merging repeats until one loop is left: x and y cover 8, which is the step of z, and 4 * 2 * 3
  // gives the end 24.
  plain.MergeOuterLoops(0);
  ASSERT_EQ(plain.size(), 1);
  EXPECT_EQ(plain.loops[0].name, "x.y.z");
  EXPECT_EQ(plain.loops[0].end, 24);
}

TEST(TraversalTest, RemoveTrivialLoops) {
  TensorTraversalLoops loops =
      Make({{"a", 0, 1, 1}, {"b", 4, 1, 1}, {"c", 0, 1, 1}});
  // All three loops iterate once, but b starts at 4 and dropping it would lose that offset. Loops
  // of one iteration that start at 0 contribute nothing and go.
  TensorTraversalLoops reduced = loops.RemoveTrivialLoops(false);
  ASSERT_EQ(reduced.size(), 1);
  EXPECT_EQ(reduced.loops[0].name, "b");
  EXPECT_TRUE(Make({{"a", 0, 1, 1}, {"b", 0, 1, 1}}).ReducesToSingleLoop());
}

TEST(TraversalTest, ReorderLoopsKeepsAlternateEndsOnTheirTriggers) {
  TensorTraversalLoops loops =
      Make({{"x", 0, 4, 1}, {"y", 0, 3, 4}, {"z", 0, 2, 12}});
  loops.loops[0].alternate_end = AlternateEnd{2, {1}};
  // Names are listed innermost first. x depends on y, not on whatever loop is next to it, so the
  // distance grows from 1 to 2 when z moves in between.
  loops.ReorderLoops({"x", "z", "y"});
  EXPECT_EQ(loops.loops[0].alternate_end->trigger_loops,
            (std::vector<int32_t>{2}));
  EXPECT_EQ(loops.loops[1].name, "z");
}

TEST(TraversalDeathTest, ReorderLoopsRefusals) {
  TensorTraversalLoops loops = Make({{"x", 0, 4, 1}, {"y", 0, 3, 4}});
  loops.loops[0].alternate_end = AlternateEnd{2, {1}};
  // "w" names no loop of the nest.
  EXPECT_EXIT(loops.ReorderLoops({"x", "w"}), ::testing::ExitedWithCode(1), "");
  // This order would put y inside x, and a trigger can only lie outward of the loop that ends
  // early on it.
  EXPECT_EXIT(loops.ReorderLoops({"y", "x"}), ::testing::ExitedWithCode(1), "");
}

TEST(TraversalTest, CountingLoopsAndBases) {
  TensorTraversalLoops loops;
  loops.AddLoop("x", 4, 20, 4, true);
  loops.loops[0].alternate_end = AlternateEnd{12, {1}};
  loops.AddLoop("y", 0, 2, 1, true);
  // The range [4, 20) in steps of 4 has four iterations, and the alternate end 12 lies (12 - 4) /
  // 4 = 2 iterations in. The loop then counts iterations, so it no longer takes part in
  // addressing.
  loops.ToCountingLoop(0);
  EXPECT_EQ(loops.loops[0].ToString(), "(x = 0; x < 4(2:1); x += 1) [no_addr]");

  TensorTraversalLoops moved;
  moved.AddLoop("u", 5, 9, 1, false);
  moved.AddLoop("v", 3, 7, 1, true);
  // Both loops are shifted to start at 0, but just the begin of the addressed v goes into the
  // base: 3, not 5 + 3. The begin of u never reached an address.
  moved.MoveBeginsToBase();
  EXPECT_EQ(moved.base, 3);
  EXPECT_EQ(moved.loops[0].begin, 0);
  EXPECT_EQ(moved.loops[0].end, 4);
}

TEST(TraversalTest, FifoEntryExtentCoversTwoEntries) {
  // Entries of 4 addresses, the fifo_entry loop stepping by them.
  TensorTraversalLoops loops = Make({{"x", 0, 4, 1}, {"e", 0, 2, 4}});
  loops.base = 100;
  loops.loops[1].SetIntAttribute(kFifoEntrySlot, 0);
  loops.AddLoop("d", 0, 16, 8, true);
  loops.loops[2].SetIntAttribute(kDoubleSlot);
  // An entry is what x walks, 4 addresses, and two entries reach 100 + 4 + 3 = 107. The outer
  // double loop, which would extend the walk to 115, does not count.
  EXPECT_EQ(loops.FifoEntryExtent(), (Interval{100, 107}));
  // An innermost fifo_entry loop: one access of its step, then the next.
  TensorTraversalLoops inner = Make({{"x", 0, 4, 2}});
  inner.base = 100;
  inner.loops[0].SetIntAttribute(kFifoEntrySlot, 0);
  inner.loops[0].SetIntAttribute(kDoubleSlot);
  // One access covers the step of 2 addresses, so two accesses cover 100 to 103, although the loop
  // itself goes on to 106.
  EXPECT_EQ(inner.FifoEntryExtent(), (Interval{100, 103}));
  // Without a fifo_entry loop: the whole walk.
  EXPECT_EQ(Make({{"x", 0, 4, 1}}).FifoEntryExtent(), (Interval{0, 3}));
  // A fifo_entry loop without a double loop in the nest is refused.
  loops.loops[2].ClearSlot(kDoubleSlot);
  EXPECT_EXIT(loops.FifoEntryExtent(), ::testing::ExitedWithCode(1), "");
}

TEST(TraversalTest, DivisibilityLooksAtAddressedBoundsAndAlternateEnds) {
  TensorTraversalLoops loops = Make({{"x", 0, 4, 4}, {"y", 0, 2, 16}});
  loops.base = 8;
  EXPECT_TRUE(loops.IsDivisibleBy(4));
  // The loop's step and end are still multiples of 4, but an early stop at 6 is not, and that
  // bound counts as much as the regular end.
  loops.loops[0].alternate_end = AlternateEnd{6, {1}};
  EXPECT_FALSE(loops.IsDivisibleBy(4));
  loops.loops[0].alternate_end->end = 8;
  EXPECT_TRUE(loops.IsDivisibleBy(4));
  loops.AddLoop("count", 1, 4, 3, false);  // not examined
  EXPECT_TRUE(loops.IsDivisibleBy(4));
  loops.base = 6;
  EXPECT_FALSE(loops.IsDivisibleBy(4));
}

TEST(TraversalDeathTest, AddressedLoopsAllOrNoneCarryTensors) {
  TensorTraversalLoops loops = Make({{"x", 0, 4, 1}, {"y", 0, 2, 4}});
  loops.AddLoop("count", 0, 3, 1, false);
  // The unaddressed loop is left out of the question. With no tensors on x and y the answer is
  // false, with tensors on both it is true, and a mixture ends the process, as does a nest without
  // an addressed loop.
  EXPECT_FALSE(loops.AddressedLoopsHaveTensorAttributes());
  loops.loops[0].SetTensorAttribute(kInputSlot, Walks(0));
  EXPECT_EXIT(loops.AddressedLoopsHaveTensorAttributes(),
              ::testing::ExitedWithCode(1), "");
  loops.loops[1].SetTensorAttribute(kInputSlot, Walks(1));
  EXPECT_TRUE(loops.AddressedLoopsHaveTensorAttributes());
  TensorTraversalLoops unaddressed;
  unaddressed.AddLoop("count", 0, 3, 1, false);
  EXPECT_EXIT(unaddressed.AddressedLoopsHaveTensorAttributes(),
              ::testing::ExitedWithCode(1), "");
}

TEST(TraversalTest, SplitLoopCarriesItsAlternateEnd) {
  // x over [0, 12) ends early on y, split by 4 under y: the outer loop ends
  // early at the block holding the alternate end, the inner loop in that
  // block when x.block and y are both in their last iteration.
  struct Case {
    int32_t end;
    int32_t alternate;
    const char* inner;
    const char* outer;
  };
  for (const Case& c : {
           Case{12, 10, "(x = 0; x < 4(2:1,2); x += 1)",
                "(x.block = 0; x.block < 12; x.block += 4)"},
           Case{12, 6, "(x = 0; x < 4(2:1,2); x += 1)",
                "(x.block = 0; x.block < 12(8:1); x.block += 4)"},
           Case{12, 8, "(x = 0; x < 4; x += 1)",
                "(x.block = 0; x.block < 12(8:1); x.block += 4)"},
           // One block: only y's last iteration ends it early.
           Case{4, 2, "(x = 0; x < 4(2:2); x += 1)",
                "(x.block = 0; x.block < 4; x.block += 4)"},
       }) {
    TensorTraversalLoops loops = Make({{"x", 0, c.end, 1}, {"y", 0, 2, 16}});
    loops.loops[0].alternate_end = AlternateEnd{c.alternate, {1}};
    // For the alternate end 10, the block [8, 12) is the last one anyway, so the outer loop keeps
    // its end and the inner one stops at 10 - 8 = 2. For 6, the outer loop stops after [4, 8) and
    // the inner one again at 2. For 8, the cut falls between blocks and the inner loop needs no
    // alternate end.
    loops.SplitLoop(0, 4, ".block", false);
    ASSERT_EQ(loops.size(), 3);
    EXPECT_EQ(loops.loops[0].ToString(), c.inner) << c.alternate;
    EXPECT_EQ(loops.loops[1].ToString(), c.outer) << c.alternate;
    EXPECT_EQ(loops.loops[2].name, "y");
  }
  // An alternate end inside a block needs the range to end on a block.
  TensorTraversalLoops ragged = Make({{"x", 0, 10, 1}, {"y", 0, 2, 16}});
  ragged.loops[0].alternate_end = AlternateEnd{6, {1}};
  // The range of 10 leaves 2 iterations in the block [8, 12) for the other values of y, while the
  // end 6 falls inside [4, 8) for its last one. The inner loop has one alternate end with one set
  // of triggers and cannot express both.
  EXPECT_EXIT(ragged.SplitLoop(0, 4, ".block", false),
              ::testing::ExitedWithCode(1), "");
}

TEST(TraversalTest, SplitLoopGivesTheOuterLoopOnlyTheTensors) {
  TensorTraversalLoops loops = Make({{"x", 0, 8, 1}});
  loops.loops[0].SetIntAttribute(kFifoEntrySlot, 2);
  loops.loops[0].SetTensorAttribute(kGenericSlot, Walks(1));
  // Both halves address the tensor, so the tensor attribute is copied. The fifo_entry slot stays
  // with the inner loop; on both loops it would mark two entry loops.
  loops.SplitLoop(0, 4, ".block", false);
  EXPECT_EQ(loops.loops[0].ToString(),
            "(x = 0; x < 4; x += 1) [fifo_entry:2 generic:1]");
  EXPECT_EQ(loops.loops[1].ToString(),
            "(x.block = 0; x.block < 8; x.block += 4) [generic:1]");
}

TEST(TraversalTest, MergingNeedsTheInnerTriggersOnBothLoops) {
  // w ends early on x alone: x and y cannot become one loop; on both they
  // can.
  TensorTraversalLoops loops =
      Make({{"w", 0, 2, 1}, {"x", 0, 2, 2}, {"y", 0, 3, 4}});
  loops.loops[0].alternate_end = AlternateEnd{1, {1}};
  // With x as the one trigger, w ends early once per value of y. A merged loop has a single last
  // iteration, so those earlier short runs would be lost.
  EXPECT_FALSE(loops.CanMergeLoops(1, 2));
  loops.loops[0].alternate_end = AlternateEnd{1, {1, 2}};
  EXPECT_TRUE(loops.CanMergeLoops(1, 2));
  // An outer loop of one iteration continues any inner loop.
  EXPECT_TRUE(Make({{"x", 0, 4, 1}, {"y", 0, 1, 100}}).CanMergeLoops(0, 1));
}

TEST(TraversalTest, MergeOuterLoopsSkipsPairsInsideAFartherTrigger) {
  // a ends early on d, two loops past b: b and c stay apart although they
  // are contiguous.
  TensorTraversalLoops loops =
      Make({{"a", 0, 2, 1}, {"b", 0, 2, 2}, {"c", 0, 3, 4}, {"d", 0, 2, 100}});
  loops.loops[0].alternate_end = AlternateEnd{1, {3}};
  // b covers 4 addresses, the step of c, so contiguity alone would allow the merge. The gap before
  // d, 12 against a step of 100, keeps c and d apart in any case.
  loops.MergeOuterLoops(0);
  ASSERT_EQ(loops.size(), 4);
  EXPECT_EQ(loops.loops[1].name, "b");
}

TEST(TraversalTest, InsertingAndRemovingLoopsRenumbersInnerTriggers) {
  // a ends early on b and on c.
  TensorTraversalLoops loops =
      Make({{"a", 0, 2, 1}, {"b", 0, 2, 2}, {"c", 0, 2, 4}});
  loops.loops[0].alternate_end = AlternateEnd{1, {1, 2}};
  TensorTraversalLoops inserted = loops;
  // The new loop takes index 2 and pushes c to 3. With adjust set, the trigger on c follows it;
  // without it, the distance 2 now names n, and the triggers are left to the caller.
  inserted.InsertLoopOutside("b", Loop("n", 0, 3, 8, true), /*adjust=*/true);
  EXPECT_EQ(inserted.loops[2].name, "n");
  EXPECT_EQ(inserted.loops[0].alternate_end->trigger_loops,
            (std::vector<int32_t>{1, 3}));
  TensorTraversalLoops unadjusted = loops;
  unadjusted.InsertLoopOutside("b", Loop("n", 0, 3, 8, true), false);
  EXPECT_EQ(unadjusted.loops[0].alternate_end->trigger_loops,
            (std::vector<int32_t>{1, 2}));

  TensorTraversalLoops removed =
      Make({{"a", 0, 2, 1}, {"b", 0, 2, 2}, {"c", 0, 2, 4}});
  removed.loops[0].alternate_end = AlternateEnd{1, {2}};
  removed.RemoveLoop(1);
  EXPECT_EQ(removed.loops[0].alternate_end->trigger_loops,
            (std::vector<int32_t>{1}));
  // After the first removal, index 1 is c, the loop on which a ends early. Removing a trigger
  // would leave the alternate end without its condition, so this is refused.
  EXPECT_EXIT(removed.RemoveLoop(1), ::testing::ExitedWithCode(1), "");
}

TEST(TraversalTest, ReorderLoopsRecountsTriggersFromTheLoop) {
  // y ends early on z; y lands at index 1 and z at index 3.
  TensorTraversalLoops loops =
      Make({{"x", 0, 4, 1}, {"y", 0, 3, 4}, {"z", 0, 2, 12}, {"w", 0, 2, 24}});
  loops.loops[1].alternate_end = AlternateEnd{8, {1}};
  loops.ReorderLoops({"x", "y", "w", "z"});
  // The distance is taken from y's own new place, 3 - 1 = 2, and is not the index of z.
  EXPECT_EQ(loops.loops[1].alternate_end->trigger_loops,
            (std::vector<int32_t>{2}));
}

TEST(TraversalTest, UnitLoopsCountingLoopsAndBaseMoves) {
  TensorTraversalLoops unit = Make({{"x", 0, 3, 4}, {"y", 0, 2, 12}});
  // The new loop sits directly outside x, iterates once with the 12 addresses of x as its step,
  // and stays unaddressed, so the addresses visited do not change.
  unit.AddUnitLoopOutside(0, ".unit");
  ASSERT_EQ(unit.size(), 3);
  EXPECT_EQ(unit.loops[1].ToString(),
            "(x.unit = 0; x.unit < 12; x.unit += 12) [no_addr]");

  // An alternate end of the loop's own trip is no alternate end.
  TensorTraversalLoops counted = Make({{"x", 0, 4, 2}, {"y", 0, 2, 8}});
  counted.loops[0].alternate_end = AlternateEnd{8, {1}};
  counted.ToCountingLoop(0);
  EXPECT_EQ(counted.loops[0].ToString(), "(x = 0; x < 4; x += 1) [no_addr]");
  // x now runs [0, 4) by 1, so an alternate end of 6 lies past its regular end.
  counted.loops[0].alternate_end = AlternateEnd{6, {1}};
  EXPECT_EXIT(counted.ToCountingLoop(0), ::testing::ExitedWithCode(1), "");

  TensorTraversalLoops moved;
  moved.AddLoop("x", 4, 12, 2, true);
  moved.loops[0].alternate_end = AlternateEnd{8, {1}};
  moved.AddLoop("y", 0, 2, 8, true);
  // The begin, the end and the alternate end all drop by 4 while the base gains 4, so the
  // addresses and the early stop stay where they were.
  moved.MoveBeginsToBase();
  EXPECT_EQ(moved.base, 4);
  EXPECT_EQ(moved.loops[0].ToString(), "(x = 0; x < 8(4:1); x += 2)");
}

TEST(TraversalTest, FromRegion) {
  model::Region region =
      model::RegionFromIntervals({0, 0}, {0, 0}, {0, 0}, {3, 10});
  // RegionFromIntervals takes the batch first and z last, while the loop order uses dimension
  // numbers, where 0 is z. Intervals are inclusive and loop ends exclusive, hence [3, 10] becomes
  // 3 to 11.
  TensorTraversalLoops loops = TensorTraversalLoops::FromRegion(
      region, {0, 1, 2, 3}, DimensionNames(), kInputSlot);
  ASSERT_EQ(loops.size(), 4);
  EXPECT_EQ(loops.loops[0].ToString(), "(z = 3; z < 11; z += 1) [input:0]");
  EXPECT_EQ(loops.loops[3].ToString(), "(b = 0; b < 1; b += 1) [input:3]");
  TensorTraversalLoops swapped = TensorTraversalLoops::FromRegion(
      region, {1, 0}, DimensionNames(), kInputSlot);
  ASSERT_EQ(swapped.size(), 2);
  // Each loop names the dimension it walks, not its place in the order.
  EXPECT_EQ(swapped.loops[0].ToString(), "(x = 0; x < 1; x += 1) [input:1]");
  EXPECT_EQ(swapped.loops[1].ToString(), "(z = 3; z < 11; z += 1) [input:0]");
}

TEST(TraversalTest, FromRegionOfAnEmptyRangeNeverIterates) {
  // A z range without segments, and one whose only segment is the empty
  // interval [5, 4] (as an empty intersection leaves it): neither holds an
  // index, and the loop walks from 0.
  model::Region bare =
      model::RegionFromIntervals({0, 1}, {0, 0}, {0, 0}, {0, 0});
  bare.z = model::IndexRange();
  model::Region inverted = bare;
  inverted.z.segments.push_back(model::IndexSegment{false, 5, 4});
  for (const model::Region& region : {bare, inverted}) {
    const TensorTraversalLoops loops = TensorTraversalLoops::FromRegion(
        region, {0, 1, 2, 3}, DimensionNames(), kOutputSlot);
    ASSERT_EQ(loops.size(), 4);
    // The loop is kept with a trip of zero, so the nest still has a loop per requested dimension
    // and visits nothing, whatever the other loops do.
    EXPECT_EQ(loops.loops[0].ToString(), "(z = 0; z < 0; z += 1) [output:0]");
    EXPECT_EQ(loops.loops[0].Trip(), 0);
    EXPECT_EQ(loops.loops[3].ToString(), "(b = 0; b < 2; b += 1) [output:3]");
  }
}

TEST(TraversalDeathTest, FromRegionNeedsAPermutation) {
  model::Region region =
      model::RegionFromIntervals({0, 0}, {0, 0}, {0, 0}, {0, 3});
  // Two dimensions must be 0 and 1 in some order; {0, 2} leaves out 1.
  EXPECT_EXIT(TensorTraversalLoops::FromRegion(region, {0, 2}, DimensionNames(),
                                               kInputSlot),
              ::testing::ExitedWithCode(1), "");
}

TEST(TraversalTest, FromRegion10DSkipsUnitOuterDimensions) {
  std::array<Interval, model::kRelayoutRank> intervals;
  intervals.fill(Interval{0, 0});
  // The intervals are stored outermost dimension first, so dimension 6 sits 6 places before the
  // end. It is the one dimension with two indices.
  intervals[model::kRelayoutRank - 1 - 6] = Interval{0, 1};
  const model::RelayoutRecord record =
      model::RelayoutRecordFromIntervals(intervals);
  std::vector<std::string> names;
  for (int d = 0; d < 10; ++d) names.push_back("d" + std::to_string(d));
  TensorTraversalLoops loops = TensorTraversalLoops::FromRegion10D(
      record, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, names, kGenericSlot);
  // Four unit loops remain inside d6, while the unit dimensions 4 and 5 below it and 7 to 9 above
  // it yield no loop.
  ASSERT_EQ(loops.size(), 5);
  EXPECT_EQ(loops.loops[4].name, "d6");
  EXPECT_EQ(loops.loops[4].end, 2);
}

TEST(TraversalTest, ForByteAddressingMergesContiguousZ) {
  ByteAddressedRegion buffer;
  buffer.region = model::DenseRegion(1, 1, 1, 8);
  buffer.region.box = model::MakeStridedBox(buffer.region);
  buffer.element_bytes = 2;
  TensorTraversalLoops loops = ForByteAddressing(buffer);
  ASSERT_EQ(loops.size(), 4);
  // The loop over the 2 bytes of an element joins the z loop, since consecutive elements are 2
  // bytes apart: 8 * 2 = 16 bytes in steps of 1. With 4-byte tiles the same range is walked in
  // four steps.
  EXPECT_EQ(loops.loops[0].ToString(), "(z = 0; z < 16; z += 1)");

  buffer.tile_bytes = 4;
  TensorTraversalLoops tiled = ForByteAddressing(buffer);
  EXPECT_EQ(tiled.loops[0].ToString(), "(z = 0; z < 16; z += 4)");
}

TEST(TraversalTest, ForByteAddressingCountsFromTheAllocation) {
  // z [4, 11] of an allocation whose z runs [2, 13], 2-byte elements, the
  // box 3 elements into a buffer at byte 100.
  ByteAddressedRegion buffer;
  buffer.region = model::DenseRegion(
      model::RegionFromIntervals({0, 0}, {0, 0}, {0, 0}, {4, 11}));
  buffer.region.box.intervals = {Interval{0, 0}, Interval{0, 0}, Interval{0, 0},
                                 Interval{2, 13}};
  buffer.region.box.strides = {12, 12, 12, 1};
  buffer.region.box.offset = 3;
  buffer.byte_address = 100;
  buffer.element_bytes = 2;
  const TensorTraversalLoops loops = ForByteAddressing(buffer);
  // The box offset is in elements: 100 + 3 * 2 = 106. The z loop counts from the box's first z, 2,
  // so it starts at (4 - 2) * 2 = 4 and ends at (11 - 2 + 1) * 2 = 20. The x step is the stride of
  // 12 elements in bytes, 24.
  EXPECT_EQ(loops.base, 106);
  ASSERT_EQ(loops.size(), 4);
  EXPECT_EQ(loops.loops[0].ToString(), "(z = 4; z < 20; z += 1)");
  EXPECT_EQ(loops.loops[1].ToString(), "(x = 0; x < 24; x += 24)");
}

TEST(TraversalDeathTest, TilingAnUnmergedByteLoopIsRefused) {
  ByteAddressedRegion buffer;
  buffer.region = model::DenseRegion(1, 1, 1, 8);
  buffer.region.box = model::MakeStridedBox(buffer.region);
  // z elements 2 apart: the byte loop cannot join the z loop.
  buffer.region.box.strides[3] = 2;
  buffer.element_bytes = 2;
  buffer.tile_bytes = 4;
  // The byte loop covers 2 bytes but z steps by 4, so there is no contiguous loop that could step
  // by whole tiles.
  EXPECT_EXIT(ForByteAddressing(buffer), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::tiles

namespace korvex::tiles {
namespace {

// Builds a gapless nest from trips alone, innermost first: each loop steps by the span of the
// loops inside it. Trips {4, 3} give l0 over [0, 4) by 1 and l1 over [0, 12) by 4.
TensorTraversalLoops ByteNest(const std::vector<int32_t>& trips) {
  TensorTraversalLoops loops;
  int32_t step = 1;
  for (size_t i = 0; i < trips.size(); ++i) {
    loops.AddLoop("l" + std::to_string(i), 0, step * trips[i], step, true);
    step *= trips[i];
  }
  return loops;
}

TEST(TraversalTest, FindAccessWidthLoop) {
  struct Case {
    std::vector<int32_t> trips;
    int32_t width;
    bool found;
    int loop;
    int32_t factor;
  };
  for (const Case& c : {
           Case{{4, 3}, 8, false, 1, 2},  // 3 is not a multiple of 8 / 4
           Case{{4, 6}, 8, true, 1, 2},
           Case{{3, 8}, 8, false, 0, 0},  // 8 is not a multiple of 3
           Case{{16, 2}, 8, true, 0, 8}, Case{{12, 2}, 8, false, 0, 0},
           Case{{12, 1}, 8, true, 0, 8},  // a single non-trivial loop
           Case{{2, 2, 4}, 16, true, 2, 4},
           Case{{2, 2}, 16, false, 0, 0},  // runs out of loops
       }) {
    // Trips multiply outward until the next loop can supply the rest of the width, and the factor
    // is that rest. For {2, 2, 4} and 16, the two inner loops give 4, so loop 2 must supply 4 and
    // its trip of 4 does.
    const auto result = ByteNest(c.trips).FindAccessWidthLoop(c.width);
    EXPECT_EQ(result.found, c.found) << ByteNest(c.trips).ToString();
    // Rows with factor 0 check the found flag alone. {4, 3} is not found either, yet still reports
    // the loop and the factor at which the search failed.
    if (c.found || c.factor != 0) {
      EXPECT_EQ(result.loop, c.loop);
      EXPECT_EQ(result.factor, c.factor);
    }
  }
  TensorTraversalLoops stepped = ByteNest({16});
  // The innermost loop must step by 1; the end doubles along with the step, so the trip stays 16
  // and the step is what gets refused.
  stepped.At(0).step = 2;
  stepped.At(0).end = 32;
  EXPECT_EXIT(stepped.FindAccessWidthLoop(8), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(TensorTraversalLoops().FindAccessWidthLoop(8),
              ::testing::ExitedWithCode(1), "");
}

TEST(TraversalTest, LoadingCountRunsTheLoopsBetweenSyncAndBlock) {
  // x, param_sync, y (3), w (2), z_out_block: y and w reload the block.
  TensorTraversalLoops loops = ByteNest({2, 2, 3, 2, 2});
  loops.At(1).SetIntAttribute(kParamSyncSlot);
  loops.At(4).SetIntAttribute(kZOutBlockSlot, 8);
  EXPECT_EQ(loops.LoadingCount(), 6);
  // y ends early once per run of w: five iterations.
  loops.At(2).alternate_end = AlternateEnd{8, {1}};
  // y steps by 4, so the end 8 means 2 iterations: 3 in the first run of w and 2 in the last.
  EXPECT_EQ(loops.LoadingCount(), 5);
  TensorTraversalLoops adjacent = ByteNest({2, 2, 2});
  adjacent.At(1).SetIntAttribute(kParamSyncSlot);
  adjacent.At(2).SetIntAttribute(kZOutBlockSlot, 8);
  // No loop lies between the two marked ones, so the block is loaded once.
  EXPECT_EQ(adjacent.LoadingCount(), 1);
}

TEST(TraversalTest, AttributeValue) {
  TensorTraversalLoops loops = ByteNest({4, 2});
  EXPECT_EQ(loops.AttributeValue(kZOutBlockSlot), std::nullopt);
  loops.At(1).SetIntAttribute(kZOutBlockSlot, 16);
  EXPECT_EQ(loops.AttributeValue(kZOutBlockSlot), 16);
  loops.At(0).SetTensorAttribute(kGenericSlot, Walks(0));
  EXPECT_EQ(loops.AttributeValue(kOriginalSlot), std::nullopt);
  // The slot is present but holds a tensor attribute, not an integer; that ends the process,
  // whereas an absent slot yields no value.
  EXPECT_EXIT(loops.AttributeValue(kGenericSlot), ::testing::ExitedWithCode(1),
              "");
  loops.At(0).SetIntAttribute(kZOutBlockSlot, 4);
  // Two loops now carry the slot, with 4 and 16, so there is no single value to return.
  EXPECT_EXIT(loops.AttributeValue(kZOutBlockSlot),
              ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::tiles
