/*
 * Appends the loops that move a buffer slice in units of rows, and sets the attributes for short
 * last steps. Several builders read the nest's row width, element size or address mode, so the
 * header must be set first; the Init functions here do that with InitNestByRow. Dimensions that
 * lie without gaps are merged into one inner run, and the others become outer loops that step by
 * allocated strides. Loops are appended from the inside out, and alternate ends refer to them by
 * the index Append returned, so their order matters. TtuLoopShape goes the other way and reads
 * transfer counts back from a finished nest.
 */
#include "loops/builders/row_transfer_builders.h"

#include <algorithm>

#include "loops/buffers/buffer_views.h"
#include "loops/builders/buffer_walk_builders.h"
#include "loops/builders/builder_support.h"
#include "loops/builders/split_builders.h"
#include "model/numeric/integer_helpers.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::tiles {

using builders_internal::Append;
using builders_internal::AppendDefault;
using builders_internal::BoxExtent;
using builders_internal::Bytes;
using builders_internal::Exact;
using builders_internal::kB;
using builders_internal::kX;
using builders_internal::kY;
using builders_internal::kZ;
using builders_internal::Offset;
using builders_internal::SliceExtent;

namespace {

// The contiguous dimensions of a slice merged into one run of rows.
struct MergedRun {
  // A flag stays true while its dimension still needs a loop of its own, and is cleared once the
  // dimension is part of `rows`.
  bool walk_x = true;
  bool walk_y = true;
  bool walk_batch = true;
  int64_t rows = 0;    // t
  int64_t stride = 0;  // I: rows of one allocated z line
  int64_t start = 0;   // first row of the slice
};

// Merges outwards from z and stops after the first dimension whose slice is smaller than its
// allocation, because the next dimension then starts after a gap. With z whole and x partial, z
// and x form the run while y and batch keep their loops.
MergedRun Merge(const LoopNest& nest, const MemoryBuffer& b, bool mark_y) {
  MergedRun run;
  int64_t g = b.element_bytes * SliceExtent(b, kZ);
  if (SliceExtent(b, kZ) == BoxExtent(b, kZ)) {
    run.walk_x = false;
    g *= SliceExtent(b, kX);
    // `mark_y` stops the merge before y, since AppendRemaining needs a "y" loop to carry position
    // 5.
    if (!mark_y && SliceExtent(b, kX) == BoxExtent(b, kX)) {
      run.walk_y = false;
      g *= SliceExtent(b, kY);
      if (SliceExtent(b, kY) == BoxExtent(b, kY)) {
        run.walk_batch = false;
        g *= SliceExtent(b, kB);
      }
    }
  }
  run.rows = CeilDivide(g, b.row_width);
  // Uses the allocated z extent and not the slice's, so that a step also skips the elements
  // outside the slice: a 16-byte line in 4-byte rows is 4 rows even if the slice takes 8 bytes of
  // it.
  run.stride =
      CeilDivide(BoxExtent(b, kZ) * nest.element_bytes, nest.row_width);
  // With a z offset of 2 rows, a stride of 4, x offset 1 of an allocated 3, y offset 2 and batch
  // offset 0, the start is 2 + 4 x (1 + 3 x 2) = 30.
  run.start =
      Exact(Offset(b, kZ) * nest.element_bytes, nest.row_width) +
      run.stride * (Offset(b, kX) +
                    BoxExtent(b, kX) *
                        (Offset(b, kY) + BoxExtent(b, kY) * Offset(b, kB)));
  return run;
}

// Adds a loop for each dimension that was not merged. The loops begin at 0 because `run.start`
// already holds the slice's offsets and the innermost loop begins there; starting here at an
// offset would count it twice.
void AppendRemaining(LoopNest& nest, const MemoryBuffer& b,
                     const MergedRun& run, bool addressed, bool mark_y) {
  const int64_t i = run.stride;
  if (run.walk_x) {
    Append(nest, "x", 0, SliceExtent(b, kX) * i, i, addressed);
  }
  if (run.walk_y) {
    const int64_t s = i * BoxExtent(b, kX);
    if (mark_y) {
      Append(nest, "y", 0, SliceExtent(b, kY) * s, s, addressed,
             {kPosition5Kind});
    } else {
      Append(nest, "y", 0, SliceExtent(b, kY) * s, s, addressed);
    }
  }
  if (run.walk_batch) {
    const int64_t s = i * BoxExtent(b, kX) * BoxExtent(b, kY);
    Append(nest, "batch", 0, SliceExtent(b, kB) * s, s, addressed);
  }
}

}  // namespace

