// The schedule of a reshape's inter-tile moves: a 1 x 8 x 8 x 32 input
// (a 2 x 2 pixel block per tile) flattened into 2048 elements whose 16
// pieces lie on the mirrored tiles, searched with the batch model over CBC
// (cold: an empty cache every time) and taken from the process's cache
// once searched (cached).

#include "benchmark/benchmark.h"
#include "codegen/reshape/movement_problem.h"
#include "codegen/reshape/schedule_driver.h"
#include "codegen/reshape/testing/reshape_fixture.h"
#include "support/check.h"

namespace korvex::codegen {
namespace {

using testing::ReshapeFixture;

TileMovementMap InterTile(const ReshapeFixture& fixture) {
  const absl::StatusOr<ReshapeMovementSets> sets =
      DeriveReshapeMovements(fixture.layer(), fixture.tiles);
  KORVEX_CHECK(sets.ok());
  return sets->inter_tile;
}

void Solve(const ReshapeFixture& fixture, ReshapeScheduleCache& cache) {
  TileMovementMap movements = InterTile(fixture);
  const absl::StatusOr<MovementSchedule> schedule = SolveReshapeMovements(
      fixture.layer(), fixture.capacity, movements, SolveReshapeBatch, cache);
  KORVEX_CHECK(schedule.ok());
  benchmark::DoNotOptimize(schedule->occupied());
}

void BM_ReshapeScheduleSearch(benchmark::State& state) {
  const ReshapeFixture fixture(8, 8, 32);
  for (auto _ : state) {
    ReshapeScheduleCache cache;
    Solve(fixture, cache);
  }
}
BENCHMARK(BM_ReshapeScheduleSearch)->Unit(benchmark::kMillisecond);

void BM_ReshapeScheduleCached(benchmark::State& state) {
  const ReshapeFixture fixture(8, 8, 32);
  ReshapeScheduleCache cache;
  Solve(fixture, cache);
  for (auto _ : state) Solve(fixture, cache);
}
BENCHMARK(BM_ReshapeScheduleCached)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvex::codegen
