/*
 * Pins down which pipeline a pair of memories maps to, and the placement that moves and computes
 * derive from it. Pair lookups run from a table of literal cases, while placements are read back
 * from a node after the Set call on a small hand-built graph. Fatal paths run as exit tests in a
 * child process, so the test itself carries on after them.
 */
#include "tiles/tensor_graph/execution_pipelines.h"

#include "gtest/gtest.h"
#include "tiles/tensor_graph/testing/regions.h"

namespace korvex::tiles {
namespace {

using testing::Boxed;

// Address and size stay 0, since the expectations here concern only memory type, tile and unit.
MemoryLocation Place(int32_t memory_type, std::optional<TileCoord> tile,
                     std::optional<int32_t> unit = std::nullopt) {
  return MemoryLocation{tile, unit, memory_type, 0, 0};
}

TEST(ExecutionPipelinesTest, PipelineOfEachMemoryPair) {
  ChipConfig config;
  struct Case {
    int32_t source, destination, pipeline;
  };
  for (const Case& c :
       {Case{2, 5, 2}, Case{3, 6, 2}, Case{5, 11, 3}, Case{7, 4, 4},
        Case{12, 2, 6}, Case{10, 14, 6}, Case{11, 10, 11}, Case{10, 7, 10},
        Case{10, 10, 5}, Case{10, 8, 8}, Case{8, 10, 9}, Case{16, 10, 6},
        // The first matching rule decides.
        Case{2, 4, 2}, Case{4, 7, 3}, Case{11, 4, 4}, Case{11, 12, 6},
        Case{12, 7, 6}}) {
    EXPECT_EQ(TilePipelineType(c.source, c.destination, config), c.pipeline)
        << c.source << " -> " << c.destination;
  }
  // Set after the table has run, because the table expects 10 -> 10 to give 5 with the flag unset;
  // with it the same pair gives 7.
  config.mutable_tile_config()->set_narrow_to_narrow_variant(true);
  EXPECT_EQ(TilePipelineType(10, 10, config), 7);
  // Direction matters: 16 -> 10 has pipeline 6 in the table above, but the reverse pair has none
  // and ends the process.
  EXPECT_EXIT(TilePipelineType(10, 16, config), ::testing::ExitedWithCode(1),
              "");
  EXPECT_EQ(MemoryTypeName(9), "MEMORY_TYPE_9");
  // An empty expression still leaves the space before the parenthesis.
  EXPECT_EQ(MemoryTypeName(10, 8, ""), " (MEMORY_TYPE_10 vs. MEMORY_TYPE_8)");
  EXPECT_EQ(MemoryTypeName(10, 11, "a == b"),
            "a == b (MEMORY_TYPE_10 vs. MEMORY_TYPE_11)");
}

TEST(ExecutionPipelinesTest, MovePlacementTakesTilesAndUnits) {
  const ChipConfig config;
  struct Case {
    MemoryLocation source, destination;
    NodePlacement expected;
  };
  const std::vector<Case> cases = {
      {Place(2, std::nullopt), Place(5, std::nullopt), {2, {}, {}}},
      {Place(10, TileCoord{1, 2}, 3),
       Place(10, TileCoord{1, 2}),
       {5, TileCoord{1, 2}, 3}},
      {Place(10, TileCoord{0, 1}),
       Place(7, std::nullopt),
       {10, TileCoord{0, 1}, {}}},
      // The destination's tile, the source's unit first.
      {Place(10, TileCoord{0, 1}, 1),
       Place(10, TileCoord{1, 2}, 2),
       {5, TileCoord{1, 2}, 1}},
      {Place(10, TileCoord{1, 2}),
       Place(10, TileCoord{1, 2}, 4),
       {5, TileCoord{1, 2}, 4}},
  };
  for (const Case& c : cases) {
    TensorGraph graph("g");
    TensorGraphMove* move = graph.AddMove(
        TensorTransform(), graph.AddObject(1, Boxed(1, 1, 1, 4), c.source),
        graph.AddObject(1, Boxed(1, 1, 1, 4), c.destination));
    SetMoveNodePlacement(config, *move);
    ASSERT_TRUE(move->placement.has_value());
    EXPECT_EQ(move->placement->kind, c.expected.kind);
    EXPECT_EQ(move->placement->tile, c.expected.tile);
    EXPECT_EQ(move->placement->tile_unit, c.expected.tile_unit);
    // A second assignment keeps the first.
    move->outputs[0].object->location.memory_type = 8;
    // The destination is now memory type 8, so a fresh lookup for the 10 -> 10 cases would give 8
    // instead of 5; an unchanged kind shows that the first placement was kept.
    SetMoveNodePlacement(config, *move);
    EXPECT_EQ(move->placement->kind, c.expected.kind);
  }
  // A tile on a pipeline without tiles.
  TensorGraph graph("g");
  // The pair 2 -> 5 maps to pipeline 2, which takes no tile, yet the source carries one, so the
  // placement is fatal.
  TensorGraphMove* move = graph.AddMove(
      TensorTransform(),
      graph.AddObject(1, Boxed(1, 1, 1, 4), Place(2, TileCoord{0, 0})),
      graph.AddObject(1, Boxed(1, 1, 1, 4), Place(5, std::nullopt)));
  EXPECT_EXIT(SetMoveNodePlacement(config, *move), ::testing::ExitedWithCode(1),
              "");
}

TEST(ExecutionPipelinesTest, ComputePlacement) {
  TensorGraph graph("g");
  TensorGraphCompute* compute = graph.AddCompute(1, false, false);
  compute->outputs[0].object =
      graph.AddObject(1, Boxed(1, 1, 1, 4), Place(10, TileCoord{3, 0}, 1));
  SetComputeNodePlacement(*compute);
  ASSERT_TRUE(compute->placement.has_value());
  EXPECT_EQ(compute->placement->kind, 5);
  EXPECT_EQ(compute->placement->tile, (TileCoord{3, 0}));
  // The output object has unit 1, but without parameters only its tile is taken.
  EXPECT_FALSE(compute->placement->tile_unit.has_value());

  TensorGraphCompute* with_parameters = graph.AddCompute(1, false, false);
  // The parameter object supplies both tile and unit; this node has no output object to fall back
  // on.
  with_parameters->inputs[kComputeParamSlot].object =
      graph.AddObject(1, Boxed(1, 1, 1, 4), Place(9, TileCoord{1, 1}, 2));
  SetComputeNodePlacement(*with_parameters);
  EXPECT_EQ(with_parameters->placement->tile, (TileCoord{1, 1}));
  EXPECT_EQ(with_parameters->placement->tile_unit, 2);

  // Neither a parameter nor an output object is set, so there is nothing to take a tile from.
  TensorGraphCompute* bare = graph.AddCompute(1, false, false);
  EXPECT_EXIT(SetComputeNodePlacement(*bare), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::tiles