void AddSourceTileLoops(LoopNest& nest, const MemoryBuffer& b, int32_t row_step,
                        std::optional<int32_t> source_tiles, bool unaddressed,
                        bool mark_y) {
  // When the slice takes whole z lines, a marked y walk cannot be combined with source tiles or
  // with unaddressed loops.
  if (mark_y && SliceExtent(b, kZ) == BoxExtent(b, kZ)) {
    KORVEX_CHECK(!source_tiles.has_value() && !unaddressed);
  }
  const MergedRun run = Merge(nest, b, mark_y);
  const bool addressed = !unaddressed;
  // The end is rounded up to whole steps: 10 rows at 4 a step end at start + 12, for three trips.
  Append(nest, "innermost", run.start,
         run.start + CeilDivide(run.rows, row_step) * row_step, row_step,
         addressed, {kAccessBytesKind, kRowTransferKind});
  AppendRemaining(nest, b, run, addressed, mark_y);
  // A single tile needs no loop. The step is the unrounded row count, so tiles follow each other
  // without a gap.
  if (source_tiles.has_value() && *source_tiles > 1) {
    Append(nest, "source_tiles", 0, *source_tiles * run.rows, run.rows,
           addressed, {kPosition7Kind});
  }
  // The second value is the short last step, and is 0 if the steps come out even: with 16-byte
  // rows and 4 rows a step, 10 rows pass 64 and 32, while 8 rows pass 64 and 0.
  nest.SetAttribute16(
      row_step * nest.row_width,
      static_cast<int32_t>(run.rows % row_step) * nest.row_width);
}

void AddInnermostRepeatBatchLoops(LoopNest& nest, const MemoryBuffer& b,
                                  int32_t row_step,
                                  const TtuTransferShape& shape) {
  const MergedRun run = Merge(nest, b, false);
  // Rows of one repetition: 3 transfers of 4 rows and 1 of 2 make 14.
  const int64_t pass = int64_t{shape.count} * shape.rows +
                       int64_t{shape.last_count} * shape.last_rows;
  // The run must be a whole number of passes, as 28 rows are two passes of 14. Testing `pass > 0`
  // first keeps the remainder from dividing by zero.
  KORVEX_CHECK(pass > 0 && run.rows % pass == 0);
  KORVEX_CHECK(model::IsPowerOfTwo(row_step));
  // The 14 rows at 4 a step round up to 16, for four trips; attribute 16 gives the last trip its 2
  // rows. "repeat" steps by the true 14, or later passes would start too far on.
  AppendDefault(nest, "innermost", run.start,
                run.start + RoundUp(pass, row_step), row_step,
                {kAccessBytesKind});
  // Each repetition advances the pass by its rows.
  AppendDefault(nest, "repeat", 0, run.rows, pass);
  // In address mode 3 the nest walks no buffer, so the outer loops are unaddressed as well.
  AppendRemaining(nest, b, run, nest.address_mode != 3, false);
  nest.SetAttribute16(row_step * nest.row_width,
                      shape.last_rows * nest.row_width);
}

void AddInnermostBatchLoops(LoopNest& nest, const MemoryBuffer& b,
                            int32_t row_step) {
  const MergedRun run = Merge(nest, b, false);
  // No shorter last step is recorded here, so the step must divide the run.
  KORVEX_CHECK(run.rows % row_step == 0);
  AppendDefault(nest, "innermost", run.start, run.start + run.rows, row_step);
  AppendRemaining(nest, b, run, nest.address_mode != 3, false);
}

