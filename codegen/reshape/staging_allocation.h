#ifndef KORVEX_CODEGEN_RESHAPE_STAGING_ALLOCATION_H_
#define KORVEX_CODEGEN_RESHAPE_STAGING_ALLOCATION_H_

// Where chunks rest on the tiles they pass: a chunk that arrives on an
// intermediate tile stays in that tile's "reshape_temporary" buffer from
// the timestep of the hop that brought it to the timestep of the hop that
// takes it away, both included. Each tile's stays get addresses (in
// elements) from a time-indexed block allocator.

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "codegen/reshape/movement_schedule.h"
#include "model/layers/layer.h"
#include "model/shapes/region.h"

namespace korvex::codegen {

struct StagingInterval {
  int32_t chunk = 0;
  int32_t arrival = 0;
  int32_t departure = 0;
};

struct StagingAddress {
  int32_t chunk = 0;
  int32_t address = 0;
};

// One tile's stays and their addresses, found by chunk and timestep.
class TileStagingPlan {
 public:
  TileStagingPlan() = default;
  // The addresses of the stays, one per interval in interval order; a
  // chunk's stays are told apart by arrival (on equal arrivals the later
  // interval wins).
  TileStagingPlan(const std::vector<StagingInterval>& intervals,
                  std::vector<StagingAddress> addresses);

  const std::vector<StagingAddress>& addresses() const { return addresses_; }
  // The stay of the chunk's latest arrival at or before `timestep`;
  // INTERNAL when the chunk has none.
  absl::StatusOr<StagingAddress> Find(int32_t timestep, int32_t chunk) const;

 private:
  std::vector<StagingAddress> addresses_;
  // Per chunk: (arrival, index into addresses_), latest arrival first.
  absl::flat_hash_map<int32_t, std::vector<std::pair<int32_t, int32_t>>> index_;
};

using TileStagingIntervals =
    std::array<std::vector<StagingInterval>, kMeshTiles>;

// The stays of the schedule on every tile; the moves of the last timestep
// are not examined, and chunks resting on their destination have none.
TileStagingIntervals CollectStagingIntervals(const MovementSchedule& schedule);

// Addresses for one tile's stays within `storage_capacity` elements; the
// allocator's RESOURCE_EXHAUSTED "Not enough memory (actual: ..." when
// they do not fit.
absl::StatusOr<TileStagingPlan> AllocateTileStaging(
    const MovementSchedule& schedule,
    const std::vector<StagingInterval>& intervals, int32_t storage_capacity);

// What the hops of one reshape need to find their buffers.
struct ReshapeStagingContext {
  // The tile columns of the chip, the dense regions of the reshape's
  // input and output, and one plan per tile index.
  int32_t columns = kMeshColumns;
  model::Region dense_input;
  model::Region dense_output;
  std::vector<TileStagingPlan> plans;
  const MovementSchedule* schedule = nullptr;
};

void InitReshapeStagingContext(ReshapeStagingContext& context,
                               const Layer& layer, int32_t columns);
// Plans every tile's stays, in tile order; the first failure is returned
// and no plan is kept.
absl::Status PlanReshapeStaging(ReshapeStagingContext& context,
                                const MovementSchedule& schedule,
                                int32_t storage_capacity);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_RESHAPE_STAGING_ALLOCATION_H_
