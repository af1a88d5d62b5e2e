#ifndef KORVEX_CODEGEN_RESHAPE_SCHEDULE_SEARCH_H_
#define KORVEX_CODEGEN_RESHAPE_SCHEDULE_SEARCH_H_

// The search for a reshape's schedule: chunks between adjacent tiles cross
// their link directly, one per timestep; the others are routed a few at a
// time by a batch solver, each batch's routing fixed for the batches after
// it, with a horizon that grows whenever a batch cannot be routed within
// it.

#include <cstdint>
#include <vector>

#include "absl/status/statusor.h"
#include "codegen/reshape/batch_model.h"
#include "codegen/reshape/movement_schedule.h"

namespace korvex::codegen {

struct ScheduleSearchOptions {
  // The horizon of a try is factor x step; the factor starts here and
  // grows by one after every failed try, never to fall again.
  int32_t initial_horizon_factor = 3;
  int32_t horizon_step = 2;
  // The most chunks routed together.
  int32_t batch_size = 4;
  // Send the chunks between adjacent tiles first, without the solver.
  bool preschedule_neighbours = true;
  // 2: cut detours after every routed batch; 1: once at the end; other
  // values: never.
  int32_t prune_mode = 2;
  // 1: the nearest tile pairs first; other values: pairs at random.
  int32_t selection_policy = 1;
  // The elements a tile may hold in transit.
  int64_t storage_capacity = 0;
  // Tries per batch before the search gives up.
  int32_t max_tries = 10;
};

// A schedule over the chunks of `movements`, which stay unchanged. INTERNAL
// "Too many tries, giving up" when a batch cannot be routed in
// `max_tries` tries.
absl::StatusOr<MovementSchedule> SearchReshapeSchedule(
    const BatchSolver& solve, const ScheduleSearchOptions& options,
    const TileMovementMap& movements);

// Merges the chunks of each pair of different tiles, in order, into as few
// chunks of at most `storage_capacity` elements as they fill one after the
// other; a merged chunk holds the first interval of each chunk it takes. A
// chunk larger than the capacity becomes a merged chunk of its own.
void MergeMovementChunks(int32_t storage_capacity, TileMovementMap& movements);

// Takes up to `batch_size` chunks out of `remaining`: the last chunks of
// the nearest pair first, then of the next nearest. Pairs without chunks
// are dropped on the way.
TileMovementMap TakeNearestBatch(TileMovementMap& remaining,
                                 int32_t batch_size);
// The same from pairs drawn at random (not reproducible between runs).
TileMovementMap TakeRandomBatch(TileMovementMap& remaining, int32_t batch_size);
// Larger tile distance first; pairs at equal distance keep their order.
void SortPairsByDistance(std::vector<TileMovementMap::iterator>& entries);
// Takes the pairs of adjacent tiles out of `remaining` (and drops pairs
// without chunks): the k-th chunk of such a pair crosses the link at
// timestep k.
std::vector<TileHop> PrescheduleNeighbourMovements(TileMovementMap& remaining);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_RESHAPE_SCHEDULE_SEARCH_H_