// Recovers full, short and outer transfer counts from the loops that carry the access bytes
// attribute. These loops must be adjacent; the ones inside them multiply each count, and the ones
// outside give `outer_count`.
TtuTransferShape TtuLoopShape(const LoopNest& nest) {
  TtuTransferShape shape;
  const std::optional<AttributeValuePair> v =
      nest.AttributeValue(kAccessBytesKind);
  KORVEX_CHECK(v.has_value());
  shape.rows = static_cast<int32_t>(Exact(v->value, nest.row_width));
  shape.last_rows =
      static_cast<int32_t>(Exact(v->alternate_value, nest.row_width));
  // With full and short sizes equal there is nothing to tell apart, so the whole iteration count
  // goes into `outer_count`, with one transfer in each.
  if (v->value == v->alternate_value) {
    shape.count = 1;
    shape.last_count = 0;
    shape.outer_count = static_cast<int32_t>(nest.IterationCount(0));
    return shape;
  }
  const uint32_t mask = nest.AttributeMask(kAccessBytesKind);
  // With no bit set, the search for the lowest one would not end.
  KORVEX_CHECK(mask != 0);
  // Mask 0b0110 gives i = 1 and j = 2, and the run rebuilt from them matches it. Mask 0b0101 stops
  // at i = j = 0, the run is 0b0001, and the check fails.
  int i = 0;
  while (!((mask >> i) & 1u)) ++i;
  // The bound keeps the shift inside the 32-bit mask; the run is built in 64 bits because j may be
  // 31.
  int j = i;
  while (j + 1 < 32 && ((mask >> (j + 1)) & 1u)) ++j;
  // The row loops must be adjacent.
  const uint64_t run =
      ((uint64_t{1} << (j + 1)) - 1) & ~((uint64_t{1} << i) - 1);
  KORVEX_CHECK(mask == run);
  int64_t product = 1;
  // Trips of 2, 3 and 4 with loops 1 and 2 marked give a product of 24 and a `last_count` of 2, so
  // without an alternate end `count` is 22.
  for (int k = 0; k <= j; ++k) product *= nest.TripCount(k);
  int64_t last_count = 1;
  for (int k = 0; k < i; ++k) last_count *= nest.TripCount(k);
  const std::optional<int> trigger =
      nest.FindAttributeLoop(kAlternateTriggerKind);
  int64_t count;
  if (trigger.has_value() && *trigger >= i && *trigger <= j) {
    const std::optional<int> r = nest.FindAttributeLoop(kAlternateEndKind);
    // The index is used on `nest.loops` next, so it must name a loop.
    KORVEX_CHECK(r.has_value() && *r < nest.size());
    const NestLoop& shortened = nest.loops[*r];
    const int64_t u = shortened.Trip();
    const int64_t w =
        shortened.alternate_end.has_value() ? shortened.AlternateTrip() : u;
    // One trigger iteration runs the shortened loop w times instead of u. In the example above, if
    // loop 1 drops from 3 trips to 1 on the last trip of loop 2, this gives 24 + 2 x (1 - 3 - 1) =
    // 18 full transfers, beside the 2 short ones.
    count = product + last_count * (w - u - 1);
  } else {
    count = product - last_count;
  }
  int64_t outer = 1;
  for (int k = j + 1; k < nest.size(); ++k) outer *= nest.TripCount(k);
  shape.count = static_cast<int32_t>(count);
  shape.last_count = static_cast<int32_t>(last_count);
  shape.outer_count = static_cast<int32_t>(outer);
  return shape;
}

void AddDummyLoop(RingLoopNest& nest, const MemoryBuffer& b, int32_t rows,
                  int32_t bytes, int32_t step_index) {
  const int64_t d = int64_t{rows} * b.row_width;
  const int64_t e = CeilDivide(bytes, d);
  // Steps up to `e` still have bytes to move. With 100 bytes and 2 rows of 16 a step, `e` is 4:
  // step 1 gets a loop, with 1 step before and 2 after, while step 5 gets no loop and counts all 4
  // as before.
  if (step_index < e) {
    const int64_t o = Exact(b.SliceByteOffset(), nest.row_width);
    AppendDefault(nest, "dummy", o, o + rows, rows);
    nest.steps_before = step_index;
    nest.steps_after = static_cast<int32_t>(e - step_index - 1);
  } else {
    nest.steps_before = static_cast<int32_t>(e);
    nest.steps_after = 0;
  }
  nest.steps_within = 0;
  // Loop 0, or the nest itself when it has no loop.
  nest.MarkPosition(0, kRingPositionKind);
}

