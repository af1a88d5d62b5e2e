#include "redistribution/redistribution_plan.h"

#include <array>
#include <iterator>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "model/testing/model_maker.h"
#include "redistribution/testing/tile_distributions.h"

namespace korvex::tiles {
namespace {

using model::DenseRegion;
using model::Interval;
using model::Region;
using model::TensorDistribution;
using testing::EmbeddedChip;
using ::testing::ExitedWithCode;

constexpr int kZ = 0, kX = 1, kY = 2;
constexpr int32_t kInt8 = 0, kInt16 = 1;
constexpr int32_t kTileMemory = 196608;

struct MoveSummary {
  std::string name;
  int32_t kind;
  int32_t from;
  int32_t to;
  bool operator==(const MoveSummary& o) const {
    return name == o.name && kind == o.kind && from == o.from && to == o.to;
  }
};

std::ostream& operator<<(std::ostream& os, const MoveSummary& m) {
  return os << m.name << "(" << m.kind << ") " << m.from << "->" << m.to;
}

std::vector<MoveSummary> Summary(const RedistributionMoveList& moves) {
  std::vector<MoveSummary> out;
  for (const RedistributionMove& m : moves) {
    out.push_back(
        {m.name, m.kind, m.source_allocation_id, m.dest_allocation_id});
  }
  return out;
}

RedistributionMoveList Moves(int32_t data_type, const ChipConfig& config,
                             const TensorDistribution& source,
                             const TensorDistribution& target,
                             const std::vector<TensorTransform>& chain = {}) {
  return FinishRedistributionGraph(data_type, config, kTileMemory, source,
                                   target, chain);
}

model::IndexRange PaddedRange(int32_t valid) {
  model::IndexRange range;
  range.segments = {
      {true, -1, -1}, {false, 0, valid - 1}, {true, valid, valid}};
  return range;
}

TEST(RedistributionMovesTest, HandBuiltMovesOnTheEmbeddedArray) {
  const Region cube = DenseRegion(1, 16, 16, 16);
  const TensorDistribution rows =
      testing::SplitOverRowsAndColumns(cube, kY, kX);

  // y over the rows to z over all tiles: gathered along the tile rows,
  // then copied within the columns.
  EXPECT_EQ(Summary(Moves(kInt8, EmbeddedChip(), rows,
                          testing::SplitOverAllTiles(cube, kZ))),
            (std::vector<MoveSummary>{{"dest.gather", kIdentityStep, 0, 1},
                                      {"dest", kIdentityStep, 1, 2}}));

  // x into z with 2-byte data: x re-split into whole rows, permuted and
  // laid out again before the copy into place.
  TensorTransform into_z;
  into_z.kind = kPermuteTransform;
  into_z.permutation = {0, 1, 3, 2};
  const Region thin = DenseRegion(1, 4, 6, 8);
  EXPECT_EQ(
      Summary(Moves(
          kInt16, EmbeddedChip(),
          testing::SplitOverRowsAndColumns(thin, kY, kX),
          testing::SplitOverRowsAndColumns(DenseRegion(1, 4, 8, 6), kY, kX),
          {into_z})),
      (std::vector<MoveSummary>{{"op0.permute.aligned", kIdentityStep, 0, 1},
                                {"op0.permute.relayout", kIdentityStep, 1, 2},
                                {"dest", kIdentityStep, 2, 3}}));

  // Reshape to a fully connected layer's 1x1x4096 input: the tile rows are
  // merged first.
  const Region flat = DenseRegion(1, 1, 1, 4096);
  EXPECT_EQ(
      Summary(Moves(kInt8, EmbeddedChip(), rows,
                    testing::SplitOverAllTiles(flat, kZ, 4),
                    {MakeReshapeTransform(cube, flat)})),
      (std::vector<MoveSummary>{{"op0.reshape.merged", kIdentityStep, 0, 1},
                                {"dest", kIdentityStep, 1, 2}}));

  // Pad 1 in y and x, then shifted into place: the valid data is copied
  // into the padded layout and padded in place before the shifted view
  // moves to the target.
  Region padded = cube;
  padded.y = PaddedRange(16);
  padded.x = PaddedRange(16);
  TensorTransform shift;
  shift.kind = kShiftTransform;
  shift.shift = {0, 1, 1, 0};
  EXPECT_EQ(Summary(Moves(kInt8, EmbeddedChip(), rows,
                          testing::SplitOverRowsAndColumns(
                              DenseRegion(1, 18, 18, 16), kY, kX),
                          {MakePadTransform(padded), shift})),
            (std::vector<MoveSummary>{{"op0.pad.valid", kIdentityStep, 0, 1},
                                      {"op0.pad", kPadStep, 1, 1},
                                      {"dest.gather", kIdentityStep, 1, 2},
                                      {"dest", kIdentityStep, 2, 3}}));
}

TEST(RedistributionMovesTest, BroadcastAndScatterNeedTheMesh) {
  const Region small = DenseRegion(1, 1, 1, 64);
  EXPECT_EQ(
      Summary(Moves(kInt8, testing::MeshChip(), testing::OnFirstTile(small),
                    testing::OnEveryTile(small))),
      (std::vector<MoveSummary>{{"dest", kBroadcastStep, 0, 1}}));
  // A chain that slices is not broadcast whole first: the dest step
  // broadcasts what the slice keeps.
  Region half = small;
  half.z.segments = {{false, 0, 31}};
  EXPECT_EQ(
      Summary(Moves(kInt8, testing::MeshChip(), testing::OnFirstTile(small),
                    testing::OnEveryTile(DenseRegion(1, 1, 1, 32)),
                    {MakeSliceTransform(half)})),
      (std::vector<MoveSummary>{{"dest", kBroadcastStep, 0, 1}}));
  EXPECT_NE(Summary(Moves(kInt8, EmbeddedChip(), testing::OnFirstTile(small),
                          testing::OnEveryTile(small)))
                .front()
                .kind,
            kBroadcastStep);

  const Region cube = DenseRegion(1, 16, 16, 16);
  const RedistributionMoveList scatter =
      Moves(kInt8, testing::MeshChip(), testing::SplitOverAllTiles(cube, kZ),
            testing::SplitOverRowsAndColumns(cube, kY, kX));
  // The scatter lands on the target itself: no copy after it.
  EXPECT_EQ(Summary(scatter),
            (std::vector<MoveSummary>{{"dest.scatter", kScatterStep, 0, 1}}));
}

TEST(RedistributionMovesTest, OffsetsAndValidity) {
  const Region cube = DenseRegion(1, 8, 8, 8);
  TensorDistribution source = testing::SplitOverRowsAndColumns(cube, kY, kX);
  source.memory_offsets.At(0, 0) = 96;
  TensorDistribution target = testing::SplitOverAllTiles(cube, kZ);
  target.memory_offsets.At(3, 3) = 40;
  const RedistributionStepList steps = OptimizeRedistributionSteps(
      kInt8, EmbeddedChip(), kTileMemory, source, target, {});
  EXPECT_EQ(steps.front().distribution.memory_offsets.values(),
            source.memory_offsets.values());
  EXPECT_EQ(steps.back().distribution.memory_offsets.values(),
            target.memory_offsets.values());

  // Only the dest step moves: one move from the source's buffer.
  const RedistributionMoveList one =
      Moves(kInt8, EmbeddedChip(), source, target);
  EXPECT_EQ(one.front().source_allocation_id, 0);

  TensorDistribution broken = target;
  broken.pieces.At(0, 0).front().box = model::StridedBox();
  EXPECT_EXIT(Moves(kInt8, EmbeddedChip(), source, broken), ExitedWithCode(1),
              "^Internal error");
  EXPECT_EXIT(Moves(6, EmbeddedChip(), source, target), ExitedWithCode(1),
              "^Internal error");
}

TEST(RedistributionMovesTest, UnpadMoveReadsTheKeptSegments) {
  // z 0..7 of which 2..7 are kept, on every tile.
  const Region cube = DenseRegion(1, 2, 2, 8);
  Region kept = cube;
  kept.z.segments = {{true, 0, 1}, {false, 2, 7}};
  const RedistributionMoveList moves =
      Moves(kInt8, EmbeddedChip(), testing::OnEveryTile(cube),
            testing::OnEveryTile(DenseRegion(1, 2, 2, 6)),
            {MakeUnpadTransform(kept)});
  ASSERT_FALSE(moves.empty());
  const RedistributionMove& unpad = moves.front();
  ASSERT_EQ(unpad.kind, kUnpadStep);
  const Region& piece = unpad.source_distribution.pieces.At(0, 0).front();
  EXPECT_EQ(piece.z, kept.z);
  EXPECT_EQ(piece.box, testing::OnEveryTile(cube).pieces.At(0, 0).front().box);
}

// Reversing x of an image split over the tiles: each tile fetches the
// mirrored columns, views them backwards, and copies the view into its own
// layout. The copy's source is the backward view, not the fetched buffer.
TEST(RedistributionMovesTest, ReverseCopiesFromTheBackwardView) {
  const Region image = DenseRegion(1, 4, 8, 16);
  const TensorDistribution split =
      testing::SplitOverRowsAndColumns(image, kY, kX);
  const RedistributionMoveList moves = Moves(
      kInt8, EmbeddedChip(), split, split, {MakeReverseTransform(image, {2})});
  ASSERT_EQ(Summary(moves),
            (std::vector<MoveSummary>{
                {"op0.reverse.required", kIdentityStep, 0, 1},
                {"op0.reverse.local_reverse", kIdentityStep, 1, 2},
                {"op0.reverse.pad.valid", kIdentityStep, 2, 2},
                {"op0.reverse.pad", kPadStep, 2, 2}}));
  // Tile (0, 1) holds columns 2 and 3: it fetches columns 4 and 5.
  const Region& own = split.pieces.At(0, 1).front();
  ASSERT_EQ(own.x.segments.front().first, 2);
  const RedistributionMove& fetch = moves.front();
  const RedistributionMove& copy = *std::next(moves.begin());
  const Region& fetched = fetch.dest_distribution.pieces.At(0, 1).front();
  EXPECT_EQ(fetched.x.segments.front().first, 4);
  EXPECT_EQ(fetched.x.segments.back().last, 5);
  const Region& view = copy.source_distribution.pieces.At(0, 1).front();
  EXPECT_EQ(view.x, own.x);
  // Columns of 16 bytes, walked backwards from the second one.
  EXPECT_EQ(own.box.strides, (std::array<int32_t, 4>{32, 32, 16, 1}));
  EXPECT_EQ(view.box.strides, (std::array<int32_t, 4>{32, 32, -16, 1}));
  EXPECT_EQ(view.box.offset, 16);
  EXPECT_EQ(copy.dest_distribution.pieces.At(0, 1).front(), own);
}

TEST(RedistributionMemoryTest, ScratchAlternatesByBufferParity) {
  const TensorDistribution a = testing::OnEveryTile(DenseRegion(1, 1, 1, 8));
  const TensorDistribution b = testing::OnEveryTile(DenseRegion(1, 1, 1, 12));
  const TensorDistribution c = testing::OnEveryTile(DenseRegion(1, 1, 1, 20));
  RedistributionStepList steps;
  auto add = [&](const char* name, int32_t kind, const TensorDistribution& d,
                 int32_t id) {
    steps.emplace_back(name, kind, d).allocation_id = id;
  };
  add("source", kReinterpretStep, a, 0);
  add("one", kIdentityStep, b, 1);
  add("two", kIdentityStep, a, 2);
  add("scatter", kScatterStep, c, 2);
  add("dest", kIdentityStep, a, 3);
  const RedistributionMemoryRequirements needs =
      MeasureRedistributionSteps(steps, 4);
  EXPECT_EQ(needs.first_buffer_sizes.At(1, 2), 12);
  EXPECT_EQ(needs.second_buffer_sizes.At(1, 2), 20);
  EXPECT_EQ(needs.scatter_buffer_sizes.At(3, 3), 8);
  EXPECT_FALSE(needs.has_pad || needs.dest_is_broadcast);

  // Only the dest moves: nothing to reserve.
  RedistributionStepList direct;
  direct.emplace_back("source", kReinterpretStep, a).allocation_id = 0;
  direct.emplace_back("dest", kBroadcastStep, b).allocation_id = 1;
  const RedistributionMemoryRequirements none =
      MeasureRedistributionSteps(direct, 4);
  EXPECT_EQ(none.first_buffer_sizes.values(), std::vector<int32_t>(16, 0));
  EXPECT_TRUE(none.dest_is_broadcast);

  // A broadcast into the first scratch buffer, then padding in place that
  // adds one element, not a whole row of 4: the dest itself is a copy.
  RedistributionStepList padded;
  padded.emplace_back("source", kReinterpretStep, a).allocation_id = 0;
  padded.emplace_back("spread", kBroadcastStep, b).allocation_id = 1;
  padded
      .emplace_back("pad", kPadStep,
                    testing::OnEveryTile(DenseRegion(1, 1, 1, 13)))
      .allocation_id = 1;
  padded.emplace_back("dest", kIdentityStep, a).allocation_id = 2;
  const RedistributionMemoryRequirements flags =
      MeasureRedistributionSteps(padded, 4);
  EXPECT_TRUE(flags.first_buffer_broadcast);
  EXPECT_FALSE(flags.second_buffer_broadcast);
  EXPECT_FALSE(flags.dest_is_broadcast);
  EXPECT_TRUE(flags.has_pad);
  EXPECT_TRUE(flags.has_unaligned_pad);
}

TEST(RedistributionMemoryTest, TensorMovementLayer) {
  model::TensorTransformProto identity;
  identity.mutable_identity();
  const auto graph =
      korvex::testing::ModelMaker()
          .Input("in", 16, 16, 16)
          .Add(model::MakeTensorMovementLayer("move", {identity}, "in"))
          .Build();
  const Layer& in = graph->LayerByName("in");
  EXPECT_TRUE(TensorMovementTransforms(in).empty());
  const Layer& move = graph->LayerByName("move");
  const Region cube = DenseRegion(1, 16, 16, 16);
  const RedistributionMemoryRequirements needs =
      BuildRedistribution(move, EmbeddedChip(), kTileMemory,
                          testing::SplitOverRowsAndColumns(cube, kY, kX),
                          testing::SplitOverAllTiles(cube, kZ));
  // The gather collects a tile row's part of four columns' z range.
  EXPECT_GT(needs.first_buffer_sizes.At(0, 0), 0);
  EXPECT_EQ(needs.second_buffer_sizes.values(), std::vector<int32_t>(16, 0));
}

}  // namespace
}  // namespace korvex::tiles
