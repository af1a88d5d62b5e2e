#ifndef KORVEX_CODEGEN_RESHAPE_BATCH_MODEL_H_
#define KORVEX_CODEGEN_RESHAPE_BATCH_MODEL_H_

// The routing of a few chunks through the tile mesh over time as a 0/1
// feasibility model: one variable per wait on a tile and per move over a
// link, flow kept per chunk and node (tile, timestep), at most one chunk
// per free link and timestep, and the data in transit on a tile within
// the storage capacity. Links that earlier batches occupy are closed, and
// their chunks weigh on the tiles at both ends. Solved with CBC.

#include <cstdint>
#include <functional>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/time/time.h"
#include "codegen/reshape/movement_schedule.h"

namespace korvex::codegen {

// The waits of routed chunks on their way.
using HeldHopSet = absl::flat_hash_set<TileHop>;

// What the search hands to every batch solve.
struct ScheduleSearchContext {
  // Timesteps of this try.
  int32_t horizon = 0;
  // Elements a tile may hold for chunks in transit at one timestep.
  int64_t storage_capacity = 0;
  // No move enters a chunk's own source tile or leaves its destination.
  bool skip_endpoint_arcs = true;
  // CBC's deterministic parallel search threads.
  int32_t num_search_workers = 4;
  // The limit of each solve; one that strikes before a solution counts as
  // no routing within the horizon.
  absl::Duration time_limit = absl::Seconds(5);
  // The schedule under construction and the routed waits, both owned by
  // the search, and the whole problem in the schedule's chunk order.
  MovementSchedule* schedule = nullptr;
  HeldHopSet* held = nullptr;
  const std::vector<FlatMovement>* all_chunks = nullptr;
};

// A batch solver: 1 when the batch cannot be routed within the context's
// horizon, anything else when it was routed into the context's schedule
// and held set.
using BatchSolver = std::function<int32_t(const ScheduleSearchContext&,
                                          const TileMovementMap&)>;

// Routes the batch: 0 with its moves placed in the schedule and its waits
// in the held set (also for an empty batch), 1 with neither touched when
// CBC proves it infeasible, gives up or fails. Variables and rows are made
// in a fixed order, so the same problem always gets the same routing.
int32_t SolveReshapeBatch(const ScheduleSearchContext& context,
                          const TileMovementMap& batch);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_RESHAPE_BATCH_MODEL_H_