void AddPartialReplicateLoops(LoopNest& nest, const MemoryBuffer& b,
                              int32_t size, int32_t rows, int32_t count) {
  // The slice must be one run of the allocation.
  if (SliceExtent(b, kZ) != BoxExtent(b, kZ)) {
    // With z partial, a second x, y or batch position would begin after a gap, so each must be 1.
    // The branches below ask the same of the dimensions outside the first partial one.
    KORVEX_CHECK(SliceExtent(b, kX) == 1 && SliceExtent(b, kY) == 1 &&
                 SliceExtent(b, kB) == 1);
  } else if (SliceExtent(b, kX) != BoxExtent(b, kX)) {
    KORVEX_CHECK(SliceExtent(b, kY) == 1 && SliceExtent(b, kB) == 1);
  } else if (SliceExtent(b, kY) != BoxExtent(b, kY)) {
    KORVEX_CHECK(SliceExtent(b, kB) == 1);
  }
  // Narrow rows in one piece of `size` bytes. Size 16 in 4-byte rows is 4, which with `rows` = 2
  // takes two replications.
  const int64_t g = Exact(size, b.row_width);
  KORVEX_CHECK(g % rows == 0);
  const int64_t o = Exact(Offset(b, kZ) * b.element_bytes, b.row_width);
  const int partial = AppendDefault(nest, "partial", o, o + rows, 1);
  // Unaddressed, because each replication reads the same rows again.
  Append(nest, "replicate", 0, g / rows, 1, false);
  const int row =
      Append(nest, "wm_row", 0, int64_t{rows} * CeilDivide(count, g), rows,
             true, {kRowTransferKind});
  // Rows left for the last "wm_row" trip, or 0 when `rows` divides `count`: 9 rows at 2 a step
  // leave 1.
  nest.SetAlternateEnd(count % rows, partial, row);
}

LoopNest InitPartialReplicate(const MemoryBuffer& narrow,
                              const TensorMemoryBuffer& wide,
                              bool always_partial) {
  LoopNest nest;
  InitNestByRow(nest, narrow);
  const int32_t cells = wide.ZOutPerRow();
  // If the cells fill the wide row, a plain walk of the narrow rows will do. Three cells of 4
  // bytes in a 16-byte row do not, so the rows are built up piece by piece.
  if (!always_partial && cells * wide.line_bytes == wide.row_width) {
    AddLoopsFromBuffer(nest, narrow, 1);
  } else {
    AddPartialReplicateLoops(nest, narrow, cells * wide.line_bytes,
                             always_partial ? 1 : cells,
                             wide.RequiredRows() * cells);
  }
  return nest;
}

LoopNest InitForRepeatedCopy(const MemoryBuffer& narrow, int32_t rows,
                             const TensorMemoryBuffer& wide, int32_t count) {
  LoopNest nest;
  InitNestByRow(nest, narrow);
  const int32_t row_bytes = wide.LayoutRowBytes();
  // Full wide rows let the whole slice run through before it repeats; part-filled ones need the
  // walk split at `row_bytes`. Attribute 16 is the same for both, so it is set after the branch.
  if (row_bytes == wide.row_width) {
    AddInnermostBatchLoops(nest, narrow, rows);
    nest.AddRepeatLoop(count);
  } else {
    AddRepeatPartialLoops(nest, narrow, rows, row_bytes, count);
  }
  nest.SetAttribute16(rows * nest.row_width);
  return nest;
}

LoopNest InitForPartialRowRepeat(const MemoryBuffer& narrow,
                                 const TensorMemoryBuffer& wide,
                                 int32_t count) {
  LoopNest nest;
  InitNestByRow(nest, narrow);
  const int32_t bytes = wide.SliceBytes() * wide.line_bytes;
  // This walk is for part-filled wide rows, so a slice that fills the row exactly is refused.
  KORVEX_CHECK(bytes != wide.row_width);
  AddInnerOuterRepeatLoops(nest, narrow, bytes, count);
  return nest;
}

