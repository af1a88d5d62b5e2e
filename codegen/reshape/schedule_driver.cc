/*
 * Produces the movement schedule of a reshape, trying the cheap sources before the search. The
 * chunks are merged first, because stored and cached streams refer to chunks by their position in
 * the flattened merged list. A schedule from the tables or the cache is replayed against the
 * present movements before it is returned, and one that fails simply falls through to the next
 * source. Only search results enter the cache, which is guarded by a mutex held just for each
 * single access.
 */
#include "codegen/reshape/schedule_driver.h"

#include <utility>
#include <vector>

#include "codegen/reshape/reshape_schedule_tables.h"
#include "codegen/reshape/schedule_replay.h"
#include "codegen/reshape/schedule_stream.h"
#include "codegen/subgen/movement_status.h"

namespace korvex::codegen {
namespace {

// (batch, y, x, z) of a region.
std::array<int32_t, 4> Sizes(const model::Region& region) {
  return {static_cast<int32_t>(model::RangeSize(region.batch)),
          static_cast<int32_t>(model::RangeSize(region.y)),
          static_cast<int32_t>(model::RangeSize(region.x)),
          static_cast<int32_t>(model::RangeSize(region.z))};
}

// Joins the lists in the map's iteration order. A chunk's position here is its index in a stream,
// so a change to this order or to the merging changes what stored streams mean.
std::vector<MovementChunk> FlatChunks(const TileMovementMap& movements) {
  std::vector<MovementChunk> chunks;
  for (const auto& [pair, list] : movements) {
    chunks.insert(chunks.end(), list.begin(), list.end());
  }
  return chunks;
}

}  // namespace

ReshapeScheduleCache& ReshapeScheduleCache::Global() {
  static ReshapeScheduleCache* cache = new ReshapeScheduleCache();
  return *cache;
}

// Returns a copy, so the caller can decode it after the lock is released.
std::optional<std::string> ReshapeScheduleCache::Find(const Key& key) const {
  absl::MutexLock lock(&mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

void ReshapeScheduleCache::InsertIfAbsent(const Key& key, std::string stream) {
  absl::MutexLock lock(&mutex_);
  // Leaves an existing entry as it is, so the first stream stored under a key stays.
  entries_.try_emplace(key, std::move(stream));
}

size_t ReshapeScheduleCache::size() const {
  absl::MutexLock lock(&mutex_);
  return entries_.size();
}

ScheduleSearchOptions ReshapeSearchOptions(int32_t storage_capacity) {
  ScheduleSearchOptions options;
  options.initial_horizon_factor = 3;
  options.horizon_step = 2;
  options.batch_size = 4;
  options.preschedule_neighbours = true;
  options.prune_mode = 2;
  options.selection_policy = 1;
  options.storage_capacity = storage_capacity;
  // Bounds the solver calls spent on a batch: if its solver keeps failing, the search gives up
  // after ten.
  options.max_tries = 10;
  return options;
}

absl::StatusOr<MovementSchedule> SolveReshapeMovements(
    const Layer& layer, int32_t storage_capacity, TileMovementMap& inter_tile,
    const BatchSolver& solve, ReshapeScheduleCache& cache) {
  // Has to run before either call to FlatChunks, and changes the caller's map even if no schedule
  // is found later.
  MergeMovementChunks(storage_capacity, inter_tile);
  const std::array<int32_t, 4> input = Sizes(layer.InputShape(0));
  const std::array<int32_t, 4> output = Sizes(layer.output_region());

  // Reshapes into one z vector may have a stored schedule.
  if (output[2] == 1 && output[1] == 1 && output[0] == 1) {
    ReshapeLookupResult stored =
        LookupReshapeSolution(input, FlatChunks(inter_tile));
    // The table is keyed by sizes alone, so a hit may start a chunk on a tile that does not hold
    // it now or need more room than the capacity allows. Validation catches both.
    if (stored.code == kScheduleFound &&
        ValidateMovementSchedule(inter_tile, *stored.schedule,
                                 storage_capacity)) {
      return *std::move(stored.schedule);
    }
  }

  // The storage capacity is not part of the key. A schedule found with capacity 1536 can therefore
  // turn up for a call with capacity 8, fail validation and lead to a new search, whose result
  // does not replace the entry.
  const ReshapeScheduleCache::Key key = {input[0],  input[1],  input[2],
                                         input[3],  output[0], output[1],
                                         output[2], output[3]};
  if (const std::optional<std::string> stream = cache.Find(key)) {
    absl::StatusOr<MovementSchedule> cached = DecodeMovementSchedule(
        static_cast<int32_t>(stream->size()), FlatChunks(inter_tile), *stream);
    if (cached.ok() &&
        ValidateMovementSchedule(inter_tile, *cached, storage_capacity)) {
      return *std::move(cached);
    }
  }

  absl::StatusOr<MovementSchedule> searched = SearchReshapeSchedule(
      solve, ReshapeSearchOptions(storage_capacity), inter_tile);
  // Keeps the status code and puts the layer's name before the message, as in "flatten: Too many
  // tries, giving up".
  if (!searched.ok()) {
    return LayerStatus(searched.status().code(), layer.name(),
                       searched.status().message());
  }
  // A schedule the stream cannot hold (its horizon byte or chunk indices
  // would wrap) would come back as another one: it is searched again.
  if (FitsScheduleStream(*searched)) {
    std::string stream;
    EncodeMovementSchedule(*searched, stream);
    // No lock is held during the search, so two threads may both search the same key. Each returns
    // its own schedule, and the first to insert decides what is cached.
    cache.InsertIfAbsent(key, std::move(stream));
  }
  return searched;
}

}  // namespace korvex::codegen
