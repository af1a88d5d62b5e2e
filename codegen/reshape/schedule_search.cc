/*
 * Builds a schedule in two phases on one shared schedule object. Direct moves between adjacent
 * tiles are placed first if the options ask for it; then batches are taken out of a working copy
 * of the movements and handed to the solver, which reaches the schedule through a pointer in the
 * context. After a failed try the horizon grows and the same batch is tried again. The batch
 * builders remove what they take from the map, so the search ends once that map is empty.
 */
#include "codegen/reshape/schedule_search.h"

#include <algorithm>
#include <iterator>
#include <sstream>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/random/random.h"
#include "absl/synchronization/mutex.h"
#include "codegen/reshape/schedule_replay.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::codegen {
namespace {

// Moves the last chunk of `entry` to the end of the batch's list of the
// same pair; erases the entry once it is empty.
void TakeLastChunk(TileMovementMap& remaining, TileMovementMap::iterator entry,
                   TileMovementMap& batch) {
  // The erase at the end invalidates both `entry` and this reference, so a caller must not use its
  // iterator once the last chunk is taken.
  std::vector<MovementChunk>& chunks = entry->second;
  batch[entry->first].push_back(std::move(chunks.back()));
  chunks.pop_back();
  if (chunks.empty()) remaining.erase(entry);
}

// The bits of the random batch policy, seeded once per process from the
// operating system.
class ProcessRandom {
 public:
  // `count` must be positive, as the draw is from the half-open range [0, count). Callers share
  // one generator, which does not synchronize itself, hence the lock.
  static size_t Below(size_t count) {
    static ProcessRandom* random = new ProcessRandom();
    absl::MutexLock lock(&random->mutex_);
    return absl::Uniform<size_t>(random->bits_, 0, count);
  }

 private:
  absl::Mutex mutex_;
  absl::BitGen bits_ ABSL_GUARDED_BY(mutex_);
};

std::string DescribeBatch(const TileMovementMap& batch) {
  std::ostringstream text;
  text << "Problem has the following\n";
  for (const auto& [pair, chunks] : batch) {
    for (const MovementChunk& chunk : chunks) {
      text << "(" << pair.first << ", " << pair.second << ") "
           << TileDistance(pair.first, pair.second) << " ";
      PrintIntervalList(text, chunk);
      text << "\n";
    }
  }
  return text.str();
}

}  // namespace

void MergeMovementChunks(int32_t storage_capacity, TileMovementMap& movements) {
  for (auto& [pair, chunks] : movements) {
    if (pair.first == pair.second) continue;
    std::vector<MovementChunk> merged;
    size_t next = 0;
    while (next < chunks.size()) {
      std::vector<model::Interval> intervals;
      int64_t size = 0;
      size_t end = next;
      // Fills greedily and in order: with capacity 8, sizes 4, 4, 4 give one chunk of 8 and one of
      // 4.
      while (end < chunks.size() &&
             size + chunks[end].size <= storage_capacity) {
        size += chunks[end].size;
        ++end;
      }
      // A chunk larger than the capacity fits no run: it stands alone.
      if (end == next) end = next + 1;
      for (size_t i = next; i < end; ++i) {
        KORVEX_CHECK(!chunks[i].intervals.empty());
        intervals.push_back(chunks[i].intervals.front());
      }
      merged.emplace_back(std::move(intervals));
      next = end;
    }
    chunks = std::move(merged);
  }
}

void SortPairsByDistance(std::vector<TileMovementMap::iterator>& entries) {
  // Stable: equal distances keep their order, so that the same problem
  // always takes the same batches.
  std::vector<std::pair<int32_t, size_t>> keys;
  keys.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    // The distance is negated to sort the largest first, and the index settles ties. No two keys
    // are equal, so std::sort gives a stable result here although it does not promise one.
    keys.push_back(
        {-TileDistance(entries[i]->first.first, entries[i]->first.second), i});
  }
  std::sort(keys.begin(), keys.end());
  std::vector<TileMovementMap::iterator> sorted;
  sorted.reserve(entries.size());
  for (const auto& key : keys) sorted.push_back(entries[key.second]);
  entries = std::move(sorted);
}

TileMovementMap TakeNearestBatch(TileMovementMap& remaining,
                                 int32_t batch_size) {
  std::vector<TileMovementMap::iterator> entries;
  for (auto it = remaining.begin(); it != remaining.end(); ++it) {
    entries.push_back(it);
  }
  // Farthest first leaves the nearest pair at the back, where popping is cheap. Among pairs at
  // equal distance the one latest in the map is therefore taken first.
  SortPairsByDistance(entries);
  TileMovementMap batch;
  int32_t taken = 0;
  while (taken < batch_size && !entries.empty()) {
    const TileMovementMap::iterator nearest = entries.back();
    // Does not count towards the batch. Empty pairs not reached before the batch is full stay in
    // `remaining` for a later call.
    if (nearest->second.empty()) {
      remaining.erase(nearest);
      entries.pop_back();
      continue;
    }
    // Must be read before the take, which erases the pair along with its last chunk and leaves
    // `nearest` invalid.
    const bool last = nearest->second.size() == 1;
    TakeLastChunk(remaining, nearest, batch);
    ++taken;
    if (last) entries.pop_back();
  }
  return batch;
}

