/*
 * Turns buffers into finished loop nests. Each function sets the header first, from one buffer or
 * by choosing address mode 3 where no buffer is walked, then hands the nest to a builder that
 * appends the loops. Attributes that depend on the header, such as a row count times the nest's
 * row width, are set after it. No state outlives a call: nests go back by value, and a failed
 * KORVEX_CHECK stops the build.
 */
#include "loops/builders/nest_initialisers.h"

#include "loops/buffers/buffer_views.h"
#include "loops/builders/buffer_walk_builders.h"
#include "loops/builders/builder_support.h"
#include "loops/builders/row_transfer_builders.h"
#include "model/shapes/typed_array.h"
#include "support/check.h"

namespace korvex::tiles {

using builders_internal::Bytes;
using builders_internal::kB;
using builders_internal::kX;
using builders_internal::kY;
using builders_internal::kZ;
using builders_internal::Narrow;
using builders_internal::SliceExtent;

MarkingSplitLoopNest InitElementLoops(const MemoryBuffer& buffer,
                                      const TensorMemoryBuffer& parameters,
                                      bool access_bytes) {
  MarkingSplitLoopNest nest;
  InitNestFromBuffer(nest, buffer);
  AddElementLoops(nest, buffer, parameters, access_bytes);
  // Without `access_bytes` the attribute is left absent, not set to zero. For rows of 8 bytes it
  // holds 8.
  if (access_bytes) nest.SetAttribute16(buffer.row_width);
  return nest;
}

LoopNest InitFromBufferRows(const MemoryBuffer& buffer) {
  LoopNest nest;
  InitNestByRow(nest, buffer);
  AddLoopsFromBuffer(nest, buffer, 1);
  return nest;
}

RowAccessLoopNest InitDoubleBufferedSliceCopy(const TensorMemoryBuffer& source,
                                              const TensorMemoryBuffer& other,
                                              const MemoryBuffer& slice,
                                              bool xyb) {
  // The strict comparison picks `other` when both start on the same row. Walking the lower buffer
  // keeps the offset to the other one from being negative: starts 3 and 7 give base 3 and offset 4
  // in either argument order.
  const bool source_lower = source.StartRow() < other.StartRow();
  const TensorMemoryBuffer& lower = source_lower ? source : other;
  const TensorMemoryBuffer& higher = source_lower ? other : source;
  RowAccessLoopNest nest = InitCopyByRow(lower);
  if (xyb) {
    AddXYBSliceLoops(nest, lower, higher, slice);
  } else {
    // Only the size of the slice reaches this builder, not its position in its own buffer.
    AddCopyDoubleBufferLoops(nest, lower, higher, Narrow(Bytes(slice)));
  }
  return nest;
}

RowAccessLoopNest InitDoubleBufferedHalves(const TensorMemoryBuffer& buffer,
                                           const MemoryBuffer& slice,
                                           bool xyb) {
  const int32_t rows = buffer.RequiredRows();
  // An odd count would lose a row in the two calls below, as 3 / 2 is 1. Eight rows from row 3
  // become four at row 3 and four at row 7.
  KORVEX_CHECK(rows % 2 == 0);
  return InitDoubleBufferedSliceCopy(SplitRows(buffer, 0, rows / 2),
                                     SplitRows(buffer, rows / 2, rows / 2),
                                     slice, xyb);
}

RowAccessLoopNest InitOuterRowCopy(const TensorMemoryBuffer& source,
                                   int32_t rows_per_block) {
  RowAccessLoopNest nest = InitCopyByRow(source);
  AddOuterRowLoop(nest, source, rows_per_block);
  return nest;
}

RowAccessLoopNest InitXYOutZZOutCopy(const TensorMemoryBuffer& source,
                                     const CachedBlockWalk& walk) {
  RowAccessLoopNest nest = InitCopyByRow(source);
  AddInnermostXYOutZZOutLoops(nest, walk.prologue_rows, walk.parameter_rows,
                              walk.rows_per_block, walk.blocks, walk.repeats);
  return nest;
}

LoopNest InitXYOutZZOutCopyB(const MemoryBuffer& source,
                             const CachedBlockWalk& walk, int32_t row_bytes,
                             int32_t step) {
  LoopNest nest;
  InitNestByRow(nest, source);
  AddInnermostXYOutZZOutLoopsB(nest, walk.prologue_rows, walk.parameter_rows,
                               row_bytes, walk.rows_per_block, walk.blocks,
                               walk.repeats, step);
  // Needs the row width that InitNestByRow put in the nest: 2 rows of 4 bytes a send give 8.
  nest.SetAttribute16(step * nest.row_width);
  return nest;
}

LoopNest InitInnerOuterBuffer(const TensorMemoryBuffer& buffer, int32_t inner,
                              int32_t outer) {
  KORVEX_CHECK(buffer.has_address());
  LoopNest nest;
  InitNestFromBuffer(nest, buffer);
  AddInnerOuterBufferLoops(nest, buffer, inner, outer);
  return nest;
}

LoopNest InitInnerOuter(const TensorMemoryBuffer& parameters,
                        const MemoryBuffer& data, int32_t len, int32_t n) {
  // `len >= 1` comes first so that `n % len` cannot divide by zero.
  KORVEX_CHECK(len >= 1 && len <= n && n % len == 0);
  LoopNest nest;
  nest.address_mode = 3;
  // An empty interval counts no bytes and no positions.
  const int64_t z_bytes = SliceExtent(data, kZ) * data.element_bytes;
  // A part-filled last row counts in full: 10 elements of 2 bytes are 20 bytes, hence 2 rows of
  // 16.
  const int64_t rows = CeilDivide(z_bytes, data.row_width);
  const int64_t positions =
      SliceExtent(data, kX) * SliceExtent(data, kY) * SliceExtent(data, kB);
  // Six over a `len` of 2 is three passes, which over 2 rows makes 6 inner steps.
  AddInnerOuterLoops(nest, parameters.line_bytes, Narrow((n / len) * rows),
                     Narrow(positions));
  return nest;
}

LoopNest InitIterWithAttributes(int32_t line_bytes, int32_t lane_bytes,
                                int32_t element_kind,
                                const model::TensorBox& box, int32_t n) {
  KORVEX_CHECK(n > 0 && lane_bytes > 0 && line_bytes % lane_bytes == 0);
  LoopNest nest;
  nest.address_mode = 3;
  AddIterLoop(nest, box, n);
  const int64_t volume = Volume(box);
  // A remainder of zero means the last step is full, so `n` is stored for it: at 16 a step, 40
  // elements leave 8, while 32 leave 0 and store 16.
  const int64_t last = volume % n;
  KORVEX_CHECK(nest.SetAttribute(kTensorOperationPositionKind,
                                 {n, Narrow(last == 0 ? n : last)})
                   .ok());
  const int64_t bytes = volume * TypedArrayElementSize(element_kind);
  // The bytes past the last whole line must end on a lane. With 32-byte lines and 4-byte lanes, 80
  // bytes leave 16, or 4 lanes, but 42 leave 10 and are refused.
  const int64_t tail = bytes % line_bytes;
  KORVEX_CHECK(tail % lane_bytes == 0);
  const int32_t lanes = line_bytes / lane_bytes;
  const int32_t last_lanes = Narrow(tail / lane_bytes);
  KORVEX_CHECK(nest.SetAttribute(kTensorOperationValueMaskKind,
                                 {lanes, last_lanes == 0 ? lanes : last_lanes})
                   .ok());
  return nest;
}

LoopNest InitIterB(const MemoryBuffer& buffer, int32_t step) {
  KORVEX_CHECK(buffer.has_address());
  LoopNest nest;
  InitNestFromBuffer(nest, buffer);
  // Thirty bytes at 16 a step take two steps, with 14 bytes left for the second.
  AddIterLoopB(nest, buffer, step);
  return nest;
}

}  // namespace korvex::tiles