void AddRepeatPartialLoops(LoopNest& nest, const MemoryBuffer& b, int32_t rows,
                           int32_t size, int32_t count) {
  // The batch extent is not counted in `g` below, so it must be 1.
  KORVEX_CHECK(BoxExtent(b, kB) == 1);
  int64_t g = b.element_bytes * SliceExtent(b, kZ);
  if (SliceExtent(b, kZ) == BoxExtent(b, kZ)) {
    g *= SliceExtent(b, kX);
    if (SliceExtent(b, kX) == BoxExtent(b, kX)) g *= SliceExtent(b, kY);
  }
  const int64_t o = Exact(b.SliceByteOffset(), b.row_width);
  const int64_t slice_rows = b.RequiredRows(b.slice());
  // The contiguous bytes are fewer than one piece, so the slice repeats within it: 4 bytes into 16
  // is 4 inner repeats, and a `count` of 8 copies leaves 2 outer ones.
  if (g < size) {
    AppendDefault(nest, "buffer", o, o + slice_rows, rows);
    const int64_t r = Exact(size, Bytes(b));
    Append(nest, "inner_repeat", 0, r, 1, false);
    Append(nest, "outer_repeat", 0, Exact(count, r), 1, false,
           {kRowTransferKind});
    return;
  }
  // `l` is the steps in one piece and `m` the pieces in the run. With 4-byte rows taken one at a
  // time, a `size` of 8 and 24 contiguous bytes give l = 2 and m = 3. The check then wants exactly
  // 6 slice rows, so none may lie outside the run.
  const int64_t l = Exact(size, int64_t{rows} * b.row_width);
  const int64_t m = Exact(g, size);
  KORVEX_CHECK(slice_rows % rows == 0 && slice_rows == l * m * rows);
  AppendDefault(nest, "partial", o, o + l * rows, rows);
  AppendDefault(nest, "wm_row", 0, l * m * rows, l * rows, {kRowTransferKind});
  nest.AddRepeatLoop(count);
}

