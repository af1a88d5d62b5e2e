#ifndef KORVEX_LOOPS_BUILDERS_BUFFER_WALK_BUILDERS_H_
#define KORVEX_LOOPS_BUILDERS_BUFFER_WALK_BUILDERS_H_

#include <cstdint>

#include "loops/buffers/memory_buffer.h"
#include "loops/nests/loop_nest.h"

// Builders that walk a buffer's slice dimension by dimension (z, x, y, b,
// each over the slice inside the allocated box, strides from the allocated
// extents) with optional repeat, chunk, block, broadcast and gather loops.
//
// Conventions shared by every loop-nest builder: loops are appended
// innermost first through LoopNest::AddLoop; loops that walk memory are
// addressed, or take the nest's default (addressed unless its address mode
// is 3); loops that only count repetitions are unaddressed; byte counts
// turn into rows of the row width (offsets must divide, extents round up);
// a remainder becomes an alternate end of the inner loop triggered by the
// outer one. Every broken precondition is a fatal check.

namespace korvex::tiles {

// z (step s, a power of two), x, y, b over the buffer; rows appear as byte
// addresses of whole rows in address mode 1.
void AddLoopsFromBuffer(LoopNest& nest, const MemoryBuffer& buffer,
                        int32_t z_step);
void AddLoopsFromBufferOnce(LoopNest& nest, const MemoryBuffer& buffer);
// z in bytes, "repeat", x, y, b.
void AddRepeatLoops(LoopNest& nest, const MemoryBuffer& buffer, int32_t z_step,
                    int32_t count);
void AddIterLoopB(LoopNest& nest, const MemoryBuffer& buffer, int32_t step);
void AddIterationLoop(LoopNest& nest, int32_t count);
// The slice with dimension `block_dimension` advancing in blocks of `block`
// elements that start at the phase modulo the block.
void AddLoopsForBlocks(LoopNest& nest, const MemoryBuffer& buffer,
                       int block_dimension, int32_t block, int32_t phase);
void AddLoopsForSliceGeometry(LoopNest& nest, const MemoryBuffer& buffer,
                              int block_dimension, int32_t block,
                              int32_t phase);
// z once (kind 19), x, y, "batch".
void AddBufferDimensionLoops(LoopNest& nest, const MemoryBuffer& buffer);
// Masks: bit 0 z, 1 x, 2 y, 3 batch; a reversed dimension runs downward.
void AddBatchLoopsForGather(LoopNest& nest, const MemoryBuffer& buffer,
                            int32_t z_step, int32_t z_count,
                            uint32_t address_mask, uint32_t reverse_mask);
// The allocated z rows after the slice's, then x, y, "batch".
void AddBatchLoopsForSlice(LoopNest& nest, const MemoryBuffer& buffer);
// The source walked while the destination is larger by whole factors.
void AddBroadcastLoops(LoopNest& nest, const MemoryBuffer& source,
                       const MemoryBuffer& destination, int32_t z_step,
                       bool z_once, bool z_by_steps);
void AddInnerOuterRepeatLoops(LoopNest& nest, const MemoryBuffer& buffer,
                              int32_t bytes, int32_t count);
// z in chunks of at most `chunk_elements`, x, y, b, "zz".
void AddBufferLoopsWithStep(LoopNest& nest, const MemoryBuffer& buffer,
                            int32_t z_step_bytes, int32_t chunk_elements);
// z in chunks of the parameter buffer's z_out, x, y, b, "zz".
void AddElementLoops(LoopNest& nest, const MemoryBuffer& buffer,
                     const TensorMemoryBuffer& second, bool access_bytes);

}  // namespace korvex::tiles

#endif  // KORVEX_LOOPS_BUILDERS_BUFFER_WALK_BUILDERS_H_
