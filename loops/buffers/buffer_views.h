#ifndef KORVEX_LOOPS_BUFFERS_BUFFER_VIEWS_H_
#define KORVEX_LOOPS_BUFFERS_BUFFER_VIEWS_H_

#include <cstdint>
#include <string>

#include "loops/buffers/memory_buffer.h"
#include "model/shapes/tensor_layout.h"

// Buffer descriptions derived from other ones without touching memory:
// sub-views, the margins around a slice, row slices, byte views, row splits
// of tensor buffers and the row-buffer shapes of scalar-memory buffers.
// Each returns a new value and leaves its source alone.

namespace korvex::tiles {

using model::CopyMemoryBufferWithBox;
using model::MemoryBufferToString;
using model::ParameterLayoutToString;

// The four margins around a slice: with the slice they cover the allocated
// x-y plane for the slice's z, batch and thread without overlap.
MemoryBuffer MarginBeforeX(const MemoryBuffer& source);
MemoryBuffer MarginAfterX(const MemoryBuffer& source);
MemoryBuffer MarginAfterY(const MemoryBuffer& source);
MemoryBuffer MarginBeforeY(const MemoryBuffer& source);

// Whole rows of a buffer whose slice is its allocation, as a flat z view.
MemoryBuffer RowSlice(const MemoryBuffer& source, int32_t first_row,
                      int32_t row_count);
// Moves the start of the allocation to the slice as far as the memory stays
// one block.
MemoryBuffer NarrowToSlice(const MemoryBuffer& source);
// The same memory seen as bytes.
MemoryBuffer AsByteElements(const MemoryBuffer& source);

// `row_count` rows from `first_row` of a tensor buffer.
TensorMemoryBuffer SplitRows(const TensorMemoryBuffer& source,
                             int32_t first_row, int32_t row_count);
// The first z_out entries that fill `bytes`.
TensorMemoryBuffer ZOutPrefix(const TensorMemoryBuffer& source, int32_t bytes);

// The scalar-memory buffer in rows of its first (geometry) or second
// (buffer) alignment.
RowMemoryBuffer MakeGeometryShape(const ScalarMemoryBuffer& source);
RowMemoryBuffer MakeBufferShape(const ScalarMemoryBuffer& source);
RowMemoryBuffer MakePartialBufferShape(const ScalarMemoryBuffer& source,
                                       int32_t first_row, int32_t row_count);

}  // namespace korvex::tiles

#endif  // KORVEX_LOOPS_BUFFERS_BUFFER_VIEWS_H_
