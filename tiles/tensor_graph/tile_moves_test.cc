/*
 * Exercises how a copy between tiles, or between regions on one tile, turns into graph objects,
 * move nodes and loops. The tests build a small graph, call a move builder, then count objects and
 * moves or inspect the loops that read the source. Across tiles, the places in between become
 * extra objects chained by moves, so n of them need n + 1 moves. Refused requests must end the
 * process with exit code 1; the exit assertions run them in a child process, so the test's own
 * graph is unchanged.
 */
#include "tiles/tensor_graph/tile_moves.h"

#include "gtest/gtest.h"
#include "tiles/tensor_graph/testing/regions.h"

namespace korvex::tiles {
namespace {

using model::Interval;
using testing::Boxed;
using testing::NarrowAt;
using testing::Plain;

// Both bounds are inclusive, so 100..163 holds 64 addresses on a 4 by 4 grid of tiles.
model::TileGrid<Interval> Staging() {
  return model::TileGrid<Interval>(model::DenseRegion2D({0, 3}, {0, 3}),
                                   Interval{100, 163});
}

int MoveCount(const TensorGraph& graph) {
  int moves = 0;
  for (const auto& node : graph.nodes()) moves += node->IsMove() ? 1 : 0;
  return moves;
}

TEST(TileMovesTest, NeighbourTilesUseOneLink) {
  TensorGraph graph("g");
  const int32_t a = graph.AddObject(1, Boxed(1, 1, 1, 8), NarrowAt(0, 0))->id();
  const int32_t b = graph.AddObject(1, Boxed(1, 1, 1, 8), NarrowAt(0, 1))->id();
  BuildTileMoveEdge(graph, a, b, Plain(1, 1, 1, 8), Plain(1, 1, 1, 8), false);
  // The endpoints are objects 0 and 1, so the link is object 2; the size is asserted first because
  // the next line indexes it.
  ASSERT_EQ(graph.objects().size(), 3);
  const MemoryLocation& hop = graph.objects()[2]->location;
  EXPECT_EQ(hop.memory_type, kHigherColumnLink);
  // The link belongs to the sending tile, not to the receiver at (0, 1).
  EXPECT_EQ(hop.tile, (TileCoord{0, 0}));
  EXPECT_EQ(MoveCount(graph), 2);
}

TEST(TileMovesTest, PathsAlongAColumn) {
  // The path leaves out both endpoints. From (3, 2) to (1, 2) it goes through the link of the
  // first tile, a staging buffer at address 100 on tile (2, 2), then that tile's link.
  const std::vector<MemoryLocation> staged =
      InterTileMovePath(NarrowAt(3, 2), NarrowAt(1, 2), Staging());
  ASSERT_EQ(staged.size(), 3);
  EXPECT_EQ(MemoryLocationToString(staged[0]), "Tile[3][2]:MT12[0]");
  EXPECT_EQ(MemoryLocationToString(staged[1]), "Tile[2][2]:MT10[100]");
  EXPECT_EQ(MemoryLocationToString(staged[2]), "Tile[2][2]:MT12[0]");
  // Without staging intervals the stop in the memory of tile (2, 2) drops out and the two links
  // follow each other.
  const std::vector<MemoryLocation> direct =
      InterTileMovePath(NarrowAt(3, 2), NarrowAt(1, 2), std::nullopt);
  ASSERT_EQ(direct.size(), 2);
  EXPECT_EQ(direct[1].tile, (TileCoord{2, 2}));

  TensorGraph graph("g");
  // BuildTileMoveEdge takes no staging argument, so the intervals must be on the graph before the
  // edge is built.
  graph.link_staging_ranges = Staging();
  const int32_t a = graph.AddObject(1, Boxed(1, 1, 1, 8), NarrowAt(3, 2))->id();
  const int32_t b = graph.AddObject(1, Boxed(1, 1, 1, 8), NarrowAt(1, 2))->id();
  BuildTileMoveEdge(graph, a, b, Plain(1, 1, 1, 8), Plain(1, 1, 1, 8), false);
  EXPECT_EQ(graph.objects().size(), 2 + 3);
  EXPECT_EQ(MoveCount(graph), 4);
  // The tiles differ in both coordinates, and such a path is refused.
  EXPECT_EXIT(InterTileMovePath(NarrowAt(0, 0), NarrowAt(1, 1), std::nullopt),
              ::testing::ExitedWithCode(1), "");
}

TEST(TileMovesTest, StagingQuarters) {
  // The 64 addresses split into quarters of 16. Type 14 gets 100 + 2 * 16 = 132, the start of the
  // third quarter, and type 12 the start of the first.
  EXPECT_EQ(LinkStagingAddress(14, {100, 163}), 132);
  EXPECT_EQ(LinkStagingAddress(12, {100, 163}), 100);
  // 100..161 holds 62 addresses, which do not divide into four equal parts.
  EXPECT_EXIT(LinkStagingAddress(12, {100, 161}), ::testing::ExitedWithCode(1),
              "");
  EXPECT_EXIT(LinkStagingAddress(12, model::kEmptyInterval),
              ::testing::ExitedWithCode(1), "");
}

TEST(TileMovesTest, BroadcastAlongX) {
  TensorGraph graph("g");
  const int32_t source =
      graph.AddObject(1, Boxed(1, 1, 1, 4), NarrowAt(0, 0))->id();
  const int32_t wide =
      graph.AddObject(1, Boxed(1, 1, 8, 4), NarrowAt(0, 0))->id();
  // One x element feeds eight, so the reader makes eight x steps but stays on the same element;
  // advancing would run past the source.
  AddRegionMove(graph, source, wide, Plain(1, 1, 1, 4), Plain(1, 1, 8, 4),
                false);
  const TensorTraversalLoops& reader = graph.nodes()[0]->inputs[0].loops;
  const Loop& x = reader.At(reader.FindLoop("x"));
  EXPECT_EQ(x.Trip(), 8);
  EXPECT_FALSE(x.GetTensorAttribute(kGenericSlot).increment);

  const int32_t two =
      graph.AddObject(1, Boxed(1, 1, 2, 4), NarrowAt(0, 0))->id();
  // The regions are those used above, but this source object has two x elements, so the refusal
  // depends on the object's own extent.
  EXPECT_EXIT(AddRegionMove(graph, two, wide, Plain(1, 1, 1, 4),
                            Plain(1, 1, 8, 4), false),
              ::testing::ExitedWithCode(1), "");
}

TEST(TileMovesTest, OneSourceElementIsReadAgain) {
  // A single z element written four times: with duplication its loop stops
  // advancing; without, the z broadcast needs no single-element source.
  for (bool duplicate : {true, false}) {
    TensorGraph graph("g");
    const int32_t source =
        graph.AddObject(1, Boxed(1, 1, 1, 4), NarrowAt(0, 0))->id();
    const int32_t wide =
        graph.AddObject(1, Boxed(1, 1, 1, 4), NarrowAt(0, 0))->id();
    AddRegionMove(graph, source, wide, Plain(1, 1, 1, 1), Plain(1, 1, 1, 4),
                  duplicate);
    const TensorTraversalLoops& reader = graph.nodes()[0]->inputs[0].loops;
    const Loop& z = reader.At(reader.FindLoop("z"));
    EXPECT_EQ(z.Trip(), 4) << duplicate;
    EXPECT_FALSE(z.GetTensorAttribute(kGenericSlot).increment) << duplicate;
  }
}

TEST(TileMovesTest, PaddedDestinationsReadTheirValidPart) {
  // x of the destination: 6 valid elements and 2 of trailing padding.
  model::Region padded = Plain(1, 1, 1, 4);
  padded.x.segments = {{false, 0, 5}, {true, 6, 7}};
  // The box is computed from the region, so this must follow the change of segments.
  padded.box = model::MakeStridedBox(padded);
  TensorGraph graph("g");
  const int32_t source =
      graph.AddObject(1, Boxed(1, 1, 6, 4), NarrowAt(0, 0))->id();
  BuildTileMoveNode(graph, source, padded, NarrowAt(0, 0, 64));
  ASSERT_EQ(graph.nodes().size(), 1);
  const GraphMove<TensorFlavour>& move = *graph.nodes()[0]->AsMove();
  // The reader stops after the 6 elements the source has, while the writer also covers the 2
  // padding positions.
  EXPECT_EQ(move.inputs[0].loops.At(1).ToString(),
            "(x = 0; x < 6; x += 1) [generic:1]");
  EXPECT_EQ(move.outputs[0].loops.At(1).ToString(),
            "(x = 0; x < 8; x += 1) [generic:1]");
}

TEST(TileMovesTest, DuplicateRereadsTheSourceBlock) {
  TensorGraph graph("g");
  const int32_t source =
      graph.AddObject(1, Boxed(1, 1, 1, 4), NarrowAt(0, 0))->id();
  const int32_t wide =
      graph.AddObject(1, Boxed(1, 1, 1, 16), NarrowAt(0, 0))->id();
  // z walks the block of 4 and z.duplicate repeats it 4 times without advancing, which gives the 4
  // * 4 = 16 elements of the destination.
  AddRegionMove(graph, source, wide, Plain(1, 1, 1, 4), Plain(1, 1, 1, 16),
                true);
  const TensorTraversalLoops& reader = graph.nodes()[0]->inputs[0].loops;
  EXPECT_EQ(reader.At(reader.FindLoop("z")).Trip(), 4);
  const Loop& again = reader.At(reader.FindLoop("z.duplicate"));
  EXPECT_EQ(again.Trip(), 4);
  EXPECT_FALSE(again.GetTensorAttribute(kGenericSlot).increment);
}

TEST(TileMovesTest, PatternMoveWalksOnlyValidElements) {
  // x: two periods of 6 valid and 2 padding elements.
  model::Region padded = Plain(1, 1, 1, 4);
  padded.x.segments = {{false, 0, 5}, {true, 6, 7}};
  padded.x.multiplier = 2;
  padded.box = model::MakeStridedBox(padded);
  TensorGraph graph("g");
  graph.AddObject(1, padded, NarrowAt(0, 0));
  // The two loops together visit x at 0..5 and 8..13, which is 2 * 6 = 12 elements, the x extent
  // of the destination. The step of 8 is a full period, padding included.
  AddPatternMove(graph, padded, Boxed(1, 1, 12, 4), NarrowAt(0, 0, 64));
  const TensorTraversalLoops& reader = graph.nodes()[0]->inputs[0].loops;
  EXPECT_EQ(reader.At(reader.FindLoop("x")).ToString(),
            "(x = 0; x < 6; x += 1) [generic:1]");
  EXPECT_EQ(reader.At(reader.FindLoop("x.pattern")).ToString(),
            "(x.pattern = 0; x.pattern < 16; x.pattern += 8) [generic:1]");
}

TEST(TileMovesTest, ImmediateSourcesAreReadAgain) {
  TensorGraph graph("g");
  const int32_t constant =
      graph.AddImmediateObject(3, 1, Boxed(1, 1, 2, 4))->id();
  const int32_t out =
      graph.AddObject(1, Boxed(1, 1, 2, 4), NarrowAt(0, 0))->id();
  // Both regions have the same size, so nothing is broadcast; the loops stand still because the
  // source is an immediate.
  AddRegionMove(graph, constant, out, Plain(1, 1, 2, 4), Plain(1, 1, 2, 4),
                false);
  for (const Loop& loop : graph.nodes()[0]->inputs[0].loops.loops) {
    EXPECT_FALSE(loop.GetTensorAttribute(kGenericSlot).increment);
  }
}

TEST(TileMovesTest, MovesFromTheLastObject) {
  TensorGraph graph("g");
  graph.AddObject(1, Boxed(1, 1, 1, 8), NarrowAt(1, 1));
  // One tile lies between (1, 1) and (1, 3), so without staging the path has two links, giving
  // four objects and three moves.
  AddMoveObjects(graph, Boxed(1, 1, 1, 8), NarrowAt(1, 3));
  EXPECT_EQ(graph.objects().size(), 2 + 2);
  EXPECT_EQ(MoveCount(graph), 3);
  // The reader walks the source's own region.
  TensorGraph narrower("g");
  narrower.AddObject(1, Boxed(1, 1, 2, 8), NarrowAt(1, 1));
  // Both ends share a tile, so one move is enough. Its reader takes two x steps, the source's
  // extent, not the one requested.
  AddMoveObjects(narrower, Boxed(1, 1, 1, 8), NarrowAt(1, 1));
  ASSERT_EQ(MoveCount(narrower), 1);
  const TensorTraversalLoops& reader = narrower.nodes()[0]->inputs[0].loops;
  EXPECT_EQ(reader.At(reader.FindLoop("x")).Trip(), 2);
  TensorGraph refused("g");
  refused.AddObject(1, Boxed(1, 1, 1, 8), {});
  EXPECT_EXIT(AddMoveObjects(refused, Boxed(1, 1, 1, 8), NarrowAt(0, 0)),
              ::testing::ExitedWithCode(1), "");
  // Object 0 lies on tile (1, 1), and a single node cannot carry it to tile (0, 0).
  EXPECT_EXIT(BuildTileMoveNode(graph, 0, Plain(1, 1, 1, 8), NarrowAt(0, 0)),
              ::testing::ExitedWithCode(1), "");
}

TEST(TileMovesTest, RelayoutMoves) {
  std::array<Interval, model::kRelayoutRank> intervals;
  intervals.fill(Interval{0, 0});
  intervals[model::kRelayoutRank - 1] = Interval{0, 7};
  model::RelayoutRecord record = model::RelayoutRecordFromIntervals(intervals);
  // Copied before the box is set, so the walked regions lack the box that the objects' record
  // gets.
  const model::RelayoutRecord plain = record;
  record.box = model::MakeStridedBoxND(record);
  RelayoutGraph graph("r");
  const int32_t a = graph.AddObject(1, record, NarrowAt(0, 0))->id();
  const int32_t b = graph.AddObject(1, record, NarrowAt(0, 2))->id();
  BuildRelayoutMove(graph, a, b, plain, plain, false);
  EXPECT_EQ(graph.objects().size(), 2 + 2);
  const TensorTraversalLoops& reader = graph.nodes()[0]->inputs[0].loops;
  // The reader has four loops although the graph names dimensions at least up to d9.
  EXPECT_EQ(reader.size(), 4);
  EXPECT_EQ(reader.loops[0].name, "d0");
  EXPECT_EQ(graph.dimension_names->at(9), "d9");
  EXPECT_EQ(graph.nodes()[0]->AsMove()->ToString().substr(0, 4), "tmov");
}

}  // namespace
}  // namespace korvex::tiles
