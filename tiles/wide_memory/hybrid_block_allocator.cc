/*
 * Packs blocks by giving the difficult ones to a solver and fitting the rest greedily into the
 * gaps it leaves. Allocate starts the critical set with the blocks live at crowded steps and runs
 * trials; blocks a trial cannot place join the set for the next one. Addresses and the high-water
 * mark start afresh in each trial, while the critical set and the solver's time limit carry over,
 * so a retry differs from the trial before it.
 */
#include "tiles/wide_memory/hybrid_block_allocator.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::tiles {
namespace {

// The rows taken at the steps of one lifetime, one bit per row.
class Occupancy {
 public:
  // Rounded up to whole words: 70 rows take 2. The last word can hold bits beyond the last row.
  explicit Occupancy(int32_t bits) : bits_(bits), words_((bits + 63) / 64) {}

  void Set(int32_t first, int32_t count) {
    for (int32_t r = first; r < first + count; ++r) {
      words_[r / 64] |= uint64_t{1} << (r % 64);
    }
  }
  // Both sides must have the same bit count, since this object's word count indexes the other.
  void Add(const Occupancy& other) {
    for (size_t w = 0; w < words_.size(); ++w) words_[w] |= other.words_[w];
  }
  bool Test(int32_t r) const { return (words_[r / 64] >> (r % 64)) & 1; }

  // The lowest position in [from, limit) whose bit is clear (set); false
  // when there is none.
  bool FindNextClear(int32_t from, int32_t limit, int32_t* found) const {
    return FindNext(from, limit, /*set=*/false, found);
  }
  bool FindNextSet(int32_t from, int32_t limit, int32_t* found) const {
    return FindNext(from, limit, /*set=*/true, found);
  }

 private:
  // Skips whole words without a match. The result is written on success and otherwise left alone,
  // so a caller can preset a default.
  bool FindNext(int32_t from, int32_t limit, bool set, int32_t* found) const {
    KORVEX_CHECK(limit <= bits_);
    for (int32_t r = std::max(from, 0); r < limit;) {
      uint64_t word = words_[r / 64];
      if (!set) word = ~word;
      // Drops the positions below r in its word; for r = 70 those are bits 0..5 of word 1.
      word &= ~uint64_t{0} << (r % 64);
      if (word != 0) {
        const int32_t hit = (r / 64) * 64 + __builtin_ctzll(word);
        // Inverting the last word makes its unused bits look clear, so with 70 rows a hit at 70 or
        // above must be rejected.
        if (hit >= limit) return false;
        *found = hit;
        return true;
      }
      r = (r / 64 + 1) * 64;
    }
    return false;
  }

  int32_t bits_;
  std::vector<uint64_t> words_;
};

int64_t Area(const memory::BufferLifetime& block) {
  return int64_t{block.last_step - block.first_step + 1} * block.rows;
}

}  // namespace

HybridBlockAllocator::HybridBlockAllocator(int32_t capacity,
                                           SolverAllocatorFactory solvers)
    : capacity_(capacity), solvers_(std::move(solvers)) {}

void HybridBlockAllocator::AddBlock(const memory::BufferLifetime& block) {
  KORVEX_CHECK(block.last_step >= block.first_step && block.first_step >= 0);
  KORVEX_CHECK(block.alignment >= 1);
  const int32_t index = static_cast<int32_t>(blocks_.size());
  blocks_.push_back(block);
  // The per-step tables reach the last step seen; steps without blocks keep 0 rows and an empty
  // list.
  if (usage_.size() <= static_cast<size_t>(block.last_step)) {
    usage_.resize(block.last_step + 1, 0);
    live_.resize(block.last_step + 1);
  }
  for (int32_t t = block.first_step; t <= block.last_step; ++t) {
    usage_[t] += block.rows;
    live_[t].push_back(index);
  }
}

absl::StatusOr<int32_t> HybridBlockAllocator::Allocate(
    memory::AllocationMap* map) {
  // No trial could ever place such a block, and the solver refuses it.
  if (absl::Status fits = CheckBlocksFitCapacity(blocks_, capacity_);
      !fits.ok()) {
    return fits;
  }
  std::set<int32_t> critical;
  // A step is crowded above 95 percent of the capacity: of 200 rows, 195 in use count and 180 do
  // not.
  const float crowded = static_cast<float>(capacity_) * 0.95f;
  for (size_t t = 0; t < usage_.size(); ++t) {
    if (static_cast<float>(usage_[t]) > crowded) {
      critical.insert(live_[t].begin(), live_[t].end());
    }
  }
  for (int trial = 0; trial < kTrials; ++trial) {
    high_water_ = 0;
    addresses_.clear();
    // The set hands over its indices in ascending order, which the binary search in RunTrial
    // requires.
    absl::StatusOr<std::vector<int32_t>> unplaced =
        RunTrial(std::vector<int32_t>(critical.begin(), critical.end()));
    // After a solver failure the set stays the same, and the next trial runs with the longer limit
    // RunTrial has stored.
    if (!unplaced.ok()) continue;
    if (unplaced->empty()) {
      *map = addresses_;
      return high_water_;
    }
    critical.insert(unplaced->begin(), unplaced->end());
  }
  return absl::ResourceExhaustedError(
      absl::StrFormat("Failed to allocate blocks after %d trials", kTrials));
}

