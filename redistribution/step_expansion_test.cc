#include "redistribution/step_expansion.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "model/shapes/distribution_transforms.h"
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

constexpr int kZ = 0, kX = 1, kY = 2;
constexpr int32_t kTileMemory = 196608;

RedistributionStepList StartingAt(const TensorDistribution& d) {
  RedistributionStepList steps;
  steps.emplace_back("source", kReinterpretStep, d);
  return steps;
}

TensorTransform Permute(std::array<int32_t, 4> positions) {
  TensorTransform t;
  t.kind = kPermuteTransform;
  t.permutation = positions;
  return t;
}

Interval Hull(const model::IndexRange& range) {
  return model::RangeHullInterval(range);
}

// Runs ExpandTransform on a chain of one transform.
RedistributionStepList Expand(const TensorDistribution& current,
                              const TensorTransform& transform,
                              int32_t element_bytes = 1,
                              const ChipConfig& config = EmbeddedChip(),
                              int32_t index = 0) {
  RedistributionStepList steps = StartingAt(current);
  std::vector<TensorTransform> chain(index + 1, TensorTransform());
  chain[index] = transform;
  ExpandTransform(index, current, false, config, kTileMemory, element_bytes,
                  chain, steps);
  return steps;
}

TEST(TransformExpansionTest, IdentitySliceAndShiftAreOneStep) {
  const TensorDistribution d =
      testing::SplitOverRowsAndColumns(DenseRegion(1, 8, 8, 8), kY, kX);
  const RedistributionStepList identity =
      Expand(d, TensorTransform(), 1, EmbeddedChip(), /*index=*/4);
  ASSERT_EQ(StepNames(identity),
            (std::vector<std::string>{"source", "op4.identity"}));
  EXPECT_EQ(identity.back().kind, kIdentityStep);
  EXPECT_EQ(identity.back().distribution, d);

  const RedistributionStepList slice =
      Expand(d, MakeSliceTransform(model::RegionFromIntervals({0, 0}, {0, 7},
                                                              {2, 5}, {0, 7})));
  EXPECT_EQ(StepNames(slice).back(), "op0.slice");
  EXPECT_EQ(slice.back().kind, kReinterpretStep);
}

TEST(TransformExpansionTest, PermuteSteps) {
  // y and x swap, z stays: aligned pieces need only the permute step.
  const TensorDistribution d =
      testing::SplitOverRowsAndColumns(DenseRegion(1, 8, 8, 8), kY, kX);
  const RedistributionStepList swap = Expand(d, Permute({0, 2, 1, 3}));
  EXPECT_EQ(StepNames(swap),
            (std::vector<std::string>{"source", "op0.permute"}));
  ASSERT_TRUE(swap.back().permutation.has_value());

  // x into z over 2-byte elements with x pieces of 3: aligned first, then
  // relaid out in the new order.
  const TensorDistribution thirds =
      testing::SplitOverRowsAndColumns(DenseRegion(1, 4, 12, 8), kY, kX);
  const RedistributionStepList into_z =
      Expand(thirds, Permute({0, 1, 3, 2}), /*element_bytes=*/2);
  EXPECT_EQ(StepNames(into_z),
            (std::vector<std::string>{"source", "op0.permute.aligned",
                                      "op0.permute", "op0.permute.relayout"}));
  for (const auto& list :
       std::next(into_z.begin())->distribution.pieces.values()) {
    for (const Region& piece : list) EXPECT_EQ(Hull(piece.x).size() % 2, 0);
  }
  EXPECT_TRUE(model::DistributionIsDense(into_z.back().distribution));
}

