#include "codegen/reshape/schedule_driver.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "codegen/reshape/movement_problem.h"
#include "codegen/reshape/schedule_replay.h"
#include "codegen/reshape/schedule_stream.h"
#include "codegen/reshape/testing/reshape_fixture.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "gtest/gtest.h"
#include "loops/buffers/testing/buffer_boxes.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"

namespace korvex::codegen {
namespace {

using testing::ReshapeFixture;
using tiles::testing::Box;

// A batch solver that counts its calls.
struct CountingSolver {
  int32_t operator()(const ScheduleSearchContext& context,
                     const TileMovementMap& batch) {
    ++calls;
    return SolveReshapeBatch(context, batch);
  }
  int32_t calls = 0;
};

std::string Stream(const MovementSchedule& schedule) {
  std::string bytes;
  EncodeMovementSchedule(schedule, bytes);
  return bytes;
}

TileMovementMap InterTile(const ReshapeFixture& fixture) {
  return DeriveReshapeMovements(fixture.layer(), fixture.tiles)->inter_tile;
}

TEST(ScheduleDriverTest, SearchedSchedulesAreCachedBySizes) {
  // (1, 4, 4, 8) has no stored schedule: it is searched once.
  ReshapeScheduleCache cache;
  ReshapeFixture fixture(4, 4, 8);
  CountingSolver solver;
  TileMovementMap first = InterTile(fixture);
  const absl::StatusOr<MovementSchedule> searched = SolveReshapeMovements(
      fixture.layer(), 1536, first, std::ref(solver), cache);
  ASSERT_TRUE(searched.ok()) << searched.status();
  EXPECT_GT(solver.calls, 0);
  EXPECT_TRUE(ValidateMovementSchedule(first, *searched, 1536));
  ASSERT_EQ(cache.size(), 1u);

  const int32_t calls = solver.calls;
  TileMovementMap second = InterTile(fixture);
  const absl::StatusOr<MovementSchedule> cached = SolveReshapeMovements(
      fixture.layer(), 1536, second, std::ref(solver), cache);
  ASSERT_TRUE(cached.ok());
  EXPECT_EQ(solver.calls, calls);
  EXPECT_EQ(Stream(*cached), Stream(*searched));

  // Another capacity: the cached schedule does not validate (every chunk
  // counts on its source too), a new one is searched and not stored.
  TileMovementMap third = InterTile(fixture);
  const absl::StatusOr<MovementSchedule> tight =
      SolveReshapeMovements(fixture.layer(), 8, third, std::ref(solver), cache);
  ASSERT_TRUE(tight.ok()) << tight.status();
  EXPECT_GT(solver.calls, calls);
  EXPECT_EQ(cache.size(), 1u);
}

TEST(ScheduleDriverTest, AFailedSearchNamesTheLayerAndIsNotCached) {
  ReshapeScheduleCache cache;
  ReshapeFixture fixture(4, 4, 8);
  TileMovementMap movements = InterTile(fixture);
  const absl::StatusOr<MovementSchedule> schedule = SolveReshapeMovements(
      fixture.layer(), 1536, movements,
      [](const ScheduleSearchContext&, const TileMovementMap&) { return 1; },
      cache);
  EXPECT_EQ(schedule.status().message(), "flatten: Too many tries, giving up");
  EXPECT_EQ(cache.size(), 0u);
}

// The reshape of 1 x 1 x 2 x 4 into `out` (batch, y, x, z): tile 0 holds
// the first pixel and the whole output, tile `second` of row 0 the second
// pixel, which must travel to tile 0.
struct TwoPixelReshape {
  explicit TwoPixelReshape(std::array<int32_t, 4> out, int32_t second = 2) {
    model::LayerProto reshape =
        korvex::testing::MakeLayer("flatten", layer_kind::kReshape, {"in"});
    reshape.mutable_reshape()->set_batch_out_dim(out[0]);
    reshape.mutable_reshape()->set_y_out_dim(out[1]);
    reshape.mutable_reshape()->set_x_out_dim(out[2]);
    reshape.mutable_reshape()->set_z_out_dim(out[3]);
    graph = korvex::testing::GraphOf(
        {korvex::testing::MakeInputLayer("in", 1, 2, 4), reshape});
    const model::TensorLayout whole =
        Box({0, out[3] - 1}, {0, out[2] - 1}, {0, out[1] - 1}, {0, out[0] - 1});
    const LayerTileInfo tiles = testing::TileGrid(4, 4, [&](TileInfo& tile) {
      model::MemoryBuffer input(4, 0, Box({0, 3}, {0, 1}));
      const bool holds = tile.y == 0 && (tile.x == 0 || tile.x == second);
      const int32_t pixel = tile.x == 0 ? 0 : 1;
      input.SetSlice(holds ? Box({0, 3}, {pixel, pixel})
                           : Box(model::kEmptyInterval));
      tile.input_buffers.push_back(input);
      tile.output_buffer = model::MemoryBuffer(4, 0, whole);
      tile.output_buffer.SetSlice(
          tile.y == 0 && tile.x == 0 ? whole : Box(model::kEmptyInterval));
    });
    movements = DeriveReshapeMovements(layer(), tiles)->inter_tile;
  }
  const Layer& layer() const { return graph->LayerByName("flatten"); }

