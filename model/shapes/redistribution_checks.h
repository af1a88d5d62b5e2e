#ifndef KORVEX_MODEL_SHAPES_REDISTRIBUTION_CHECKS_H_
#define KORVEX_MODEL_SHAPES_REDISTRIBUTION_CHECKS_H_

// The questions redistribution asks before it builds a step that moves a
// tensor from a source distribution to a target one: is any long-distance
// movement needed, can the move be a hardware broadcast, should it be a
// scatter. Every test over two distributions needs both on equal tile
// regions (fatal otherwise).

#include <cstdint>

#include "config/chip_config.pb.h"
#include "model/shapes/region_2d.h"
#include "model/shapes/tensor_distribution.h"

namespace korvex::model {

// Whether every target piece at a tile is covered by source pieces on
// tiles of the same row or column (the tile itself included).
bool DistributionReachableAlongLines(const TensorDistribution& source,
                                     const TensorDistribution& target);

// Whether the move can be one broadcast: the mesh is on with chip variant
// 7 or 8, the target spans the chip's whole tile array and is replicated,
// both hold at most one piece per tile, and the source is not replicated
// or is held on one tile while the target spans several.
bool CanBroadcast(const TensorDistribution& source,
                  const TensorDistribution& target, const ChipConfig& config);

// Whether the move should scatter: as for a broadcast but with a target
// that is not replicated, neither distribution covering the other locally,
// some overlap two or more tiles away, more than 1023 source elements,
// more than 7 active target tiles, and four copies of every source piece
// (`element_bytes` each) fitting into `narrow_memory_bytes`.
bool ShouldScatter(const TensorDistribution& source,
                   const TensorDistribution& target, const ChipConfig& config,
                   int32_t narrow_memory_bytes, int32_t element_bytes);

// 2 when some source piece overlaps a target piece two or more tiles away
// in y or x, else 1. No overlap at all is fatal.
int32_t OverlapDistanceClass(const TensorDistribution& source,
                             const TensorDistribution& target);

// The smallest tile rectangle that holds every tile with a piece.
Region2D ActiveTileRegion(const TensorDistribution& d);

}  // namespace korvex::model

#endif  // KORVEX_MODEL_SHAPES_REDISTRIBUTION_CHECKS_H_