namespace {

// The shared values of the narrow-to-wide walks.
struct NarrowToWide {
  int64_t c;  // address row bytes of the wide buffer
  int64_t e;  // element bytes of the narrow source
  int64_t r;  // row width of the narrow source
  int64_t m;  // z elements per wide row
  int64_t v;  // elements per address row
  int64_t w;  // narrow rows per address row
};

NarrowToWide NarrowToWideValues(const MemoryBuffer& s,
                                const TensorMemoryBuffer& wide) {
  NarrowToWide n;
  n.c = wide.line_bytes;
  n.e = s.element_bytes;
  n.r = s.row_width;
  const int64_t k = Exact(wide.row_width, n.c);
  // Caps z at one wide row: with 64-byte rows of 4-byte lines, 40 elements are taken 16 at a time,
  // while 8 stay 8.
  n.m = std::min<int64_t>(SliceExtent(s, kZ), k);
  KORVEX_CHECK(n.m % n.r == 0);
  KORVEX_CHECK(Offset(s, kY) >= 0 && Offset(s, kX) >= 0);
  n.v = Exact(n.c, n.e);
  KORVEX_CHECK(n.c >= n.r);
  n.w = Exact(n.c, n.r);
  // AppendNarrowZ divides by a literal 4 and relies on this check.
  KORVEX_CHECK(n.r == 4);
  return n;
}

// x, "zz" and "xx" with rows of `zs` per z line; returns "zz" and "xx".
std::pair<int, int> AppendNarrowRows(LoopNest& nest, const MemoryBuffer& s,
                                     const NarrowToWide& n, int64_t zs) {
  const int64_t off_x = Offset(s, kX);
  const int64_t xs = zs * n.v;
  // "x" covers the `v` positions that fill one address row, and "xx" steps over such groups,
  // rounded up: 10 one-byte positions at v = 4 make 3 groups. The offset goes into "x" alone, so
  // "xx" starts at 0.
  Append(nest, "x", off_x * zs, (off_x + n.v) * zs, zs, true);
  const int zz =
      Append(nest, "zz", 0, n.e * n.w * CeilDivide(n.m, n.c), n.w, true);
  const int xx =
      Append(nest, "xx", 0, xs * CeilDivide(SliceExtent(s, kX) * n.e, n.c), xs,
             true, {kRowTransferKind});
  return {zz, xx};
}

// "zzz" and the alternate end of "zz" it triggers.
void AppendNarrowZ(LoopNest& nest, const MemoryBuffer& s, const NarrowToWide& n,
                   int zz) {
  const int64_t offset = Offset(s, kZ);
  // The division below must leave no remainder, or the walk would begin before the slice.
  KORVEX_CHECK(offset % n.v == 0);
  const int64_t first = offset / n.v;
  // The end rounds up to whole groups of `m`: 40 one-byte elements at m = 16 become 48, or 12 rows
  // of 4 bytes. With 4-byte lines the step is 4 rows, for three trips.
  const int zzz = Append(
      nest, "zzz", first, first + RoundUp(SliceExtent(s, kZ), n.m) * n.e / n.r,
      n.e * n.w * CeilDivide(n.m, n.c), true, {kPosition3Kind});
  const int64_t rest = SliceExtent(s, kZ) % n.m;
  if (rest != 0) {
    // The last of those trips has only 40 % 16 = 8 elements, so "zz" ends at row 2 instead of 4.
    nest.SetAlternateEnd(static_cast<int32_t>(rest * n.e / 4), zz, zzz);
    // A narrow stream shortens loop 0 unless its nest names loop 1, where
    // "zz" stands after x.
    if (zz == 1 && nest.At(zzz).Trip() > 1) nest.narrow_option = true;
  }
}

void AppendNarrowY(LoopNest& nest, const MemoryBuffer& s, int64_t stride) {
  const int64_t off_y = Offset(s, kY);
  // A single y at offset 0 needs no loop, but a single y at offset 3 does, because the loop's
  // begin is what carries the offset.
  if (off_y > 0 || SliceExtent(s, kY) > 1) {
    Append(nest, "y", off_y * stride, (off_y + SliceExtent(s, kY)) * stride,
           stride, true);
  }
}

void AppendNarrowBatch(LoopNest& nest, const MemoryBuffer& s, int64_t e,
                       int64_t c) {
  if (SliceExtent(s, kB) <= 1) return;
  const int64_t q =
      CeilDivide(e * BoxExtent(s, kZ) * BoxExtent(s, kX) * BoxExtent(s, kY), c);
  // The stride is one allocated batch in lines of `c` bytes, rounded up: 16 x 3 x 2 one-byte
  // elements over 4 are 24.
  Append(nest, "batch", 0, q * SliceExtent(s, kB), q, true);
}

}  // namespace

void AddNarrowToWideLoops(LoopNest& nest, const MemoryBuffer& s,
                          const TensorMemoryBuffer& wide,
                          const std::optional<YBlocking>& y_blocking) {
  const NarrowToWide n = NarrowToWideValues(s, wide);
  const int64_t zs = Exact(BoxExtent(s, kZ), n.r) * n.e;
  const int zz = AppendNarrowRows(nest, s, n, zs).first;
  const int64_t ys = zs * BoxExtent(s, kX);
  if (y_blocking.has_value()) {
    const int64_t off_y = Offset(s, kY);
    // "y" walks the `length` positions of one block and "yy" moves from block to block by `pitch`,
    // which need not equal `length`. For ys = 12, a pitch of 3 and a count of 4, "yy" steps by 36
    // up to 144.
    Append(nest, "y", off_y * ys, (off_y + y_blocking->length) * ys, ys, true);
    Append(nest, "yy", 0, int64_t{y_blocking->pitch} * ys * y_blocking->count,
           int64_t{y_blocking->pitch} * ys, true, {kPosition5Kind});
  } else {
    AppendNarrowY(nest, s, ys);
  }
  AppendNarrowZ(nest, s, n, zz);
  AppendNarrowBatch(nest, s, n.e, n.c);
}

