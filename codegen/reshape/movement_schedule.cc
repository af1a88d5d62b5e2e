/*
 * Builds chunks out of element intervals and records which chunk crosses which mesh link at each
 * timestep. The link tables hold only positions in the schedule's chunk list: a write goes from
 * the chunk through the hash index to a slot, and a read goes from the slot back to the list.
 * Timesteps, tiles and neighbour pairs are checked on the way to a slot, and a failed check ends
 * the program.
 */
#include "codegen/reshape/movement_schedule.h"

#include <cstdlib>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "support/check.h"

namespace korvex::codegen {

int32_t TileDistance(int32_t a, int32_t b) {
  // Tiles 3 (row 0, column 3) and 4 (row 1, column 0) are 3 + 1 = 4 apart here, although SlotOf
  // takes them as linked.
  return std::abs(TileColumn(a) - TileColumn(b)) +
         std::abs(TileRow(a) - TileRow(b));
}

MovementChunk::MovementChunk(std::vector<model::Interval> runs)
    : intervals(std::move(runs)) {
  offsets.reserve(intervals.size());
  for (const model::Interval& interval : intervals) {
    // Taken before size grows, so each offset is the sum of the earlier interval sizes: [2:5],
    // [10:11], [20:20] give offsets 0, 4, 6 and size 7.
    offsets.push_back(size);
    size += static_cast<int32_t>(interval.size());
  }
}

bool operator==(const MovementChunk& a, const MovementChunk& b) {
  return a.size == b.size && a.intervals == b.intervals;
}

std::vector<FlatMovement> FlattenMovements(const TileMovementMap& movements) {
  std::vector<FlatMovement> flat;
  // The map is sorted, so flat indices do not depend on the order in which pairs were inserted.
  for (const auto& [pair, chunks] : movements) {
    for (const MovementChunk& chunk : chunks) {
      flat.push_back({pair.first, pair.second, chunk});
    }
  }
  return flat;
}

bool operator==(const TileHop& a, const TileHop& b) {
  return a.from_row == b.from_row && a.from_column == b.from_column &&
         a.from_timestep == b.from_timestep && a.to_row == b.to_row &&
         a.to_column == b.to_column && a.to_timestep == b.to_timestep &&
         a.chunk == b.chunk;
}

MovementSchedule::MovementSchedule(int32_t horizon,
                                   std::vector<MovementChunk> chunks)
    : chunks_(std::move(chunks)) {
  Resize(horizon);
  for (size_t i = 0; i < chunks_.size(); ++i) {
    // try_emplace leaves an existing key alone, so a repeated chunk stays in chunks_ but resolves
    // to its lowest index.
    index_.try_emplace(chunks_[i], static_cast<int32_t>(i));
  }
}

int32_t MovementSchedule::SlotOf(int32_t from, int32_t to) {
  if (to == from + 1) return 1;
  if (to == from - 1) return 0;
  if (to == from + kMeshColumns) return 3;
  if (to == from - kMeshColumns) return 2;
  // Equal tiles end here too, which is why ChunkOnLink answers that case before asking for a slot.
  Fatal(absl::StrCat("No link from tile ", from, " to tile ", to));
}

void MovementSchedule::CheckTimestep(int32_t timestep) const {
  KORVEX_CHECK(timestep >= 0 && timestep < horizon());
}

int32_t MovementSchedule::Slot(int32_t tile, int32_t slot,
                               int32_t timestep) const {
  CheckTimestep(timestep);
  KORVEX_CHECK(tile >= 0 && tile < kMeshTiles && slot >= 0 &&
               slot < kLinkSlots);
  return links_[timestep][tile][slot];
}

int32_t& MovementSchedule::MutableSlot(int32_t from, int32_t to,
                                       int32_t timestep) {
  CheckTimestep(timestep);
  KORVEX_CHECK(from >= 0 && from < kMeshTiles);
  return links_[timestep][from][SlotOf(from, to)];
}

void MovementSchedule::Place(int32_t from, int32_t to, int32_t timestep,
                             const MovementChunk& chunk) {
  // The lookup is by value, so an equal chunk built elsewhere is accepted.
  const int32_t index = IndexOf(chunk);
  MutableSlot(from, to, timestep) = index;
  ++occupied_;
}

void MovementSchedule::ClearLink(int32_t from, int32_t to, int32_t timestep) {
  MutableSlot(from, to, timestep) = -1;
  --occupied_;
}

MovementChunk MovementSchedule::ChunkOnLink(int32_t from, int32_t to,
                                            int32_t timestep) const {
  CheckTimestep(timestep);
  if (from == to) return MovementChunk();
  KORVEX_CHECK(from >= 0 && from < kMeshTiles);
  const int32_t index = links_[timestep][from][SlotOf(from, to)];
  // Returned by value because a free link has no stored chunk to refer to.
  return index < 0 ? MovementChunk() : ChunkAt(index);
}

const MovementChunk& MovementSchedule::ChunkAt(int32_t index) const {
  KORVEX_CHECK(index >= 0 && index < static_cast<int32_t>(chunks_.size()));
  return chunks_[index];
}

int32_t MovementSchedule::IndexOf(const MovementChunk& chunk) const {
  const auto found = index_.find(chunk);
  KORVEX_CHECK(found != index_.end());
  return found->second;
}

void MovementSchedule::Resize(int32_t horizon) {
  LinkTable free;
  // Slots must start at -1, since a zeroed slot would read as chunk 0.
  for (auto& slots : free) slots.fill(-1);
  while (static_cast<int32_t>(links_.size()) < horizon) links_.push_back(free);
}

std::ostream& PrintIntervalList(std::ostream& stream,
                                const MovementChunk& chunk) {
  return stream << absl::StrJoin(
             chunk.intervals, ", ",
             [](std::string* out, const model::Interval& interval) {
               out->append(model::IntervalToString(interval));
             });
}

}  // namespace korvex::codegen