  std::unique_ptr<LayerGraph> graph;
  TileMovementMap movements;
};

TEST(ScheduleDriverTest, StoredSchedulesComeFromTheTable) {
  TwoPixelReshape reshape({1, 1, 1, 8});
  ASSERT_EQ(reshape.movements.size(), 1u);
  ASSERT_EQ(reshape.movements.count({2, 0}), 1u);
  ReshapeScheduleCache cache;
  CountingSolver solver;
  const absl::StatusOr<MovementSchedule> stored = SolveReshapeMovements(
      reshape.layer(), 1536, reshape.movements, std::ref(solver), cache);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(solver.calls, 0);
  EXPECT_EQ(Stream(*stored), std::string("\x06\x00\x28\x01\x00\x18\x02", 7));
  // Taken from the table, it is not cached.
  EXPECT_EQ(cache.size(), 0u);
}

// A stored schedule is taken only when it fits the present movements: not
// when the second pixel lies on tile 3 (the table's schedule starts it on
// tile 2), where the search finds one and caches it, nor when the tiles
// have room for 3 elements only (no schedule moves the 4-element pixel),
// where the search gives up after its tries.
TEST(ScheduleDriverTest, StoredSchedulesThatDoNotFitAreSearchedAgain) {
  struct Case {
    const char* what;
    int32_t second;
    int32_t capacity;
    bool found;
  };
  for (const Case& c :
       {Case{"another tile", 3, 1536, true}, Case{"less room", 2, 3, false}}) {
    SCOPED_TRACE(c.what);
    TwoPixelReshape reshape({1, 1, 1, 8}, c.second);
    ASSERT_EQ(reshape.movements.count({c.second, 0}), 1u);
    ReshapeScheduleCache cache;
    CountingSolver solver;
    const absl::StatusOr<MovementSchedule> schedule =
        SolveReshapeMovements(reshape.layer(), c.capacity, reshape.movements,
                              std::ref(solver), cache);
    // Giving up takes the one batch's ten tries.
    if (c.found) {
      EXPECT_GT(solver.calls, 0);
    } else {
      EXPECT_EQ(solver.calls, 10);
    }
    EXPECT_EQ(schedule.ok(), c.found) << schedule.status();
    EXPECT_EQ(cache.size(), c.found ? 1u : 0u);
    if (schedule.ok()) {
      EXPECT_TRUE(
          ValidateMovementSchedule(reshape.movements, *schedule, c.capacity));
    }
  }
}

// The same movement into an output that is not one z vector (two along
// batch, y or x) never takes the table's schedule: each is searched and
// cached under its own sizes, though the one schedule fits them all.
TEST(ScheduleDriverTest, OnlyOneZVectorOutputsConsultTheTable) {
  ReshapeScheduleCache cache;
  CountingSolver solver;
  size_t cached = 0;
  for (const std::array<int32_t, 4> out :
       {std::array<int32_t, 4>{2, 1, 1, 4}, std::array<int32_t, 4>{1, 2, 1, 4},
        std::array<int32_t, 4>{1, 1, 2, 4}}) {
    SCOPED_TRACE(::testing::Message()
                 << out[0] << " x " << out[1] << " x " << out[2]);
    TwoPixelReshape reshape(out);
    ASSERT_EQ(reshape.movements.count({2, 0}), 1u);
    const int32_t calls = solver.calls;
    const absl::StatusOr<MovementSchedule> searched = SolveReshapeMovements(
        reshape.layer(), 1536, reshape.movements, std::ref(solver), cache);
    ASSERT_TRUE(searched.ok()) << searched.status();
    EXPECT_GT(solver.calls, calls);
    EXPECT_EQ(cache.size(), ++cached);
  }
}

// 1 x 2 x 2 x 4 into 1 x 1 x 1 x 16 on tile 0, which holds column x 0;
// tile 2 holds column x 1, two runs of 4 elements of the output. The
// driver merges a pair's runs as far as the storage holds them, and the
// caller sees the merged movements: two chunks with room for 4 elements,
// one with room for 8.
TEST(ScheduleDriverTest, RunsMergeAsFarAsTheStorageHoldsThem) {
  model::LayerProto reshape =
      korvex::testing::MakeLayer("flatten", layer_kind::kReshape, {"in"});
  reshape.mutable_reshape()->set_batch_out_dim(1);
  reshape.mutable_reshape()->set_y_out_dim(1);
  reshape.mutable_reshape()->set_x_out_dim(1);
  reshape.mutable_reshape()->set_z_out_dim(16);
  const auto graph = korvex::testing::GraphOf(
      {korvex::testing::MakeInputLayer("in", 2, 2, 4), reshape});
  const Layer& layer = graph->LayerByName("flatten");
  const LayerTileInfo tiles = testing::TileGrid(4, 4, [](TileInfo& tile) {
    model::MemoryBuffer input(4, 0, Box({0, 3}, {0, 1}, {0, 1}));
    const bool holds = tile.y == 0 && (tile.x == 0 || tile.x == 2);
    const int32_t x = tile.x / 2;
    input.SetSlice(holds ? Box({0, 3}, {x, x}, {0, 1})
                         : Box(model::kEmptyInterval));
    tile.input_buffers.push_back(input);
    tile.output_buffer = model::MemoryBuffer(4, 0, Box({0, 15}));
    tile.output_buffer.SetSlice(
        tile.y == 0 && tile.x == 0 ? Box({0, 15}) : Box(model::kEmptyInterval));
  });
  for (const auto& [capacity, chunks] :
       {std::pair<int32_t, size_t>{4, 2}, std::pair<int32_t, size_t>{8, 1}}) {
    SCOPED_TRACE(capacity);
    TileMovementMap movements =
        DeriveReshapeMovements(layer, tiles)->inter_tile;
    ASSERT_EQ(movements.size(), 1u);
    const std::vector<MovementChunk>& runs = movements.begin()->second;
    ASSERT_EQ(runs.size(), 2u);
    ReshapeScheduleCache cache;
    CountingSolver solver;
    // The merge comes before any schedule is looked for: what the search
    // then makes of the runs is not asked here.
    SolveReshapeMovements(layer, capacity, movements, std::ref(solver), cache)
        .status()
        .IgnoreError();
    EXPECT_EQ(movements.begin()->second.size(), chunks);
  }
}

}  // namespace
}  // namespace korvex::codegen
