/*
 * Builds short step lists by hand, runs a pass on them in place and compares the names, kinds,
 * buffer ids, ranges or layouts that come out. The lists start with a source step, which stands
 * for data already in memory, and the following steps copy, view, pad or duplicate what the step
 * before them holds. Distributions come from helpers that split a shape over a grid of 4 by 4
 * tiles, so the expected ranges can be worked out by division. Broken preconditions are checked as
 * death tests: the pass runs in a child process that has to exit with code 1, and the parent's
 * list stays as it was.
 */
#include "redistribution/step_passes.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "model/shapes/dimension_kind.h"
#include "model/shapes/distribution_transforms.h"
#include "model/shapes/reshape_reinterpretation.h"
#include "redistribution/testing/step_names.h"
#include "redistribution/testing/tile_distributions.h"

namespace korvex::tiles {
namespace {

using model::DenseRegion;
using model::Interval;
using model::Region;
using model::TensorDistribution;
using testing::EmbeddedChip;
using ::testing::ExitedWithCode;
using testing::StepNames;

// Dimension numbers as range(d) and the split helpers count them, from z outwards. The arrays of a
// strided box and the permutations run the other way, batch, y, x, z, so z is 0 here but index 3
// in box.strides and box.intervals.
constexpr int kZ = 0, kX = 1, kY = 2;

// One row of a test list. A permutation or an allocation id has no column here; tests that need
// one set it on the finished list.
struct StepSpec {
  std::string name;
  int32_t kind;
  TensorDistribution distribution;
};

// Keeps the order of the specs, which matters because the passes judge a step by its neighbours.
RedistributionStepList Steps(const std::vector<StepSpec>& specs) {
  RedistributionStepList steps;
  for (const StepSpec& s : specs) {
    steps.emplace_back(s.name, s.kind, s.distribution);
  }
  return steps;
}

// A step without an id shows up as -1, which no expected list contains, so a forgotten assignment
// fails the comparison instead of reading an empty optional.
std::vector<int32_t> Ids(const RedistributionStepList& steps) {
  std::vector<int32_t> ids;
  for (const RedistributionStep& step : steps) {
    ids.push_back(step.allocation_id.value_or(-1));
  }
  return ids;
}

// Reduces a range to its first and last index, both inclusive, so {0, 7} means eight positions.
Interval Hull(const model::IndexRange& range) {
  return model::RangeHullInterval(range);
}

// Extents are given as batch, y, x, z.
const Region kShape = DenseRegion(1, 8, 8, 8);

// With 8 rows and 8 columns on the 4 by 4 grid a tile holds 2 x 2 x 8 = 32 elements, for example y
// and x [2:3] on tile (1, 1).
TensorDistribution RowsAndColumns() {
  return testing::SplitOverRowsAndColumns(kShape, kY, kX);
}
// Cuts the same shape along z instead, so a tile's slice spans the full y and x plane. Going
// between this and RowsAndColumns() therefore needs data from other tiles.
TensorDistribution AllTilesZ() {
  return testing::SplitOverAllTiles(kShape, kZ);
}

// Works on its own copy and moves the data of tile (0, 0) only; the pieces stay equal, so a pass
// that compares pieces sees no difference while one that compares whole distributions does.
TensorDistribution WithOffset(TensorDistribution d, int32_t offset) {
  d.memory_offsets.At(0, 0) = offset;
  return d;
}

TEST(RemoveDeadStepsTest, KeepsTheOnlyCopyAndDropsCopiesOfNothing) {
  // The dest step changes nothing and would count as dead, but without it the list would hold no
  // copy at all.
  RedistributionStepList lone =
      Steps({{"source", kReinterpretStep, RowsAndColumns()},
             {"dest", kIdentityStep, RowsAndColumns()}});
  RemoveDeadSteps(lone);
  EXPECT_EQ(StepNames(lone), (std::vector<std::string>{"source", "dest"}));

  // copy, reshape view, dest equal to the view: the dest step goes.
  const TensorDistribution view = RowsAndColumns();
  // Here the dest step may go although it ends the list, because "copy" remains as a copy step.
  RedistributionStepList viewed =
      Steps({{"source", kReinterpretStep, AllTilesZ()},
             {"copy", kIdentityStep, RowsAndColumns()},
             {"view", kReshapeStep, view},
             {"dest", kIdentityStep, view}});
  RemoveDeadSteps(viewed);
  EXPECT_EQ(StepNames(viewed),
            (std::vector<std::string>{"source", "copy", "view"}));

  // Two copies of the same pieces: the first goes, whatever its offsets.
  RedistributionStepList twice =
      Steps({{"source", kReinterpretStep, AllTilesZ()},
             {"a", kIdentityStep, WithOffset(RowsAndColumns(), 64)},
             {"b", kIdentityStep, RowsAndColumns()}});
  // Tile (0, 0) of "a" sits at offset 64 and that of "b" does not, yet "a" is still dropped: its
  // data is copied on at once, so "b" can read the source directly.
  RemoveDeadSteps(twice);
  EXPECT_EQ(StepNames(twice), (std::vector<std::string>{"source", "b"}));

  // A list has to open with a step that stands for the source data; an identity step in that place
  // is a fatal error.
  RedistributionStepList copy_first =
      Steps({{"source", kIdentityStep, AllTilesZ()}});
  EXPECT_EXIT(RemoveDeadSteps(copy_first), ExitedWithCode(1),
              "^Internal error");
}

TEST(ConvertBroadcastStepsTest, OnlyTheFirstCandidate) {
  const Region small = DenseRegion(1, 1, 1, 64);
  // Both "a" and "b" spread the first tile's data to every tile, with "back" between them to undo
  // the first spread. Either would qualify alone, so the expected kinds show that the pass stops
  // after one conversion.
  RedistributionStepList steps =
      Steps({{"source", kReinterpretStep, testing::OnFirstTile(small)},
             {"a", kIdentityStep, testing::OnEveryTile(small)},
             {"back", kIdentityStep, testing::OnFirstTile(small)},
             {"b", kIdentityStep, testing::OnEveryTile(small)}});
  ConvertBroadcastSteps(testing::MeshChip(), steps);
  std::vector<int32_t> kinds;
  for (const auto& s : steps) kinds.push_back(s.kind);
  EXPECT_EQ(kinds, (std::vector<int32_t>{kReinterpretStep, kBroadcastStep,
                                         kIdentityStep, kIdentityStep}));
  // The embedded chip has no broadcasting mesh.
  RedistributionStepList plain =
      Steps({{"source", kReinterpretStep, testing::OnFirstTile(small)},
             {"a", kIdentityStep, testing::OnEveryTile(small)}});
  // The same pair of steps as above stays a plain copy here, so the outcome depends on the chip
  // configuration and not on the distributions alone.
  ConvertBroadcastSteps(EmbeddedChip(), plain);
  EXPECT_EQ(plain.back().kind, kIdentityStep);
}

TEST(ExpandIdentityStepsTest, InsertsOnlyWhereTilesNeedOthersData) {
  // Both steps put the same pieces on the same tiles and differ only in the offset on tile (0, 0).
  // That is a move within one tile, so no step is inserted and the list keeps its two entries.
  RedistributionStepList offsets_only =
      Steps({{"source", kReinterpretStep, RowsAndColumns()},
             {"dest", kIdentityStep, WithOffset(RowsAndColumns(), 64)}});
  ExpandIdentitySteps(EmbeddedChip(), 196608, 1, offsets_only);
  EXPECT_EQ(offsets_only.size(), 2);

  // A z slice covers y and x [0:7], which the source spreads over 16 tiles in blocks of 2 x 2.
  // Each slice has to be collected from many tiles, hence the gather step, named after the copy it
  // precedes.
  RedistributionStepList far =
      Steps({{"source", kReinterpretStep, RowsAndColumns()},
             {"dest", kIdentityStep, AllTilesZ()}});
  ExpandIdentitySteps(EmbeddedChip(), 196608, 1, far);
  EXPECT_EQ(StepNames(far),
            (std::vector<std::string>{"source", "dest.gather", "dest"}));

  // The dest step covers only tile rows and columns 0 to 1, a different tile region from the
  // source's. The two grids cannot be compared tile by tile, so the pass ends the process.
  RedistributionStepList other_tiles = Steps(
      {{"source", kReinterpretStep, RowsAndColumns()},
       {"dest", kIdentityStep,
        TensorDistribution(model::Region2DFromIntervals({0, 1}, {0, 1}))}});
  EXPECT_EXIT(ExpandIdentitySteps(EmbeddedChip(), 196608, 1, other_tiles),
              ExitedWithCode(1), "^Internal error");
}

TEST(SplitPadStepsTest, ValidCopySharesThePadsBuffer) {
  const TensorDistribution inner =
      testing::OnEveryTile(DenseRegion(1, 2, 2, 8));
  TensorDistribution padded = testing::OnEveryTile(DenseRegion(1, 3, 3, 8));
  // A nonzero offset on one tile tells the pad's offsets apart from those of the source when they
  // are compared below.
  padded.memory_offsets.At(1, 1) = 32;
  RedistributionStepList steps =
      Steps({{"source", kReinterpretStep, inner}, {"pad", kPadStep, padded}});
  // The pass hands the pad's id on to the new step, so ids have to be assigned before pads are
  // split.
  steps.back().allocation_id = 1;
  SplitPadSteps(steps);
  ASSERT_EQ(StepNames(steps),
            (std::vector<std::string>{"source", "pad.valid", "pad"}));
  const RedistributionStep& valid = *std::next(steps.begin());
  EXPECT_EQ(valid.allocation_id, 1);
  EXPECT_EQ(valid.distribution.memory_offsets.values(),
            padded.memory_offsets.values());
  // The valid copy has the ranges of the source, y [0:1], but the layout of the pad, which has
  // room for y [0:2]. Every kept element thus lands where the padded result wants it, and the pad
  // only has to fill the rest.
  EXPECT_EQ(Hull(valid.distribution.pieces.At(0, 0).front().y),
            (Interval{0, 1}));
  EXPECT_EQ(valid.distribution.pieces.At(0, 0).front().box,
            padded.pieces.At(0, 0).front().box);

  // With no id on the pad there is no buffer to share, which is fatal. The list already contains
  // "pad.valid" from the first run; the check concerns the pad at its end.
  steps.back().allocation_id.reset();
  EXPECT_EXIT(SplitPadSteps(steps), ExitedWithCode(1), "^Internal error");
}

TEST(AssignAllocationIdsTest, FreshBuffersAndReuse) {
  // No reuse: every copy its own buffer, the view the one before it.
  const TensorDistribution z = AllTilesZ();
  const TensorDistribution rc = RowsAndColumns();
  // The 8 x 8 plane of y and x seen as one row of 64 positions; the elements stay where they are,
  // so the view can use the buffer of the copy it reads.
  const TensorDistribution reshaped =
      model::ReshapeSliceDistribution(kShape, DenseRegion(1, 1, 64, 8), rc);
  RedistributionStepList steps = Steps({{"source", kReinterpretStep, z},
                                        {"copy", kIdentityStep, rc},
                                        {"view", kReshapeStep, reshaped},
                                        {"again", kIdentityStep, AllTilesZ()},
                                        {"dest", kIdentityStep, rc}});
  // The dest step cannot join "again": on tile (0, 0) one channel over 8 x 8 and a block of 2 x 2
  // x 8 have a hull of 8 x 8 x 8 = 512 elements, while dest stores 32.
  AssignAllocationIds(steps);
  EXPECT_EQ(Ids(steps), (std::vector<int32_t>{0, 1, 1, 2, 3}));

  // A copy right after a copy of the same small layout reuses its buffer
  // (initial ids 0, 1, 2, 3 become 0, 1, 1, 2).
  TensorDistribution wide = testing::OnEveryTile(DenseRegion(1, 1, 1, 8));
  TensorDistribution narrow = testing::OnEveryTile(DenseRegion(1, 1, 1, 6));
  RedistributionStepList reuse = Steps({{"source", kReinterpretStep, z},
                                        {"a", kIdentityStep, wide},
                                        {"b", kIdentityStep, narrow},
                                        {"dest", kIdentityStep, rc}});
  // The hull of z [0:7] and [0:5] is [0:7], no larger than "a" alone, so "b" moves in. The dest
  // step does not: on tile (3, 3) its y and x [6:7] together with index 0 of "b" span the whole 8
  // x 8 plane.
  AssignAllocationIds(reuse);
  EXPECT_EQ(Ids(reuse), (std::vector<int32_t>{0, 1, 1, 2}));
  // b now lives in a's buffer, laid out like it.
  EXPECT_EQ(std::next(reuse.begin(), 2)
                ->distribution.pieces.At(0, 0)
                .front()
                .box.strides,
            wide.pieces.At(0, 0).front().box.strides);

  // The dest step takes the copy's buffer when the hull fits its storage;
  // the last step keeps its own layout.
  TensorDistribution roomy = testing::OnEveryTile(DenseRegion(1, 1, 1, 6));
  // Leaves the range at z [0:5] but gives the rows room for 8 elements. The hull with "copy" is 6
  // elements and fits.
  model::ExtendPieceLayoutsInZ(8, roomy);
  RedistributionStepList shared = Steps({{"source", kReinterpretStep, z},
                                         {"copy", kIdentityStep, narrow},
                                         {"dest", kIdentityStep, roomy}});
  AssignAllocationIds(shared);
  EXPECT_EQ(Ids(shared), (std::vector<int32_t>{0, 1, 1}));
  EXPECT_EQ(shared.back().distribution, roomy);
}

TEST(AssignAllocationIdsTest, ReuseBeforeAViewAndByFootprint) {
  const TensorDistribution z = AllTilesZ();
  const TensorDistribution rc = RowsAndColumns();
  const TensorDistribution wide = testing::OnEveryTile(DenseRegion(1, 1, 1, 8));
  // A step that a view reads keeps its own buffer unless the hull with the
  // buffer before fits its own storage; the view follows it either way.
  TensorDistribution narrow = testing::OnEveryTile(DenseRegion(1, 1, 1, 6));
  // The hull of "a" and "b" is 8 elements, but "b" stores only 6, so it gets buffer 2 and the view
  // goes there with it.
  RedistributionStepList tight = Steps({{"source", kReinterpretStep, z},
                                        {"a", kIdentityStep, wide},
                                        {"b", kIdentityStep, narrow},
                                        {"view", kReshapeStep, narrow},
                                        {"dest", kIdentityStep, rc}});
  AssignAllocationIds(tight);
  EXPECT_EQ(Ids(tight), (std::vector<int32_t>{0, 1, 2, 2, 3}));
  TensorDistribution roomy = narrow;
  // The only change from the case above: rows of 8 make the storage as large as the hull, so "a",
  // "b" and the view all end up in buffer 1.
  model::ExtendPieceLayoutsInZ(8, roomy);
  RedistributionStepList fits = Steps({{"source", kReinterpretStep, z},
                                       {"a", kIdentityStep, wide},
                                       {"b", kIdentityStep, roomy},
                                       {"view", kReshapeStep, roomy},
                                       {"dest", kIdentityStep, rc}});
  AssignAllocationIds(fits);
  EXPECT_EQ(Ids(fits), (std::vector<int32_t>{0, 1, 1, 1, 2}));

  // Without a view the hull may take up to twice what the two steps hold
  // apart: channels 20..25 after 0..7 hull to 26 elements, below 2 x 14.
  const TensorDistribution far = testing::OnEveryTile(
      model::RegionFromIntervals({0, 0}, {0, 0}, {0, 0}, {20, 25}));
  RedistributionStepList spread = Steps({{"source", kReinterpretStep, z},
                                         {"a", kIdentityStep, wide},
                                         {"b", kIdentityStep, far},
                                         {"dest", kIdentityStep, rc}});
  AssignAllocationIds(spread);
  EXPECT_EQ(Ids(spread), (std::vector<int32_t>{0, 1, 1, 2}));
}

TEST(ReorderStepsTest, PadMovesBehindTheCopy) {
  const TensorDistribution inner = RowsAndColumns();
  // Ten rows over four tile rows give 3, 3, 3 and 1: y [0:2], [3:5], [6:8] and [9:9], and likewise
  // for x.
  const TensorDistribution padded_target =
      testing::SplitOverRowsAndColumns(DenseRegion(1, 10, 10, 8), kY, kX);
  TensorDistribution pad_of_source = inner;
  RedistributionStepList steps =
      Steps({{"source", kReinterpretStep, inner},
             {"op0.pad", kPadStep, pad_of_source},
             {"dest", kIdentityStep, padded_target}});
  // The two steps trade places and roles: the pad now produces the final distribution, and the
  // copy delivers just the part of it that exists before padding.
  ReorderSteps(steps);
  ASSERT_EQ(StepNames(steps),
            (std::vector<std::string>{"source", "dest", "op0.pad"}));
  EXPECT_EQ(steps.back().kind, kPadStep);
  EXPECT_EQ(steps.back().distribution, padded_target);
  // The copy carries only the valid data, y and x [0:7], in the target's
  // layout; the last tile row and column hold only padding.
  const TensorDistribution& copy = std::next(steps.begin())->distribution;
  EXPECT_TRUE(copy.pieces.At(3, 3).empty());
  // Tile (2, 2) is to hold y and x [6:8], of which only [6:7] is real data. The box stays the one
  // for all of [6:8], so the pad can fill index 8 in place without moving anything.
  const Region& clipped = copy.pieces.At(2, 2).front();
  EXPECT_EQ(Hull(clipped.y).last, 7);
  EXPECT_EQ(clipped.box, padded_target.pieces.At(2, 2).front().box);

  // The step after the pad is a view, not a copy, so there is nothing to move the pad behind and
  // the order stays.
  RedistributionStepList before_view =
      Steps({{"source", kReinterpretStep, inner},
             {"op0.pad", kPadStep, inner},
             {"v", kReinterpretStep, inner},
             {"dest", kIdentityStep, inner}});
  ReorderSteps(before_view);
  EXPECT_EQ(StepNames(before_view)[1], "op0.pad");
}

TEST(ReorderStepsTest, DuplicateMovesBehindTheCopy) {
  // y [0:0] duplicated to [0:7], then copied to another layout.
  const Region row = DenseRegion(1, 1, 8, 8);
  const TensorDistribution held = testing::OnEveryTile(row);
  const TensorDistribution widened = testing::OnEveryTile(kShape);
  // Only x is split, two positions per tile column; y is whole on every tile, so each tile of a
  // column holds the same data.
  TensorDistribution copied =
      testing::SplitOverRowsAndColumns(kShape, std::nullopt, kX);
  RedistributionStepList steps =
      Steps({{"source", kReinterpretStep, held},
             {"op0.duplicate.reinterpret", kReinterpretStep, held},
             {"op0.duplicate", kDuplicateStep, widened},
             {"dest", kIdentityStep, copied}});
  // The view, the duplicate and the copy become a compact copy, a view of it and the duplicate,
  // all three named after the duplicate with a running number.
  ReorderSteps(steps);
  ASSERT_EQ(StepNames(steps),
            (std::vector<std::string>{"source", "op0.duplicate.0",
                                      "op0.duplicate.1", "op0.duplicate.2"}));
  const auto compact = std::next(steps.begin());
  // Tile (0, 1) receives 1 x 2 x 8 = 16 elements where copying after the duplicate would have
  // moved 8 x 2 x 8 = 128.
  const Region& small = compact->distribution.pieces.At(0, 1).front();
  EXPECT_EQ(Hull(small.y), (Interval{0, 0}));
  EXPECT_EQ(Hull(small.x), (Interval{2, 3}));
  EXPECT_TRUE(small.MatchesStridedBox());
  const Region& placed =
      std::next(compact)->distribution.pieces.At(0, 1).front();
  EXPECT_EQ(Hull(placed.y), (Interval{0, 0}));
  EXPECT_EQ(Hull(placed.x), (Interval{2, 3}));
  // A view of the compact copy, its layout where the copy's pieces start.
  EXPECT_EQ(std::next(compact)->kind, kReinterpretStep);
  // Index 2 of the box is x. The layout starts at 2, like the piece itself, and not at 0.
  EXPECT_EQ(placed.box.intervals[2], (Interval{2, 3}));
  EXPECT_EQ(steps.back().kind, kDuplicateStep);
  EXPECT_EQ(steps.back().distribution, copied);
}

TEST(LocalizeUnalignedStepsTest, PadsTheLastCopyToWholeRows) {
  // A view of z [0:5] copied last: 1-byte rows of 4 pad it to [0:7].
  TensorDistribution held = testing::OnEveryTile(DenseRegion(1, 1, 1, 6));
  model::ExtendPieceLayoutsInZ(8, held);
  const TensorDistribution target =
      testing::OnEveryTile(DenseRegion(1, 1, 1, 6));
  RedistributionStepList steps =
      Steps({{"source", kReinterpretStep, AllTilesZ()},
             {"copy", kIdentityStep, held},
             {"view", kReinterpretStep, held},
             {"dest", kIdentityStep, target}});
  LocalizeUnalignedSteps(EmbeddedChip(), 1, steps);
  ASSERT_EQ(StepNames(steps),
            (std::vector<std::string>{"source", "copy", "view", "view.aligned",
                                      "view.reinterpreted", "dest"}));
  // The existing view is widened as well, so that the aligned copy can read whole rows from it.
  EXPECT_EQ(
      Hull(std::next(steps.begin(), 2)->distribution.pieces.At(0, 0).front().z),
      (Interval{0, 7}));
  // The added view cuts the range back to the six real elements, so the dest step receives exactly
  // what it did before.
  EXPECT_EQ(
      Hull(std::next(steps.begin(), 4)->distribution.pieces.At(0, 0).front().z),
      (Interval{0, 5}));
  // The aligned copy is laid out afresh over its whole rows.
  EXPECT_EQ(std::next(steps.begin(), 3)
                ->distribution.pieces.At(0, 0)
                .front()
                .box.intervals[3],
            (Interval{0, 7}));

  // The last copy right after the source step, or 4-byte elements (one per
  // row): nothing changes.
  RedistributionStepList direct = Steps(
      {{"source", kReinterpretStep, held}, {"dest", kIdentityStep, target}});
  LocalizeUnalignedSteps(EmbeddedChip(), 1, direct);
  EXPECT_EQ(direct.size(), 2);
  RedistributionStepList wide_elements =
      Steps({{"source", kReinterpretStep, AllTilesZ()},
             {"copy", kIdentityStep, held},
             {"view", kReinterpretStep, held},
             {"dest", kIdentityStep, target}});
  // With 4-byte elements a row holds one element, so six of them are six whole rows and no padding
  // is needed.
  LocalizeUnalignedSteps(EmbeddedChip(), 4, wide_elements);
  EXPECT_EQ(wide_elements.size(), 4);
  // An unaligned copy after a view that is not the last step stays as it is.
  RedistributionStepList inner =
      Steps({{"source", kReinterpretStep, AllTilesZ()},
             {"copy", kIdentityStep, held},
             {"view", kReinterpretStep, held},
             {"again", kIdentityStep, target},
             {"dest", kIdentityStep, AllTilesZ()}});
  LocalizeUnalignedSteps(EmbeddedChip(), 1, inner);
  EXPECT_EQ(inner.size(), 5);
  // A view laid out backwards in x is not repacked either.
  TensorDistribution backwards = testing::OnEveryTile(DenseRegion(1, 1, 2, 6));
  model::ExtendPieceLayoutsInZ(8, backwards);
  for (const model::TilePosition& p : backwards.pieces.Positions()) {
    model::StridedBox& box = backwards.pieces.At(p).front().box;
    // Start at the last x position and step backwards: with a stride of 8, x 0 moves from offset 0
    // to 8 and x 1 from 8 to 0. The offset has to be changed first, while the stride is still
    // positive.
    box.offset += box.strides[2];
    box.strides[2] = -box.strides[2];
  }
  RedistributionStepList reversed = Steps(
      {{"source", kReinterpretStep, AllTilesZ()},
       {"copy", kIdentityStep, held},
       {"view", kReinterpretStep, backwards},
       {"dest", kIdentityStep, testing::OnEveryTile(DenseRegion(1, 1, 2, 6))}});
  LocalizeUnalignedSteps(EmbeddedChip(), 1, reversed);
  EXPECT_EQ(reversed.size(), 4);
}

TEST(BackPropagateLayoutTest, PermutedTargetLayoutReachesTheCopy) {
  // The target keeps z rows of 8 for 6 elements: not dense.
  TensorDistribution target =
      testing::SplitOverRowsAndColumns(DenseRegion(1, 4, 6, 4), kY, kX);
  // A z row holds 4 elements in room for 8, so the storage has gaps. That makes the target
  // non-dense, which the pass requires before it does anything.
  model::ExtendPieceLayoutsInZ(8, target);
  std::array<int, 4> swap = {0, 2, 1, 3};
  // The copy works on the shape before the permute, with y and x exchanged, so it splits x over
  // tile rows and y over columns. After the swap the pieces agree with the target's tile by tile.
  const TensorDistribution before = model::AlignDistribution(
      testing::SplitOverRowsAndColumns(DenseRegion(1, 6, 4, 4), kX, kY).pieces,
      swap);
  RedistributionStepList steps = Steps(
      {{"source", kReinterpretStep, AllTilesZ()},
       {"copy", kIdentityStep,
        testing::SplitOverRowsAndColumns(DenseRegion(1, 6, 4, 4), kX, kY)},
       {"view", kPermuteStep, before},
       {"dest", kIdentityStep, target}});
  std::next(steps.begin(), 2)->permutation = {0, 2, 1, 3};
  BackPropagateLayout(steps);
  EXPECT_EQ(std::next(steps.begin(), 2)->distribution, target);
  // Index 3 is z, which the swap leaves alone, so neighbouring channels stay adjacent in the
  // copy's new layout.
  EXPECT_EQ(std::next(steps.begin())
                ->distribution.pieces.At(1, 0)
                .front()
                .box.strides[3],
            1);
  // The view now equals the target, so the dest step copies nothing and can be dropped. This is
  // why back propagation has to come before the removal of dead steps.
  RemoveDeadSteps(steps);
  EXPECT_EQ(StepNames(steps),
            (std::vector<std::string>{"source", "copy", "view"}));

  // A dense target is left alone.
  RedistributionStepList dense =
      Steps({{"source", kReinterpretStep, AllTilesZ()},
             {"copy", kIdentityStep, RowsAndColumns()},
             {"view", kPermuteStep, RowsAndColumns()},
             {"dest", kIdentityStep, RowsAndColumns()}});
  // Taken before the call, because the pass rewrites the list in place.
  const RedistributionStepList unchanged = dense;
  BackPropagateLayout(dense);
  EXPECT_EQ(std::next(dense.begin())->distribution,
            std::next(unchanged.begin())->distribution);

  // A broadcast copy takes the layout as a plain copy does.
  RedistributionStepList broadcast = Steps(
      {{"source", kReinterpretStep, AllTilesZ()},
       {"copy", kBroadcastStep,
        testing::SplitOverRowsAndColumns(DenseRegion(1, 6, 4, 4), kX, kY)},
       {"view", kPermuteStep, before},
       {"dest", kIdentityStep, target}});
  std::next(broadcast.begin(), 2)->permutation = {0, 2, 1, 3};
  BackPropagateLayout(broadcast);
  EXPECT_EQ(std::next(broadcast.begin(), 2)->distribution, target);

  // A cycle of three dimensions: the copy keeps its own shape, reached
  // from the target through the inverse of the view's permutation.
  TensorDistribution deep =
      testing::SplitOverRowsAndColumns(DenseRegion(1, 4, 6, 8), kY, kX);
  model::ExtendPieceLayoutsInZ(16, deep);
  // Exchanging two dimensions is its own inverse, so the cases above cannot tell a permutation
  // from its inverse. This one can: the inverse of {0, 2, 3, 1} is {0, 3, 1, 2}.
  const std::array<int, 4> cycle = {0, 2, 3, 1};
  const TensorDistribution unpermuted =
      model::AlignDistribution(deep.pieces, model::InversePermutation(cycle));
  RedistributionStepList cycled =
      Steps({{"source", kReinterpretStep, AllTilesZ()},
             {"copy", kIdentityStep, unpermuted},
             {"view", kPermuteStep, deep},
             {"dest", kIdentityStep, deep}});
  std::next(cycled.begin(), 2)->permutation = cycle;
  BackPropagateLayout(cycled);
  const Region& copied =
      std::next(cycled.begin())->distribution.pieces.At(0, 0).front();
  const Region& own = unpermuted.pieces.At(0, 0).front();
  // On tile (0, 0) the target's y, x and z extents are 1, 2 and 8. As they all differ, a mistaken
  // order of dimensions would show in the ranges.
  for (int d = 0; d < 4; ++d) {
    EXPECT_EQ(Hull(copied.range(d)), Hull(own.range(d))) << d;
  }
}

TEST(BackPropagateLayoutTest, ReshapeMergingZAndXWidensTheRowStride) {
  // 4 x 8 elements seen as 32 channels, written in rows of 40.
  TensorDistribution target = testing::OnEveryTile(DenseRegion(1, 1, 1, 32));
  model::ExtendPieceLayoutsInZ(40, target);
  const TensorDistribution flat =
      testing::OnEveryTile(DenseRegion(1, 1, 1, 32));
  RedistributionStepList steps = Steps(
      {{"source", kReinterpretStep, AllTilesZ()},
       {"copy", kIdentityStep, testing::OnEveryTile(DenseRegion(1, 1, 4, 8))},
       {"view", kReshapeStep, flat},
       {"dest", kIdentityStep, target}});
  BackPropagateLayout(steps);
  EXPECT_EQ(std::next(steps.begin(), 2)->distribution, target);
  const Region& copied =
      std::next(steps.begin())->distribution.pieces.At(0, 0).front();
  // Index 1 is y, the first dimension outside the merged x and z. A dense copy would step 4 x 8 =
  // 32 elements there; it now steps 40, as the target's rows do.
  EXPECT_EQ(copied.box.strides[1], 40);

  // 4 batches of 8 merge up to the batch: nothing outside it to widen, the
  // copy keeps its layout.
  const TensorDistribution batches =
      testing::OnEveryTile(DenseRegion(4, 1, 1, 8));
  // The merged block here includes the batch, the outermost dimension, so no outer stride is left
  // that could take the 40.
  RedistributionStepList merged =
      Steps({{"source", kReinterpretStep, AllTilesZ()},
             {"copy", kIdentityStep, batches},
             {"view", kReshapeStep, flat},
             {"dest", kIdentityStep, target}});
  BackPropagateLayout(merged);
  EXPECT_EQ(std::next(merged.begin())->distribution, batches);

  // A target row inside storage of two rows: the reshape cannot write it
  // directly, the copy keeps its layout.
  TensorDistribution partial = target;
  for (const model::TilePosition& p : partial.pieces.Positions()) {
    Region& piece = partial.pieces.At(p).front();
    // Only the layout is replaced; the piece still covers y [0:0], so the second of the two rows
    // in storage holds no data of the piece.
    piece.box = model::MakeStridedBox(DenseRegion(1, 2, 1, 32));
  }
  model::ExtendPieceLayoutsInZ(40, partial);
  const TensorDistribution rows = testing::OnEveryTile(DenseRegion(1, 1, 4, 8));
  // The copy and the view are those of the first case, where the stride was widened, so the
  // unfilled storage of the target alone decides the outcome.
  RedistributionStepList unfilled =
      Steps({{"source", kReinterpretStep, AllTilesZ()},
             {"copy", kIdentityStep, rows},
             {"view", kReshapeStep, flat},
             {"dest", kIdentityStep, partial}});
  BackPropagateLayout(unfilled);
  EXPECT_EQ(std::next(unfilled.begin())->distribution, rows);
}

}  // namespace
}  // namespace korvex::tiles
