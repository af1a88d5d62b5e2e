#ifndef KORVEX_TILES_MOVEMENT_GRAPHS_WIDE_RELAY_CHECKS_H_
#define KORVEX_TILES_MOVEMENT_GRAPHS_WIDE_RELAY_CHECKS_H_

// Whether a copy within a tile can pass through a wide-memory relay
// buffer: on both sides the bytes of the copied region must run in whole
// words of W bytes from word-aligned addresses.

#include <cstdint>

#include "model/shapes/region.h"
#include "model/shapes/tensor_distribution.h"

namespace korvex::tiles {

// The region's byte walk (z innermost) laid out by each box at its offset
// (elements of `element_bytes`) must, merged, run at least `word_bytes`
// contiguously, and split into words start and stride on word boundaries.
bool WideRelayCopyFits(const model::Region& region, int32_t element_bytes,
                       int32_t word_bytes, int32_t source_offset,
                       const model::StridedBox& source_box,
                       int32_t target_offset,
                       const model::StridedBox& target_box);

// WideRelayCopyFits for every overlap of a source and a target piece on the
// same tile; true when nothing overlaps. The tile regions must be equal.
bool WideRelayCopyApplicable(const model::TensorDistribution& source,
                             const model::TensorDistribution& target,
                             int32_t word_bytes, int32_t element_bytes);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_MOVEMENT_GRAPHS_WIDE_RELAY_CHECKS_H_
