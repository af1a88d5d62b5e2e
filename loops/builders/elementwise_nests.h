#ifndef KORVEX_LOOPS_BUILDERS_ELEMENTWISE_NESTS_H_
#define KORVEX_LOOPS_BUILDERS_ELEMENTWISE_NESTS_H_

// The loop nests of element-wise tensor operations, made whole from memory
// buffers: the two operands read in one alternating stream, the operation's
// own walk, the repeated constants in wide memory and the output walks.
// Every broken precondition is fatal.

#include <cstdint>

#include "loops/buffers/memory_buffer.h"
#include "loops/nests/loop_nest.h"
#include "model/shapes/tensor_layout.h"

namespace korvex::tiles {

// Both operands as one stream: the header from the one at the lower
// address (`b` on equal addresses), then AddSourceLoops from it over the
// other with z step `z_step` and `z_length` elements per pass.
LoopNest InitTwoSourceLoops(const MemoryBuffer& a, const MemoryBuffer& b,
                            int32_t z_step, int32_t z_length);
// The same with batch loops from `counts` (AddSourceBatchLoops).
LoopNest InitTwoSourceBatchLoops(const MemoryBuffer& a, const MemoryBuffer& b,
                                 int32_t z_step, int32_t z_length,
                                 const model::TensorBox& counts);

// The operation's walk over `box` (AddElementWiseLoops), unaddressed, with
// attribute 17 = (row_width, row_width).
LoopNest InitElementWiseLoops(int32_t element_kind, const model::TensorBox& box,
                              int32_t row_width, int32_t count, bool zz_last);

// The walk of the output `output` in blocks of `width` bytes of
// `element_kind` (AddElementWiseInputLoops), unaddressed; attribute 17 the
// elements of a full and of the last z block, attribute 15 the same in
// rows of the output (each must be whole rows).
LoopNest InitElementWiseInputLoops(int32_t width, int32_t element_kind,
                                   const MemoryBuffer& output, int32_t count,
                                   bool z_last);

// The buffer walked in z chunks of at most `chunk_elements`, `z_step_bytes`
// at a time (AddBufferLoopsWithStep), from its byte address.
LoopNest InitWithBufferStepLoops(const MemoryBuffer& buffer,
                                 int32_t z_step_bytes, int32_t chunk_elements);

}  // namespace korvex::tiles

#endif  // KORVEX_LOOPS_BUILDERS_ELEMENTWISE_NESTS_H_
