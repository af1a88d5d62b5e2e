/*
 * Computes pooling input sizes from the tile configuration in whole wide-memory words and rows.
 */
#include "tiles/wide_memory/pooling_input_rows.h"

#include <algorithm>

#include "support/check.h"

namespace korvex {
namespace {

// One factor is widened first so the product is formed in 64 bits; a zero row would otherwise
// reach the division in PoolingInputRowLimit.
int64_t WideRowBytes(const TileArrayConfig& tiles) {
  const int64_t row =
      int64_t{tiles.wide_memory_bytes_per_cell()} * tiles.cells_per_tile();
  KORVEX_CHECK(row > 0);
  return row;
}

}  // namespace

int32_t PoolingInputRowLimit(const TileArrayConfig& tiles) {
  return static_cast<int32_t>(
      std::max(tiles.wide_memory_bytes(), tiles.extra_wide_memory_bytes()) /
      WideRowBytes(tiles));
}

int64_t PoolingRowWords(int64_t element_bytes, int64_t x,
                        const TileArrayConfig& tiles) {
  const int64_t word = tiles.wide_memory_bytes_per_cell();
  KORVEX_CHECK(word > 0);
  // Rounds up: 250 bytes in 4-byte words give 253 / 4 = 63.
  return (element_bytes * x + word - 1) / word;
}

int64_t PoolingFallbackRows(int64_t kernel_y, int64_t y, int64_t row_words,
                            int64_t limit) {
  // The comparison is strict, and the band is returned without being checked against `limit`.
  return y * row_words < limit ? y * row_words : kernel_y * row_words;
}

}  // namespace korvex
