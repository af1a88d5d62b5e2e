#include "codegen/reshape/reshape_movements.h"

#include <array>
#include <string>
#include <vector>

#include "codegen/reshape/hop_emission.h"
#include "codegen/reshape/movement_problem.h"
#include "codegen/reshape/schedule_replay.h"
#include "codegen/reshape/staging_allocation.h"
#include "codegen/reshape/testing/reshape_fixture.h"
#include "gtest/gtest.h"

namespace korvex::codegen {
namespace {

using isa::InstructionProto;
using model::MemoryBuffer;
using testing::ReshapeFixture;

// The narrow memory of the 16 tiles, one byte per element.
struct TileMemories {
  std::array<std::vector<int32_t>, kMeshTiles> bytes;

  TileMemories() {
    for (auto& memory : bytes) memory.assign(65536, -1);
  }

  // Copies the slice of `from` (flat, one run) on tile a into `to` on b.
  void Copy(int32_t a, const MemoryBuffer& from, int32_t b,
            const MemoryBuffer& to) {
    const int64_t n = model::Volume(from.slice().box);
    ASSERT_EQ(n, model::Volume(to.slice().box));
    for (int64_t i = 0; i < n; ++i) {
      bytes[b][to.address() + i] = bytes[a][from.address() + i];
    }
  }
};

// Plays the reshape's local copies and hops, as GenerateReshapeMovements
// orders them, on tile memories whose input buffers hold each element's
// dense index; then every output buffer must hold its own elements.
void ExpectDataArrives(ReshapeFixture& fixture, ReshapeScheduleCache& cache) {
  const Layer& layer = fixture.layer();
  TileMemories memory;
  for (int32_t tile = 0; tile < kMeshTiles; ++tile) {
    const TileInfo& record = fixture.tiles.rows[tile / 4][tile % 4];
    const MemoryBuffer& input = record.input_buffers[0];
    const model::TensorBox& box = input.slice().box;
    int32_t at = input.address();
    for (int32_t y = box.y.first; y <= box.y.last; ++y) {
      for (int32_t x = box.x.first; x <= box.x.last; ++x) {
        for (int32_t z = box.z.first; z <= box.z.last; ++z) {
          memory.bytes[tile][at++] = model::StridedBoxOffsetOf(
              DenseReshapeRegion(layer.InputShape(0)).box, {0, y, x, z});
        }
      }
    }
  }
  absl::StatusOr<ReshapeMovementSets> sets =
      DeriveReshapeMovements(layer, fixture.tiles);
  ASSERT_TRUE(sets.ok());
  absl::StatusOr<MovementSchedule> schedule = SolveReshapeMovements(
      layer, fixture.capacity, sets->inter_tile, SolveReshapeBatch, cache);
  ASSERT_TRUE(schedule.ok()) << schedule.status();
  ASSERT_TRUE(
      ValidateMovementSchedule(sets->inter_tile, *schedule, fixture.capacity));
  ReshapeStagingContext staging;
  InitReshapeStagingContext(staging, layer, 4);
  for (const auto& [pair, chunks] : sets->local) {
    const TileInfo& record = fixture.tiles.rows[pair.first / 4][pair.first % 4];
    for (const MovementChunk& chunk : chunks) {
      memory.Copy(pair.first,
                  *ChunkBufferView(staging.dense_input, record.input_buffers[0],
                                   chunk.intervals[0]),
                  pair.first,
                  *ChunkBufferView(staging.dense_output, record.output_buffer,
                                   chunk.intervals[0]));
    }
  }
  ASSERT_TRUE(PlanReshapeStaging(staging, *schedule, fixture.capacity).ok());
  ChunkEndpoints endpoints;
  for (const auto& [pair, chunks] : sets->inter_tile) {
    for (const MovementChunk& chunk : chunks) {
      endpoints[schedule->IndexOf(chunk)] = pair;
    }
  }
  for (int32_t t = 0; t < schedule->horizon(); ++t) {
    for (int32_t s = 0; s < 4; ++s) {
      for (int32_t tile = 0; tile < kMeshTiles; ++tile) {
        for (int32_t slot : kLinkVisitOrder) {
          const int32_t c = schedule->Slot(tile, slot, t);
          if (c < 0) continue;
          const MovementChunk& chunk = schedule->ChunkAt(c);
          if (s >= static_cast<int32_t>(chunk.intervals.size())) continue;
          const int32_t to = MovementSchedule::NeighbourOf(tile, slot);
          const absl::StatusOr<HopViews> views =
              HopBuffers(fixture.tiles, staging, endpoints.at(c), tile, to, t,
                         s, c, chunk);
          ASSERT_TRUE(views.ok()) << views.status();
          memory.Copy(tile, views->source, to, views->destination);
        }
      }
    }
  }
  for (int32_t tile = 0; tile < kMeshTiles; ++tile) {
    const MemoryBuffer& output =
        fixture.tiles.rows[tile / 4][tile % 4].output_buffer;
    const model::Interval z = output.slice().box.z;
    for (int32_t e = z.first; e <= z.last; ++e) {
      ASSERT_EQ(memory.bytes[tile][output.address() + e - z.first], e)
          << "tile " << tile;
    }
  }
}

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

TEST(ReshapeMovementsTest, AFlattenedGridArrivesAndRepeatsFromTheCache) {
  ReshapeScheduleCache cache;
  ReshapeFixture fixture(4, 4, 8);
  ExpectDataArrives(fixture, cache);
  EXPECT_EQ(cache.size(), 1u);

  // Generated twice from fresh generators: the second reshape of these
  // sizes takes the cached schedule and gives the same program.
  ReshapeScheduleCache fresh;
  ReshapeFixture first(4, 4, 8);
  const Generated one = Generate(first, fresh);
  ASSERT_TRUE(one.status.ok()) << one.status;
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
  ExpectDataArrives(fixture, cache);
  const Generated generated = Generate(fixture, cache);
  ASSERT_TRUE(generated.status.ok()) << generated.status;
  EXPECT_TRUE(fixture.services.Encode(generated.program).ok())
      << fixture.services.Encode(generated.program);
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
  EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace korvex::codegen
