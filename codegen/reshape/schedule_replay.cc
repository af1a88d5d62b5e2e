/*
 * Replays a schedule's moves on the tile mesh, to check the schedule or to shorten it. Both entry
 * points put the chunks on their source tiles and step through the timesteps, keeping one table of
 * chunk positions and one of the elements on the tiles. The check compares these tables with the
 * destinations and the capacity. Pruning walks back through a chunk's route instead, clears moves
 * from the schedule and updates both tables, so that later cuts see the room earlier ones left.
 */
#include "codegen/reshape/schedule_replay.h"

#include <array>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace korvex::codegen {
namespace {

using TileStorage = std::array<int64_t, kMeshTiles>;

// Where every chunk is and what every tile holds, per timestep.
struct Replay {
  // Position -1 means not known yet. PlaceSources writes timestep 0, so the horizon must be at
  // least 1; both callers return early otherwise.
  Replay(int32_t chunks, int32_t horizon)
      : positions(chunks, std::vector<int32_t>(horizon, -1)),
        storage(horizon, TileStorage{}) {}

  // Every chunk of the movements on its source tile at timestep 0.
  void PlaceSources(const TileMovementMap& movements,
                    const MovementSchedule& schedule) {
    for (const auto& [pair, chunks] : movements) {
      for (const MovementChunk& chunk : chunks) {
        positions[schedule.IndexOf(chunk)][0] = pair.first;
        storage[0][pair.first] += chunk.size;
      }
    }
  }

  // Applies the moves of timestep t (storage and positions of t + 1 start
  // as copies of t's). `visited` sees each applied move (chunk, from, to).
  // False at the first move whose chunk is not on the tile it leaves.
  template <typename Visit>
  bool Step(const MovementSchedule& schedule, int32_t t, Visit visited) {
    // Only storage is carried over here. Validation copies the positions before the step, while
    // pruning fills those still at -1 after it.
    storage[t + 1] = storage[t];
    for (int32_t tile = 0; tile < kMeshTiles; ++tile) {
      for (int32_t slot : kLinkVisitOrder) {
        const int32_t c = schedule.Slot(tile, slot, t);
        if (c < 0) continue;
        // Compares with timestep t, not t + 1: a chunk that arrives in this timestep cannot leave
        // its new tile before the next one.
        if (positions[c][t] != tile) return false;
        const int32_t to = MovementSchedule::NeighbourOf(tile, slot);
        const int32_t size = schedule.ChunkAt(c).size;
        storage[t + 1][tile] -= size;
        storage[t + 1][to] += size;
        positions[c][t + 1] = to;
        visited(c, tile, to);
      }
    }
    return true;
  }

  std::vector<std::vector<int32_t>> positions;
  std::vector<TileStorage> storage;
};

}  // namespace

bool ValidateMovementSchedule(const TileMovementMap& movements,
                              const MovementSchedule& schedule,
                              int32_t storage_capacity) {
  const int32_t horizon = schedule.horizon();
  if (horizon < 1) return false;
  Replay replay(static_cast<int32_t>(schedule.chunks().size()), horizon);
  replay.PlaceSources(movements, schedule);
  for (int32_t t = 0; t + 1 < horizon; ++t) {
    for (auto& chunk : replay.positions) chunk[t + 1] = chunk[t];
    if (!replay.Step(schedule, t, [](int32_t, int32_t, int32_t) {})) {
      return false;
    }
  }
  for (const auto& [pair, chunks] : movements) {
    for (const MovementChunk& chunk : chunks) {
      if (replay.positions[schedule.IndexOf(chunk)][horizon - 1] !=
          pair.second) {
        return false;
      }
    }
  }
  // Timestep 0 counts too: two chunks of 4 on one source tile fail a capacity of 4 even when both
  // leave at once.
  for (const TileStorage& tiles : replay.storage) {
    for (int64_t held : tiles) {
      if (held > storage_capacity) return false;
    }
  }
  return true;
}

bool PruneScheduleDetours(const TileMovementMap& movements, int32_t first,
                          int32_t end, int32_t storage_capacity,
                          MovementSchedule& schedule) {
  const int32_t horizon = schedule.horizon();
  const int32_t count = static_cast<int32_t>(schedule.chunks().size());
  if (horizon < 1) return false;
  Replay replay(count, horizon);
  replay.PlaceSources(movements, schedule);
  for (const auto& chunk : replay.positions) {
    if (chunk[0] < 0) return false;
  }
  // The earliest timestep a replayed move shows each chunk on each tile.
  std::map<std::pair<int32_t, int32_t>, int32_t> first_visit;
  for (int32_t t = 0; t + 1 < horizon; ++t) {
    const bool consistent =
        replay.Step(schedule, t, [&](int32_t c, int32_t from, int32_t to) {
          // try_emplace keeps the earliest entry: 5 -> 6 at 2, 6 -> 5 at 3 and 5 -> 9 at 4 give
          // tile 5 the value 2, tile 6 the value 3 and tile 9 the value 5. A chunk without moves
          // gets no entry, so the loop below passes over it.
          first_visit.try_emplace({c, from}, t);
          first_visit.try_emplace({c, to}, t + 1);
        });
    if (!consistent) return false;
    for (auto& chunk : replay.positions) {
      if (chunk[t + 1] < 0) chunk[t + 1] = chunk[t];
    }
  }

  std::vector<std::vector<int32_t>>& positions = replay.positions;
  for (int32_t c = first; c < end; ++c) {
    const int64_t size = schedule.ChunkAt(c).size;
    std::vector<int32_t>& at = positions[c];
    // Going backwards tries the latest return to a tile first, which cuts the widest detour in one
    // go. With positions 5, 5, 5, 6, 5, 9, k = 4 finds tile 5 first seen at 2 and rewrites
    // timesteps 3 and 4.
    for (int32_t k = horizon - 1; k >= 1; --k) {
      const int32_t u = at[k];
      const auto visit = first_visit.find({c, u});
      if (visit == first_visit.end() || visit->second >= k) continue;
      // Copied, because the cut below can erase the entry `visit` points to.
      const int32_t f = visit->second;
      bool room = true;
      for (int32_t l = f + 1; l <= k && room; ++l) {
        // Where the chunk is already on u, its size is part of the stored sum and must not be
        // added again.
        room = at[l] == u || replay.storage[l][u] + size <= storage_capacity;
      }
      if (!room) continue;
      // Runs downwards so that at[s - 1] still holds the old route when it is compared with at[s];
      // the two name the link to clear.
      for (int32_t s = k; s > f; --s) {
        const int32_t tile = at[s];
        if (at[s - 1] != tile) {
          schedule.ClearLink(at[s - 1], tile, s - 1);
          const auto seen = first_visit.find({c, tile});
          if (seen != first_visit.end()) {
            std::optional<int32_t> later;
            for (int32_t t = k + 1; t < horizon && !later.has_value(); ++t) {
              if (at[t] == tile) later = t;
            }
            if (later.has_value()) {
              seen->second = *later;
            } else {
              first_visit.erase(seen);
            }
          }
        }
        if (tile != u) {
          replay.storage[s][tile] -= size;
          replay.storage[s][u] += size;
        }
        at[s] = u;
      }
    }
  }
  return true;
}

}  // namespace korvex::codegen
