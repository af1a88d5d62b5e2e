#include "tiles/movement_graphs/redistribution_graphs.h"

#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"
#include "redistribution/testing/tile_distributions.h"
#include "tiles/lowering/tensor_graph_lowering.h"

namespace korvex::tiles {
namespace {

using model::DenseRegion;
using model::Region;
using model::TensorDistribution;
using testing::EmbeddedChip;

constexpr int kZ = 0, kX = 1, kY = 2;
constexpr int32_t kInt8 = 0;

// Records what the builder asks of the compile.
struct Compile {
  int32_t next = 100;
  std::vector<std::pair<int32_t, int32_t>> narrow;
  std::vector<std::pair<int32_t, int32_t>> wide;
  std::vector<std::vector<int32_t>> assigned;

  RedistributionGraphRequest Request(std::vector<TensorTransform>* chain,
                                     bool wide_relay) {
    RedistributionGraphRequest request;
    request.transforms = *chain;
    request.set_narrow_buffer_kind = [this](int32_t id,
                                            NarrowMemoryBufferKind kind) {
      narrow.emplace_back(id, static_cast<int32_t>(kind));
    };
    request.set_wide_buffer_kind = [this](int32_t id,
                                          WideMemoryBufferKind kind) {
      wide.emplace_back(id, static_cast<int32_t>(kind));
    };
    request.layer_name = "move";
    request.input_allocation_ids = {7};
    request.output_allocation_id = 8;
    request.config = &EmbeddedChip();
    request.tile_memory_bytes = 196608;
    request.use_wide_relay = wide_relay;
    request.assign_allocation_ids =
        [this](int32_t s, int32_t t, std::optional<int32_t> r, TensorGraph&) {
          assigned.push_back({s, t, r.value_or(-1)});
        };
    return request;
  }
  std::function<int32_t()> Ids() {
    return [this] { return next++; };
  }
};

std::vector<std::string> GraphNames(
    const std::vector<std::unique_ptr<TensorGraph>>& graphs) {
  std::vector<std::string> names;
  for (const auto& graph : graphs) {
    const std::string& name = graph->name();
    names.push_back(name.substr(0, name.rfind("::tg")));
  }
  return names;
}

TEST(RedistributionGraphsTest, StagesAndTheirPurposes) {
  // x into z: aligned (stage 1), relaid out (stage 2), copied into place.
  TensorTransform into_z;
  into_z.kind = kPermuteTransform;
  into_z.permutation = {0, 1, 3, 2};
  std::vector<TensorTransform> chain = {into_z};
  Compile compile;
  const auto graphs = BuildRedistributionGraphs(
      kInt8, testing::SplitOverRowsAndColumns(DenseRegion(1, 4, 6, 8), kY, kX),
      testing::SplitOverRowsAndColumns(DenseRegion(1, 4, 8, 6), kY, kX),
      compile.Ids(), compile.Request(&chain, /*wide_relay=*/false));
  // Relay temporary, even and odd ring, then the stages 1 and 2.
  EXPECT_EQ(compile.narrow,
            (std::vector<std::pair<int32_t, int32_t>>{
                {100, 2}, {101, 22}, {102, 23}, {103, 20}, {104, 21}}));
  EXPECT_TRUE(compile.wide.empty());
  EXPECT_EQ(compile.assigned,
            (std::vector<std::vector<int32_t>>{
                {7, 103, 100}, {103, 104, 100}, {104, 8, 100}}));
  EXPECT_EQ(GraphNames(graphs), (std::vector<std::string>{
                                    "move::redistribute0::op0.permute.aligned",
                                    "move::redistribute1::op0.permute.relayout",
                                    "move::redistribute2::dest"}));
  // Moves between tiles rest in the relay interval of 8 words of each tile
  // in between.
  int migrations = 0;
  for (const auto& graph : graphs) {
    if (!graph->link_staging_ranges.has_value()) continue;
    ++migrations;
    EXPECT_EQ(graph->link_staging_ranges->At(3, 3), (model::Interval{0, 31}));
  }
  EXPECT_GE(migrations, 1);

  Compile relayed;
  BuildRedistributionGraphs(
      kInt8, testing::SplitOverRowsAndColumns(DenseRegion(1, 4, 6, 8), kY, kX),
      testing::SplitOverRowsAndColumns(DenseRegion(1, 4, 8, 6), kY, kX),
      relayed.Ids(), relayed.Request(&chain, /*wide_relay=*/true));
  EXPECT_EQ(relayed.wide,
            (std::vector<std::pair<int32_t, int32_t>>{{103, 24}}));
}

// Half of tile (0, 0)'s row is wanted on tile (0, 1): though its own half
// could go through the wide relay, the copy migrates between the tiles.
TEST(RedistributionGraphsTest, DataWantedOnAnotherTileMigrates) {
  TensorDistribution source(testing::TileArray4x4());
  source.pieces.At(
      0, 0) = {model::RegionFromIntervals({0, 0}, {0, 0}, {0, 7}, {0, 7})};
  model::PackDistributionOffsets(source);
  TensorDistribution target(testing::TileArray4x4());
  target.pieces.At(
      0, 0) = {model::RegionFromIntervals({0, 0}, {0, 0}, {0, 3}, {0, 7})};
  target.pieces.At(
      0, 1) = {model::RegionFromIntervals({0, 0}, {0, 0}, {4, 7}, {0, 7})};
  model::PackDistributionOffsets(target);
  std::vector<TensorTransform> empty;
  Compile compile;
  const auto graphs = BuildRedistributionGraphs(
      kInt8, source, target, compile.Ids(), compile.Request(&empty, true));
  ASSERT_EQ(graphs.size(), 1);
  int across = 0;
  for (const auto& node : graphs[0]->nodes()) {
    const MemoryLocation& from = node->inputs[0].object->location;
    const MemoryLocation& to = node->outputs[0].object->location;
    across +=
        from.tile.has_value() && to.tile.has_value() && *from.tile != *to.tile;
  }
  EXPECT_EQ(across, 1);
}

TEST(RedistributionGraphsTest, InPlaceCopiesLeaveNoGraph) {
  const TensorDistribution source = testing::SplitOverRowsAndColumns(
      DenseRegion(1, 4, 4, 16), kY, std::nullopt);
  // A copy onto itself within one buffer leaves only in-place moves.
  std::vector<TensorTransform> empty;
  Compile in_place;
  RedistributionGraphRequest request = in_place.Request(&empty, true);
  request.output_allocation_id = 7;
  EXPECT_TRUE(
      BuildRedistributionGraphs(kInt8, source, source, in_place.Ids(), request)
          .empty());
  EXPECT_EQ(in_place.assigned.size(), 1);
}

Region PaddedZ(int32_t valid, int32_t after) {
  Region r = DenseRegion(1, 4, 4, valid + after);
  r.z.segments = {{false, 0, valid - 1}, {true, valid, valid + after - 1}};
  return r;
}

TEST(RedistributionGraphsTest, PadComesFirstAfterItsScratch) {
  // z padded by one: the padding is not word-aligned, so the scratch word
  // is filled first and the pad graph built before the other moves.
  const Region cube = DenseRegion(1, 4, 4, 7);
  std::vector<TensorTransform> chain = {MakePadTransform(PaddedZ(7, 1))};
  Compile compile;
  const auto graphs = BuildRedistributionGraphs(
      kInt8, testing::SplitOverRowsAndColumns(cube, kY, kX),
      testing::SplitOverRowsAndColumns(DenseRegion(1, 4, 4, 8), kY, kX),
      compile.Ids(), compile.Request(&chain, false));
  ASSERT_GE(graphs.size(), 2);
  const std::vector<std::string> names = GraphNames(graphs);
  EXPECT_EQ(names[0], "move::StoreImmediate");
  EXPECT_EQ(names[1], "move::redistribute0::op0.pad");
  EXPECT_EQ(compile.narrow.back().second, 19);

  // Two unaligned pads: one scratch word, filled once, for both.
  std::vector<TensorTransform> twice = {MakePadTransform(PaddedZ(7, 1)),
                                        MakePadTransform(PaddedZ(8, 1))};
  Compile both;
  const auto padded = BuildRedistributionGraphs(
      kInt8, testing::SplitOverRowsAndColumns(cube, kY, kX),
      testing::SplitOverRowsAndColumns(DenseRegion(1, 4, 4, 9), kY, kX),
      both.Ids(), both.Request(&twice, false));
  int fills = 0;
  for (const std::string& name : GraphNames(padded)) {
    fills += name == "move::StoreImmediate";
  }
  EXPECT_EQ(fills, 1);
}

// The tiles a graph's objects sit on, each once, in order.
std::vector<std::string> TilesOf(const TensorGraph& graph) {
  std::vector<std::string> tiles;
  for (const auto& object : graph.objects()) {
    if (!object->location.tile) continue;
    const std::string tile = absl::StrCat(object->location.tile->first, ",",
                                          object->location.tile->second);
    if (std::find(tiles.begin(), tiles.end(), tile) == tiles.end()) {
      tiles.push_back(tile);
    }
  }
  return tiles;
}

TEST(RedistributionGraphsTest, ScratchIsFilledWhereThePadRuns) {
  // Padded along z, then x and z swapped onto the first tile: the pad runs
  // on the tiles of the first column, where the rows still are, before the
  // gather; each of them reads the scratch word, not only the target's tile.
  TensorTransform swap;
  swap.kind = kPermuteTransform;
  swap.permutation = {0, 1, 3, 2};
  std::vector<TensorTransform> chain = {MakePadTransform(PaddedZ(7, 1)), swap};
  Compile compile;
  const auto graphs = BuildRedistributionGraphs(
      kInt8, testing::SplitOverRowsAndColumns(DenseRegion(1, 4, 4, 7), kY, kX),
      testing::OnFirstTile(DenseRegion(1, 4, 8, 4)), compile.Ids(),
      compile.Request(&chain, false));
  ASSERT_GE(graphs.size(), 2);
  const std::vector<std::string> names = GraphNames(graphs);
  ASSERT_EQ(names[0], "move::StoreImmediate");
  ASSERT_EQ(names[1], "move::redistribute0::op0.pad");
  const std::vector<std::string> pad_tiles = {"0,0", "1,0", "2,0", "3,0"};
  EXPECT_EQ(TilesOf(*graphs[1]), pad_tiles);
  EXPECT_EQ(TilesOf(*graphs[0]), pad_tiles);
}

TEST(RedistributionGraphsTest, HandBuiltRedistributionsBuildTheirGraphs) {
  const Region cube = DenseRegion(1, 16, 16, 16);
  const TensorDistribution rows =
      testing::SplitOverRowsAndColumns(cube, kY, kX);
  const Region flat = DenseRegion(1, 1, 1, 4096);
  Region padded = cube;
  for (model::IndexRange* range : {&padded.y, &padded.x}) {
    range->segments = {{true, -1, -1}, {false, 0, 15}, {true, 16, 16}};
  }
  TensorTransform shift;
  shift.kind = kShiftTransform;
  shift.shift = {0, 1, 1, 0};
  struct Case {
    std::string name;
    TensorDistribution source;
    TensorDistribution target;
    std::vector<TensorTransform> chain;
    ChipConfig config;
    // Whether the graphs lower. One int8 channel a tile puts single bytes
    // at odd z offsets of narrow memory, which is read and written in whole
    // words; the planner never splits z that finely.
    bool lowers = true;
  };
  const Region small = DenseRegion(1, 1, 1, 64);
  const std::vector<Case> cases = {
      {"rows to z",
       rows,
       testing::SplitOverAllTiles(cube, kZ),
       {},
       EmbeddedChip(),
       /*lowers=*/false},
      {"fully connected input",
       rows,
       testing::SplitOverAllTiles(flat, kZ, 4),
       {MakeReshapeTransform(cube, flat)},
       EmbeddedChip()},
      {"padded",
       rows,
       testing::SplitOverRowsAndColumns(DenseRegion(1, 18, 18, 16), kY, kX),
       {MakePadTransform(padded), shift},
       EmbeddedChip()},
      {"replicated",
       testing::OnFirstTile(small),
       testing::OnEveryTile(small),
       {},
       testing::MeshChip()},
      {"scattered",
       testing::SplitOverAllTiles(cube, kZ),
       rows,
       {},
       testing::MeshChip(),
       /*lowers=*/false},
  };
  for (const Case& c : cases) {
    std::vector<TensorTransform> chain = c.chain;
    Compile compile;
    RedistributionGraphRequest request = compile.Request(&chain, true);
    request.config = &c.config;
    const auto graphs = BuildRedistributionGraphs(kInt8, c.source, c.target,
                                                  compile.Ids(), request);
    EXPECT_FALSE(graphs.empty()) << c.name;
    for (const auto& graph : graphs) {
      EXPECT_FALSE(graph->nodes().empty()) << c.name << " " << graph->name();
      if (!c.lowers) continue;
      LowerTensorGraph(c.config, graph.get());
      EXPECT_TRUE(graph->lowered) << c.name << " " << graph->name();
    }
  }
}

}  // namespace
}  // namespace korvex::tiles
