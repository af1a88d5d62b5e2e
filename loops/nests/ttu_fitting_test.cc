/*
 * Checks limit derivation, fitting, merging and dummy insertion on small nests, mostly with a
 * counter limit of 256 so that splits can be worked out by hand. Results are compared through the
 * printed form of a nest, with separate checks for the base and the attribute kinds. Tests of
 * splitting into factors call MatchTtuConfiguration directly with a result that already holds a
 * loop, because the level reached decides which split is used. Tests that need a whole chip
 * configuration take the first-generation one.
 */
#include "loops/nests/ttu_fitting.h"

#include <vector>

#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"

namespace korvex::tiles {
namespace {

using isa::testing::FirstGenerationChip;

// The 4 fills the loop-level count, which fitting does not read; only the counter maximum and the
// alternate-end levels affect these tests.
TtuLimits Limits(int32_t max, int32_t levels = 1) {
  return TtuLimits{max, 4, levels};
}

LoopNest Unaddressed(int32_t trip) {
  LoopNest nest;
  nest.AddLoop(NestLoop("x", 0, trip, 1, false));
  return nest;
}

TEST(TtuFittingTest, EmbeddedLimits) {
  const TtuLimitTable table = BuildTtuLimitTable(FirstGenerationChip());
  // Indexed like the table, so reordering the records breaks this list. Record 6 is the outfeed
  // limit and record 8 counts narrow-memory bytes instead of rows.
  const int32_t expected[] = {65536, 16384, 16384,  16384, 65536, 1048576,
                              32768, 65536, 262144, 65536, 65536};
  for (int i = 0; i < kTtuLimitRecords; ++i) {
    EXPECT_EQ(table[i].max_counter_value, expected[i]) << i;
    EXPECT_EQ(table[i].alternate_end_levels, 1) << i;
  }
  EXPECT_EQ(table[1].loop_levels, 8);
}

// 1000 is 3 x 256 + 232: four outer passes, of which the last, triggered by loop 1, ends the inner
// loop at 232. The iteration count confirms that the split loses no passes.
TEST(TtuFittingTest, TwoLevelSplitUsesAnAlternateEnd) {
  absl::StatusOr<LoopNest> fitted =
      BuildPrologue(Unaddressed(1000), Limits(256));
  ASSERT_TRUE(fitted.ok());
  EXPECT_EQ(fitted->ToString(),
            "(x = 0; x < 256(232:1); x += 1) [no_addr] "
            "(x_outer = 0; x_outer < 4; x_outer += 1) [no_addr] @ 0");
  EXPECT_EQ(fitted->IterationCount(0), 1000);
}

TEST(TtuFittingTest, OuterLevelsSplitIntoExactFactors) {
  LoopNest result;
  // One loop already in the result puts the new one at level 1, past the single alternate-end
  // level, which forces exact factors: 200 x 5 = 1000.
  result.AddIndexLoop(2);
  const NestLoop loop("x", 0, 1000, 1, false);
  ASSERT_TRUE(
      MatchTtuConfiguration(Unaddressed(1000), Limits(256), loop, result).ok());
  ASSERT_EQ(result.size(), 3);
  EXPECT_EQ(result.loops[1].name, "x_outer0");
  EXPECT_EQ(result.loops[1].end, 200);
  EXPECT_EQ(result.loops[2].name, "x_outer1");
  EXPECT_EQ(result.loops[2].end, 5);
}

TEST(TtuFittingTest, FittingFailures) {
  LoopNest busy;
  busy.AddIndexLoop(2);
  // 257 is prime and above 256, so at level 1 no exact split exists. The nest can double as the
  // result here because the loop carries no kinds to look up.
  EXPECT_EQ(MatchTtuConfiguration(busy, Limits(256),
                                  NestLoop("p", 0, 257, 1, false), busy)
                .message(),
            "Cannot match HW TTU configuration: max counter value exceeded.");
  LoopNest addressed;
  // An addressed loop fails even at level 0, where an unaddressed one of the same length would get
  // an alternate end.
  addressed.AddLoop(NestLoop("a", 0, 1000, 1, true));
  EXPECT_EQ(BuildPrologue(addressed, Limits(256)).status().message(),
            "Cannot match HW TTU configuration: loop is used for computing "
            "address.");
  LoopNest pinned = Unaddressed(1000);
  pinned.loops[0].attributes.Set(kTensorOperationPositionKind);
  // The two values differ, so the loop must stay whole, and its 1000 passes exceed the limit.
  pinned.SetAttribute17(4, 2);
  EXPECT_EQ(BuildPrologue(pinned, Limits(256)).status().message(),
            "Cannot match HW TTU configuration: loop x can't split.");
}

TEST(TtuFittingTest, LoopsRunningOnceFoldIntoTheBase) {
  LoopNest nest;
  nest.AddLoop(NestLoop("a", 0, 4, 1, true));
  // Only this middle loop folds. Its begin of 8 becomes the base and its marker moves outwards to
  // "c", which is then loop 1.
  nest.AddLoop(NestLoop("b", 8, 9, 1, true));
  nest.loops[1].attributes.Set(kPosition2Kind);
  nest.AddLoop(NestLoop("c", 0, 12, 4, true));
  absl::StatusOr<LoopNest> fitted = BuildPrologue(nest, Limits(256));
  ASSERT_TRUE(fitted.ok());
  ASSERT_EQ(fitted->size(), 2);
  EXPECT_EQ(fitted->base, 8);
  EXPECT_TRUE(fitted->loops[1].attributes.Has(kPosition2Kind));

  LoopNest once;
  // With no loop left to take the marker, it ends up on the nest, and a dummy loop stands in for
  // the folded one.
  once.AddLoop(NestLoop("a", 0, 1, 1, true));
  once.loops[0].attributes.Set(kPosition3Kind);
  fitted = BuildPrologue(once, Limits(256));
  ASSERT_TRUE(fitted.ok());
  EXPECT_EQ(fitted->ToString(),
            "(dummy = 0; dummy < 1; dummy += 1) [no_addr] @ 0");
  EXPECT_TRUE(fitted->nest_attributes.Has(kPosition3Kind));
}

TEST(TtuFittingTest, LoopsRunningOnceWithPositionKindsStay) {
  // A loop of one iteration folds only when every kind it carries moves to
  // the next loop or splits off; a prologue or position kind keeps it.
  for (int kind :
       {kAlternateTriggerKind, kPrologueKind, kTensorOperationPositionKind}) {
    LoopNest nest;
    nest.AddLoop(NestLoop("a", 0, 4, 1, true));
    nest.AddLoop(NestLoop("b", 8, 9, 1, true));
    nest.loops[1].attributes.Set(kind);
    if (kind == kAlternateTriggerKind) {
      // The trigger kind is given a value pair as well; equal values mean that it would not block
      // a split.
      ASSERT_TRUE(nest.SetAttribute(kind, {1, 1}).ok());
    }
    EXPECT_FALSE(FoldableLoop(nest.loops[1])) << kind;
    absl::StatusOr<LoopNest> fitted = BuildPrologue(nest, Limits(256));
    ASSERT_TRUE(fitted.ok()) << kind;
    EXPECT_EQ(fitted->size(), 2) << kind;
    // The begin of 8 must not reach the base, since the loop that supplies it is still there.
    EXPECT_EQ(fitted->base, 0) << kind;
  }
}

TEST(TtuFittingTest, OnlyTheFirstFactorKeepsTheLoopsKinds) {
  LoopNest result;
  result.AddIndexLoop(2);
  NestLoop loop("x", 0, 1000, 1, false);
  // One kind from each group: the position kind is a marker that stays with the innermost piece,
  // while the mask kind belongs to the split-outer set and is copied to both pieces, 200 and 5.
  loop.attributes.Set(kPosition3Kind);
  loop.attributes.Set(kTensorOperationMaskKind);
  ASSERT_TRUE(
      MatchTtuConfiguration(Unaddressed(1000), Limits(256), loop, result).ok());
  ASSERT_EQ(result.size(), 3);
  EXPECT_TRUE(result.loops[1].attributes.Has(kPosition3Kind));
  EXPECT_TRUE(result.loops[1].attributes.Has(kTensorOperationMaskKind));
  EXPECT_FALSE(result.loops[2].attributes.Has(kPosition3Kind));
  EXPECT_TRUE(result.loops[2].attributes.Has(kTensorOperationMaskKind));
}

TEST(TtuFittingTest, UnaddressedLoopsCountInSteps) {
  // Dividing by the step of 4 turns 8 to 40 into 2 to 10, eight passes before and after. The
  // alternate end of 10 is not a multiple and rounds up to 3.
  NestLoop loop("x", 8, 40, 4, false);
  loop.alternate_end = AlternateEnd{10, {1}};
  EXPECT_EQ(NormalizeUnaddressedLoop(loop).ToString(),
            "(x = 2; x < 10(3:1); x += 1) [no_addr]");
  const NestLoop addressed("y", 8, 40, 4, true);
  EXPECT_EQ(NormalizeUnaddressedLoop(addressed).ToString(),
            addressed.ToString());
  // A begin of 2 is not a multiple of the step 4, so the check ends the process.
  EXPECT_EXIT(NormalizeUnaddressedLoop(NestLoop("z", 2, 40, 4, false)),
              ::testing::ExitedWithCode(1), "");
}

TEST(TtuFittingTest, TrivialAlternateEndsNeedATriggerRunningOnce) {
  // z ends after one step on w's last pass; w runs twice, so the end stays.
  LoopNest nest;
  nest.AddLoop(NestLoop("z", 0, 4, 1, true));
  nest.AddLoop(NestLoop("w", 0, 2, 1, false));
  nest.SetAlternateEnd(1, 0, 1);
  EXPECT_EQ(ResolveTrivialAlternateEnd(nest).ToString(), nest.ToString());
  // With "w" down to one pass, the alternate end holds for the whole run and becomes the plain
  // end, and the trigger kind has to go with it.
  nest.loops[1].end = 1;
  const LoopNest resolved = ResolveTrivialAlternateEnd(nest);
  EXPECT_EQ(resolved.ToString(),
            "(z = 0; z < 1; z += 1) (w = 0; w < 1; w += 1) [no_addr] @ 0");
  EXPECT_FALSE(resolved.FindAttributeLoop(kAlternateTriggerKind).has_value());
}

// Nests that fitting leaves alone are recognised without a copy; any fold,
// split, counter rescaling or prologue limit needs the fitted copy.
TEST(TtuFittingTest, NestsThatFitUnchanged) {
  auto nest = [](std::initializer_list<NestLoop> loops) {
    LoopNest built;
    // A nonzero base makes a base that is lost or changed in fitting show up in the comparison
    // below.
    built.base = 64;
    for (const NestLoop& loop : loops) built.AddLoop(loop);
    return built;
  };
  // Spans of 64 and 8 fit the limit, and the kinds that are set must come through fitting
  // unchanged.
  LoopNest marked =
      nest({NestLoop("z", 0, 64, 4, true), NestLoop("x", 0, 8, 1, false)});
  marked.MarkPosition(1, kPosition2Kind);
  marked.SetAttribute16(16);
  LoopNest pinned = Unaddressed(4);
  // 255 is the largest prologue limit left alone with a maximum of 256; the copy at 256 would be
  // lowered and so counts as changed.
  pinned.prologue = PrologueInfo{0, 4, 255, 0};
  LoopNest at_limit = pinned;
  at_limit.prologue->outer_limit_row_address = 256;
  struct Case {
    const char* name;
    LoopNest nest;
    bool unchanged;
  };
  // Each false case breaks one condition: a single pass that would fold, a span of 1000, an
  // unaddressed step of 2 although its span of 8 fits, and a prologue limit equal to the maximum.
  for (const Case& c : std::vector<Case>{
           {"addressed and counting", marked, true},
           {"below the prologue limit", pinned, true},
           {"empty", LoopNest(), true},
           {"running once", nest({NestLoop("z", 0, 4, 4, true)}), false},
           {"too long", Unaddressed(1000), false},
           {"counting in steps", nest({NestLoop("x", 0, 8, 2, false)}), false},
           {"at the prologue limit", at_limit, false}}) {
    EXPECT_EQ(FitsUnchanged(c.nest, Limits(256)), c.unchanged) << c.name;
    // For nests reported as unchanged, BuildPrologue must agree, which ties the quick test to the
    // real fitting.
    if (!c.unchanged) continue;
    absl::StatusOr<LoopNest> fitted = BuildPrologue(c.nest, Limits(256));
    ASSERT_TRUE(fitted.ok()) << c.name;
    EXPECT_EQ(fitted->ToString(), c.nest.ToString()) << c.name;
    EXPECT_EQ(fitted->base, c.nest.base) << c.name;
    // The printed form does not show the kinds, so their masks are compared one by one.
    for (int kind = 0; kind < kNestAttributeKinds; ++kind) {
      EXPECT_EQ(fitted->AttributeMask(kind), c.nest.AttributeMask(kind))
          << c.name << " kind " << kind;
    }
  }
}

TEST(TtuFittingTest, PrologueLimit) {
  LoopNest nest = Unaddressed(4);
  // The third value is the row limit. At 256 it equals the counter maximum and is lowered to 255;
  // 257 is already an error.
  nest.prologue = PrologueInfo{0, 1, 256, 1};
  absl::StatusOr<LoopNest> fitted = BuildPrologue(nest, Limits(256));
  ASSERT_TRUE(fitted.ok());
  EXPECT_EQ(fitted->prologue->outer_limit_row_address, 255);
  nest.prologue->outer_limit_row_address = 257;
  EXPECT_EQ(BuildPrologue(nest, Limits(256)).status().message(),
            "outer_limit_row_address of PrologueInfo is too large");
}

TEST(TtuFittingTest, DummyLoopForKind17) {
  LoopNest nest;
  nest.AddLoop(NestLoop("z", 0, 4, 1, true));
  nest.loops[0].attributes.Set(kTensorOperationPositionKind);
  // Alternate end that can trigger only once: it becomes the plain end.
  nest.AddLoop(NestLoop("w", 0, 1, 1, false));
  // "w" runs once, so "z" really ends at 1. Resolving this first frees level 0 of its alternate
  // end and lets the dummy loop go in front.
  nest.SetAlternateEnd(1, 0, 1);
  absl::StatusOr<LoopNest> q = InsertDummyLoop(nest, FirstGenerationChip());
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q->ToString(),
            "(dummy = 0; dummy < 1; dummy += 1) [no_addr] "
            "(z = 0; z < 1; z += 1) (w = 0; w < 1; w += 1) [no_addr] @ 0");

