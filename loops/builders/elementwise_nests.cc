/*
 * Assembles complete loop nests for element-wise work by choosing a header and leaving the loops
 * to shared builders. Nests that walk buffers take their header from InitNestFromBuffer, which is
 * given the lower-addressed operand when there are two. The element-wise nests start from a header
 * without addresses and get their attributes after the loops, as full and last-pass values.
 */
#include "loops/builders/elementwise_nests.h"

#include <algorithm>

#include "loops/builders/buffer_walk_builders.h"
#include "loops/builders/layer_loop_builders.h"
#include "loops/builders/split_builders.h"
#include "model/shapes/memory_buffer.h"
#include "model/shapes/typed_array.h"
#include "support/check.h"

namespace korvex::tiles {
namespace {

// The nest of an unaddressed walk: nothing but the mode that leaves its
// loops without addresses.
LoopNest ZeroHeaderNest() {
  LoopNest nest;
  nest.base = 0;
  nest.has_geometry = false;
  nest.element_bytes = 0;
  nest.address_mode = 3;
  return nest;
}

// The operand whose stream starts first: the lower address, `b` on a tie.
bool AFirst(const MemoryBuffer& a, const MemoryBuffer& b) {
  // The order is decided by address, so both operands must be placed before a nest is built from
  // them.
  KORVEX_CHECK(a.has_address() && b.has_address());
  return a.address() < b.address();
}

}  // namespace

LoopNest InitTwoSourceLoops(const MemoryBuffer& a, const MemoryBuffer& b,
                            int32_t z_step, int32_t z_length) {
  const bool a_first = AFirst(a, b);
  // After the swap second never lies below first, whichever way round the caller passed the
  // operands, and the header and the loops agree on which one leads.
  const MemoryBuffer& first = a_first ? a : b;
  const MemoryBuffer& second = a_first ? b : a;
  LoopNest nest;
  InitNestFromBuffer(nest, first);
  AddSourceLoops(nest, first, second, z_step, z_length);
  return nest;
}

LoopNest InitTwoSourceBatchLoops(const MemoryBuffer& a, const MemoryBuffer& b,
                                 int32_t z_step, int32_t z_length,
                                 const model::TensorBox& counts) {
  const bool a_first = AFirst(a, b);
  const MemoryBuffer& first = a_first ? a : b;
  const MemoryBuffer& second = a_first ? b : a;
  LoopNest nest;
  InitNestFromBuffer(nest, first);
  AddSourceBatchLoops(nest, first, second, z_step, z_length, counts);
  return nest;
}

LoopNest InitElementWiseLoops(int32_t element_kind, const model::TensorBox& box,
                              int32_t row_width, int32_t count, bool zz_last) {
  LoopNest nest = ZeroHeaderNest();
  AddElementWiseLoops(nest, element_kind, box, row_width, count, zz_last);
  nest.SetAttribute17(row_width, row_width);
  return nest;
}

// Splits the output's z extent into chunks of width bytes and records the size of a full and of
// the last chunk, in elements and in rows. For 2-byte elements and a width of 16, a chunk holds 8
// elements; a z extent of 20 then gives 8 and a last 4.
LoopNest InitElementWiseInputLoops(int32_t width, int32_t element_kind,
                                   const MemoryBuffer& output, int32_t count,
                                   bool z_last) {
  const int32_t e = TypedArrayElementSize(element_kind);
  KORVEX_CHECK(e > 0 && width % e == 0);
  const int32_t b = width / e;
  LoopNest nest = ZeroHeaderNest();
  AddElementWiseInputLoops(nest, output.slice().box, b, count, z_last);
  const int32_t d = static_cast<int32_t>(model::Extent(output.slice().box.z));
  // When z is shorter than a chunk, the only chunk is both full and last: 6 elements of a possible
  // 8 give 6 for both.
  const int32_t full = std::min(d, b);
  const int32_t last = d % b;
  // A remainder of 0 means the last chunk is a full one, not an empty one.
  nest.SetAttribute17(full, last == 0 ? full : last);
  const int32_t w = output.row_width;
  // Both chunk sizes must fill whole output rows, or the row counts below would drop a partial
  // row. With 4-byte rows, chunks of 8 and 4 two-byte elements give 4 and 2 rows.
  KORVEX_CHECK(w > 0 && (full * e) % w == 0 && (last * e) % w == 0);
  const int32_t full_rows = full * e / w;
  const int32_t last_rows = last * e / w;
  KORVEX_CHECK(
      nest.SetAttribute(kTensorOperationValueMaskKind,
                        {full_rows, last_rows == 0 ? full_rows : last_rows})
          .ok());
  return nest;
}

LoopNest InitWithBufferStepLoops(const MemoryBuffer& buffer,
                                 int32_t z_step_bytes, int32_t chunk_elements) {
  KORVEX_CHECK(buffer.has_address());
  LoopNest nest;
  InitNestFromBuffer(nest, buffer);
  AddBufferLoopsWithStep(nest, buffer, z_step_bytes, chunk_elements);
  return nest;
}

}  // namespace korvex::tiles