TEST(TransformExpansionTest, PermuteResplitsTheOccupiedRowsInWholeRows) {
  // y of 10 over the four tile rows, moved into z with 1-byte elements: the
  // rows get [0, 3], [4, 7], [8, 9] and nothing.
  const TensorDistribution d = testing::SplitOverRowsAndColumns(
      DenseRegion(1, 10, 4, 4), kY, std::nullopt);
  ASSERT_TRUE(DimensionSplitOnlyAcrossRows(d, kY));
  const RedistributionStepList steps = Expand(d, Permute({0, 3, 2, 1}));
  const TensorDistribution& aligned = std::next(steps.begin())->distribution;
  EXPECT_EQ(Hull(aligned.pieces.At(0, 2).front().y), (Interval{0, 3}));
  EXPECT_EQ(Hull(aligned.pieces.At(1, 0).front().y), (Interval{4, 7}));
  EXPECT_EQ(Hull(aligned.pieces.At(2, 3).front().y), (Interval{8, 9}));
  EXPECT_TRUE(aligned.pieces.At(3, 1).empty());

  // Only tile rows 0 and 2 hold rows: y is cut in two, not in four.
  TensorDistribution two_rows(testing::TileArray4x4());
  two_rows.pieces.At(
      0, 0) = {model::RegionFromIntervals({0, 0}, {0, 4}, {0, 3}, {0, 3})};
  two_rows.pieces.At(
      2, 0) = {model::RegionFromIntervals({0, 0}, {5, 9}, {0, 3}, {0, 3})};
  model::PackDistributionOffsets(two_rows);
  ASSERT_TRUE(DimensionSplitOnlyAcrossRows(two_rows, kY));
  const RedistributionStepList halves = Expand(two_rows, Permute({0, 3, 2, 1}));
  const TensorDistribution& by_half = std::next(halves.begin())->distribution;
  EXPECT_EQ(Hull(by_half.pieces.At(0, 0).front().y), (Interval{0, 7}));
  EXPECT_EQ(Hull(by_half.pieces.At(2, 0).front().y), (Interval{8, 9}));

  // Not split at all: spread over every tile in whole rows.
  const RedistributionStepList spread = Expand(
      testing::OnFirstTile(DenseRegion(1, 1, 62, 4)), Permute({0, 1, 3, 2}));
  const TensorDistribution& everywhere =
      std::next(spread.begin())->distribution;
  EXPECT_EQ(everywhere.NonEmptyPositions().size(), 16);
  EXPECT_EQ(Hull(everywhere.pieces.At(0, 1).front().x), (Interval{4, 7}));
  // 42 columns: shares of 3 rounded up to whole rows of 4.
  const RedistributionStepList forty = Expand(
      testing::OnFirstTile(DenseRegion(1, 1, 42, 4)), Permute({0, 1, 3, 2}));
  const TensorDistribution& fours = std::next(forty.begin())->distribution;
  ASSERT_FALSE(fours.pieces.At(0, 1).empty());
  EXPECT_EQ(Hull(fours.pieces.At(0, 1).front().x), (Interval{4, 7}));
}

TEST(TransformExpansionTest, BrokenTransformsStopTheCompile) {
  const TensorDistribution d = testing::OnFirstTile(DenseRegion(1, 1, 1, 8));
  ChipConfig odd_rows = EmbeddedChip();
  odd_rows.mutable_tile_config()->set_narrow_memory_row_bytes(3);
  EXPECT_EXIT(Expand(d, TensorTransform(), 2, odd_rows), ExitedWithCode(1),
              "^Internal error");
  RedistributionStepList steps = StartingAt(d);
  EXPECT_EXIT(ExpandTransform(1, d, false, EmbeddedChip(), kTileMemory, 1,
                              std::vector<TensorTransform>(1), steps),
              ExitedWithCode(1), "^Internal error");
  TensorTransform dummy;
  dummy.kind = kDummyTransform;
  EXPECT_EXIT(Expand(d, dummy), ExitedWithCode(1), "^Internal error");
}

// Pieces of x over the tile columns, laid out with z widened to 4 so that
// the distribution is not dense.
TensorDistribution SparseColumns(int32_t x) {
  TensorDistribution d =
      testing::SplitOverRowsAndColumns(DenseRegion(1, 4, x, 1), kY, kX);
  model::ExtendPieceLayoutsInZ(4, d);
  return d;
}

