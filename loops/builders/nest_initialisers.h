#ifndef KORVEX_LOOPS_BUILDERS_NEST_INITIALISERS_H_
#define KORVEX_LOOPS_BUILDERS_NEST_INITIALISERS_H_

#include <cstdint>
#include <optional>

#include "loops/buffers/memory_buffer.h"
#include "loops/builders/layer_loop_builders.h"
#include "loops/builders/split_builders.h"
#include "loops/nests/loop_nest.h"

// Loop nests made whole from memory buffers: the header taken from a
// buffer (its byte address, or its start row for nests that count rows),
// then the loops of one builder. Single-buffer nests count bytes; copy
// nests between parameter-laid-out buffers count rows and walk the buffer
// with the lower start row (the second on a tie), the other one following
// at the double-buffer offset. Every broken precondition is fatal.
// (InitForBuffer and InitFromBuffer, which fill a nest the caller chose,
// are split_builders.h's.)

namespace korvex::tiles {

// The element walk of AddElementLoops over `buffer` in chunks of
// `parameters`' z_out; with `access_bytes` the z loop and attribute 16 take
// the buffer's row width.
MarkingSplitLoopNest InitElementLoops(const MemoryBuffer& buffer,
                                      const TensorMemoryBuffer& parameters,
                                      bool access_bytes);

// The buffer's slice walked by whole rows (z step 1), counting rows from
// its start row.
LoopNest InitFromBufferRows(const MemoryBuffer& buffer);

// A copy between two parameter-laid-out buffers of equal rows through a
// third buffer's slice: with `xyb` by AddXYBSliceLoops, else the
// double-buffered copy of the slice's bytes.
RowAccessLoopNest InitDoubleBufferedSliceCopy(const TensorMemoryBuffer& source,
                                              const TensorMemoryBuffer& other,
                                              const MemoryBuffer& slice,
                                              bool xyb);

// The same copy into a double-buffered `buffer` cut into its two halves of
// rows (rows / 2 and the rest); its row count must be even.
RowAccessLoopNest InitDoubleBufferedHalves(const TensorMemoryBuffer& buffer,
                                           const MemoryBuffer& slice, bool xyb);

// The source's parameter rows walked in blocks of `rows_per_block` rows
// (AddOuterRowLoop), counting rows from its start row.
RowAccessLoopNest InitOuterRowCopy(const TensorMemoryBuffer& source,
                                   int32_t rows_per_block);

// The walk of a region of parameters cached in z-out blocks: each block
// `prologue_rows` rows of its scale and bias ahead of `parameter_rows`
// parameter rows, `rows_per_block` such row sets a block, `blocks`
// blocks, the whole `repeats` times.
struct CachedBlockWalk {
  int32_t prologue_rows = 0;
  int32_t parameter_rows = 0;
  int32_t rows_per_block = 1;
  int32_t blocks = 1;
  int32_t repeats = 1;
};

// A region of wide memory sent in z-out blocks (AddInnermostXYOutZZOutLoops),
// counting its rows from its start row.
RowAccessLoopNest InitXYOutZZOutCopy(const TensorMemoryBuffer& source,
                                     const CachedBlockWalk& walk);

// The same from narrow memory (AddInnermostXYOutZZOutLoopsB): each wide row
// of `row_bytes` is as many narrow rows of `source`, sent `step` narrow rows
// at a time (attribute 16: step x the row width).
LoopNest InitXYOutZZOutCopyB(const MemoryBuffer& source,
                             const CachedBlockWalk& walk, int32_t row_bytes,
                             int32_t step);

// A stream walked row by row as two loops, "inner" [0, inner) and "outer"
// [0, outer), the outer one alternating between the halves of the
// double-buffered `buffer` (AddInnerOuterBufferLoops), counting bytes from
// its address (which must be set).
LoopNest InitInnerOuterBuffer(const TensorMemoryBuffer& buffer, int32_t inner,
                              int32_t outer);

// The same two loops over no buffer (unaddressed, header zero): `n / len`
// passes over the z rows of `data`'s slice inside, its x, y and batch
// positions outside, alternating by `parameters`' bytes per cell. `len`
// must not exceed `n` and must divide it.
LoopNest InitInnerOuter(const TensorMemoryBuffer& parameters,
                        const MemoryBuffer& data, int32_t len, int32_t n);

// The element walk of a typed tensor operation over `box`, `n` elements a
// step (AddIterLoop), unaddressed (header zero). Attribute 17 holds the
// step and the elements of the last one; attribute 15 the `lane_bytes`
// lanes of a `line_bytes` wide line and the lanes of the last line, for
// elements of `element_kind`. `lane_bytes` must divide `line_bytes` and
// the bytes of the last line.
LoopNest InitIterWithAttributes(int32_t line_bytes, int32_t lane_bytes,
                                int32_t element_kind,
                                const model::TensorBox& box, int32_t n);

// `buffer`'s bytes read `step` at a time (AddIterLoopB) from its byte
// address, which must be set.
LoopNest InitIterB(const MemoryBuffer& buffer, int32_t step);

}  // namespace korvex::tiles

#endif  // KORVEX_LOOPS_BUILDERS_NEST_INITIALISERS_H_
