#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "redistribution/testing/tile_distributions.h"
#include "tiles/movement_graphs/graph_support.h"
#include "tiles/movement_graphs/local_graphs.h"
#include "tiles/movement_graphs/migration_graph.h"
#include "tiles/movement_graphs/pad_graphs.h"
#include "tiles/movement_graphs/staging_graphs.h"
#include "tiles/movement_graphs/wide_relay_checks.h"
#include "tiles/tensor_graph/testing/regions.h"

namespace korvex::tiles {
namespace {

using model::DenseRegion;
using model::Interval;
using model::Region;
using model::TensorDistribution;
using model::TilePosition;
using testing::EmbeddedChip;
using ::testing::ExitedWithCode;
using testing::ObjectMemoryTypes;

constexpr int kZ = 0, kX = 1, kY = 2;

Region Piece(Interval y, Interval x, Interval z) {
  return model::RegionFromIntervals({0, 0}, y, x, z);
}

// A distribution over the 4x4 array with the given pieces, packed.
TensorDistribution With(
    const std::vector<std::pair<TilePosition, Region>>& pieces) {
  TensorDistribution d(testing::TileArray4x4());
  for (const auto& [p, r] : pieces) d.pieces.At(p).push_back(r);
  return model::PackDistributionOffsets(d);
}

int CountMoves(const TensorGraph& graph, bool in_place) {
  int n = 0;
  for (const auto& node : graph.nodes()) n += node->IsInPlace() == in_place;
  return n;
}

// The tiles the moves into narrow memory come from, in order.
std::vector<TilePosition> NarrowSources(const TensorGraph& graph) {
  std::vector<TilePosition> tiles;
  for (const auto& node : graph.nodes()) {
    const MemoryLocation& from = node->inputs[0].object->location;
    if (from.memory_type == kNarrowMemoryType && from.tile) {
      tiles.push_back(*from.tile);
    }
  }
  return tiles;
}

TEST(MigrationGraphTest, OwnTileFirstThenAlongTheRowAndColumn) {
  const Region left = Piece({0, 0}, {0, 3}, {0, 7});
  const Region right = Piece({0, 0}, {4, 7}, {0, 7});
  // Equal source and target: in-place moves only.
  const TensorDistribution same = With({{{0, 0}, left}, {{0, 1}, right}});
  auto graph = BuildTensorMigrationGraph("m", 1, same, same, std::nullopt,
                                         std::nullopt, EmbeddedChip());
  EXPECT_EQ(CountMoves(*graph, false), 0);
  EXPECT_EQ(CountMoves(*graph, true), 2);

  // The target on (0, 1) wants x [2, 7]: half its own, half the west's.
  const TensorDistribution wide =
      With({{{0, 1}, Piece({0, 0}, {2, 7}, {0, 7})}});
  graph = BuildTensorMigrationGraph("m", 1, same, wide, std::nullopt,
                                    std::nullopt, EmbeddedChip());
  EXPECT_EQ(NarrowSources(*graph), (std::vector<TilePosition>{{0, 1}, {0, 0}}));

  // East supplies before north.
  const TensorDistribution around =
      With({{{0, 1}, Piece({0, 0}, {0, 3}, {0, 7})},
            {{1, 2}, Piece({0, 0}, {0, 3}, {0, 7})},
            {{1, 1}, Piece({0, 0}, {4, 7}, {0, 7})}});
  const TensorDistribution wanted =
      With({{{1, 1}, Piece({0, 0}, {0, 7}, {0, 7})}});
  graph = BuildTensorMigrationGraph("m", 1, around, wanted, std::nullopt,
                                    std::nullopt, EmbeddedChip());
  EXPECT_EQ(NarrowSources(*graph), (std::vector<TilePosition>{{1, 1}, {1, 2}}));

  // The same data north and south of the target tile: north supplies it.
  const TensorDistribution above_and_below =
      With({{{0, 1}, left}, {{2, 1}, left}});
  const TensorDistribution between = With({{{1, 1}, left}});
  graph = BuildTensorMigrationGraph("m", 1, above_and_below, between,
                                    std::nullopt, std::nullopt, EmbeddedChip());
  EXPECT_EQ(NarrowSources(*graph), (std::vector<TilePosition>{{0, 1}}));

  // The graph keeps the relay ranges of the tiles in between.
  const model::TileGrid<Interval> ranges(testing::TileArray4x4(),
                                         Interval{0, 31});
  graph = BuildTensorMigrationGraph("m", 1, same, wide, ranges, std::nullopt,
                                    EmbeddedChip());
  ASSERT_TRUE(graph->link_staging_ranges.has_value());
  EXPECT_EQ(graph->link_staging_ranges->At(2, 3), (Interval{0, 31}));

  // Data only on another row and column cannot be reached.
  const TensorDistribution diagonal = With({{{2, 2}, left}});
  const TensorDistribution here = With({{{0, 0}, left}});
  EXPECT_EXIT(BuildTensorMigrationGraph("m", 1, diagonal, here, std::nullopt,
                                        std::nullopt, EmbeddedChip()),
              ExitedWithCode(1), "^Internal error");
}

TEST(MigrationGraphTest, SlicesAndTheWideRelay) {
  // A tile with two target pieces makes a second slice with one object.
  const TensorDistribution source =
      With({{{0, 0}, Piece({0, 1}, {0, 3}, {0, 7})}});
  const TensorDistribution two =
      With({{{0, 0}, Piece({0, 0}, {0, 3}, {0, 7})},
            {{0, 0}, Piece({1, 1}, {0, 3}, {0, 7})}});
  auto graph = BuildTensorMigrationGraph("m", 1, source, two, std::nullopt,
                                         std::nullopt, EmbeddedChip());
  EXPECT_EQ(CountMoves(*graph, false), 2);

  // A same-tile copy into another layout goes through the relay, which
  // carries the relay id; a copy from another tile never does.
  TensorDistribution moved = source;
  moved.memory_offsets.At(0, 0) = 64;
  graph = BuildTensorMigrationGraph("m", 1, source, moved, std::nullopt, 7,
                                    EmbeddedChip());
  EXPECT_EQ(ObjectMemoryTypes(*graph),
            (std::vector<int32_t>{kNarrowMemoryType, kNarrowMemoryType,
                                  kWideMoveMemoryType}));
  EXPECT_EQ(graph->objects().back()->allocation_id, 7);
  const TensorDistribution next_tile =
      With({{{0, 1}, Piece({0, 1}, {0, 3}, {0, 7})}});
  graph = BuildTensorMigrationGraph("m", 1, source, next_tile, std::nullopt, 7,
                                    EmbeddedChip());
  for (int32_t type : ObjectMemoryTypes(*graph))
    EXPECT_NE(type, kWideMoveMemoryType);

  // A source piece whose rows lie apart (its x rows 16 bytes apart, each
  // holding 8 of its bytes) is copied by a plain move, though whole words
  // of it would fit the relay.
  TensorDistribution strided = source;
  strided.pieces.At(0, 0)[0].box.RaiseStride(kX, 16);
  TensorDistribution after = source;
  after.memory_offsets.At(0, 0) = 128;
  graph = BuildTensorMigrationGraph("m", 1, strided, after, std::nullopt, 7,
                                    EmbeddedChip());
  EXPECT_EQ(ObjectMemoryTypes(*graph),
            (std::vector<int32_t>{kNarrowMemoryType, kNarrowMemoryType}));
  EXPECT_EQ(NarrowSources(*graph), (std::vector<TilePosition>{{0, 0}}));
}

TEST(BroadcastGraphTest, StagesEachSourcePieceOnce) {
  const Region small = DenseRegion(1, 1, 1, 64);
  auto graph = BuildBroadcastGraph("b", 1, testing::OnFirstTile(small),
                                   testing::OnEveryTile(small), EmbeddedChip());
  // 16 targets, one source, one staging object in the ring.
  int staging = 0;
  for (int32_t type : ObjectMemoryTypes(*graph)) staging += type == kRingMemory;
  EXPECT_EQ(staging, 1);
  EXPECT_EQ(graph->objects().size(), 18);
  EXPECT_EQ(graph->nodes().size(), 17);

  graph = BuildBroadcastGraph("b", 1, testing::OnFirstTile(small),
                              testing::OnEveryTile(small), testing::MeshChip());
  int mesh = 0;
  for (int32_t type : ObjectMemoryTypes(*graph))
    mesh += type == kMeshRingMemory;
  EXPECT_EQ(mesh, 1);

  // A source split along z only: the traversal order is z, x, y, batch.
  const Region cube = DenseRegion(1, 4, 4, 64);
  graph = BuildBroadcastGraph("b", 1, testing::SplitOverAllTiles(cube, kZ),
                              testing::OnEveryTile(cube), EmbeddedChip());
  EXPECT_EQ(graph->dimension_order, (std::vector<int32_t>{0, 1, 2, 3}));
  // Split along y as well: the moves' own order, not y before x.
  graph = BuildBroadcastGraph("b", 1,
                              With({{{0, 0}, Piece({0, 1}, {0, 3}, {0, 31})},
                                    {{0, 1}, Piece({0, 1}, {0, 3}, {32, 63})},
                                    {{1, 0}, Piece({2, 3}, {0, 3}, {0, 31})},
                                    {{1, 1}, Piece({2, 3}, {0, 3}, {32, 63})}}),
                              testing::OnEveryTile(cube), EmbeddedChip());
  EXPECT_EQ(graph->dimension_order, (std::vector<int32_t>{0, 1, 2, 3}));

  // Two target tiles needing different parts of one source piece.
  const TensorDistribution halves =
      With({{{0, 0}, Piece({0, 0}, {0, 3}, {0, 7})},
            {{0, 1}, Piece({0, 0}, {4, 7}, {0, 7})}});
  EXPECT_EXIT(BuildBroadcastGraph(
                  "b", 1, With({{{0, 0}, Piece({0, 0}, {0, 7}, {0, 7})}}),
                  halves, EmbeddedChip()),
              ExitedWithCode(1), "^Internal error: broadcast parts");
}

TEST(RingScatterGraphTest, EvenAndOddRingsAndWideParts) {
  // Two source tiles and three target tiles in row 0.
  const TensorDistribution source =
      With({{{0, 0}, Piece({0, 0}, {0, 5}, {0, 7})},
            {{0, 1}, Piece({0, 0}, {6, 11}, {0, 7})}});
  const TensorDistribution target =
      With({{{0, 1}, Piece({0, 0}, {0, 3}, {0, 7})},
            {{0, 2}, Piece({0, 0}, {4, 7}, {0, 7})},
            {{0, 3}, Piece({0, 0}, {8, 11}, {0, 7})}});
  ChipConfig two_units = EmbeddedChip();
  two_units.mutable_tile_config()->set_threads_per_tile(2);
  auto graph =
      BuildRingScatterGraph("s", 1, source, target, 20, 21, 30, two_units);
  std::vector<std::optional<int32_t>> ring_ids;
  std::vector<int32_t> wide_units;
  for (const auto& object : graph->objects()) {
    const MemoryLocation& at = object->location;
    if (at.memory_type == kNarrowMemoryType && at.address == 0 &&
        object->allocation_id.has_value() && *object->allocation_id != 30) {
      ring_ids.push_back(object->allocation_id);
    }
    if (at.memory_type == kWideMoveMemoryType) {
      wide_units.push_back(at.tile_unit.value_or(-1));
      EXPECT_EQ(object->allocation_id, 30);
    }
  }
  // Each piece is copied to the four tiles holding source or target data.
  EXPECT_EQ(ring_ids, (std::vector<std::optional<int32_t>>{20, 20, 20, 20, 21,
                                                           21, 21, 21}));
  // Piece 0 feeds targets on (0, 1) and (0, 2), piece 1 those on (0, 2)
  // and (0, 3): units 0, 0, 1, 1.
  EXPECT_EQ(wide_units, (std::vector<int32_t>{0, 0, 1, 1}));
  // Every move out of the staging object, into a ring copy or a wide
  // part, marks its writer's outermost loop.
  int marked = 0;
  for (const auto& node : graph->nodes()) {
    const auto& loops = node->outputs[0].loops;
    const int32_t from = node->inputs[0].object->location.memory_type;
    const int32_t to = node->outputs[0].object->location.memory_type;
    if (to == kRingMemory || from == kWideMoveMemoryType) {
      continue;
    }
    ASSERT_GT(loops.size(), 0);
    EXPECT_TRUE(loops.At(loops.size() - 1).outermost_marker);
    EXPECT_NE(loops.At(loops.size() - 1).name.find(".outermost"),
              std::string::npos);
    ++marked;
  }
  EXPECT_EQ(marked, 12);
}

TEST(LocalGraphsTest, DuplicateAndUnpad) {
  const Region piece = Piece({0, 0}, {0, 3}, {0, 7});
  const TensorDistribution d = With({{{0, 0}, piece}, {{1, 1}, piece}});
  EXPECT_TRUE(BuildDuplicateGraph("d", 1, d, d)->nodes().empty());
  TensorDistribution moved = d;
  moved.memory_offsets.At(1, 1) = 32;
  EXPECT_EQ(BuildDuplicateGraph("d", 1, d, moved)->nodes().size(), 1);
  // The same places in another buffer: one move per tile.
  TensorDistribution own = d;
  own.allocation_id = 1;
  TensorDistribution other = d;
  other.allocation_id = 2;
  EXPECT_EQ(BuildDuplicateGraph("d", 1, own, other)->nodes().size(), 2);
  EXPECT_EXIT(BuildDuplicateGraph("d", 1, With({{{0, 0}, piece}}), d),
              ExitedWithCode(1), "^Internal error");

  // Two pieces per tile: paired by position, one pattern move each.
  Region kept = Piece({0, 0}, {0, 3}, {0, 7});
  kept.z.segments = {{true, 0, 1}, {false, 2, 7}};
  Region kept2 = kept;
  kept2.y.segments = {{false, 1, 1}};
  TensorDistribution source(testing::TileArray4x4());
  source.pieces.At(0, 0) = {kept, kept2};
  model::PackDistributionOffsets(source);
  const TensorDistribution target =
      With({{{0, 0}, Piece({0, 0}, {0, 3}, {0, 5})},
            {{0, 0}, Piece({1, 1}, {0, 3}, {0, 5})}});
  auto unpad = BuildUnpadGraph("u", 1, source, target);
  ASSERT_EQ(unpad->nodes().size(), 2);
  EXPECT_EQ(unpad->objects().size(), 4);
  for (int i = 0; i < 2; ++i) {
    const auto& node = unpad->nodes()[i];
    EXPECT_EQ(model::RangeHullInterval(node->inputs[0].object->region.y),
              (Interval{i, i}));
    EXPECT_EQ(model::RangeHullInterval(node->outputs[0].object->region.y),
              (Interval{i, i}));
  }
}

TEST(LocalGraphsTest, WideRelayCopy) {
  const Region piece = Piece({0, 0}, {0, 3}, {0, 7});
  const TensorDistribution d = With({{{0, 0}, piece}, {{2, 3}, piece}});
  auto graph = BuildWideRelayCopyGraph("w", 1, d, d, 9);
  EXPECT_EQ(CountMoves(*graph, true), 2);
  EXPECT_EQ(CountMoves(*graph, false), 0);

  TensorDistribution moved = d;
  moved.memory_offsets.At(2, 3) = 64;
  graph = BuildWideRelayCopyGraph("w", 1, d, moved, 9);
  int relays = 0;
  for (const auto& object : graph->objects()) {
    if (object->location.memory_type != kWideMoveMemoryType) continue;
    ++relays;
    EXPECT_EQ(object->allocation_id, 9);
  }
  EXPECT_EQ(relays, 1);

  // Two source pieces under one target piece: two of each object.
  const TensorDistribution halves =
      With({{{0, 0}, Piece({0, 0}, {0, 1}, {0, 7})},
            {{0, 0}, Piece({0, 0}, {2, 3}, {0, 7})}});
  graph = BuildWideRelayCopyGraph("w", 1, halves, With({{{0, 0}, piece}}), 9);
  EXPECT_EQ(graph->objects().size(), 6);
}

TEST(WideRelayChecksTest, WholeWordsOnBothSides) {
  const Region row = Piece({0, 1}, {0, 0}, {0, 7});
  const model::StridedBox dense = model::MakeStridedBox(row);
  EXPECT_TRUE(WideRelayCopyFits(row, 1, 4, 0, dense, 8, dense));
  EXPECT_FALSE(WideRelayCopyFits(row, 1, 4, 2, dense, 8, dense));
  // Rows of 3 elements never make a word.
  const Region short_rows = Piece({0, 3}, {0, 0}, {0, 2});
  model::StridedBox gapped = model::MakeStridedBox(short_rows);
  gapped.strides[1] = 4;
  EXPECT_FALSE(WideRelayCopyFits(short_rows, 1, 4, 0, gapped, 0, gapped));
}

TEST(PadGraphsTest, ImmediatesOrTheScratchWord) {
  // Target 1x1x8 over source 1x1x4 in z: padding z [4, 7] is word-aligned.
  const TensorDistribution source =
      With({{{0, 0}, Piece({0, 0}, {0, 0}, {0, 3})}});
  TensorDistribution target = With({{{0, 0}, Piece({0, 0}, {0, 0}, {0, 7})}});
  auto graph = BuildPadGraph("p", 1, 0, 4, 5, source, target);
  EXPECT_EQ(ObjectMemoryTypes(*graph),
            (std::vector<int32_t>{kImmediateMemoryType, kNarrowMemoryType}));

  // Padding of 3 along z: copied from the tile's scratch word.
  const TensorDistribution three =
      With({{{0, 0}, Piece({0, 0}, {0, 0}, {0, 6})}});
  graph = BuildPadGraph("p", 1, 0, 4, 5, source, three);
  ASSERT_EQ(graph->objects().size(), 2);
  EXPECT_EQ(graph->objects().front()->allocation_id, 5);
  EXPECT_EQ(model::RegionSize(graph->objects().front()->region), 1);
  EXPECT_EQ(graph->nodes().size(), 1);

  // Nothing to pad: no node.
  EXPECT_TRUE(BuildPadGraph("p", 1, 0, 4, 5, source, source)->nodes().empty());
  TensorDistribution other = target;
  other.allocation_id = 3;
  EXPECT_EXIT(BuildPadGraph("p", 1, 0, 4, 5, source, other), ExitedWithCode(1),
              "^Internal error");

  // One immediate, object and move per tile holding target data.
  auto store = BuildStoreImmediateGraph(
      "layer", 0, 2, 2, 5,
      testing::SplitOverRowsAndColumns(DenseRegion(1, 4, 4, 8), kY, kX));
  EXPECT_EQ(store->objects().size(), 32);
  EXPECT_EQ(store->nodes().size(), 16);
  EXPECT_NE(store->name().find("layer::StoreImmediate::tg"), std::string::npos);
  EXPECT_EQ(model::RangeSize(store->objects().back()->region.batch), 2);
  for (const auto& object : store->objects()) {
    if (object->IsImmediate()) continue;
    EXPECT_EQ(object->location.address, 0);
    EXPECT_EQ(object->allocation_id, 5);
  }
}

std::string Ranges(const Region& region) {
  return model::RegionToString(model::RegionWithoutBox(region));
}

// The padding is written into the target's own buffer, at its offset on each
// tile; only the scratch word sits at index 0 of its allocation.
TEST(PadGraphsTest, WritesAtTheTargetsOffsets) {
  const Region source_piece = Piece({0, 1}, {0, 0}, {0, 3});
  TensorDistribution source =
      With({{{0, 0}, source_piece}, {{1, 1}, Piece({2, 3}, {1, 1}, {0, 3})}});
  // (0, 0) pads z [4, 7] from an immediate, (1, 1) z [4, 6] from scratch.
  TensorDistribution target = With({{{0, 0}, Piece({0, 1}, {0, 0}, {0, 7})},
                                    {{1, 1}, Piece({2, 3}, {1, 1}, {0, 6})}});
  for (TensorDistribution* d : {&source, &target}) {
    d->memory_offsets.At(0, 0) = 40;
    d->memory_offsets.At(1, 1) = 72;
  }
  auto graph = BuildPadGraph("p", 1, 7, 4, 5, source, target);
  int immediates = 0, scratch = 0, written = 0;
  for (const auto& object : graph->objects()) {
    if (object->IsImmediate()) {
      ++immediates;
      EXPECT_EQ(object->ImmediateValue(), 7);
      EXPECT_EQ(Ranges(object->region), Ranges(Piece({0, 1}, {0, 0}, {4, 7})));
      continue;
    }
    ASSERT_TRUE(object->location.tile.has_value());
    const TilePosition p = *object->location.tile;
    if (object->allocation_id == 5) {
      ++scratch;
      EXPECT_EQ(p, (TilePosition{1, 1}));
      EXPECT_EQ(object->location.address, 0);
      // One element at the padding's first corner.
      EXPECT_EQ(Ranges(object->region), Ranges(Piece({2, 2}, {1, 1}, {4, 4})));
      continue;
    }
    ++written;
    EXPECT_EQ(object->location.address, target.memory_offsets.At(p))
        << object->ToString();
  }
  EXPECT_EQ(immediates, 1);
  EXPECT_EQ(scratch, 1);
  EXPECT_EQ(written, 2);
}

}  // namespace
}  // namespace korvex::tiles