RedistributionStepList Reshape(const TensorDistribution& d,
                               const Region& destination, bool later_z_permute,
                               const ChipConfig& config, int32_t memory,
                               int32_t element_bytes) {
  RedistributionStepList steps = StartingAt(d);
  ExpandReshapeTransform("op0.reshape", destination, later_z_permute, config,
                         memory, element_bytes, steps);
  return steps;
}

TEST(ReshapeExpansionTest, DirectBroadcastMergedOrPacked) {
  // Dense pieces that stay one piece per tile reshape in place.
  const TensorDistribution rows = testing::SplitOverRowsAndColumns(
      DenseRegion(1, 16, 1, 4), kY, std::nullopt);
  EXPECT_EQ(StepNames(Reshape(rows, DenseRegion(1, 1, 16, 4), false,
                              EmbeddedChip(), kTileMemory, 1)),
            (std::vector<std::string>{"source", "op0.reshape"}));

  // Whole tensors of up to 65536 elements may be broadcast, larger ones
  // never, nor when a later permute moves another dimension into z.
  const ChipConfig mesh = testing::MeshChip();
  const TensorDistribution small =
      testing::SplitOverRowsAndColumns(DenseRegion(1, 16, 64, 64), kY, kX);
  EXPECT_EQ(
      StepNames(
          Reshape(small, DenseRegion(1, 1, 1, 65536), false, mesh, 1 << 20, 1)),
      (std::vector<std::string>{"source", "op0.reshape.bcast", "op0.reshape"}));
  EXPECT_EQ(StepNames(Reshape(small, DenseRegion(1, 1, 1, 65536), true, mesh,
                              1 << 20, 1))[1],
            "op0.reshape.merged");
  const TensorDistribution large =
      testing::SplitOverRowsAndColumns(DenseRegion(1, 16, 64, 65), kY, kX);
  EXPECT_NE(StepNames(Reshape(large, DenseRegion(1, 1, 1, 66560), false, mesh,
                              1 << 20, 1))[1],
            "op0.reshape.bcast");

  // Merged rows must stay below 40% of the tile memory: 398 of 1000 bytes
  // merge, 400 do not and are packed instead.
  EXPECT_EQ(StepNames(Reshape(SparseColumns(199), DenseRegion(1, 1, 1, 796),
                              false, EmbeddedChip(), 1000, 2)),
            (std::vector<std::string>{"source", "op0.reshape.merged",
                                      "op0.reshape"}));
  EXPECT_EQ(StepNames(Reshape(SparseColumns(200), DenseRegion(1, 1, 1, 800),
                              false, EmbeddedChip(), 1000, 2)),
            (std::vector<std::string>{"source", "op0.reshape.packed",
                                      "op0.reshape"}));

  // Data of the first tile row only is never merged.
  TensorDistribution first_row(testing::TileArray4x4());
  for (int c = 0; c < 4; ++c) {
    first_row.pieces.At(0, c) = SparseColumns(200).pieces.At(0, c);
  }
  EXPECT_EQ(StepNames(Reshape(first_row, DenseRegion(1, 1, 1, 200), false,
                              EmbeddedChip(), kTileMemory, 2))[1],
            "op0.reshape.packed");
}

