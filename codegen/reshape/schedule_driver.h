#ifndef KORVEX_CODEGEN_RESHAPE_SCHEDULE_DRIVER_H_
#define KORVEX_CODEGEN_RESHAPE_SCHEDULE_DRIVER_H_

// The schedule of a reshape's inter-tile chunks, from the first of three
// sources that has one that replays cleanly against the present chunks
// and storage capacity: the embedded tables (reshapes into one z vector),
// the schedules found earlier in this process (keyed by the input and
// output sizes), and a search, whose result the process then keeps.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "codegen/reshape/batch_model.h"
#include "codegen/reshape/movement_schedule.h"
#include "codegen/reshape/schedule_search.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// Schedule streams by (input batch, y, x, z, output batch, y, x, z). An
// entry, once added, is never replaced. Safe to use from several threads.
class ReshapeScheduleCache {
 public:
  using Key = std::array<int32_t, 8>;

  // The cache of the process, made on first use.
  static ReshapeScheduleCache& Global();

  std::optional<std::string> Find(const Key& key) const;
  // Adds the entry unless the key has one.
  void InsertIfAbsent(const Key& key, std::string stream);
  size_t size() const;

 private:
  mutable absl::Mutex mutex_;
  absl::flat_hash_map<Key, std::string> entries_ ABSL_GUARDED_BY(mutex_);
};

// The options of the driver's search over `storage_capacity` elements.
ScheduleSearchOptions ReshapeSearchOptions(int32_t storage_capacity);

// First merges each pair's chunks in `inter_tile` up to the storage
// capacity (elements); the caller keeps the merged chunks, which the
// schedule indexes. The search's failure is returned with the layer's name
// before its text; nothing is cached then. A search result the schedule
// stream cannot hold is not cached either.
absl::StatusOr<MovementSchedule> SolveReshapeMovements(
    const Layer& layer, int32_t storage_capacity, TileMovementMap& inter_tile,
    const BatchSolver& solve = SolveReshapeBatch,
    ReshapeScheduleCache& cache = ReshapeScheduleCache::Global());

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_RESHAPE_SCHEDULE_DRIVER_H_
