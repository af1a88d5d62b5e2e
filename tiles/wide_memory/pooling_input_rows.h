#ifndef KORVEX_TILES_WIDE_MEMORY_POOLING_INPUT_ROWS_H_
#define KORVEX_TILES_WIDE_MEMORY_POOLING_INPUT_ROWS_H_

// The wide-memory rows a pooling's input takes on a tile. The wide-buffer
// plan sizes the "pooling_input" buffer with these, and node selection
// keeps a pooling whose rows cannot fit on the CPU with the same numbers.

#include <cstdint>

#include "config/chip_config.pb.h"

namespace korvex {

// The rows the input may take: those of the larger wide-memory part, in
// which the buffer lies whole.
int32_t PoolingInputRowLimit(const TileArrayConfig& tiles);

// The wide-memory words one input row of `x` elements of `element_bytes`
// takes on a tile.
int64_t PoolingRowWords(int64_t element_bytes, int64_t x,
                        const TileArrayConfig& tiles);

// The rows of an input that cannot stay beside the blocks live before the
// pooling: its `y` rows on the tile when they fit under `limit`, else a
// band of the window's `kernel_y` rows.
int64_t PoolingFallbackRows(int64_t kernel_y, int64_t y, int64_t row_words,
                            int64_t limit);

}  // namespace korvex

#endif  // KORVEX_TILES_WIDE_MEMORY_POOLING_INPUT_ROWS_H_
