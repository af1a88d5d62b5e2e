#include "codegen/reshape/reshape_movements.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "codegen/reshape/testing/data_replay.h"
#include "codegen/reshape/testing/reshape_fixture.h"
#include "gtest/gtest.h"
#include "support/error_context.h"

namespace korvex::codegen {
namespace {

using isa::InstructionProto;
using testing::ReshapeFixture;

// The programs of a reshape, through the generators of the fixture.
struct Generated {
  absl::Status status;
  std::vector<InstructionProto> program;
  int32_t solves = 0;
};

Generated Generate(ReshapeFixture& fixture, ReshapeScheduleCache& cache,
                   const BatchSolver& solve = SolveReshapeBatch) {
  Generated generated;
  const BatchSolver counted = [&](const ScheduleSearchContext& context,
                                  const TileMovementMap& batch) {
    ++generated.solves;
    return solve(context, batch);
  };
  generated.status = GenerateReshapeMovements(
      fixture.layer(), fixture.tiles, 4, fixture.capacity,
      [&] { return fixture.Barrier(generated.program); }, generated.program,
      fixture.narrow_to_narrow, fixture.mesh, counted, cache);
  return generated;
}

// A barrier before each local pass and before each sub-step: a timestep
// runs as many sub-steps as its chunk of the most intervals has.
void ExpectABarrierPerPassAndSubStep(ReshapeFixture& fixture,
                                     ReshapeScheduleCache& cache) {
  absl::StatusOr<ReshapeMovementSets> sets =
      DeriveReshapeMovements(fixture.layer(), fixture.tiles);
  ASSERT_TRUE(sets.ok());
  size_t passes = 0;
  for (const auto& [pair, chunks] : sets->local) {
    passes = std::max(passes, chunks.size());
  }
  absl::StatusOr<MovementSchedule> schedule =
      SolveReshapeMovements(fixture.layer(), fixture.capacity, sets->inter_tile,
                            SolveReshapeBatch, cache);
  ASSERT_TRUE(schedule.ok());
  int32_t substeps = 0;
  for (int32_t t = 0; t < schedule->horizon(); ++t) {
    size_t most = 1;
    for (int32_t tile = 0; tile < kMeshTiles; ++tile) {
      for (int32_t slot = 0; slot < kLinkSlots; ++slot) {
        const int32_t c = schedule->Slot(tile, slot, t);
        if (c >= 0)
          most = std::max(most, schedule->ChunkAt(c).intervals.size());
      }
    }
    substeps += static_cast<int32_t>(most);
  }
  EXPECT_EQ(fixture.barriers, static_cast<int32_t>(passes) + substeps);
}

TEST(ReshapeMovementsTest, AFlattenedGridArrivesAndRepeatsFromTheCache) {
  ReshapeScheduleCache cache;
  ReshapeFixture fixture(4, 4, 8);
  EXPECT_TRUE(testing::ReshapeDataArrives(fixture.layer(), fixture.tiles,
                                          fixture.capacity, cache));
  EXPECT_EQ(cache.size(), 1u);

  // Generated twice from fresh generators: the second reshape of these
  // sizes takes the cached schedule and gives the same program.
  ReshapeScheduleCache fresh;
  ReshapeFixture first(4, 4, 8);
  const Generated one = Generate(first, fresh);
  ASSERT_TRUE(one.status.ok()) << one.status;
  ExpectABarrierPerPassAndSubStep(first, fresh);
  EXPECT_GT(one.solves, 0);
  EXPECT_TRUE(first.services.Encode(one.program).ok())
      << first.services.Encode(one.program);
  ReshapeFixture second(4, 4, 8);
  const Generated two = Generate(second, fresh);
  ASSERT_TRUE(two.status.ok()) << two.status;
  EXPECT_EQ(two.solves, 0);
  ASSERT_EQ(one.program.size(), two.program.size());
  for (size_t i = 0; i < one.program.size(); ++i) {
    EXPECT_EQ(one.program[i].SerializeAsString(),
              two.program[i].SerializeAsString())
        << "instruction " << i;
  }
}

TEST(ReshapeMovementsTest, LocalAndMovedDataOfABlockGrid) {
  // 2 x 2 pixels of 32 elements per tile into pieces of 128: each output
  // tile gathers from two tiles, one of them often itself.
  ReshapeScheduleCache cache;
  ReshapeFixture fixture(8, 8, 32, testing::InPlace);
  EXPECT_TRUE(testing::ReshapeDataArrives(fixture.layer(), fixture.tiles,
                                          fixture.capacity, cache));
  const Generated generated = Generate(fixture, cache);
  ASSERT_TRUE(generated.status.ok()) << generated.status;
  EXPECT_TRUE(fixture.services.Encode(generated.program).ok())
      << fixture.services.Encode(generated.program);

  ExpectABarrierPerPassAndSubStep(fixture, cache);
}

TEST(ReshapeMovementsTest, WithoutInterTileDataOnlyBarriersFollowTheCopies) {
  ReshapeScheduleCache cache;
  ReshapeFixture fixture(4, 4, 8, testing::InPlace);
  const Generated generated = Generate(fixture, cache);
  ASSERT_TRUE(generated.status.ok()) << generated.status;
  EXPECT_EQ(generated.solves, 0);
  // One local pass (each tile one chunk), then one barrier per timestep of
  // the empty schedule of horizon 6.
  EXPECT_EQ(fixture.barriers, 1 + 6);
  int32_t copies = 0;
  for (const InstructionProto& instruction : generated.program) {
    if (instruction.name() == "::NarrowToNarrow") ++copies;
  }
  EXPECT_GE(copies, 1);
  EXPECT_TRUE(fixture.services.Encode(generated.program).ok());
}

// A vector of 128 on the four tiles of row 0 (32 elements each) into
// 8 x 4 x 4, tile (r, c) holding rows 2r and 2r + 1 of column c: tile 0
// keeps two runs of its own data, [0, 3] and [16, 19], one per local pass,
// the last first.
TEST(ReshapeMovementsTest, SplitRunsTakeALocalPassOrASubStepEach) {
  ReshapeFixture fixture(4, 4, 8, testing::InPlace);
  // The fixture's generators, over a layer of its name.
  model::LayerProto reshape =
      korvex::testing::MakeLayer("flatten", layer_kind::kReshape, {"in"});
  reshape.mutable_reshape()->set_batch_out_dim(1);
  reshape.mutable_reshape()->set_y_out_dim(8);
  reshape.mutable_reshape()->set_x_out_dim(4);
  reshape.mutable_reshape()->set_z_out_dim(4);
  fixture.graph = korvex::testing::GraphOf(
      {korvex::testing::MakeInputLayer("in", 1, 1, 128), reshape});
  for (auto& row : fixture.tiles.rows) {
    for (TileInfo& tile : row) {
      const int32_t k = tile.y * 4 + tile.x;
      tile.input_buffers[0] =
          tiles::testing::Placed(tiles::testing::Box({32 * k, 32 * k + 31}), 4,
                                 0, ReshapeFixture::kInputAddress);
      tile.input_buffers[0].SetSlice(
          k < 4 ? tile.input_buffers[0].allocated()
                : tiles::testing::Box(model::kEmptyInterval));
      tile.output_buffer = tiles::testing::Placed(
          tiles::testing::Box({0, 3}, {tile.x, tile.x},
                              {2 * tile.y, 2 * tile.y + 1}),
          4, 0, ReshapeFixture::kOutputAddress);
      tile.output_buffer.SetSlice(tile.output_buffer.allocated());
    }
  }
  std::vector<InstructionProto> program;
  ReshapeScheduleCache cache;
  ASSERT_TRUE(GenerateReshapeMovements(
                  fixture.layer(), fixture.tiles, 4, fixture.capacity,
                  [&] { return fixture.Barrier(program); }, program,
                  fixture.narrow_to_narrow, fixture.mesh, SolveReshapeBatch,
                  cache)
                  .ok());
  std::vector<std::pair<uint32_t, uint32_t>> copies;
  for (const InstructionProto& instruction : program) {
    if (instruction.name() == "::NarrowToNarrow") {
      copies.emplace_back(instruction.dma().read().base_address(),
                          instruction.dma().write().base_address());
    }
  }
  // Input and output addresses of [16, 19], then of [0, 3].
  EXPECT_EQ(
      copies,
      (std::vector<std::pair<uint32_t, uint32_t>>{
          {ReshapeFixture::kInputAddress + 16,
           ReshapeFixture::kOutputAddress + 4},
          {ReshapeFixture::kInputAddress, ReshapeFixture::kOutputAddress}}));
  EXPECT_TRUE(fixture.services.Encode(program).ok());
  // Tile 1's two runs from tile 0, [4, 7] and [20, 23], travel as one chunk
  // of two intervals, one sub-step each.
  ExpectABarrierPerPassAndSubStep(fixture, cache);
}

// The one tile an instruction is enabled on, or -1.
int32_t OnlyTile(const InstructionProto& instruction) {
  int32_t only = -1;
  for (int32_t t = 0; t < instruction.tile_enables_size(); ++t) {
    if (!instruction.tile_enables(t)) continue;
    if (only >= 0) return -1;
    only = t;
  }
  return only;
}

// The same vector held by the tiles of column 1 instead, tile (r, 1)
// holding rows 2r and 2r + 1: each sends them to both its neighbours in
// the row at once (and on to column 3 later). A sub-step's hops go out
// tile by tile and, on a tile, by its links in the order to a + 1, a - 1,
// a - 4, a + 4; each hop is the sender's move and then the receiver's.
TEST(ReshapeMovementsTest, HopsOfASubStepGoByTileThenLink) {
  ReshapeFixture fixture(4, 4, 8, testing::InPlace);
  model::LayerProto reshape =
      korvex::testing::MakeLayer("flatten", layer_kind::kReshape, {"in"});
  reshape.mutable_reshape()->set_batch_out_dim(1);
  reshape.mutable_reshape()->set_y_out_dim(8);
  reshape.mutable_reshape()->set_x_out_dim(4);
  reshape.mutable_reshape()->set_z_out_dim(4);
  fixture.graph = korvex::testing::GraphOf(
      {korvex::testing::MakeInputLayer("in", 1, 1, 128), reshape});
  for (auto& row : fixture.tiles.rows) {
    for (TileInfo& tile : row) {
      tile.input_buffers[0] = tiles::testing::Placed(
          tiles::testing::Box({32 * tile.y, 32 * tile.y + 31}), 4, 0,
          ReshapeFixture::kInputAddress);
      tile.input_buffers[0].SetSlice(
          tile.x == 1 ? tile.input_buffers[0].allocated()
                      : tiles::testing::Box(model::kEmptyInterval));
      tile.output_buffer = tiles::testing::Placed(
          tiles::testing::Box({0, 3}, {tile.x, tile.x},
                              {2 * tile.y, 2 * tile.y + 1}),
          4, 0, ReshapeFixture::kOutputAddress);
      tile.output_buffer.SetSlice(tile.output_buffer.allocated());
    }
  }
  ReshapeScheduleCache cache;
  const Generated generated = Generate(fixture, cache);
  ASSERT_TRUE(generated.status.ok()) << generated.status;
  std::vector<std::pair<int32_t, int32_t>> hops;
  std::vector<int32_t> pair;
  for (const InstructionProto& instruction : generated.program) {
    if (!instruction.has_dma() || !instruction.dma().has_mesh()) continue;
    pair.push_back(OnlyTile(instruction));
    if (pair.size() == 2) {
      hops.push_back({pair[0], pair[1]});
      pair.clear();
    }
  }
  ASSERT_GE(hops.size(), 8u);
  hops.resize(8);
  using Hops = std::vector<std::pair<int32_t, int32_t>>;
  EXPECT_EQ(hops, (Hops{{1, 2},
                        {1, 0},
                        {5, 6},
                        {5, 4},
                        {9, 10},
                        {9, 8},
                        {13, 14},
                        {13, 12}}));
  EXPECT_TRUE(fixture.services.Encode(generated.program).ok());
}

TEST(ReshapeMovementsTest, AFailingBarrierStopsBeforeAnyCopy) {
  ReshapeScheduleCache cache;
  ReshapeFixture fixture(4, 4, 8, testing::InPlace);
  std::vector<InstructionProto> program;
  const absl::Status status = GenerateReshapeMovements(
      fixture.layer(), fixture.tiles, 4, fixture.capacity,
      [] { return absl::InternalError("no fence"); }, program,
      fixture.narrow_to_narrow, fixture.mesh, SolveReshapeBatch, cache);
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(status.message(), "Compiler internal error.");
  EXPECT_TRUE(program.empty());
}

TEST(ReshapeMovementsTest, AHopThatCannotBeEmittedNamesItsTimestep) {
  // A solver that lets every chunk arrive at timestep 5 from a neighbour
  // of its destination where it never rested.
  const BatchSolver broken = [](const ScheduleSearchContext& context,
                                const TileMovementMap& batch) {
    for (const auto& [pair, chunks] : batch) {
      const int32_t to = pair.second;
      const int32_t from = TileColumn(to) > 0 ? to - 1 : to + 1;
      for (const MovementChunk& chunk : chunks) {
        context.schedule->Place(from, to, 4, chunk);
      }
    }
    return 0;
  };
  ReshapeScheduleCache cache;
  ReshapeFixture fixture(4, 4, 8);
  const Generated generated = Generate(fixture, cache, broken);
  EXPECT_EQ(generated.status.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(generated.status.message(),
            "Code generation for reshape layer(flatten) failed while "
            "emitting instructions for the inter-tile movements at timestep "
            "4");
}

TEST(ReshapeMovementsTest, ChunksLargerThanTheStorageNameTheLayer) {
  // Room for less than one chunk on the tiles between: no route exists.
  ReshapeScheduleCache cache;
  ReshapeFixture fixture(4, 4, 8, testing::Mirrored, 4);
  const Generated generated = Generate(fixture, cache);
  EXPECT_EQ(generated.status.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(generated.status.message(), "flatten: Too many tries, giving up");
  // Its operator stays on the CPU.
  EXPECT_TRUE(IsLayerRefusal(generated.status));
  EXPECT_EQ(cache.size(), 0u);
}

// Layouts the movements cannot be planned for are refused before any code,
// so that the reshape's operator stays on the CPU.
TEST(ReshapeMovementsTest, UnplannableLayoutsAreRefusedBeforeAnyCode) {
  const struct {
    const char* name;
    int32_t x, z;
    std::function<void(ReshapeFixture&)> change;
    std::string message;
    std::function<int32_t(int32_t)> piece_of = testing::Mirrored;
  } cases[] = {
      // Tile 0 holds two pixels of 8 elements in rows of 12: the 16
      // elements that follow each other in the dense order do not in its
      // buffer.
      {"runs a buffer spaces out", 8, 8,
       [](ReshapeFixture& fixture) {
         model::MemoryBuffer& input = fixture.tiles.rows[0][0].input_buffers[0];
         input = tiles::testing::Placed(
             tiles::testing::Box({0, 11}, {0, 1}, {0, 0}), 4, 0,
             ReshapeFixture::kInputAddress);
         input.SetSlice(tiles::testing::Box({0, 7}, {0, 1}, {0, 0}));
       },
       "flatten: elements [0:15] of the reshape do not lie in one run of a "
       "tile's buffer"},
      // The same buffer, its run kept on the tile by a local copy.
      {"local runs a buffer spaces out", 8, 8,
       [](ReshapeFixture& fixture) {
         model::MemoryBuffer& input = fixture.tiles.rows[0][0].input_buffers[0];
         input = tiles::testing::Placed(
             tiles::testing::Box({0, 11}, {0, 1}, {0, 0}), 4, 0,
             ReshapeFixture::kInputAddress);
         input.SetSlice(tiles::testing::Box({0, 7}, {0, 1}, {0, 0}));
       },
       "flatten: elements [0:15] of the reshape do not lie in one run of a "
       "tile's buffer",
       testing::InPlace},
      // Into 2 x 8 pixels of 8, tile k keeping output pixel k; tile 0 holds
      // the first two input pixels and keeps both output pixels in rows of
      // 12: its run [0, 15] lies whole in its input and spaced out in its
      // output.
      {"output runs a buffer spaces out", 4, 8,
       [](ReshapeFixture& fixture) {
         model::LayerProto reshape = korvex::testing::MakeLayer(
             "flatten", layer_kind::kReshape, {"in"});
         reshape.mutable_reshape()->set_batch_out_dim(1);
         reshape.mutable_reshape()->set_y_out_dim(2);
         reshape.mutable_reshape()->set_x_out_dim(8);
         reshape.mutable_reshape()->set_z_out_dim(8);
         fixture.graph = korvex::testing::GraphOf(
             {korvex::testing::MakeInputLayer("in", 4, 4, 8), reshape});
         for (auto& row : fixture.tiles.rows) {
           for (TileInfo& tile : row) {
             const int32_t k = tile.y * 4 + tile.x;
             tile.output_buffer = tiles::testing::Placed(
                 tiles::testing::Box({0, 7}, {k % 8, k % 8}, {k / 8, k / 8}), 4,
                 0, ReshapeFixture::kOutputAddress);
             tile.output_buffer.SetSlice(tile.output_buffer.allocated());
           }
         }
         TileInfo& first = fixture.tiles.rows[0][0];
         first.input_buffers[0] =
             tiles::testing::Placed(tiles::testing::Box({0, 7}, {0, 1}, {0, 0}),
                                    4, 0, ReshapeFixture::kInputAddress);
         first.input_buffers[0].SetSlice(first.input_buffers[0].allocated());
         first.output_buffer = tiles::testing::Placed(
             tiles::testing::Box({0, 11}, {0, 1}, {0, 0}), 4, 0,
             ReshapeFixture::kOutputAddress);
         first.output_buffer.SetSlice(
             tiles::testing::Box({0, 7}, {0, 1}, {0, 0}));
         // Tile 1 keeps nothing.
         const model::TensorLayout none =
             tiles::testing::Box(model::kEmptyInterval, {1, 1}, {0, 0});
         fixture.tiles.rows[0][1].input_buffers[0].SetSlice(none);
         fixture.tiles.rows[0][1].output_buffer.SetSlice(none);
       },
       "flatten: elements [0:15] of the reshape do not lie in one run of a "
       "tile's buffer",
       testing::InPlace},
      // Every tile holds 6 elements of z: a word and a half.
      {"tile boxes of part words", 4, 6, [](ReshapeFixture&) {},
       "flatten: the z range of tile (0, 0) holds 6 elements, not whole words "
       "of 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReshapeScheduleCache cache;
    ReshapeFixture fixture(4, c.x, c.z, c.piece_of);
    c.change(fixture);
    const Generated generated = Generate(fixture, cache);
    EXPECT_TRUE(IsLayerRefusal(generated.status)) << generated.status;
    EXPECT_EQ(generated.status.message(), c.message);
    EXPECT_TRUE(generated.program.empty());
    EXPECT_EQ(fixture.barriers, 0);
  }
}

}  // namespace
}  // namespace korvex::codegen
