/*
 * Assigns base rows by filling memory from row 0 upwards, tracking for each time step how high it
 * is filled. Allocate first rejects clashing fixed blocks and excess demand, then alternates
 * between placing what fits at the lowest filled level and raising that level while blocks remain.
 * Placing a block lifts fill_ over its steps and removes it from waiting_, so both the candidate
 * search and the end of the loop depend on Place. Addresses stay in the queue until the whole run
 * has succeeded, and the caller's map is written last.
 */
#include "tiles/wide_memory/block_allocator.h"

#include <algorithm>
#include <tuple>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "model/layers/layer.h"
#include "support/check.h"
#include "support/error_context.h"

namespace korvex::tiles {

absl::Status NotEnoughMemory(int32_t capacity, int64_t needed) {
  return absl::ResourceExhaustedError(
      absl::StrCat("Not enough memory (actual: ", capacity,
                   " rows, needed: ", needed, " rows)"));
}

absl::Status CheckBlocksFitCapacity(
    const std::vector<memory::BufferLifetime>& blocks, int32_t capacity) {
  for (const memory::BufferLifetime& block : blocks) {
    if (block.rows > capacity) {
      // The context names the layer when the block has one and falls back to the block's id.
      return WithErrorContext(
          NotEnoughMemory(capacity, block.rows), "",
          block.layer != nullptr ? block.layer->name() : block.id);
    }
  }
  return absl::OkStatus();
}

void BlockAllocator::AddBlock(const memory::BufferLifetime& block) {
  // Both end steps are live, so steps 2..4 give length 3.
  const int32_t length = block.last_step - block.first_step + 1;
  KORVEX_CHECK(length > 0 && block.first_step >= 0);
  KORVEX_CHECK(block.alignment >= 1);
  Queued queued;
  queued.block = block;
  queued.length = length;
  // Widened to 64 bits before multiplying, since the squared length may not fit in 32. Length 3
  // and 5 rows give 3 * 3 * 5 = 45.
  queued.size_key = int64_t{length} * length * block.rows;
  queue_.push_back(queued);
  last_time_ = std::max(last_time_, block.last_step);
  ++pending_;
}

// With fill 0 0 2 0 and level 0 the runs are [0, 2) and [3, 4).
std::vector<BlockAllocator::Run> BlockAllocator::RunsAt(int32_t level) const {
  std::vector<Run> runs;
  const int32_t steps = static_cast<int32_t>(fill_.size());
  for (int32_t t = 0; t < steps;) {
    if (fill_[t] != level) {
      ++t;
      continue;
    }
    Run run{t, t};
    while (run.end < steps && fill_[run.end] == level) ++run.end;
    runs.push_back(run);
    t = run.end;
  }
  return runs;
}

// A block that starts in a run but lives on into a higher step cannot rest at this level and is
// passed over. The visitor must not place blocks, because Place edits the waiting_ lists being
// walked here.
template <typename Visit>
void BlockAllocator::ForEachCandidate(int32_t level, Visit visit) const {
  for (const Run& run : RunsAt(level)) {
    for (int32_t t = run.first; t < run.end; ++t) {
      for (int32_t index : waiting_[t]) {
        const Queued& queued = queue_[index];
        if (t + queued.length <= run.end) visit(index);
      }
    }
  }
}

bool BlockAllocator::PlaceAtLevel(int32_t level) {
  int32_t chosen = -1;
  bool chosen_fixed = false;
  ForEachCandidate(level, [&](int32_t index) {
    const Queued& q = queue_[index];
    // A level that is no multiple of the alignment leaves the block waiting until RaiseLevel
    // reaches one.
    if (level % q.block.alignment != 0) return;
    if (q.block.fixed_base.has_value() && *q.block.fixed_base != level) return;
    if (q.block.fixed_base.has_value()) {
      chosen = index;  // The last block fixed at the level wins.
      chosen_fixed = true;
      return;
    }
    if (chosen_fixed) return;
    auto key = [](const Queued& b) {
      return std::make_tuple(b.pressure, b.block.alignment, b.size_key,
                             b.length);
    };
    // Strictly greater, so the earliest found of equal keys stays chosen. The stable sort in
    // PlaceAllAtLevel has to agree with this.
    if (chosen < 0 || key(q) > key(queue_[chosen])) chosen = index;
  });
  if (chosen < 0) return false;
  Place(chosen, level);
  return true;
}

// Expects the block's steps to be filled exactly to the level, as they are for a candidate.
// Capacity is not tested here; Allocate compares high_water_ with it at the end.
void BlockAllocator::Place(int32_t index, int32_t level) {
  Queued& q = queue_[index];
  q.address = level;
  for (int32_t t = q.block.first_step; t <= q.block.last_step; ++t) {
    fill_[t] = level + q.block.rows;
  }
  high_water_ = std::max(high_water_, level + q.block.rows);
  std::vector<int32_t>& list = waiting_[q.block.first_step];
  list.erase(std::find(list.begin(), list.end(), index));
  --pending_;
}

void BlockAllocator::PlaceAllAtLevel(int32_t level) {
  // PlaceAtLevel, called until it places nothing, searches the candidates
  // anew for every block. Its choices follow from one search: a candidate
  // stays one until a block placed over one of its steps lifts the fill
  // there, and none becomes one while the level stays. So the candidates
  // are ranked once (the last block fixed at the level, then the highest
  // key, the earliest found of equal keys) and taken in that order,
  // skipping those whose steps were lifted since.
  std::vector<int32_t> fixed;
  std::vector<int32_t> free;
  ForEachCandidate(level, [&](int32_t index) {
    const Queued& q = queue_[index];
    if (level % q.block.alignment != 0) return;
    if (q.block.fixed_base.has_value()) {
      if (*q.block.fixed_base == level) fixed.push_back(index);
      return;
    }
    free.push_back(index);
  });
  // Candidates are found in ascending order, so reversing puts the last one found first, as
  // PlaceAtLevel prefers.
  std::reverse(fixed.begin(), fixed.end());
  auto key = [](const Queued& b) {
    return std::make_tuple(b.pressure, b.block.alignment, b.size_key, b.length);
  };
  std::stable_sort(free.begin(), free.end(), [&](int32_t a, int32_t b) {
    return key(queue_[a]) > key(queue_[b]);
  });
  // Steps lifted by a block placed here, counted in a Fenwick tree.
  const int32_t steps = static_cast<int32_t>(fill_.size());
  // The tree is 1-based: step t is counted at t + 1, and lifted_before(end) sums the steps below
  // end.
  std::vector<int32_t> lifted(steps + 1, 0);
  auto lifted_before = [&](int32_t end) {
    int32_t count = 0;
    for (int32_t i = end; i > 0; i -= i & -i) count += lifted[i];
    return count;
  };
  auto still_candidate = [&](int32_t index) {
    const memory::BufferLifetime& block = queue_[index].block;
    // Equal counts mean that none of the block's steps was lifted. For steps 2..4 the counts
    // before 5 and before 2 are compared.
    return lifted_before(block.last_step + 1) ==
           lifted_before(block.first_step);
  };
  size_t next_fixed = 0;
  size_t next_free = 0;
  while (true) {
    int32_t chosen = -1;
    while (next_fixed < fixed.size() && chosen < 0) {
      // The position moves on past rejected blocks too: a lifted step does not come down again, so
      // they need no second look at this level.
      const int32_t index = fixed[next_fixed++];
      if (still_candidate(index)) chosen = index;
    }
    while (next_free < free.size() && chosen < 0) {
      const int32_t index = free[next_free++];
      if (still_candidate(index)) chosen = index;
    }
    if (chosen < 0) return;
    Place(chosen, level);
    const memory::BufferLifetime& block = queue_[chosen].block;
    // A block of zero rows leaves the fill at the level, so blocks sharing its steps remain
    // candidates.
    if (block.rows == 0) continue;
    for (int32_t t = block.first_step; t <= block.last_step; ++t) {
      for (int32_t i = t + 1; i <= steps; i += i & -i) ++lifted[i];
    }
  }
}

// Gives up the rows between the old level and the new one at the steps below it. The target is the
// lowest of the capacity, the next fill height and the next aligned rows of the candidates left
// over.
bool BlockAllocator::RaiseLevel(int32_t level) {
  if (level >= capacity_ - 1) return false;
  int32_t next = capacity_;
  for (int32_t f : fill_) {
    if (f > level) next = std::min(next, f);
  }
  ForEachCandidate(level, [&](int32_t index) {
    const memory::BufferLifetime& block = queue_[index].block;
    if (block.fixed_base.has_value() && *block.fixed_base != level) return;
    // The next multiple above the level: level 5 with alignment 4 gives (5 / 4 + 1) * 4 = 8.
    next = std::min(next, (level / block.alignment + 1) * block.alignment);
  });
  for (int32_t& f : fill_) f = std::max(f, next);
  return true;
}

absl::StatusOr<int32_t> BlockAllocator::Allocate(memory::AllocationMap* map,
                                                 bool from_top) {
  // One step exists even without blocks, so the minimum and maximum searches below have an element
  // to read.
  const size_t steps = static_cast<size_t>(last_time_) + 1;
  waiting_.assign(steps, {});
  usage_.assign(steps, 0);
  fill_.assign(steps, 0);

  bool any_fixed = false;
  for (size_t i = 0; i < queue_.size(); ++i) {
    const memory::BufferLifetime& block = queue_[i].block;
    if (!block.fixed_base.has_value()) continue;
    any_fixed = true;
    for (size_t j = 0; j < i; ++j) {
      const memory::BufferLifetime& earlier = queue_[j].block;
      if (earlier.fixed_base == block.fixed_base &&
          memory::LifetimesOverlap(earlier, block)) {
        return absl::ResourceExhaustedError(
            "We cannot have two memory blocks assigned to the same base "
            "address!");
      }
    }
  }

  for (const Queued& q : queue_) {
    for (int32_t t = q.block.first_step; t <= q.block.last_step; ++t) {
      usage_[t] += q.block.rows;
    }
  }
  // Blocks live at one step need disjoint rows, so a peak above the capacity rules out a
  // placement. A peak within it is no guarantee, since alignment can still push a block past the
  // end.
  const int32_t peak = *std::max_element(usage_.begin(), usage_.end());
  if (peak > capacity_) return NotEnoughMemory(capacity_, peak);

  for (size_t i = 0; i < queue_.size(); ++i) {
    Queued& q = queue_[i];
    // Pressure is a peak over the lifetime, so it needs the usage of all blocks summed first.
    q.pressure = *std::max_element(usage_.begin() + q.block.first_step,
                                   usage_.begin() + q.block.last_step + 1);
    waiting_[q.block.first_step].push_back(static_cast<int32_t>(i));
  }

  while (pending_ > 0) {
    // The cap applies once every step is filled beyond the capacity; RaiseLevel then refuses and
    // the loop ends with an error.
    const int32_t level =
        std::min(capacity_, *std::min_element(fill_.begin(), fill_.end()));
    if (level_at_once_) {
      PlaceAllAtLevel(level);
    } else {
      while (PlaceAtLevel(level)) {
      }
    }
    if (pending_ == 0) break;
    if (!RaiseLevel(level)) {
      return absl::ResourceExhaustedError(
          absl::StrCat("Can't allocate ", pending_, " blocks"));
    }
  }
  if (high_water_ > capacity_) {
    return absl::ResourceExhaustedError(
        "Some blocks are allocated outside available memory");
  }
  for (const Queued& q : queue_) {
    int32_t address = q.address;
    if (from_top && !any_fixed) {
      // Mirroring keeps blocks disjoint: with capacity 10, address 2 and 3 rows give 10 - 2 - 3 =
      // 5. It would move a fixed block off its row, so one such block turns it off for the whole
      // set.
      address = capacity_ - q.address - q.block.rows;
      // Callers mirror only blocks of alignment 1.
      KORVEX_CHECK(address % q.block.alignment == 0);
    }
    (*map)[q.block.id] = address;
  }
  return high_water_;
}

}  // namespace korvex::tiles
