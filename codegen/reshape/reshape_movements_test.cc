#include "codegen/reshape/reshape_movements.h"

#include <string>
#include <vector>

#include "codegen/reshape/testing/data_replay.h"
#include "codegen/reshape/testing/reshape_fixture.h"
#include "gtest/gtest.h"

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
