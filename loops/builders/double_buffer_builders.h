#ifndef KORVEX_LOOPS_BUILDERS_DOUBLE_BUFFER_BUILDERS_H_
#define KORVEX_LOOPS_BUILDERS_DOUBLE_BUFFER_BUILDERS_H_

#include <cstdint>

#include "loops/buffers/memory_buffer.h"
#include "loops/builders/row_transfer_builders.h"
#include "loops/builders/tile_region.h"
#include "loops/nests/loop_nest.h"
#include "model/shapes/tensor_layout.h"

// Double-buffered movements: an inner "row" (rows) or "buffer" (bytes)
// loop over one half and an outer "double_buffer" loop alternating between
// the halves until all data has passed; `double_buffer_offset` is the
// distance between the halves, and the inner loop ends early on the last,
// shorter pass. Most builders give that alternate end without the inner
// loop's begin; AddBufferDoubleBufferLoopsB includes it.

namespace korvex::tiles {

void AddDoubleBufferLoops(LoopNest& nest, const MemoryBuffer& buffer,
                          int32_t row_step, int32_t bytes);
void AddBatchDoubleBufferLoops(LoopNest& nest, const MemoryBuffer& source,
                               const MemoryBuffer& destination,
                               int32_t row_step, int32_t bytes);
void AddDoubleBufferRegionLoops(RingLoopNest& nest, const MemoryBuffer& buffer,
                                int32_t rows, const TileRegion& region,
                                const model::TensorBox& whole,
                                const model::TensorBox& part);
void AddDoubleBufferLoopsForRegion(RingLoopNest& nest,
                                   const MemoryBuffer& buffer, int32_t rows,
                                   const model::TensorBox& whole,
                                   const model::TensorBox& part);
void AddDoubleBufferLoopsForGeometry(LoopNest& nest, const MemoryBuffer& buffer,
                                     int32_t bytes);
void AddDoubleBufferLoopsForRows(LoopNest& nest, const MemoryBuffer& source,
                                 const MemoryBuffer& destination,
                                 int32_t bytes);
void AddBufferDoubleBufferLoops(LoopNest& nest, const MemoryBuffer& buffer,
                                int32_t bytes);
void AddBufferDoubleBufferLoopsB(LoopNest& nest, const MemoryBuffer& source,
                                 const MemoryBuffer& destination,
                                 int32_t bytes);

// All five extents equal (the positions may differ).
bool TensorBoxSameExtents(const model::TensorBox& a, const model::TensorBox& b);

}  // namespace korvex::tiles

#endif  // KORVEX_LOOPS_BUILDERS_DOUBLE_BUFFER_BUILDERS_H_
