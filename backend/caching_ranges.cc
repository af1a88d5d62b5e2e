/*
 * Hands out free memory rows for cached parameters, tile by tile. CachingRowRange gives the rows a
 * compiled model leaves over and CachingRowAlignment their alignment; Reset turns such a range
 * into one heap entry per tile, and AllocateBlocks carves blocks from the largest entry until all
 * are placed. Bounds are inclusive, and an empty range is written with its first row at last + 1.
 */
#include "backend/caching_ranges.h"

#include <algorithm>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "model/numeric/integer_helpers.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::backend {
namespace {

// The sum is taken in 64 bits so that a row near the int32 limit cannot overflow it. Row 5 with
// alignment 4 gives 8 / 4 * 4 = 8.
int32_t AlignUp(int64_t row, int32_t alignment) {
  return static_cast<int32_t>((row + alignment - 1) / alignment * alignment);
}

// Shorter ranges sort below longer ones, so the heap's front is the
// largest.
bool Shorter(const FreeRange& a, const FreeRange& b) {
  return a.size() < b.size();
}

}  // namespace

std::string FreeRangeToString(const FreeRange& free_range) {
  return executable::TileCachingRegionToString(free_range.range);
}

int32_t CachingRowAlignment(const ChipConfig& config) {
  if (!config.interconnect().mesh_enabled()) return 1;
  const int32_t row_bits = config.scalar_core().parameter_memory_row_bits();
  KORVEX_CHECK(row_bits == config.interconnect().data_width_bits());
  const int32_t narrow_row = config.tile_config().narrow_memory_row_bytes();
  // Checked before the division below, which would otherwise divide by zero.
  KORVEX_CHECK(narrow_row > 0);
  // A parameter row of 512 bits over narrow rows of 16 bytes gives 512 / 8 / 16 = 4.
  const int32_t alignment = row_bits / 8 / narrow_row;
  KORVEX_CHECK(model::IsPowerOfTwo(alignment));
  return alignment;
}

TileCachingRegion CarveRows(FreeRange& free_range, int32_t n) {
  KORVEX_CHECK(n >= 0 && free_range.size() >= n);
  KORVEX_CHECK(model::IsPowerOfTwo(free_range.alignment));
  TileCachingRegion carved = free_range.range;
  carved.in_place = false;
  // With n = 0 the last row is one below the first, an empty region.
  carved.rows.last = carved.rows.first + n - 1;
  model::Interval& rest = free_range.range.rows;
  // The clamp keeps an exhausted range at last + 1: from rows 0 to 15 with alignment 4, taking 14
  // rows aligns to 16, and taking 3 leaves 4 to 15.
  rest.first =
      std::min(AlignUp(int64_t{carved.rows.first} + n, free_range.alignment),
               rest.last + 1);
  return carved;
}

void FreeRangeHeap::Reset(int32_t tile_rows, int32_t tile_columns,
                          model::Interval range, int32_t kind,
                          int32_t alignment) {
  KORVEX_CHECK(model::IsPowerOfTwo(alignment));
  heap_.clear();
  for (int32_t row = 0; row < tile_rows; ++row) {
    for (int32_t column = 0; column < tile_columns; ++column) {
      FreeRange free_range;
      free_range.range.tile = {row, column};
      free_range.range.dynamic = kind;
      free_range.alignment = alignment;
      // An inverted range is brought to the usual empty form: 9 to 4 becomes 5 to 4.
      free_range.range.rows = {
          std::min(AlignUp(range.first, alignment), range.last + 1),
          range.last};
      Push(free_range);
    }
  }
}

void FreeRangeHeap::Push(FreeRange range) {
  heap_.push_back(std::move(range));
  std::push_heap(heap_.begin(), heap_.end(), Shorter);
}

FreeRange FreeRangeHeap::PopLargest() {
  KORVEX_CHECK(!heap_.empty());
  std::pop_heap(heap_.begin(), heap_.end(), Shorter);
  FreeRange largest = std::move(heap_.back());
  heap_.pop_back();
  return largest;
}

bool FreeRangeHeap::CanFitBlocks(int32_t rows_per_block, int32_t block_count) {
  KORVEX_CHECK(rows_per_block > 0);
  if (heap_.empty()) return false;
  std::vector<FreeRange> set_aside;
  int64_t count = Largest().size() / rows_per_block;
  // Whole blocks are counted per range, largest first, and the search stops as soon as enough are
  // found.
  while (count < block_count) {
    set_aside.push_back(PopLargest());
    if (heap_.empty()) break;
    count += Largest().size() / rows_per_block;
  }
  // The ranges were popped only to reach the next largest, so they all go back whatever the
  // answer.
  for (FreeRange& range : set_aside) Push(std::move(range));
  return count >= block_count;
}

bool FreeRangeHeap::AllocateBlocks(int32_t rows_per_block, int32_t block_count,
                                   std::vector<TileCachingRegion>& regions,
                                   int32_t& allocated_rows) {
  if (!CanFitBlocks(rows_per_block, block_count)) return false;
  int32_t remaining = block_count;
  while (remaining > 0) {
    FreeRange largest = PopLargest();
    const int32_t blocks = std::min(remaining, largest.size() / rows_per_block);
    // Holds because CanFitBlocks counted the same whole blocks per range; a zero here would loop
    // forever.
    KORVEX_CHECK(blocks > 0);
    const TileCachingRegion carved =
        CarveRows(largest, blocks * rows_per_block);
    allocated_rows += static_cast<int32_t>(carved.rows.size());
    KORVEX_VLOG(3) << FreeRangeToString({carved, largest.alignment});
    regions.push_back(carved);
    // The remainder goes back even when empty, so the heap keeps one entry per tile.
    Push(std::move(largest));
    remaining -= blocks;
  }
  return true;
}

absl::StatusOr<model::Interval> CachingRowRange(
    const ChipConfig& config, const tiles::TensorGraphCompiler& compiler) {
  // If the allocation fills the narrow memory, the interval starts one above its last row and is
  // empty.
  if (config.interconnect().mesh_enabled()) {
    // Parameters are cached in the narrow memory here, whose allocation
    // fills rows from 0 up: caching gets the rows above it.
    return model::Interval{compiler.narrow_rows_used(),
                           compiler.narrow_rows() - 1};
  }
  const auto [first, last] = compiler.wide_free_rows();
  return model::Interval{first, last};
}

}  // namespace korvex::backend
