/*
 * Turns a byte count and the shape of one or two buffers into an inner loop over one pass and an
 * unaddressed outer loop that counts passes. The builders check the shape, size one pass, divide
 * the total by it rounding up, and hand the remainder to SetAlternateEnd for the last pass. With
 * one buffer the distance between passes is half of it; with a source and a destination it is the
 * gap between their addresses. The ring builders also record the steps skipped before, within and
 * after the moved part. The nest's row_width must be set beforehand, and the two "buffer" builders
 * also need its access bytes.
 */
#include "loops/builders/double_buffer_builders.h"

#include <algorithm>

#include "absl/strings/str_cat.h"
#include "loops/builders/builder_support.h"
#include "model/numeric/integer_helpers.h"
#include "support/check.h"

namespace korvex::tiles {

using builders_internal::Append;
using builders_internal::AppendDefault;
using builders_internal::BoxExtent;
using builders_internal::Bytes;
using builders_internal::Elements;
using builders_internal::Exact;
using builders_internal::kB;
using builders_internal::kX;
using builders_internal::kZ;
using builders_internal::Narrow;
using builders_internal::Offset;
using builders_internal::SliceExtent;

namespace {

// "row" or "buffer" over one half, then "double_buffer"; returns the two
// indices.
std::pair<int, int> AppendPair(LoopNest& nest, const char* inner, int64_t begin,
                               int64_t end, int64_t step, int64_t passes) {
  const int i = AppendDefault(nest, inner, begin, end, step);
  // The pass loop has no address of its own: moving between halves is left to
  // double_buffer_offset, so its bounds are a plain count of passes.
  const int d = Append(nest, "double_buffer", 0, passes, 1, false,
                       {kDoubleBufferKind, kPosition2Kind});
  return {i, d};
}

// The buffer must hold exactly its allocation.
void CheckAllocatedExactly(const MemoryBuffer& b) {
  // The callers split the whole allocation in two and start at its first row or byte, so a slice
  // covering less than that would not match the loops.
  for (int d = 0; d < 5; ++d) {
    if (BoxInterval(b.slice().box, d) != BoxInterval(b.allocated().box, d)) {
      Fatal(absl::StrCat(model::TensorBoxToString(b.slice().box), " vs. ",
                         model::TensorBoxToString(b.allocated().box)));
    }
  }
}

int64_t RowAddressOf(const MemoryBuffer& b) {
  return Exact(b.address(), b.AddressRowWidth());
}

// The half of a buffer's own rows; a buffer without rows has no halves.
int64_t HalfRows(const MemoryBuffer& b) {
  const int64_t h = b.RequiredRows();
  // An odd row count cannot be split into equal halves, so 7 rows are refused while 8 give 4.
  KORVEX_CHECK(h > 0 && h % 2 == 0);
  return h / 2;
}

// Rounds a non-negative address down to a multiple of s: 13 with s = 4 gives 12.
int64_t AlignedStart(int64_t address, int64_t s) {
  return address - address % s;
}

}  // namespace

bool TensorBoxSameExtents(const model::TensorBox& a,
                          const model::TensorBox& b) {
  for (int d = 0; d < 5; ++d) {
    if (Extent(BoxInterval(a, d)) != Extent(BoxInterval(b, d))) return false;
  }
  return true;
}

// Halves the slice, not the allocation, and starts at the slice's own first row. With 4-byte rows,
// a 32-byte slice has 8 rows and halves of 4; moving 36 bytes is 9 rows, so CeilDivide(9, 4) gives
// three passes.
void AddDoubleBufferLoops(LoopNest& nest, const MemoryBuffer& b,
                          int32_t row_step, int32_t bytes) {
  const int64_t r = b.RequiredRows(b.slice());
  KORVEX_CHECK(r > 0 && r % 2 == 0);
  const int64_t half = r / 2;
  const int64_t m = Exact(bytes, nest.row_width);
  const int64_t h = Exact(b.SliceByteOffset(), nest.row_width);
  const auto [row, passes] =
      AppendPair(nest, "row", h, h + half, row_step, CeilDivide(m, half));
  nest.double_buffer_offset = Narrow(half);
  KORVEX_CHECK(model::IsPowerOfTwo(row_step));
  // The rest is rounded up because the row loop can only stop on a step: 9 % 4 leaves 1 row, which
  // becomes 2 at step 2. A rest of 0 leaves the loop without an alternate end, as the last pass is
  // then a full one.
  nest.SetAlternateEnd(Narrow(RoundUp(m % half, row_step)), row, passes);
  nest.loops[row].attributes.Set(kAccessBytesKind);
  nest.loops[passes].attributes.Set(kAccessBytesKind);
  // The rounding above is undone here in bytes: 9 rows at step 2 end with an access of 4 bytes
  // instead of 8. A remainder of 0 stands for a full access, so 10 rows give 8 for both values.
  nest.SetAttribute16(row_step * nest.row_width,
                      Narrow((m % row_step) * nest.row_width));
}

// Alternates between source and destination one batch at a time, with a third loop stepping over
// the batches. Two batches of 8 bytes in 4-byte rows give 2 rows per batch; 16 bytes in total are
// 2 rows for each batch, hence a single pass.
void AddBatchDoubleBufferLoops(LoopNest& nest, const MemoryBuffer& s,
                               const MemoryBuffer& d, int32_t row_step,
                               int32_t bytes) {
  const int64_t n = SliceExtent(s, kB);
  KORVEX_CHECK(SliceExtent(d, kB) == n && n > 0);
  for (const MemoryBuffer* buffer : {&s, &d}) {
    const model::Interval batches = buffer->slice().box.batch;
    // The row loop walks a batch as one unbroken run, so each batch is tested alone, on a copy
    // that leaves the caller's range untouched. The slice as a whole may have gaps between
    // batches.
    for (int32_t i = batches.first; i <= batches.last; ++i) {
      MemoryBuffer one = *buffer;
      one.SetRange(kB, {i, i});
      KORVEX_CHECK(one.IsContiguousSlice());
    }
  }
  KORVEX_CHECK(Bytes(s) == Elements(d) * d.element_bytes);
  const int64_t r = s.RequiredRows(s.slice());
  const int64_t per_batch = Exact(r, n);
  const int64_t t = Exact(Exact(bytes, nest.row_width), n);
  const int64_t e = Exact(s.SliceByteOffset(), nest.row_width);
  const auto [row, passes] = AppendPair(nest, "row", e, e + per_batch, row_step,
                                        CeilDivide(t, per_batch));
  const int64_t g = Exact(d.SliceByteOffset(), nest.row_width);
  // Both sides are absolute rows, buffer address plus slice offset, so the distance is right for
  // slices that start at different offsets and is negative when the destination lies lower.
  nest.double_buffer_offset =
      Narrow((g + RowAddressOf(d)) - (e + RowAddressOf(s)));
  KORVEX_CHECK(model::IsPowerOfTwo(row_step));
  nest.SetAlternateEnd(Narrow(RoundUp(t % per_batch, row_step)), row, passes);
  nest.loops[row].attributes.Set(kAccessBytesKind);
  nest.loops[passes].attributes.Set(kAccessBytesKind);
  nest.SetAttribute16(row_step * nest.row_width,
                      Narrow((t % row_step) * nest.row_width));
  // The stride comes from the allocated z and x extents, not the slice's, so it also steps over
  // parts that are not moved. With 8 bytes of z, two x and 4-byte rows it is 4 rows, and two
  // batches run from 0 to 8.
  const int64_t p = Exact(BoxExtent(s, kZ) * s.element_bytes * BoxExtent(s, kX),
                          nest.row_width);
  Append(nest, "batch", 0, p * n, p, true);
}

// Moves the part in pieces of f y positions, one piece per pass, and measures ring steps in
// accesses of s bytes. For a region of 4 z, 2 x and 8 y bytes with s = 4, a part at x 1, y 2 to 4
// starts at byte 20 and has three 4-byte pieces.
void AddDoubleBufferRegionLoops(RingLoopNest& nest, const MemoryBuffer& b,
                                int32_t rows, const TileRegion& region,
                                const model::TensorBox& whole,
                                const model::TensorBox& part) {
  KORVEX_CHECK(BoxExtent(b, kB) == 1);
  const int64_t s = int64_t{rows} * b.row_width;
  const int64_t f = region.Count(Narrow(s));
  // The first f y positions of the moved part.
  model::TensorBox first = part;
  first.y.last = std::min<int64_t>(part.y.last, part.y.first + f - 1);
  // Both ends are widened to multiples of s, so a piece that starts or ends inside an access still
  // counts that access in full.
  const int64_t d = RoundUp(region.EndOffsetOf(first), s) -
                    AlignedStart(region.OffsetOf(first), s);
  const int64_t part_y = Extent(part.y);
  const int64_t pieces = part_y / f;
  const int64_t leftover = part_y % f;
  int64_t rest = 0;
  if (leftover > 0) {
    model::TensorBox tail = part;
    tail.y.first = Narrow(part.y.first + pieces * f);
    // The leftover y positions form a shorter last piece, widened in the same way as the full
    // ones.
    rest = RoundUp(region.EndOffsetOf(tail), s) -
           AlignedStart(region.OffsetOf(tail), s);
  }
  const int64_t k = Exact(d, b.row_width);
  const int64_t total = rest + d * pieces;
  const int64_t t = Exact(total, nest.row_width);
  const auto [row, passes] =
      AppendPair(nest, "row", 0, k, rows, CeilDivide(t, k));
  const int64_t half = HalfRows(b);
  // One pass fills k rows of a half, so a piece larger than the half would run into the other one.
  KORVEX_CHECK(half >= k);
  nest.double_buffer_offset = Narrow(half);
  nest.SetAlternateEnd(Narrow(t % k), row, passes);
  nest.MarkPosition(0, kRingPositionKind);
  nest.steps_before = Narrow((AlignedStart(region.OffsetOf(part), s) -
                              AlignedStart(region.OffsetOf(whole), s)) /
                             s);
  nest.steps_within = 0;
  // Only a part of more than one piece has a gap to skip. In the example above the first piece
  // ends at byte 24 and the next starts at 28, which is one step.
  if (f < part_y) {
    model::TensorBox later = part;
    later.y.first = Narrow(part.y.first + f);
    nest.steps_within = Narrow((AlignedStart(region.OffsetOf(later), s) -
                                RoundUp(region.EndOffsetOf(first), s)) /
                               s);
  }
  // Both ends are already multiples of s, so the gap is a whole number of steps: 64 - 40 is 24
  // bytes, or 6 steps.
  const int64_t gap = RoundUp(region.EndOffsetOf(whole), s) -
                      RoundUp(region.EndOffsetOf(part), s);
  nest.steps_after = Narrow(Exact(gap, s));
}

void AddDoubleBufferLoopsForRegion(RingLoopNest& nest, const MemoryBuffer& b,
                                   int32_t rows, const model::TensorBox& whole,
                                   const model::TensorBox& part) {
  CheckAllocatedExactly(b);
  const int64_t access = int64_t{rows} * b.row_width;
  // A z line must be exactly one access in both boxes; that is what lets x positions serve
  // directly as ring steps below.
  KORVEX_CHECK(Extent(whole.z) * b.element_bytes == access);
  KORVEX_CHECK(Extent(part.z) * b.element_bytes == access);
  const int64_t half = HalfRows(b);
  const int64_t t = Exact(Volume(part) * b.element_bytes, nest.row_width);
  const auto [row, passes] =
      AppendPair(nest, "row", 0, half, rows, CeilDivide(t, half));
  nest.double_buffer_offset = Narrow(half);
  nest.SetAlternateEnd(Narrow(t % half), row, passes);
  nest.MarkPosition(0, kRingPositionKind);
  nest.steps_before = part.x.first;
  nest.steps_within = std::max(whole.x.last - whole.x.first, -1);
  int64_t q = 0;
  // Each y position of the whole beyond the part adds all of its lines to the steps after it. With
  // 6 x positions and one missing y that is 6 steps, on top of the x positions left in the current
  // row; an empty whole adds none.
  if (part.y.last < whole.y.last && Volume(whole) != 0) {
    q = (int64_t{whole.y.last} - part.y.last) * Extent(whole.z) *
        Extent(whole.x) * Extent(whole.batch) * Extent(whole.thread);
  }
  nest.steps_after =
      Narrow(whole.x.last + Exact(q * b.element_bytes, access) - part.x.last);
}

void AddDoubleBufferLoopsForGeometry(LoopNest& nest, const MemoryBuffer& b,
                                     int32_t bytes) {
  CheckAllocatedExactly(b);
  const int64_t half = HalfRows(b);
  const int64_t g = Exact(bytes, nest.row_width);
  const auto [row, passes] =
      AppendPair(nest, "row", 0, half, 1, CeilDivide(g, half));
  nest.double_buffer_offset = Narrow(half);
  nest.SetAlternateEnd(Narrow(g % half), row, passes);
}

// Here the two slices themselves act as the halves, so a pass covers the whole source slice.
// Slices of 2 rows moving 4 rows take two passes, and a source 64 bytes above its destination
// gives -16 rows.
void AddDoubleBufferLoopsForRows(LoopNest& nest, const MemoryBuffer& s,
                                 const MemoryBuffer& d, int32_t bytes) {
  KORVEX_CHECK(s.IsContiguousSlice() && d.IsContiguousSlice());
  KORVEX_CHECK(Bytes(s) == Bytes(d));
  const int64_t t = s.RequiredRows(s.slice());
  const int64_t v = Exact(bytes, nest.row_width);
  const int64_t e = Exact(s.SliceByteOffset(), nest.row_width);
  const auto [row, passes] =
      AppendPair(nest, "row", e, e + t, 1, CeilDivide(v, t));
  const int64_t g = Exact(d.SliceByteOffset(), nest.row_width);
  nest.double_buffer_offset =
      Narrow((g + RowAddressOf(d)) - (e + RowAddressOf(s)));
  nest.SetAlternateEnd(Narrow(v % t), row, passes);
}

void AddBufferDoubleBufferLoops(LoopNest& nest, const MemoryBuffer& b,
                                int32_t bytes) {
  CheckAllocatedExactly(b);
  const int64_t total = b.RequiredBytes();
  KORVEX_CHECK(total > 0 && total % 2 == 0);
  const int64_t half = total / 2;
  const std::optional<AttributeValuePair> access =
      nest.AttributeValue(kAccessBytesKind);
  // The inner step is the access size already stored on the nest, so SetAttribute16 or its
  // equivalent has to run before this builder.
  KORVEX_CHECK(access.has_value());
  const int64_t e = access->value;
  // Both the total and the half must be whole accesses. With 4-byte accesses, 40 bytes through
  // halves of 16 are 10 accesses at 4 per pass, so three passes, the last ending at byte 8.
  const auto [buffer, passes] = AppendPair(
      nest, "buffer", 0, half, e, CeilDivide(Exact(bytes, e), Exact(half, e)));
  nest.double_buffer_offset = Narrow(half);
  nest.SetAlternateEnd(Narrow(bytes % half), buffer, passes);
}

void AddBufferDoubleBufferLoopsB(LoopNest& nest, const MemoryBuffer& s,
                                 const MemoryBuffer& d, int32_t bytes) {
  KORVEX_CHECK(TensorBoxSameExtents(s.allocated().box, d.allocated().box));
  KORVEX_CHECK(TensorBoxSameExtents(s.slice().box, d.slice().box));
  KORVEX_CHECK(s.element_bytes == d.element_bytes);
  const int64_t f = s.element_bytes * Offset(s, kZ);
  const int64_t line = s.element_bytes * BoxExtent(s, kZ);
  // The step is a full allocated z line while only the slice's bytes count as moved. For z 4 to 7
  // of 8 one-byte elements and two x, the loop runs from 4 to 20 by 8 but passes 8 bytes.
  const auto [buffer, passes] =
      AppendPair(nest, "buffer", f, f + SliceExtent(s, kX) * line, line,
                 CeilDivide(bytes, Bytes(s)));
  const std::optional<AttributeValuePair> access =
      nest.AttributeValue(kAccessBytesKind);
  KORVEX_CHECK(access.has_value());
  const int64_t r = bytes % Bytes(s);
  const int64_t e = access->value;
  // Each access stands for one line, so the rest must be whole accesses to convert into lines.
  // Moving 12 bytes of that slice leaves 4, one access, and the last pass ends one line of 8 after
  // its begin.
  KORVEX_CHECK(e > 0 && r % e == 0);
  nest.double_buffer_offset = d.address() - s.address();
  // The unit counts the alternate end from the loop's begin, the slice's
  // first z, not from the buffer's.
  nest.SetAlternateEnd(Narrow((r / e) * line), buffer, passes);
}

}  // namespace korvex::tiles