TEST(BlockExpansionTest, DuplicateCollapsesThenWidens) {
  TensorDistribution d(testing::TileArray4x4());
  d.pieces.At(0,
              0) = {model::RegionFromIntervals({0, 0}, {0, 0}, {0, 0}, {4, 7})};
  model::PackDistributionOffsets(d);
  const TensorTransform duplicate = MakeDuplicateTransform(
      model::RegionFromIntervals({0, 0}, {0, 0}, {0, 0}, {0, 15}), {3});
  const RedistributionStepList steps = Expand(d, duplicate);
  EXPECT_EQ(StepNames(steps),
            (std::vector<std::string>{"source", "op0.duplicate.reinterpret",
                                      "op0.duplicate"}));
  EXPECT_EQ(
      Hull(std::next(steps.begin())->distribution.pieces.At(0, 0).front().z),
      (Interval{4, 4}));
  EXPECT_EQ(Hull(steps.back().distribution.pieces.At(0, 0).front().z),
            (Interval{0, 15}));
  // The collapse only views the data; the duplicate moves it.
  EXPECT_EQ(std::next(steps.begin())->kind, kReinterpretStep);
}

TEST(BlockExpansionTest, RangeAlignment) {
  struct Case {
    Interval interval;
    int32_t n;
    bool aligned;
  };
  for (const Case& c : {Case{{6, 13}, 4, false}, Case{{8, 15}, 4, true},
                        Case{{8, 13}, 4, false}, Case{{8, 19}, 8, false}}) {
    model::IndexRange range;
    range.segments = {{false, c.interval.first, c.interval.last}};
    EXPECT_EQ(model::RangeIsAlignedTo(range, c.n), c.aligned)
        << c.interval.first << ".." << c.interval.last;
  }
}

TEST(BlockExpansionTest, IntraBlockReshape) {
  // Pieces already on block boundaries: only blocking and the view.
  const TensorDistribution d =
      testing::SplitOverRowsAndColumns(DenseRegion(1, 4, 32, 4), kY, kX);
  const Region block = DenseRegion(1, 1, 8, 4);
  ASSERT_TRUE(DistributionIsBlockAligned(d, block));
  RedistributionStepList steps = StartingAt(d);
  ExpandIntraBlockReshapeTransform("op0.ib_reshape", block,
                                   DenseRegion(1, 1, 4, 8), steps);
  EXPECT_EQ(StepNames(steps),
            (std::vector<std::string>{"source", "op0.ib_reshape.blocked",
                                      "op0.ib_reshape"}));

  // Off the blocks: realigned first.
  TensorDistribution off(testing::TileArray4x4());
  off.pieces.At(
      0, 0) = {model::RegionFromIntervals({0, 0}, {0, 0}, {0, 11}, {0, 3})};
  off.pieces.At(
      0, 1) = {model::RegionFromIntervals({0, 0}, {0, 0}, {12, 31}, {0, 3})};
  model::PackDistributionOffsets(off);
  const Region row_block = DenseRegion(1, 1, 8, 4);
  EXPECT_FALSE(DistributionIsBlockAligned(off, row_block));
  RedistributionStepList realigned = StartingAt(off);
  ExpandIntraBlockReshapeTransform("op0.ib_reshape", row_block,
                                   DenseRegion(1, 1, 4, 8), realigned);
  EXPECT_EQ(StepNames(realigned)[1], "op0.ib_reshape.aligned");
  EXPECT_TRUE(DistributionIsBlockAligned(
      std::next(realigned.begin())->distribution, row_block));

  // Blocks cutting x and y: realigned with x over the tile columns and y
  // over the tile rows, in whole blocks (two rows of blocks land on tile
  // rows 0 and 2).
  TensorDistribution off_rows(testing::TileArray4x4());
  off_rows.pieces.At(
      0, 0) = {model::RegionFromIntervals({0, 0}, {0, 3}, {0, 11}, {0, 3})};
  off_rows.pieces.At(
      0, 1) = {model::RegionFromIntervals({0, 0}, {0, 3}, {12, 31}, {0, 3})};
  model::PackDistributionOffsets(off_rows);
  RedistributionStepList by_two = StartingAt(off_rows);
  ExpandIntraBlockReshapeTransform("op0.ib_reshape", DenseRegion(1, 2, 8, 4),
                                   DenseRegion(1, 2, 4, 8), by_two);
  ASSERT_EQ(StepNames(by_two)[1], "op0.ib_reshape.aligned");
  const TensorDistribution& two_way = std::next(by_two.begin())->distribution;
  ASSERT_FALSE(two_way.pieces.At(0, 1).empty());
  ASSERT_FALSE(two_way.pieces.At(2, 0).empty());
  EXPECT_EQ(Hull(two_way.pieces.At(0, 1).front().x), (Interval{8, 15}));
  EXPECT_EQ(Hull(two_way.pieces.At(2, 0).front().y), (Interval{2, 3}));

  // A block as large as the tensor cuts nothing: no way to realign.
  RedistributionStepList whole = StartingAt(off);
  EXPECT_EXIT(ExpandIntraBlockReshapeTransform("op0.ib_reshape",
                                               DenseRegion(1, 1, 32, 4),
                                               DenseRegion(1, 1, 4, 32), whole),
              ExitedWithCode(1), "^Internal error");
}