  LoopNest busy;
  busy.AddLoop(NestLoop("z", 0, 4, 1, true));
  busy.loops[0].attributes.Set(kTensorOperationPositionKind);
  busy.AddLoop(NestLoop("w", 0, 2, 1, false));
  // Here "w" runs twice and the alternate end of 3 is real. The dummy would push "z" off the only
  // level that supports one, so insertion fails.
  busy.SetAlternateEnd(3, 0, 1);
  EXPECT_EQ(InsertDummyLoop(busy, FirstGenerationChip()).status().message(),
            "Cannot insert dummy");
}

// The halo of an image of four batches: z in chunks (zz carries the chunk
// position and triggers z's last chunk), then x, y and batch. y and batch
// walk one run and share a level; z's trigger moves with zz.
LoopNest BatchedHalo(int32_t x_trip) {
  LoopNest nest;
  // The loops get the indexes z 0, x 1, y 2, b 3 and zz 4, so a merge of y and b shifts the
  // trigger from 4 to 3.
  const int z = nest.AddLoop(NestLoop("z", 0, 16, 1, true));
  nest.AddLoop(NestLoop("x", 0, 18 * x_trip, 18, true));
  nest.AddLoop(NestLoop("y", 0, 648, 72, true));
  nest.AddLoop(NestLoop("b", 0, 2592, 648, true));
  const int zz = nest.AddLoop(NestLoop("zz", 0, 32, 16, true));
  nest.loops[zz].attributes.Set(kPosition3Kind);
  // The last of the two zz passes ends z at 2, so the depth walked is 16 + 2 = 18.
  nest.SetAlternateEnd(2, z, zz);
  return nest;
}

// x covers 3 x 18 = 54, short of the y step of 72, so that pair stays apart. y covers 9 x 72 =
// 648, exactly the batch step, and the two become one loop to 2592.
TEST(TtuFittingTest, RunsThatContinueOneAnotherShareALevel) {
  const LoopNest merged =
      MergeContiguousLoops(BatchedHalo(3), Limits(65536), 4);
  EXPECT_EQ(merged.ToString(),
            "(z = 0; z < 16(2:3); z += 1) (x = 0; x < 54; x += 18) "
            "(y = 0; y < 2592; y += 72) (zz = 0; zz < 32; zz += 16) @ 0");
  // A nest within the levels is left as it is; so are runs whose merged
  // span would pass the counter.
  EXPECT_EQ(MergeContiguousLoops(BatchedHalo(3), Limits(65536), 5).ToString(),
            BatchedHalo(3).ToString());
  // The joined y and batch loop would span 2592, more than 2000, so five loops remain although
  // four were asked for.
  EXPECT_EQ(MergeContiguousLoops(BatchedHalo(3), Limits(2000), 4).ToString(),
            BatchedHalo(3).ToString());
  // x spanning a whole row of y joins y first.
  EXPECT_EQ(MergeContiguousLoops(BatchedHalo(4), Limits(65536), 4).ToString(),
            "(z = 0; z < 16(2:3); z += 1) (x = 0; x < 648; x += 18) "
            "(b = 0; b < 2592; b += 648) (zz = 0; zz < 32; zz += 16) @ 0");
}

}  // namespace
}  // namespace korvex::tiles
