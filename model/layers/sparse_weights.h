#ifndef KORVEX_MODEL_LAYERS_SPARSE_WEIGHTS_H_
#define KORVEX_MODEL_LAYERS_SPARSE_WEIGHTS_H_

// Sizing helpers for block-sparse weights.

#include <cstdint>

namespace korvex {

// The elements of one group when `count` elements of `element_size` bytes
// are cut into chunks of `chunk_bytes` and the chunks are spread evenly over
// as few groups of at most `max_chunks` chunks as possible. The group's
// bytes must be a whole number of elements (fatal otherwise).
int32_t ScaledCeilSplit(int32_t count, int32_t element_size,
                        int32_t chunk_bytes, int32_t max_chunks);

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_SPARSE_WEIGHTS_H_
