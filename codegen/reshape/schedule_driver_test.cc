#include "codegen/reshape/schedule_driver.h"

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

// 1 x 1 x 2 x 4 into 1 x 1 x 1 x 8: tile 0 holds the first pixel and the
// whole output, tile 2 the second pixel, which must travel to tile 0.
TEST(ScheduleDriverTest, StoredSchedulesComeFromTheTable) {
  model::LayerProto reshape =
      korvex::testing::MakeLayer("flatten", layer_kind::kReshape, {"in"});
  reshape.mutable_reshape()->set_batch_out_dim(1);
  reshape.mutable_reshape()->set_y_out_dim(1);
  reshape.mutable_reshape()->set_x_out_dim(1);
  reshape.mutable_reshape()->set_z_out_dim(8);
  const auto graph = korvex::testing::GraphOf(
      {korvex::testing::MakeInputLayer("in", 1, 2, 4), reshape});
  LayerTileInfo tiles = testing::TileGrid(4, 4, [](TileInfo& tile) {
    model::MemoryBuffer input(4, 0, Box({0, 3}, {0, 1}));
    const bool holds = tile.y == 0 && (tile.x == 0 || tile.x == 2);
    input.SetSlice(holds ? Box({0, 3}, {tile.x / 2, tile.x / 2})
                         : Box(model::kEmptyInterval));
    tile.input_buffers.push_back(input);
    tile.output_buffer = model::MemoryBuffer(4, 0, Box({0, 7}));
    tile.output_buffer.SetSlice(
        tile.y == 0 && tile.x == 0 ? Box({0, 7}) : Box(model::kEmptyInterval));
  });
  const Layer& layer = graph->LayerByName("flatten");
  TileMovementMap movements = DeriveReshapeMovements(layer, tiles)->inter_tile;
  ASSERT_EQ(movements.size(), 1u);
  ASSERT_EQ(movements.count({2, 0}), 1u);
  ReshapeScheduleCache cache;
  CountingSolver solver;
  const absl::StatusOr<MovementSchedule> stored =
      SolveReshapeMovements(layer, 1536, movements, std::ref(solver), cache);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(solver.calls, 0);
  EXPECT_EQ(Stream(*stored), std::string("\x06\x00\x28\x01\x00\x18\x02", 7));
  // Taken from the table, it is not cached.
  EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace korvex::codegen