model::IndexRange PaddedRange(int32_t before, int32_t valid, int32_t after) {
  model::IndexRange range;
  if (before > 0) range.segments.push_back({true, -before, -1});
  range.segments.push_back({false, 0, valid - 1});
  if (after > 0) range.segments.push_back({true, valid, valid + after - 1});
  return range;
}

TEST(PadExpansionTest, UniqueStepOnlyForSeveralPiecesPerTile) {
  const Region shape = DenseRegion(1, 8, 8, 4);
  Region padded = shape;
  padded.y = PaddedRange(1, 8, 1);
  const TensorDistribution one =
      testing::SplitOverRowsAndColumns(shape, kY, kX);
  RedistributionStepList steps = StartingAt(one);
  ExpandPadTransform("op0.pad", padded, std::nullopt, steps);
  EXPECT_EQ(StepNames(steps), (std::vector<std::string>{"source", "op0.pad"}));
  EXPECT_EQ(Hull(steps.back().distribution.pieces.At(0, 0).front().y),
            (Interval{-1, 1}));

  // Two pieces on a tile: the inferred layout when the chain allows one,
  // else a fresh split (y over rows, x over columns when z is not split).
  TensorDistribution two(testing::TileArray4x4());
  two.pieces.At(0, 0) = {
      model::RegionFromIntervals({0, 0}, {0, 3}, {0, 7}, {0, 3}),
      model::RegionFromIntervals({0, 0}, {4, 7}, {0, 7}, {0, 3})};
  model::PackDistributionOffsets(two);
  const TensorDistribution target =
      testing::SplitOverRowsAndColumns(DenseRegion(1, 10, 8, 4), kY, kX);
  TensorTransform shift;
  shift.kind = kShiftTransform;
  shift.shift = {0, 1, 0, 0};
  const std::vector<TensorTransform> chain = {MakePadTransform(padded), shift};
  const std::optional<TensorDistribution> inferred =
      InferPadInputDistribution(target, chain);
  ASSERT_TRUE(inferred.has_value());
  EXPECT_EQ(Hull(inferred->pieces.At(0, 0).front().y), (Interval{0, 1}));
  steps = StartingAt(two);
  ExpandPadTransform("op0.pad", padded, inferred, steps);
  EXPECT_EQ(StepNames(steps)[1], "op0.pad.unique");
  EXPECT_EQ(std::next(steps.begin())->distribution, *inferred);

  const std::vector<TensorTransform> permuted = {MakePadTransform(padded),
                                                 Permute({0, 2, 1, 3})};
  EXPECT_FALSE(InferPadInputDistribution(target, permuted).has_value());
  // A reverse keeps the layout: the inference sees through it.
  const std::vector<TensorTransform> reversed = {
      MakePadTransform(padded),
      MakeReverseTransform(DenseRegion(1, 10, 8, 4), {1})};
  const std::optional<TensorDistribution> through =
      InferPadInputDistribution(target, reversed);
  ASSERT_TRUE(through.has_value());
  EXPECT_EQ(Hull(through->pieces.At(0, 0).front().y), (Interval{0, 2}));
  steps = StartingAt(two);
  ExpandPadTransform("op0.pad", padded, std::nullopt, steps);
  const TensorDistribution& fresh = std::next(steps.begin())->distribution;
  EXPECT_EQ(fresh.NonEmptyPositions().size(), 16);
  EXPECT_EQ(Hull(fresh.pieces.At(1, 2).front().y), (Interval{2, 3}));
  EXPECT_EQ(Hull(fresh.pieces.At(1, 2).front().x), (Interval{4, 5}));
}