TileMovementMap TakeRandomBatch(TileMovementMap& remaining,
                                int32_t batch_size) {
  TileMovementMap batch;
  int32_t taken = 0;
  while (taken < batch_size && !remaining.empty()) {
    // Draws a pair, not a chunk: a pair with one chunk is as likely to come up as a pair with ten.
    const auto entry =
        std::next(remaining.begin(), ProcessRandom::Below(remaining.size()));
    if (entry->second.empty()) {
      remaining.erase(entry);
      continue;
    }
    TakeLastChunk(remaining, entry, batch);
    ++taken;
  }
  return batch;
}

std::vector<TileHop> PrescheduleNeighbourMovements(TileMovementMap& remaining) {
  std::vector<TileHop> hops;
  for (auto it = remaining.begin(); it != remaining.end();) {
    const auto [source, destination] = it->first;
    // Pairs without chunks fall through to the erase below and add no hops.
    if (!it->second.empty() && TileDistance(source, destination) != 1) {
      ++it;
      continue;
    }
    // Different pairs use different directed links, so they can all start at timestep 0 without
    // competing for one.
    for (size_t k = 0; k < it->second.size(); ++k) {
      const int32_t t = static_cast<int32_t>(k);
      hops.push_back({TileRow(source), TileColumn(source), t,
                      TileRow(destination), TileColumn(destination), t + 1,
                      it->second[k]});
    }
    it = remaining.erase(it);
  }
  return hops;
}

absl::StatusOr<MovementSchedule> SearchReshapeSchedule(
    const BatchSolver& solve, const ScheduleSearchOptions& options,
    const TileMovementMap& movements) {
  // With a batch size of 0 the main loop would take nothing and not end; with a step of 0 the
  // horizon could not grow.
  KORVEX_CHECK(solve != nullptr && options.batch_size > 0 &&
               options.horizon_step > 0);
  TileMovementMap remaining = movements;
  // The schedule gets its chunks in this order, so the two lists line up index by index.
  const std::vector<FlatMovement> all_chunks = FlattenMovements(movements);
  std::vector<MovementChunk> chunks;
  chunks.reserve(all_chunks.size());
  for (const FlatMovement& movement : all_chunks) {
    chunks.push_back(movement.chunk);
  }
  int32_t factor = options.initial_horizon_factor;
  MovementSchedule schedule(factor * options.horizon_step, std::move(chunks));
  if (remaining.empty()) return schedule;

  // Takes the full `movements`, not `remaining`, because the replay needs a source for every chunk
  // of the schedule. Chunks not routed yet have no moves: the replay leaves them on their source
  // tiles, where they take up room.
  const auto prune = [&] {
    PruneScheduleDetours(
        movements, 0, static_cast<int32_t>(schedule.chunks().size()),
        static_cast<int32_t>(options.storage_capacity), schedule);
  };

  if (options.preschedule_neighbours) {
    const std::vector<TileHop> hops = PrescheduleNeighbourMovements(remaining);
    // Every direct move needs a timestep, and its arrival one more.
    int32_t last_arrival = 0;
    for (const TileHop& hop : hops) {
      last_arrival = std::max(last_arrival, hop.to_timestep);
    }
    // A chunk arriving at timestep 8 needs 9 timesteps, numbered 0 to 8. With step 2 and factor 3
    // the horizon goes from 6 past 8 to 10.
    while (factor * options.horizon_step <= last_arrival) {
      ++factor;
    }
    schedule.Resize(factor * options.horizon_step);
    for (const TileHop& hop : hops) {
      schedule.Place(hop.from_row * kMeshColumns + hop.from_column,
                     hop.to_row * kMeshColumns + hop.to_column,
                     hop.from_timestep, hop.chunk);
    }
    if (remaining.empty()) return schedule;
  }

  // Declared outside the loop because the context points to it for every batch. The schedule is
  // resized in place, so its pointer stays good as well.
  HeldHopSet held;
  ScheduleSearchContext context;
  context.storage_capacity = options.storage_capacity;
  context.skip_endpoint_arcs = true;
  context.num_search_workers = 4;
  context.schedule = &schedule;
  context.held = &held;
  context.all_chunks = &all_chunks;

  while (true) {
    const TileMovementMap batch =
        options.selection_policy == 1
            ? TakeNearestBatch(remaining, options.batch_size)
            : TakeRandomBatch(remaining, options.batch_size);
    // The batch is empty when `remaining` held nothing but pairs without chunks; there is nothing
    // to solve then.
    if (!batch.empty()) {
      KORVEX_VLOG(4) << DescribeBatch(batch);
      bool routed = false;
      for (int32_t attempt = 0; attempt < options.max_tries; ++attempt) {
        context.horizon = factor * options.horizon_step;
        // Only the answer 1 means not routed; other values end the tries for this batch.
        if (solve(context, batch) != 1) {
          routed = true;
          if (options.prune_mode == 2) prune();
          break;
        }
        ++factor;
        schedule.Resize(factor * options.horizon_step);
      }
      if (!routed) return absl::InternalError("Too many tries, giving up");
    }
    if (remaining.empty()) {
      if (options.prune_mode == 1) prune();
      return schedule;
    }
  }
}

}  // namespace korvex::codegen
