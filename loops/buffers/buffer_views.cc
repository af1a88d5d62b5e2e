/*
 * Derives new buffer descriptions by arithmetic on intervals and byte addresses; no element is
 * read or moved. The margin, row and byte views install their slice through SetSlice, which checks
 * it against the allocation, while the narrowing view edits both boxes directly. The tensor views
 * place each row line_bytes after the one before, not row_width. Both scalar shapes share one
 * reshape, and the partial shape pads its byte count first so that this reshape divides evenly.
 */
#include "loops/buffers/buffer_views.h"

#include "absl/strings/str_format.h"
#include "support/check.h"

namespace korvex::tiles {
namespace {

using model::Interval;

// Rounds up for a >= 0: 96 over 64 gives 159 / 64 = 2, and 0 gives 0.
int64_t CeilDiv(int64_t a, int64_t b) {
  KORVEX_CHECK(b > 0);
  return (a + b - 1) / b;
}

// A buffer over the same memory as `source`, placed at its start row.
MemoryBuffer MarginOf(const MemoryBuffer& source, const model::TensorBox& box) {
  MemoryBuffer margin(source.row_width, source.data_type, source.allocated());
  // StartRow is fatal for a buffer that has no address or one off a row boundary, so margins need
  // a placed, row-aligned source.
  margin.byte_address = source.row_width * source.StartRow();
  model::TensorLayout slice;
  slice.box = box;
  slice.row = model::ParameterRowLayout{{0, 0}, {0, 0}, 0};
  margin.SetSlice(slice);
  return margin;
}

model::TensorBox EmptyBox() {
  return model::TensorBox{model::kEmptyInterval, model::kEmptyInterval,
                          model::kEmptyInterval, model::kEmptyInterval,
                          model::kEmptyInterval};
}

}  // namespace

MemoryBuffer MarginBeforeX(const MemoryBuffer& source) {
  // The x margins take the full allocated y, corners included, and the y margins keep the slice's
  // x; this split prevents overlap. A slice that starts at the allocation's first index 0 gives
  // {0, -1}, an empty margin.
  const model::TensorBox& a = source.allocated().box;
  model::TensorBox box = source.slice().box;
  box.x = Interval{a.x.first, box.x.first - 1};
  box.y = a.y;
  return MarginOf(source, box);
}

MemoryBuffer MarginAfterX(const MemoryBuffer& source) {
  const model::TensorBox& a = source.allocated().box;
  model::TensorBox box = source.slice().box;
  box.x = Interval{box.x.last + 1, a.x.last};
  box.y = a.y;
  return MarginOf(source, box);
}

MemoryBuffer MarginAfterY(const MemoryBuffer& source) {
  const model::TensorBox& a = source.allocated().box;
  model::TensorBox box = source.slice().box;
  // x is left as in the slice: widening it would count the corners twice.
  box.y = Interval{box.y.last + 1, a.y.last};
  return MarginOf(source, box);
}

MemoryBuffer MarginBeforeY(const MemoryBuffer& source) {
  const model::TensorBox& a = source.allocated().box;
  model::TensorBox box = source.slice().box;
  box.y = Interval{a.y.first, box.y.first - 1};
  return MarginOf(source, box);
}

MemoryBuffer RowSlice(const MemoryBuffer& source, int32_t first_row,
                      int32_t row_count) {
  for (int d = 0; d < 5; ++d) {
    KORVEX_CHECK(BoxInterval(source.slice().box, d) ==
                 BoxInterval(source.allocated().box, d));
  }
  const int64_t v = Volume(source.allocated().box);
  model::TensorLayout flat;
  flat.box =
      model::TensorBox{Interval{0, static_cast<int32_t>(v - 1)}, Interval{0, 0},
                       Interval{0, 0}, Interval{0, 0}, Interval{0, 0}};
  flat.row = model::ParameterRowLayout{{0, 0}, {0, 0}, 0};
  // The copy arrives with an empty z slice, so the slice has to be set below.
  MemoryBuffer result = CopyMemoryBufferWithBox(source, 0, flat);
  const int32_t eb = source.element_bytes;
  // Both row bounds must fall between elements. With 64-byte rows and 2-byte elements, 2 rows from
  // row 3 give s = 96 and n = 64, so z {96, 159}.
  KORVEX_CHECK(first_row * source.row_width % eb == 0);
  KORVEX_CHECK(row_count * source.row_width % eb == 0);
  const int32_t s = first_row * source.row_width / eb;
  const int32_t n = row_count * source.row_width / eb;
  model::TensorLayout slice = flat;
  slice.box.z = Interval{s, s + n - 1};
  result.SetSlice(slice);
  return result;
}

MemoryBuffer NarrowToSlice(const MemoryBuffer& source) {
  MemoryBuffer result = source;
  if (Volume(source.allocated().box) == 0) return result;
  if (Volume(source.slice().box) == 0) {
    // The allocation is emptied along with the slice, while the address stays that of the source.
    result.mutable_allocated().box = EmptyBox();
    result.mutable_slice().box = EmptyBox();
    return result;
  }
  const model::TensorBox& allocated = source.allocated().box;
  const model::TensorBox& slice = source.slice().box;
  // Goes from thread (4) in to z (0). A dimension cut to one index leaves one contiguous block, so
  // the next inner one may be cut too; once a dimension keeps several indices, cutting further in
  // would leave gaps between them.
  for (int d = 4; d >= 0; --d) {
    if (Extent(BoxInterval(allocated, d)) == 1) continue;
    const Interval& s = BoxInterval(slice, d);
    const Interval& a = BoxInterval(allocated, d);
    // SetSlice does not compare thread intervals, so the lower bound is checked here.
    KORVEX_CHECK(s.first >= a.first && result.has_address());
    int64_t inner = 1;
    // inner is the number of elements one step in d skips; the offset is computed in 64 bits and
    // narrowed after the sum.
    for (int i = 0; i < d; ++i) inner *= Extent(BoxInterval(allocated, i));
    result.byte_address = static_cast<int32_t>(
        *result.byte_address +
        (int64_t{s.first} - a.first) * inner * source.element_bytes);
    BoxInterval(result.mutable_allocated().box, d) = s;
    if (Extent(s) > 1) break;
  }
  return result;
}

MemoryBuffer AsByteElements(const MemoryBuffer& source) {
  const int32_t e = source.element_bytes;
  // Returning before the address check lets an unplaced byte buffer through.
  if (e == 1) return source;
  KORVEX_CHECK(source.has_address());
  model::TensorLayout allocated = source.allocated();
  // Both ends scale so that the last element keeps all its bytes: z {2, 5} of 4-byte elements
  // becomes {8, 23}.
  allocated.box.z =
      Interval{e * allocated.box.z.first, e * (allocated.box.z.last + 1) - 1};
  MemoryBuffer bytes(source.row_width, /*data_type=*/0, allocated);
  bytes.byte_address = source.byte_address;
  model::TensorLayout slice = source.slice();
  slice.box.z = Interval{e * slice.box.z.first, e * (slice.box.z.last + 1) - 1};
  bytes.SetSlice(slice);
  return bytes;
}

TensorMemoryBuffer SplitRows(const TensorMemoryBuffer& source,
                             int32_t first_row, int32_t row_count) {
  KORVEX_CHECK(first_row + row_count <= source.RequiredRows());
  model::ParameterTensorLayout layout;
  layout.tensor.row = source.layout.tensor.row;
  model::ParameterMemoryLayout& memory = layout.memory;
  memory.z_in =
      Interval{0, static_cast<int32_t>(
                      Extent(layout.tensor.row.z_in_per_cell) * row_count - 1)};
  // The result is a single buffer even if the source keeps several.
  memory.x = memory.y = memory.batch = memory.buffer = Interval{0, 0};
  memory.z_out = source.layout.memory.z_out;
  // For parameters the box's fourth interval, batch in a plain buffer, carries z_out.
  layout.tensor.box = model::TensorBox{memory.z_in, memory.x, memory.y,
                                       memory.z_out, memory.batch};
  TensorMemoryBuffer result(source.row_width, source.data_type,
                            source.line_bytes, layout);
  result.byte_address = (first_row + source.StartRow()) * source.line_bytes;
  return result;
}

TensorMemoryBuffer ZOutPrefix(const TensorMemoryBuffer& source, int32_t bytes) {
  // c is the bytes of one z_out entry. With 32-byte lines and 4 cells it is 128, so 384 bytes give
  // z_out {0, 2} and 200 bytes are fatal.
  const int32_t c =
      source.line_bytes * source.layout.tensor.row.cells_per_z_out;
  KORVEX_CHECK(c > 0 && bytes % c == 0);
  model::ParameterTensorLayout layout = source.layout;
  layout.tensor.row.z_out = Interval{0, bytes / c - 1};
  layout.memory.z_out = layout.tensor.row.z_out;
  TensorMemoryBuffer result(source.row_width, source.data_type,
                            source.line_bytes, layout);
  result.byte_address = source.StartRow() * source.line_bytes;
  return result;
}

namespace {

RowMemoryBuffer Reshaped(const ScalarMemoryBuffer& source,
                         const std::optional<int32_t>& alignment) {
  const int32_t w = alignment.value_or(source.row_width);
  // The total must divide by the new width: 10 rows of 32 bytes become 5 rows of 64, while a width
  // of 96 does not divide 320 and is fatal.
  const int64_t t = int64_t{source.RequiredRows()} * source.row_width;
  KORVEX_CHECK(w > 0 && t % w == 0);
  KORVEX_CHECK(source.has_address());
  RowMemoryBuffer result(w, static_cast<int32_t>(t / w));
  result.byte_address = source.byte_address;
  return result;
}

}  // namespace

RowMemoryBuffer MakeGeometryShape(const ScalarMemoryBuffer& source) {
  return Reshaped(source, source.alignment_a_bytes);
}

RowMemoryBuffer MakeBufferShape(const ScalarMemoryBuffer& source) {
  return Reshaped(source, source.alignment_b_bytes);
}

RowMemoryBuffer MakePartialBufferShape(const ScalarMemoryBuffer& source,
                                       int32_t first_row, int32_t row_count) {
  const int32_t c = source.alignment_b_bytes.value_or(source.row_width);
  // Without this padding the reshape would fail on a partial row. For 3 rows of 32 bytes and a
  // 64-byte alignment, 96 is padded to 128, so 4 source rows are taken and the shape reaches past
  // the 3 asked for.
  const int64_t b = CeilDiv(int64_t{row_count} * source.row_width, c) * c;
  // The padded size must also be whole source rows: one 32-byte row padded to a 48-byte alignment
  // is fatal.
  KORVEX_CHECK(b % source.row_width == 0);
  return MakeBufferShape(InitPartialMemoryBuffer(
      source, first_row, static_cast<int32_t>(b / source.row_width)));
}

}  // namespace korvex::tiles