void AddNarrowToWideRepeatLoops(LoopNest& nest, const MemoryBuffer& s,
                                const TensorMemoryBuffer& wide, int32_t count) {
  const NarrowToWide n = NarrowToWideValues(s, wide);
  const int64_t zs = Exact(BoxExtent(s, kZ) * n.e, n.r);
  const int zz = AppendNarrowRows(nest, s, n, zs).first;
  AppendNarrowZ(nest, s, n, zz);
  // Placed inside y and batch, so each y position is sent `count` times before the walk moves on.
  nest.AddRepeatLoop(count);
  AppendNarrowY(nest, s, zs * BoxExtent(s, kX));
  AppendNarrowBatch(nest, s, n.e, n.c);
}

void AddParameterBatchLoops(LoopNest& nest, const MemoryBuffer& s,
                            const TensorMemoryBuffer& p, int32_t count) {
  if (VerboseEnabled(10)) {
    KORVEX_VLOG(10) << MemoryBufferToString(s);
    KORVEX_VLOG(10) << ParameterLayoutToString(p);
  }
  const int64_t cells = p.layout.tensor.row.cells_per_z_out;
  const int64_t k = Exact(p.row_width, p.line_bytes);
  // x positions that fit in one wide row: 16 lines with 4 cells each make 4.
  const int64_t w = Exact(k, cells);
  KORVEX_CHECK(Offset(s, kY) >= 0);
  const int64_t zs = Exact(BoxExtent(s, kZ) * s.element_bytes, s.row_width);
  const int64_t o = std::min<int64_t>(SliceExtent(s, kX), w);
  const int x = Append(nest, "x", 0, o * zs, zs, true);
  const int64_t group = cells * p.line_bytes;
  const int64_t j = Exact(SliceExtent(s, kZ) * s.element_bytes, group);
  const int64_t off_z = Offset(s, kZ);
  Append(nest, "zz", off_z, off_z + cells * j, cells, true, {kRowTransferKind});
  nest.SetAttribute16(static_cast<int32_t>(group));
  const int64_t off_x = Offset(s, kX);
  // The x offset goes into "xx", so that "x" starts at 0 and its alternate end is simply a row
  // count.
  const int xx = Append(nest, "xx", off_x * zs,
                        off_x * zs + o * zs * CeilDivide(SliceExtent(s, kX), o),
                        o * zs, true);
  nest.AddRepeatLoop(count);
  AppendNarrowY(nest, s, zs * BoxExtent(s, kX));
  AppendNarrowBatch(nest, s, s.element_bytes, p.line_bytes);
  // With 10 positions taken 4 at a time, the third "xx" trip has 2 left, so "x" ends at 2 x `zs`
  // there.
  nest.SetAlternateEnd(static_cast<int32_t>((SliceExtent(s, kX) % o) * zs), x,
                       xx);
}

void AddInnermostXYOutZZOutLoopsB(LoopNest& nest, int32_t rows_before,
                                  int32_t a, int32_t bytes, int32_t b,
                                  int32_t count, int32_t xy_count,
                                  int32_t step) {
  // Narrow rows in a wide one. With 16-byte wide rows over 4-byte ones this is 4, so 2 rows before
  // and 3 x 1 parameter rows make before = 8 and span = 20.
  const int64_t g = Exact(bytes, nest.row_width);
  const int64_t before = int64_t{rows_before} * g;
  const int64_t span = before + int64_t{a} * b * g;
  // Begins after the prologue rows, which this loop does not walk; they are described by
  // PrologueInfo below.
  const int innermost = Append(nest, "innermost", before, span, step, true);
  std::optional<int> xy_out;
  // Unaddressed, as repeated loads read the same block again.
  if (xy_count > 1) xy_out = Append(nest, "xy_out", 0, xy_count, 1, false);
  Append(nest, "zz_out", 0, int64_t{count} * span, span, true);
  if (before > 0) {
    // The size is in sends, 8 / 2 = 4 in the example. From base 40, five blocks put the limit at
    // row 140, and the stride is one block, 20.
    nest.prologue =
        PrologueInfo{nest.base, static_cast<int32_t>(Exact(before, step)),
                     static_cast<int32_t>(nest.base + count * span),
                     static_cast<int32_t>(span)};
    nest.loops[xy_out.value_or(innermost)].attributes.Set(kPrologueKind);
  }
}

}  // namespace korvex::tiles