TEST(PadExpansionTest, UnpadAlignsTheSplitDimension) {
  // z kept whole, as one run from 0: only the unpad step.
  const Region shape = DenseRegion(1, 4, 8, 16);
  Region kept_front = shape;
  kept_front.x = PaddedRange(0, 6, 2);
  const TensorDistribution z_split = testing::SplitOverAllTiles(shape, kZ);
  RedistributionStepList steps = StartingAt(z_split);
  ExpandUnpadTransform("op0.unpad", kept_front, EmbeddedChip(), 1, steps);
  EXPECT_EQ(StepNames(steps),
            (std::vector<std::string>{"source", "op0.unpad"}));
  ASSERT_TRUE(steps.back().region.has_value());

  // Dropping the first two z elements of z split over the tiles: the piece
  // boundaries move to multiples of 4 first.
  Region kept = shape;
  kept.z.segments = {{true, 0, 1}, {false, 2, 15}};
  steps = StartingAt(z_split);
  ExpandUnpadTransform("op0.unpad", kept, EmbeddedChip(), 1, steps);
  ASSERT_EQ(StepNames(steps), (std::vector<std::string>{
                                  "source", "op0.unpad.aligned", "op0.unpad"}));
  for (const auto& list :
       std::next(steps.begin())->distribution.pieces.values()) {
    for (const Region& piece : list) EXPECT_EQ(Hull(piece.z).first % 4, 0);
  }

  // Only x split, 6 valid z elements kept: x boundaries on multiples of
  // 4 / gcd(4, 6) = 2.
  const Region narrow = DenseRegion(1, 1, 9, 8);
  Region six = narrow;
  six.z.segments = {{true, 0, 1}, {false, 2, 7}};
  // The x hull of tile (0, 0)'s aligned piece, when the first `last`
  // columns of a `width`-column region are on tile (0, 0) and the rest on
  // tile (0, 1).
  const auto aligned_first_columns = [&](const Region& kept_region,
                                         int32_t last, int32_t width) {
    TensorDistribution x_split(testing::TileArray4x4());
    x_split.pieces.At(
        0, 0) = {model::RegionFromIntervals({0, 0}, {0, 0}, {0, last}, {0, 7})};
    x_split.pieces.At(0, 1) = {model::RegionFromIntervals(
        {0, 0}, {0, 0}, {last + 1, width - 1}, {0, 7})};
    model::PackDistributionOffsets(x_split);
    RedistributionStepList expanded = StartingAt(x_split);
    ExpandUnpadTransform("op0.unpad", kept_region, EmbeddedChip(), 1, expanded);
    EXPECT_EQ(StepNames(expanded)[1], "op0.unpad.aligned");
    return Hull(
        std::next(expanded.begin())->distribution.pieces.At(0, 0).front().x);
  };
  EXPECT_EQ(aligned_first_columns(six, 2, 9), (Interval{0, 3}));
  // A boundary after column 4 moves to 6, not to 8.
  EXPECT_EQ(aligned_first_columns(six, 4, 9), (Interval{0, 5}));

  // x kept in two periods of three columns out of four, over a tile split
  // in x: the boundaries move to whole periods whose kept columns are a
  // multiple of the two a row needs, lcm(2, 3) = 6 columns in 2 periods of
  // 4, so to 8.
  const Region square = DenseRegion(1, 1, 8, 8);
  Region periodic = square;
  periodic.z.segments = {{true, 0, 1}, {false, 2, 7}};
  periodic.x.segments = {{false, 0, 2}, {true, 3, 3}};
  periodic.x.multiplier = 2;
  EXPECT_EQ(aligned_first_columns(periodic, 4, 8), (Interval{0, 7}));

  // z split in eights already: dropping four z elements moves nothing.
  const Region deep = DenseRegion(1, 1, 1, 128);
  Region four_dropped = deep;
  four_dropped.z.segments = {{true, 0, 3}, {false, 4, 127}};
  steps = StartingAt(testing::SplitOverAllTiles(deep, kZ));
  ExpandUnpadTransform("op0.unpad", four_dropped, EmbeddedChip(), 1, steps);
  EXPECT_EQ(StepNames(steps),
            (std::vector<std::string>{"source", "op0.unpad"}));
}

