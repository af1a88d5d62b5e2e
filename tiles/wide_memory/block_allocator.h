#ifndef KORVEX_TILES_WIDE_MEMORY_BLOCK_ALLOCATOR_H_
#define KORVEX_TILES_WIDE_MEMORY_BLOCK_ALLOCATOR_H_

#include <cstdint>
#include <vector>

#include "absl/status/statusor.h"
#include "memory/buffer_lifetime.h"

// Base rows for blocks of one on-chip memory, each live over a closed range
// of time steps; blocks live at a common step never share a row. Sizes and
// addresses count memory rows. An allocator is used once: AddBlock for each
// block, one Allocate, which on success writes every block's base row into
// the caller's map (other entries stay) and returns the rows used. Every
// failure is RESOURCE_EXHAUSTED and leaves the map alone.

namespace korvex::tiles {

class BlockAllocatorBase {
 public:
  virtual ~BlockAllocatorBase() = default;
  // The block's lifetime must be non-empty (fatal otherwise).
  virtual void AddBlock(const memory::BufferLifetime& block) = 0;
  virtual absl::StatusOr<int32_t> Allocate(memory::AllocationMap* map) = 0;
};

// "Not enough memory (actual: <capacity> rows, needed: <rows> rows)".
absl::Status NotEnoughMemory(int32_t capacity, int64_t needed);
// NotEnoughMemory for the first block with more rows than the capacity.
absl::Status CheckBlocksFitCapacity(
    const std::vector<memory::BufferLifetime>& blocks, int32_t capacity);

// A greedy skyline packer: it keeps per step the row up to which memory is
// filled and drops the best-suited waiting block (most pressure, then
// alignment, then lifetime squared times rows, then lifetime) onto the
// lowest level, preferring a block fixed at that level.
class BlockAllocator : public BlockAllocatorBase {
 public:
  // Tests turn `level_at_once` off to check the placement of all blocks of
  // a level in one pass against placing them one search at a time.
  explicit BlockAllocator(int32_t capacity, bool level_at_once = true)
      : capacity_(capacity), level_at_once_(level_at_once) {}

  void AddBlock(const memory::BufferLifetime& block) override;
  absl::StatusOr<int32_t> Allocate(memory::AllocationMap* map) override {
    return Allocate(map, /*from_top=*/false);
  }
  // With `from_top` and no fixed block the reported rows are mirrored
  // (capacity - address - rows), so blocks fill memory from the top down.
  absl::StatusOr<int32_t> Allocate(memory::AllocationMap* map, bool from_top);

 private:
  struct Queued {
    memory::BufferLifetime block;
    int32_t length = 0;
    int64_t size_key = 0;
    int32_t pressure = 0;
    int32_t address = -1;
  };
  // A maximal run of steps [first, end) filled up to the level.
  struct Run {
    int32_t first = 0;
    int32_t end = 0;
  };

  std::vector<Run> RunsAt(int32_t level) const;
  // The waiting blocks that start in a run and end inside it, by start step
  // and then in queue order.
  template <typename Visit>
  void ForEachCandidate(int32_t level, Visit visit) const;
  bool PlaceAtLevel(int32_t level);
  // What PlaceAtLevel places until it finds nothing more, from one search
  // of the level's candidates.
  void PlaceAllAtLevel(int32_t level);
  void Place(int32_t index, int32_t level);
  bool RaiseLevel(int32_t level);

  int32_t capacity_;
  bool level_at_once_;
  int32_t last_time_ = 0;
  int32_t high_water_ = 0;
  int32_t pending_ = 0;
  std::vector<Queued> queue_;
  // Per step: indices into queue_ of the unplaced blocks starting there.
  std::vector<std::vector<int32_t>> waiting_;
  std::vector<int32_t> usage_;
  std::vector<int32_t> fill_;
};

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_WIDE_MEMORY_BLOCK_ALLOCATOR_H_
