#ifndef KORVEX_BACKEND_CACHING_RANGES_H_
#define KORVEX_BACKEND_CACHING_RANGES_H_

// The row-range mechanics of parameter caching: every tile has the same
// caching row range; the plan carves each cached layer's rows out of the
// per-tile free ranges, largest first, either on the tiles that hold the
// layer's output (in place) or as z-out blocks wherever rows are free.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "config/chip_config.pb.h"
#include "executable/parameter_caching_info.h"
#include "tiles/compiler/tensor_graph_compiler.h"

namespace korvex::backend {

using executable::TileCachingRegion;

// A tile's rows still free for caching. Its first row is a multiple of the
// alignment (in rows), or last + 1 once it is empty.
struct FreeRange {
  int32_t size() const { return static_cast<int32_t>(range.rows.size()); }

  TileCachingRegion range;
  int32_t alignment = 1;
};

// "Tile[r][c]: address_range: [f, l], rows: n (static|dynamic) ...".
std::string FreeRangeToString(const FreeRange& free_range);

// The alignment of cached rows: 1, or with caching in narrow memory (the
// mesh flag) the narrow rows of one parameter row. Fatal when that is no
// power of two or the parameter row is not the mesh's data width.
int32_t CachingRowAlignment(const ChipConfig& config);

// Takes the first `n` rows of `free_range` (which must hold them), not in
// place; the free range keeps the rest from the next aligned row on.
TileCachingRegion CarveRows(FreeRange& free_range, int32_t n);

// The per-tile free ranges, a max-heap on size.
class FreeRangeHeap {
 public:
  // One range per tile, rows outer, each [first, last] with its first row
  // aligned. An empty range (first above last) leaves every one empty.
  void Reset(int32_t tile_rows, int32_t tile_columns, model::Interval range,
             int32_t kind, int32_t alignment);

  bool empty() const { return heap_.empty(); }
  size_t size() const { return heap_.size(); }
  const FreeRange& Largest() const { return heap_.front(); }
  void Push(FreeRange range);
  FreeRange PopLargest();
  const std::vector<FreeRange>& ranges() const { return heap_; }

  // Whether `block_count` blocks of `rows_per_block` rows fit, each block
  // whole on one tile.
  bool CanFitBlocks(int32_t rows_per_block, int32_t block_count);
  // Carves them, largest range first, appending the pieces to `regions`
  // and their rows to `allocated_rows`. False, changing nothing, when they
  // do not fit.
  bool AllocateBlocks(int32_t rows_per_block, int32_t block_count,
                      std::vector<TileCachingRegion>& regions,
                      int32_t& allocated_rows);

 private:
  std::vector<FreeRange> heap_;
};

// The rows one compiled model leaves free for caching: its wide memory's
// free rows, or, with caching in narrow memory (the mesh flag), the narrow
// rows from the first its allocation left free to the last.
absl::StatusOr<model::Interval> CachingRowRange(
    const ChipConfig& config, const tiles::TensorGraphCompiler& compiler);

}  // namespace korvex::backend

#endif  // KORVEX_BACKEND_CACHING_RANGES_H_
