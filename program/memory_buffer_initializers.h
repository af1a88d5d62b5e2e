#ifndef KORVEX_PROGRAM_MEMORY_BUFFER_INITIALIZERS_H_
#define KORVEX_PROGRAM_MEMORY_BUFFER_INITIALIZERS_H_

#include <cstdint>

#include "loops/buffers/memory_buffer.h"
#include "loops/buffers/memory_geometry.h"

// Buffers that stand for a whole on-chip memory, or for a run of rows at
// its start, rather than for a planned tensor, built from the chip's memory
// geometry. Each fills the caller's buffer and returns it; the buffer's
// address is the end of the run (rows times the row width).

namespace korvex::program {

// Narrow memory: `rows` rows of the narrow row, over a first dimension of
// `extent` rows.
model::MemoryBuffer& InitRangeMemoryBuffer(const tiles::MemoryGeometry& memory,
                                           int32_t rows, int32_t extent,
                                           model::MemoryBuffer& buffer);
// Wide memory as a parameter layout: `rows` lines of one cell, `extent` z
// lines of a whole row of cells.
model::TensorMemoryBuffer& InitLayoutMemoryBuffer(
    const tiles::MemoryGeometry& memory, int32_t rows, int32_t extent,
    model::TensorMemoryBuffer& buffer);
// Activation (A) or parameter (B) memory up to row `row` (modulo its rows).
model::RowMemoryBuffer& InitRowsMemoryBufferA(
    const tiles::MemoryGeometry& memory, int32_t row,
    model::RowMemoryBuffer& buffer);
model::RowMemoryBuffer& InitRowsMemoryBufferB(
    const tiles::MemoryGeometry& memory, int32_t row,
    model::RowMemoryBuffer& buffer);
// The segmented wide memory, from its start or past its end.
model::RowMemoryBuffer& InitEmptyMemoryBuffer(
    const tiles::MemoryGeometry& memory, model::RowMemoryBuffer& buffer);
model::RowMemoryBuffer& InitWholeMemoryBuffer(
    const tiles::MemoryGeometry& memory, model::RowMemoryBuffer& buffer);
// The unified memory from its start (width 0 on chips without one).
model::RowMemoryBuffer& InitEmptyMemoryBufferM4(
    const tiles::MemoryGeometry& memory, model::RowMemoryBuffer& buffer);

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_MEMORY_BUFFER_INITIALIZERS_H_