absl::StatusOr<std::vector<int32_t>> HybridBlockAllocator::RunTrial(
    const std::vector<int32_t>& critical) {
  std::vector<int32_t> rest;
  for (int32_t i = 0; i < static_cast<int32_t>(blocks_.size()); ++i) {
    if (!std::binary_search(critical.begin(), critical.end(), i)) {
      rest.push_back(i);
    }
  }
  // Large blocks go first, while the gaps are still wide; equal areas keep the order in which they
  // were added.
  std::stable_sort(rest.begin(), rest.end(), [&](int32_t a, int32_t b) {
    return Area(blocks_[a]) > Area(blocks_[b]);
  });
  std::vector<Occupancy> taken(usage_.size(), Occupancy(capacity_));
  auto occupy = [&](const memory::BufferLifetime& block, int32_t address) {
    for (int32_t t = block.first_step; t <= block.last_step; ++t) {
      taken[t].Set(address, block.rows);
    }
    high_water_ = std::max(high_water_, address + block.rows);
  };

  if (!critical.empty()) {
    std::unique_ptr<memory::MemoryAllocator> solver = solvers_.placement(
        capacity_, /*mode=*/1, /*num_search_workers=*/1, time_limit_ms_, 0);
    for (int32_t i : critical) {
      memory::BufferLifetime buffer = blocks_[i];
      buffer.layer = nullptr;
      // The index serves as the id, so the loop over the solution can find the block again.
      buffer.id = absl::StrCat(i);
      buffer.fixed_base.reset();
      solver->AddBuffer(buffer);
    }
    memory::AllocationMap solved;
    if (!solver->Solve(&solved).ok()) {
      const int32_t used = time_limit_ms_;
      // A limit of 1000 ms would become 1500 for the next trial.
      time_limit_ms_ = static_cast<int32_t>(static_cast<float>(used) * 1.5f);
      return absl::ResourceExhaustedError(
          absl::StrFormat("Failed to allocate memory within %d ms", used));
    }
    for (const auto& [name, address] : solved) {
      int32_t index = 0;
      KORVEX_CHECK(absl::SimpleAtoi(name, &index));
      const memory::BufferLifetime& block = blocks_[index];
      addresses_[block.id] = address;
      occupy(block, address);
    }
  }

  std::vector<int32_t> unplaced;
  for (int32_t i : rest) {
    const memory::BufferLifetime& block = blocks_[i];
    // A row is usable if it is free at every step of the lifetime, so the search runs on the union
    // of the rows taken.
    Occupancy common(capacity_);
    for (int32_t t = block.first_step; t <= block.last_step; ++t) {
      common.Add(taken[t]);
    }
    // The gaps free over the whole lifetime, bottom up; the block goes into
    // the one it fills best, the lowest of equals.
    int32_t address = capacity_;
    // Below any real ratio, so even a block of zero rows, whose ratio is 0, accepts a gap.
    float best = -1;
    for (int32_t d = 0;;) {
      int32_t p = 0;
      bool found = false;
      while (common.FindNextClear(d, capacity_, &p)) {
        // Row 5 with alignment 4 becomes 8. The rounded row may lie beyond the gap found, so it is
        // tested again.
        const int32_t aligned =
            (p + block.alignment - 1) / block.alignment * block.alignment;
        if (aligned >= capacity_) break;
        if (!common.Test(aligned)) {
          p = aligned;
          found = true;
          break;
        }
        d = aligned;
      }
      if (!found) break;
      int32_t g = capacity_;
      // With no taken row above, g keeps the capacity and the gap runs to the end of memory.
      common.FindNextSet(p + 1, capacity_, &g);
      if (p + block.rows <= g) {
        // The gap is measured from the aligned row: 3 rows in the free rows 4..9 give 3 / 6 = 0.5,
        // and a gap of 4 rows would win with 0.75.
        const float ratio =
            static_cast<float>(block.rows) / static_cast<float>(g - p);
        if (ratio > best) {
          best = ratio;
          address = p;
        }
      }
      // Row g is taken or is the capacity, so the same gap is not found twice, and at the capacity
      // the search ends.
      d = g;
    }
    const bool placed = address < capacity_;
    KORVEX_VLOG(1) << absl::StrFormat(
        "Block: ID(%s), %s: [%d : %d (%d)]", block.id,
        memory::LifetimeText(block), address, address + block.rows, block.rows);
    // A block that fits nowhere is recorded at capacity_. That entry does not reach the caller,
    // because Allocate discards the addresses of a trial with unplaced blocks.
    addresses_[block.id] = address;
    if (placed) {
      occupy(block, address);
    } else {
      high_water_ = std::max(high_water_, address + block.rows);
      unplaced.push_back(i);
    }
  }
  return unplaced;
}

}  // namespace korvex::tiles