TEST(ReverseExpansionTest, FourStepsAndWholeRowsAlongZ) {
  TensorDistribution d(testing::TileArray4x4());
  d.pieces.At(0,
              0) = {model::RegionFromIntervals({0, 0}, {0, 0}, {0, 0}, {0, 5})};
  d.pieces.At(
      0, 1) = {model::RegionFromIntervals({0, 0}, {0, 0}, {0, 0}, {6, 11})};
  model::PackDistributionOffsets(d);
  const TensorTransform reverse =
      MakeReverseTransform(DenseRegion(1, 1, 1, 12), {3});
  const RedistributionStepList steps = Expand(d, reverse);
  EXPECT_EQ(StepNames(steps),
            (std::vector<std::string>{
                "source", "op0.reverse.required", "op0.reverse.reinterpret",
                "op0.reverse.local_reverse", "op0.reverse.pad"}));
  // z [0, 5] of 12 mirrors to [6, 11] and widens to whole rows: [4, 11].
  EXPECT_EQ(
      Hull(std::next(steps.begin())->distribution.pieces.At(0, 0).front().z),
      (Interval{4, 11}));
  EXPECT_TRUE(std::next(steps.begin())->distribution.pieces.At(1, 0).empty());
  // The backward view and the copy cover the tile's own six elements, not
  // the whole rows fetched: element 0 is the fetched buffer's last.
  const Region& view =
      std::next(steps.begin(), 2)->distribution.pieces.At(0, 0).front();
  EXPECT_EQ(Hull(view.z), (Interval{0, 5}));
  EXPECT_EQ(view.box.offset, 7);
  EXPECT_EQ(std::next(steps.begin(), 3)->distribution.pieces.At(0, 0).front(),
            d.pieces.At(0, 0).front());
  EXPECT_EQ(steps.back().kind, kPadStep);
  EXPECT_EQ(steps.back().distribution, d);
}

// A piece whose last two channels are padding, reversed in x: the fetched
// buffer and the backward view hold plain dense ranges.
TEST(ReverseExpansionTest, BufferAndViewHoldDenseRanges) {
  Region padded = model::RegionFromIntervals({0, 0}, {0, 0}, {0, 3}, {0, 7});
  padded.z.segments = {{false, 0, 5}, {true, 6, 7}};
  padded.box = model::MakeStridedBox(padded);
  TensorDistribution d(testing::TileArray4x4());
  d.pieces.At(0, 0) = {padded};
  const RedistributionStepList steps =
      Expand(d, MakeReverseTransform(model::RegionWithoutBox(padded), {2}));
  for (int i : {1, 2}) {
    const Region& piece =
        std::next(steps.begin(), i)->distribution.pieces.At(0, 0).front();
    ASSERT_EQ(piece.z.segments.size(), 1u) << i;
    EXPECT_FALSE(piece.z.segments[0].padding) << i;
    EXPECT_EQ(Hull(piece.z), (Interval{0, 7})) << i;
  }
}

}  // namespace
}  // namespace korvex::tiles
