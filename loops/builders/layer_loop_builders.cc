/*
 * Builds the loops that walk tensor, parameter and copy buffers and appends them to a LoopNest,
 * innermost first, so the order of the Append calls is the nesting order. The Add functions extend
 * a nest the caller has prepared, while the Init functions start from a fresh nest, copy the
 * buffer's geometry, add loops and then, in those working on one tensor buffer, set attribute 17.
 * Double-buffered walks share one pattern: an addressed loop over one half, a pass loop marked
 * kDoubleBufferKind, the distance between halves in double_buffer_offset, and often an alternate
 * end that shortens the final pass. Several functions keep loop indices to mark loops afterwards,
 * so inserting a loop earlier shifts what those indices name.
 */
#include "loops/builders/layer_loop_builders.h"

#include <algorithm>

#include "loops/builders/builder_support.h"
#include "loops/builders/split_builders.h"
#include "model/shapes/index_range.h"
#include "model/shapes/typed_array.h"
#include "support/check.h"

namespace korvex::tiles {

using builders_internal::Append;
using builders_internal::AppendDefault;
using builders_internal::Elements;
using builders_internal::Exact;
using builders_internal::kB;
using builders_internal::kX;
using builders_internal::kY;
using builders_internal::kZ;
using builders_internal::Narrow;
using builders_internal::SliceExtent;

namespace {

// Rows of one z line of the slice, and the x-y-batch positions.
int64_t ZRows(const MemoryBuffer& b) {
  // Rounds up, so a partly filled row counts whole: 40 elements of 2 bytes on 32-byte rows take 80
  // / 32, hence 3 rows.
  return CeilDivide(SliceExtent(b, kZ) * b.element_bytes, b.row_width);
}

int64_t Xyb(const MemoryBuffer& b) {
  return SliceExtent(b, kX) * SliceExtent(b, kY) * SliceExtent(b, kB);
}

// Bytes in one of the two halves. Fatal for a buffer that is not double-buffered; the product is
// taken in 64 bits and callers narrow it.
int64_t HalfBytes(const TensorMemoryBuffer& t) {
  KORVEX_CHECK(t.IsDoubleBuffered());
  return int64_t{t.line_bytes} * t.RowsPerBuffer();
}

int32_t Cells(const TensorMemoryBuffer& t) {
  return t.layout.tensor.row.cells_per_z_out;
}

void AddKind(LoopNest& nest, int index, int kind) {
  nest.loops[index].attributes.Set(kind);
}

int32_t RowAddressOf(const TensorMemoryBuffer& t) { return t.StartRow(); }

// Attribute 17 from the buffer's layout: the z_out lines of a row, and the
// lines the tensor's z_out fills in its last row (a whole row when it ends
// on a row: the operation counts the valid lines of a block from 1).
void SetAttribute17FromLayout(LoopNest& nest, const TensorMemoryBuffer& t) {
  // With z_out extent 16 and 2 cells, u is 32. A batch extent of 40 gives 80 % 32 = 16, so the
  // pair is (32, 16); an extent of 32 gives remainder 0, which is replaced by the full 32.
  const int64_t u = Extent(t.layout.tensor.row.z_out) * Cells(t);
  KORVEX_CHECK(u > 0);
  const int64_t last = Extent(t.layout.tensor.box.batch) * Cells(t) % u;
  nest.SetAttribute17(Narrow(u), Narrow(last == 0 ? u : last));
}

}  // namespace

// Indices taken from `loops` are used unchanged on `nest`, both for marking kinds and for
// alternate ends, so `nest` must have no loops on entry. The copies are unaddressed whatever the
// source loop says, and keep the source attributes next to the kinds added here.
void FromTraversalLoops(LoopNest& nest, const TensorTraversalLoops& loops) {
  for (const Loop& loop : loops.loops) {
    NestLoop copy(loop.name, loop.begin, loop.end, loop.step,
                  /*addressed=*/false);
    copy.attributes = loop.attributes;
    if (loop.Has(kDoubleSlot)) copy.attributes.Set(kPosition2Kind);
    if (loop.Has(kReuseSlot)) copy.attributes.Set(kTensorOperationMaskKind);
    if (loop.Has(kZOutBlockSlot)) {
      copy.attributes.Set(kPosition3Kind);
      copy.attributes.Set(kTensorOperationPositionKind);
    }
    if (loop.Has(kZInBlockSlot)) {
      copy.attributes.Set(kTensorOperationValueMaskKind);
    }
    nest.AddLoop(copy);
  }
  const std::vector<int> z_in_blocks = loops.LoopsWithAttribute(kZInBlockSlot);
  // Of several z-in block loops only the last one listed gets this kind.
  if (!z_in_blocks.empty()) AddKind(nest, z_in_blocks.back(), kPosition7Kind);
  const std::optional<int> sync = loops.FindLoopWithAttribute(kParamSyncSlot);
  if (sync.has_value()) AddKind(nest, *sync, kPosition2Kind);
  for (int i = 0; i < loops.size(); ++i) {
    const Loop& loop = loops.loops[i];
    // An alternate end shorter than one step holds no complete step and is dropped: an end of 0
    // with step 1 leaves the loop with its normal end.
    if (!loop.alternate_end.has_value() ||
        loop.alternate_end->end < loop.step) {
      continue;
    }
    // The trigger is stored relative to the loop that owns it: loop 1 with trigger 2 is cut short
    // by loop 3. A nest takes one trigger per alternate end, so any other number is fatal.
    KORVEX_CHECK(loop.alternate_end->trigger_loops.size() == 1);
    nest.SetAlternateEnd(loop.alternate_end->end, i,
                         i + loop.alternate_end->trigger_loops[0]);
  }
}

// Repeats the source's loops as pure counters that move no address. The nest attributes and
// attribute values are assigned, not merged, so whatever `nest` held in them before the call is
// lost; set your own values afterwards.
void AppendCounterLoops(LoopNest& nest, const LoopNest& source) {
  for (const NestLoop& loop : source.loops) {
    NestLoop counter = loop;
    counter.MakeCounting();
    counter.addressed = false;
    nest.AddLoop(counter);
  }
  nest.nest_attributes = source.nest_attributes;
  nest.attribute_values = source.attribute_values;
}

void AddRowLoop(LoopNest& nest, const MemoryBufferBase& b) {
  AppendDefault(nest, "row", 0, b.RequiredRows(), 1);
}

// The inner row loop exists only when more than one row is taken per stride. With 8 required rows,
// count 2 and step 4, rows 0-1 and then 4-5 are visited.
void AddStrideLoop(LoopNest& nest, const MemoryBufferBase& b, int32_t count,
                   int32_t step) {
  if (count > 1) AppendDefault(nest, "row", 0, count, 1);
  AppendDefault(nest, "stride", 0, b.RequiredRows(), step);
}

void AddIterLoop(LoopNest& nest, const model::TensorBox& box, int32_t divisor) {
  AppendDefault(nest, "iter", 0, CeilDivide(Volume(box), divisor), 1,
                {kTensorOperationValueMaskKind, kPosition3Kind,
                 kTensorOperationPositionKind});
}

// Counts rows from the z, x, y and thread extents and advances one element per row. 40 elements at
// 16 per row need 3 rows; with 2-byte elements the loop runs 0, 2, 4 and ends at 6.
void AddBufferLoop(LoopNest& nest, const TensorMemoryBuffer& t) {
  const model::TensorBox& data = t.layout.tensor.box;
  const int64_t elements =
      Extent(data.z) * Extent(data.x) * Extent(data.y) * Extent(data.thread);
  Append(nest, "buffer", 0,
         CeilDivide(elements, t.ZOutPerRow()) * t.element_bytes,
         t.element_bytes, true);
}

// Covers the required rows at one line each, in strides the caller chooses; the end is computed in
// 64 bits before it is handed on.
void AddBufferLoopB(LoopNest& nest, const TensorMemoryBuffer& t, int32_t step) {
  Append(nest, "buffer", 0, int64_t{t.RequiredRows()} * t.line_bytes, step,
         true, {kTensorOperationPositionKind});
}

void AddBufferLoopC(LoopNest& nest, const TensorMemoryBuffer& t,
                    int32_t data_type, int32_t mode) {
  Append(nest, "buffer", 0, int64_t{t.RequiredRows()} * t.line_bytes,
         t.line_bytes, true);
  // For these data types in mode 2 an outer loop moves the start by one element at a time across a
  // line, so the line-by-line walk is repeated from each element offset.
  if (mode == 2 && (data_type == 1 || data_type == 3 || data_type == 4)) {
    Append(nest, "bb", 0, t.line_bytes, t.element_bytes, true);
  }
}

void AddOperandRowLoop(LoopNest& nest, const TensorMemoryBuffer& t,
                       const MemoryBuffer& b) {
  // Elements of the operand that one row takes. Lines of 32 bytes with 2-byte elements hold 16;
  // with 2 cells and a z_out extent of 16 that makes 512, so 1000 elements need 2 rows. The line
  // must be a whole number of elements.
  const int64_t c = Exact(t.line_bytes, b.element_bytes) * Cells(t) *
                    Extent(t.layout.tensor.row.z_out);
  AppendDefault(nest, "row", 0, CeilDivide(Elements(b), c), 1);
}

// Because `zo` is unaddressed and sits inside `batch`, the same row is read `count` times before
// the walk moves on to the next one.
void AddBatchLoopB(LoopNest& nest, const MemoryBufferBase& b, int32_t count) {
  Append(nest, "row", 0, 1, 1, true);
  Append(nest, "zo", 0, count, 1, false);
  Append(nest, "batch", 0, b.RequiredRows(), 1, true);
}

void AddElementWiseLoops(LoopNest& nest, int32_t data_type,
                         const model::TensorBox& box, int32_t divisor,
                         int32_t count, bool zz_last) {
  AppendDefault(nest, "z", 0, 2 * TypedArrayElementSize(data_type), 1,
                {kTensorOperationMaskKind});
  AppendDefault(nest, "element-wise", 0, count, 1, {kTensorOperationMaskKind});
  // The z extent must divide evenly here, unlike in AddElementWiseInputLoops, which accepts a
  // partial last block.
  const int64_t blocks = Exact(Extent(box.z), divisor);
  auto zz = [&] {
    AppendDefault(nest, "zz", 0, blocks, 1,
                  {kPosition3Kind, kTensorOperationPositionKind});
  };
  // `zz_last` only chooses where the z block loop nests: inside x, y and batch, or outside them.
  // Exactly one of the two calls runs, so the set of loops is the same either way.
  if (!zz_last) zz();
  AppendDefault(nest, "x", 0, Extent(box.x), 1, {kPosition4Kind});
  AppendDefault(nest, "y", 0, Extent(box.y), 1);
  AppendDefault(nest, "b", 0, Extent(box.batch), 1, {kPosition6Kind});
  if (zz_last) zz();
}

// Rounds the z blocks up: extent 40 with divisor 16 gives 3 passes, the last holding 8 elements.
// The loop does not record that shortfall, so the caller has to state the size of the last block
// separately.
void AddElementWiseInputLoops(LoopNest& nest, const model::TensorBox& box,
                              int32_t divisor, int32_t count, bool z_last) {
  AppendDefault(nest, "element-wise", 0, count, 1, {kTensorOperationMaskKind});
  auto z = [&] {
    AppendDefault(nest, "z", 0, CeilDivide(Extent(box.z), divisor), 1,
                  {kTensorOperationValueMaskKind, kPosition3Kind,
                   kTensorOperationPositionKind});
  };
  if (!z_last) z();
  AppendDefault(nest, "x", 0, Extent(box.x), 1, {kPosition4Kind});
  AppendDefault(nest, "y", 0, Extent(box.y), 1);
  AppendDefault(nest, "b", 0, Extent(box.batch), 1, {kPosition6Kind});
  if (z_last) z();
}

// The trip count of the source's first loop is reused for `zi`, which keeps the two nests in step.
// `source` must therefore already have its innermost loop when this is called.
void AddZiXYBLoops(LoopNest& nest, const LoopNest& source,
                   const MemoryBuffer& b) {
  AppendDefault(nest, "zi", 0, source.At(0).Trip(), 1,
                {kTensorOperationMaskKind});
  AppendDefault(nest, "zzi", 0, ZRows(b), 1,
                {kPosition3Kind, kTensorOperationPositionKind});
  AppendDefault(nest, "x_y_b", 0, Xyb(b), 1);
}

// The `zz` loop counts in rows, stepping over the r rows of one x-y plane. With x 20 of 2 bytes,
// 16-byte lines and y 4, r is 3 * 4 = 12; with 32-byte rows k is 2, so z 5 and batch 1 give `zz`
// 0, 12, 24.
void AddCopyRowLoops(LoopNest& nest, const TensorMemoryBuffer& t,
                     const MemoryBuffer& b) {
  const int64_t k = Exact(t.row_width, t.line_bytes);
  const int64_t r =
      CeilDivide(SliceExtent(b, kX) * b.element_bytes, t.line_bytes) *
      SliceExtent(b, kY);
  AppendDefault(nest, "row", 0, r, 1);
  AppendDefault(nest, "zz", 0,
                r * SliceExtent(b, kB) * CeilDivide(SliceExtent(b, kZ), k), r,
                {kPosition3Kind});
}

// Here `zz` counts blocks by 1 instead of stepping by rows as in AddCopyRowLoops. A split replaces
// the slice's y extent with its own row count and adds a `yy` loop over the pieces, between the
// rows and the z blocks.
void AddCopyLoops(LoopNest& nest, const TensorMemoryBuffer& t,
                  const MemoryBuffer& b,
                  const std::optional<CopySplit>& split) {
  const int64_t k = Exact(t.row_width, t.line_bytes);
  const int64_t y = split.has_value() ? split->rows : SliceExtent(b, kY);
  AppendDefault(
      nest, "row", 0,
      CeilDivide(SliceExtent(b, kX) * b.element_bytes, t.line_bytes) * y, 1);
  if (split.has_value()) {
    Append(nest, "yy", 0, split->count, 1, false, {kPosition5Kind});
  }
  Append(nest, "zz", 0, CeilDivide(SliceExtent(b, kZ), k) * SliceExtent(b, kB),
         1, false, {kPosition3Kind});
}

// Copies `bytes` through two buffers that must have the same, non-zero number of rows. With r = 4
// and 10 rows of data there are 3 passes, and the last stops after 2 rows; 8 rows give 2 full
// passes and remainder 0. The offset is the distance from `s` to `d`, so `s` should be the lower
// one.
void AddCopyDoubleBufferLoops(LoopNest& nest, const TensorMemoryBuffer& s,
                              const TensorMemoryBuffer& d, int32_t bytes) {
  const int64_t r = s.RequiredRows();
  KORVEX_CHECK(r > 0 && r == d.RequiredRows());
  const int64_t e = CeilDivide(bytes, int64_t{s.ZOutPerRow()} * s.line_bytes);
  const int row = AppendDefault(nest, "row", 0, r, 1);
  const int passes = Append(nest, "double_buffer", 0, CeilDivide(e, r), 1,
                            false, {kDoubleBufferKind, kPosition2Kind});
  nest.double_buffer_offset = RowAddressOf(d) - RowAddressOf(s);
  nest.SetAlternateEnd(Narrow(e % r), row, passes);
}

// Sorting the two buffers by start row makes the double-buffer offset non-negative whichever order
// the caller passes them in. On equal start rows `second` counts as the lower one and the offset
// is 0.
RowAccessLoopNest InitForCopy(const TensorMemoryBuffer& first,
                              const TensorMemoryBuffer& second, int32_t bytes) {
  const bool first_lower = first.StartRow() < second.StartRow();
  const TensorMemoryBuffer& lower = first_lower ? first : second;
  const TensorMemoryBuffer& higher = first_lower ? second : first;
  RowAccessLoopNest nest = InitCopyByRow(lower);
  AddCopyDoubleBufferLoops(nest, lower, higher, bytes);
  return nest;
}

RowAccessLoopNest InitCopyByRow(const TensorMemoryBuffer& buffer) {
  RowAccessLoopNest nest;
  InitNestByRow(nest, buffer);
  nest.row_access_bytes = buffer.LayoutRowBytes();
  return nest;
}

// Each z line is spread over the buffer's z_out positions and moved in two alternating parts. If a
// position needs w = 5 rows and the buffer has r = 4, a is min(4, 3) = 3: the first pass moves 3
// rows, the second 2, and the halves lie 3 rows apart. Both buffers must have equal row counts,
// and the z bytes must divide evenly by ZOutPerRow.
void AddXYBSliceLoops(LoopNest& nest, const TensorMemoryBuffer& s,
                      const TensorMemoryBuffer& d, const MemoryBuffer& b) {
  const int64_t r = s.RequiredRows();
  KORVEX_CHECK(r == d.RequiredRows());
  const int64_t c = b.element_bytes * SliceExtent(b, kZ);
  const int64_t u = Exact(c, s.ZOutPerRow());
  const int64_t w = CeilDivide(u, b.row_width);
  const int64_t a = std::min<int64_t>(r, CeilDivide(w, 2));
  const int z = Append(nest, "z", 0, a, 1, true);
  const int zz = Append(nest, "zz", 0, CeilDivide(w, a), 1, false,
                        {kDoubleBufferKind, kPosition2Kind});
  Append(nest, "x_y_b", 0, Xyb(b), 1, false);
  nest.double_buffer_offset = Narrow(a);
  nest.SetAlternateEnd(Narrow(w % a), z, zz);
}

// Fills the halves in turn until `bytes` are covered. With 64-byte halves and 160 bytes there are
// 3 passes, and the last ends at byte 32. The offset and the alternate end are in bytes, the unit
// of the buffer loop.
void AddParameterDoubleBufferLoops(LoopNest& nest, const TensorMemoryBuffer& t,
                                   int32_t step, int32_t bytes) {
  const int64_t h = HalfBytes(t);
  const int buffer = Append(nest, "buffer", 0, h, step, true);
  const int passes =
      Append(nest, "double_buffer", 0, CeilDivide(bytes, h), 1, false,
             {kDoubleBufferKind, kPosition2Kind, kTensorOperationPositionKind});
  nest.double_buffer_offset = Narrow(h);
  nest.SetAlternateEnd(Narrow(bytes % h), buffer, passes);
}

// `psum` lies between the buffer walk and the half switch, so one half is walked `partials` times
// before the other takes over. The number of passes comes from the caller and no alternate end is
// set, so every pass covers a whole half.
void AddPsumDoubleBufferLoops(LoopNest& nest, const TensorMemoryBuffer& t,
                              int32_t partials, int32_t passes,
                              int32_t blocks) {
  const int64_t h = HalfBytes(t);
  Append(nest, "buffer", 0, h, t.line_bytes, true, {kTensorOperationMaskKind});
  Append(nest, "psum", 0, partials, 1, false, {kTensorOperationMaskKind});
  Append(nest, "double_buffer", 0, passes, 1, false,
         {kDoubleBufferKind, kPosition2Kind});
  Append(nest, "zz", 0, blocks, 1, false,
         {kTensorOperationPositionKind, kTensorOperationValueMaskKind});
  nest.double_buffer_offset = Narrow(h);
}

// Same walk as AddParameterDoubleBufferLoops, repeated `count` times. The short end is triggered
// by the pass loop and not by `batch_y_x`, so it recurs at the end of every repetition.
void AddBatchYXDoubleBufferLoops(LoopNest& nest, const TensorMemoryBuffer& t,
                                 int32_t step, int32_t bytes, int32_t count) {
  const int64_t h = HalfBytes(t);
  const int buffer = Append(nest, "buffer", 0, h, step, true);
  const int passes =
      Append(nest, "double_buffer", 0, CeilDivide(bytes, h), 1, false,
             {kDoubleBufferKind, kPosition2Kind, kTensorOperationPositionKind});
  Append(nest, "batch_y_x", 0, count, 1, false);
  nest.double_buffer_offset = Narrow(h);
  nest.SetAlternateEnd(Narrow(bytes % h), buffer, passes);
}

void AddInnerOuterBufferLoops(LoopNest& nest, const TensorMemoryBuffer& t,
                              int32_t inner, int32_t outer) {
  Append(nest, "inner", 0, inner, 1, false);
  // With exactly one row in each half, one line is the distance between the halves; more rows
  // would make the offset below point inside the first half.
  KORVEX_CHECK(t.IsDoubleBuffered() && t.RowsPerBuffer() == 1);
  Append(nest, "outer", 0, outer, 1, false,
         {kDoubleBufferKind, kPosition2Kind});
  nest.double_buffer_offset = t.line_bytes;
}

// The same loop pair as AddInnerOuterBufferLoops for callers that know the offset themselves; the
// buffer is not consulted and nothing is checked.
void AddInnerOuterLoops(LoopNest& nest, int32_t offset, int32_t inner,
                        int32_t outer) {
  Append(nest, "inner", 0, inner, 1, false);
  Append(nest, "outer", 0, outer, 1, false,
         {kDoubleBufferKind, kPosition2Kind});
  nest.double_buffer_offset = offset;
}

void InitWithAttribute17ForBuffer(RowAccessLoopNest& nest,
                                  const TensorMemoryBuffer& t,
                                  const MemoryBuffer& b) {
  KORVEX_CHECK(t.has_address());
  // The reset must come first: it discards the caller's old loops and attributes, and the geometry
  // and loops below are then built on the empty nest.
  nest = RowAccessLoopNest();
  CopyGeometry(nest, t);
  nest.row_access_bytes = t.ZOutPerRow() * t.line_bytes;
  nest.row_access_start = 0;
  KORVEX_CHECK(t.IsDoubleBuffered());
  // One full half is moved per row of the slice, so the byte count is a whole multiple of the
  // half: x 2, y 3, batch 1 and 4 z rows give 24 passes with remainder 0.
  const int64_t bytes = int64_t{t.line_bytes} * t.RowsPerBuffer() *
                        SliceExtent(b, kY) * SliceExtent(b, kB) *
                        SliceExtent(b, kX) * ZRows(b);
  AddParameterDoubleBufferLoops(nest, t, t.line_bytes, Narrow(bytes));
  SetAttribute17FromLayout(nest, t);
}

// Unlike InitWithAttribute17ForBuffer this accepts a buffer without halves, since a single walk
// over the data is all it adds.
void InitBufferLoop(RowAccessLoopNest& nest, const TensorMemoryBuffer& t) {
  KORVEX_CHECK(t.has_address());
  nest = RowAccessLoopNest();
  CopyGeometry(nest, t);
  nest.row_access_bytes = t.ZOutPerRow() * t.line_bytes;
  AddBufferLoop(nest, t);
  SetAttribute17FromLayout(nest, t);
}

void InitRepeatedBuffer(LoopNest& nest, const TensorMemoryBuffer& t,
                        int32_t step, int32_t count) {
  KORVEX_CHECK(t.has_address());
  nest = LoopNest();
  CopyGeometry(nest, t);
  AddBufferLoopB(nest, t, step);
  // Added after the buffer loop, the repeat is outermost: the whole buffer is walked `count`
  // times.
  nest.AddRepeatLoop(count);
  SetAttribute17FromLayout(nest, t);
}

void InitRepeatedBufferC(LoopNest& nest, const TensorMemoryBuffer& t,
                         int32_t data_type, int32_t mode, int32_t count) {
  KORVEX_CHECK(t.has_address());
  nest = LoopNest();
  CopyGeometry(nest, t);
  AddBufferLoopC(nest, t, data_type, mode);
  nest.AddRepeatLoop(count);
  SetAttribute17FromLayout(nest, t);
}

void InitBatchYXDoubleBuffer(LoopNest& nest, const TensorMemoryBuffer& t,
                             int32_t step, int32_t bytes, int32_t count) {
  KORVEX_CHECK(t.has_address());
  nest = LoopNest();
  CopyGeometry(nest, t);
  AddBatchYXDoubleBufferLoops(nest, t, step, bytes, count);
  SetAttribute17FromLayout(nest, t);
}

void AddXYBLoops(LoopNest& nest, const TensorMemoryBuffer& t,
                 const MemoryBuffer& b, int32_t step, int32_t end,
                 bool double_buffered) {
  const int64_t c = ZRows(b);
  const int64_t g = t.line_bytes;
  int zzi;
  if (double_buffered) {
    // In this mode the loop bounds come from the rows, not from `step` and `end`; the caller must
    // still pass them equal.
    KORVEX_CHECK(step == end);
    // One half takes up to half of the rows needed, rounded up, limited by the buffer. With 6
    // buffer rows and c = 5, f is 3: `zzi` makes 2 passes, the last of 2 rows. At 32-byte lines
    // `zi` runs to 96, the alternate end is 64 and the offset 96.
    const int64_t f = CeilDivide(std::min<int64_t>(t.RequiredRows(), c), 2);
    const int zi = Append(nest, "zi", 0, f * g, g, true);
    zzi = Append(nest, "zzi", 0, CeilDivide(c, f), 1, false);
    nest.SetAlternateEnd(Narrow((c % f) * g), zi, zzi);
    nest.double_buffer_offset = Narrow(f * g);
  } else {
    Append(nest, "zi", 0, end, step, true);
    zzi = Append(nest, "zzi", 0, c, 1, false);
    nest.double_buffer_offset = end;
  }
  Append(nest, "x_y_b", 0, Xyb(b), 1, false);
  for (int kind :
       {kDoubleBufferKind, kPosition2Kind, kTensorOperationPositionKind}) {
    AddKind(nest, zzi, kind);
  }
  // Starts from loop 0 of the nest, so loops added before this call are marked too; only `x_y_b`,
  // which lies outside `zzi`, is left out.
  for (int i = 0; i <= zzi; ++i) AddKind(nest, i, kTensorOperationMaskKind);
}

// `zi` makes a single pass of one line. Z rows and x-y-batch positions are merged into one loop,
// so the line switches sides at every step of it.
void AddZziXYBLoop(LoopNest& nest, const TensorMemoryBuffer& t,
                   const MemoryBuffer& b) {
  Append(nest, "zi", 0, t.line_bytes, t.line_bytes, true);
  Append(nest, "zzi_x_y_b", 0, Xyb(b) * ZRows(b), 1, false,
         {kDoubleBufferKind, kPosition2Kind});
  nest.double_buffer_offset = t.line_bytes;
}

// Groups the outer extent by the f positions that fit in a row, with g rows per group. With
// 64-byte rows, 16-byte lines and 2 cells, f is 2; 40 inner elements of 2 bytes give g = 3, and an
// outer extent of 5 gives n = 3 * 3 = 9. `x_rows` swaps which of x and z is the outer extent.
void AddZOutDoubleBufferLoops(LoopNest& nest, const TensorMemoryBuffer& t,
                              const MemoryBuffer& b, bool x_rows,
                              int32_t repeat) {
  const int64_t lines = Exact(t.row_width, t.line_bytes);
  const int64_t f = Exact(lines, Cells(t));
  const int64_t h = x_rows ? SliceExtent(b, kX) : SliceExtent(b, kZ);
  const int64_t inner = x_rows ? SliceExtent(b, kZ) : SliceExtent(b, kX);
  const int64_t g =
      CeilDivide(b.element_bytes * inner, int64_t{t.line_bytes} * Cells(t));
  const int64_t n = g * CeilDivide(h, f);
  const bool doubled = t.IsDoubleBuffered();
  const int64_t l = doubled ? t.RowsPerBuffer() : 1;
  const int row = AppendDefault(nest, "row", 0, l, 1);
  // A double-buffered walk reuses the same l rows, so this loop and `zout` stay unaddressed and
  // the offset does the moving. With g = 3 and l = 2 the end rounds up to 4, giving 2 passes, and
  // the last is cut to 1 row. Otherwise l is 1, the remainder is 0 and both loops advance the
  // address.
  const int passes =
      Append(nest, "double_buffer", 0, RoundUp(g, l), l, !doubled);
  Append(nest, "zout", 0, n, g, !doubled, {kPosition3Kind});
  nest.AddRepeatLoop(repeat);
  if (doubled) {
    nest.double_buffer_offset = Narrow(l);
    AddKind(nest, passes, kDoubleBufferKind);
    AddKind(nest, passes, kPosition2Kind);
  }
  nest.SetAlternateEnd(Narrow(g % l), row, passes);
}

void AddRowZoLoops(LoopNest& nest, const TensorMemoryBuffer& t, int32_t rows,
                   int32_t step, int32_t count) {
  AppendDefault(nest, "row", 0, rows, 1);
  const bool doubled = t.IsDoubleBuffered();
  // The address advances only if the buffer has rows beyond one step. When a step spans the whole
  // buffer each pass reads the same rows again, and when double-buffered the offset moves the walk
  // instead.
  const int zo = Append(nest, "zo", 0, int64_t{step} * count, step,
                        !doubled && step < t.RequiredRows(), {kPosition2Kind});
  if (doubled) {
    nest.double_buffer_offset = t.RowsPerBuffer();
    AddKind(nest, zo, kDoubleBufferKind);
  }
}

void AddOuterRowLoop(LoopNest& nest, const TensorMemoryBuffer& t,
                     int32_t rows_per_block) {
  const int64_t d = CeilDivide(t.ParameterBytes(), t.row_width);
  const int64_t a = rows_per_block;
  // For d = 10 rows in blocks of 4, `outer` visits 0, 4, 8 and the last block stops after 2 rows.
  // If one block holds everything there is no outer loop to carry kPosition2Kind, so the nest
  // itself is marked.
  if (a < d) {
    const int row = AppendDefault(nest, "row", 0, a, 1);
    const int outer = AppendDefault(nest, "outer", 0, a * CeilDivide(d, a), a,
                                    {kPosition2Kind});
    nest.SetAlternateEnd(Narrow(d % a), row, outer);
  } else {
    AppendDefault(nest, "row", 0, d, 1);
    nest.nest_attributes.Set(kPosition2Kind);
  }
}

void AddZOutXyOutLoops(LoopNest& nest, const MemoryBufferBase& p,
                       const TensorMemoryBuffer& t, int32_t a, int32_t b,
                       int32_t c, int32_t d, int32_t e, bool source) {
  // A step that already spans all required rows leaves no second half to alternate with, so such a
  // walk is treated as single-buffered.
  const bool doubled = t.IsDoubleBuffered() && b < t.RequiredRows();
  const int rows = AppendDefault(nest, "p", 0, b, 1);
  int prologue_loop = rows;
  if (c == 1 && !doubled) {
    // The z_out loop moves the address only if its passes together cover the buffer exactly;
    // otherwise the same rows are reused for every pass.
    const bool addressed = source ? int64_t{d} * a == p.RequiredRows()
                                  : int64_t{d} * b == t.RequiredRows();
    Append(nest, "z_out", 0, int64_t{d} * b, b, addressed, {kPosition2Kind});
  } else {
    const int zzi = Append(nest, "zzi", 0, c, 1, false,
                           {kPosition7Kind, kDoubleBufferKind, kPosition2Kind});
    nest.double_buffer_offset = doubled ? b : 0;
    if (!source) nest.SetAlternateEnd(t.RowsPerZOut() % b, rows, zzi);
    prologue_loop = Append(nest, "xy_out", 0, e, 1, false);
    Append(nest, "z_out", 0, d, 1, false);
  }
  // The prologue belongs to the loop that restarts the parameter walk: `xy_out` in the long form,
  // the row loop in the short one, which has no `xy_out`.
  if (a > 0) {
    const int32_t start = p.StartRow();
    nest.prologue = PrologueInfo{start, a, start + p.RequiredRows() - 1, a};
    AddKind(nest, prologue_loop, kPrologueKind);
  }
}

// Each z_out block starts with a prologue of `a` rows, which the innermost loop skips by beginning
// at `a`. With a = 2, b = 3, c = 4 a block is s = 14 rows, so the loop runs 2 to 14 and `zz_out`
// steps 0, 14, 28 for d = 3. The prologue uses nest.base, so the base must be set before this call
// when a > 0.
void AddInnermostXYOutZZOutLoops(LoopNest& nest, int32_t a, int32_t b,
                                 int32_t c, int32_t d, int32_t e) {
  const int64_t s = a + int64_t{b} * c;
  const int innermost = Append(nest, "innermost", a, s, 1, true);
  std::optional<int> xy_out;
  if (e > 1) xy_out = Append(nest, "xy_out", 0, e, 1, false);
  Append(nest, "zz_out", 0, d * s, s, true);
  if (a > 0) {
    nest.prologue =
        PrologueInfo{nest.base, a, Narrow(nest.base + d * s), Narrow(s)};
    AddKind(nest, xy_out.value_or(innermost), kPrologueKind);
  }
}

// Loops are assembled and split in a separate traversal first and then copied over. Their indices
// are later applied to `nest`, so it must start without loops.
void AddSyncBlockLoops(LoopNest& nest, const MemoryBufferBase& p,
                       const TensorMemoryBuffer& t,
                       const PackedParameterLayout& layout,
                       std::optional<int32_t> z_out_count) {
  const ZOutBlockLayout& block = layout.z_out_block;
  const model::IndexRange& sync_rows = block.row_region.y;
  const model::IndexRange& row_layout = block.row_region.x;
  const int64_t g = model::RangeSize(sync_rows);
  KORVEX_CHECK(g >= 1 && !model::RangeHasPadding(sync_rows));
  KORVEX_CHECK(!model::RangeFrontIsPadding(row_layout) &&
               !model::RangeIsFragmented(row_layout));
  // One parameter row has to fill one buffer row exactly, otherwise counting parameter rows would
  // not count buffer rows.
  KORVEX_CHECK(model::RangeSize(row_layout) ==
               int64_t{t.ZOutPerRow()} * t.line_bytes);

  TensorTraversalLoops loops;
  loops.base = t.StartRow();
  loops.AddLoop("p", 0, block.parameter_rows, 1, true);
  loops.AddLoop("xy_out", 0, block.loading_count, 1, false);
  const int32_t n =
      z_out_count.has_value()
          ? *z_out_count
          : Narrow(CeilDivide(model::RangeSize(layout.shape.batch),
                              block.z_out_elements));
  loops.AddLoop("z_out", 0, n, 1, false);
  // The row loop becomes g rows inside a `p.sync_block` loop. With 12 parameter rows and g = 4
  // that is 3 blocks of 4.
  loops.SplitLoop(0, Narrow(g), ".sync_block", false);
  const int64_t m = t.RequiredRows();
  KORVEX_CHECK(m >= g);
  Loop& blocks = loops.At(loops.FindLoop("p.sync_block"));
  // Successive sync blocks land in the same buffer rows, or in the other half through the offset,
  // so this loop must not advance the address itself.
  blocks.ClearAttributes();
  blocks.addressed = false;
  for (const Loop& loop : loops.loops) {
    KORVEX_CHECK(!loop.HasAttributes());
    nest.AddLoop(loop);
  }
  if (t.IsDoubleBuffered()) {
    // Each half may hold more than one sync block (a buffer planned for
    // every block of the layer at once); the walk fills the first sync
    // block of each half in turn, where the compute reads it.
    KORVEX_CHECK(m % 2 == 0 && m / 2 >= g);
    nest.double_buffer_offset = Narrow(m / 2);
  } else {
    // Without halves nothing switches the address between blocks, so the buffer must hold exactly
    // one sync block.
    KORVEX_CHECK(m == g);
    nest.double_buffer_offset = 0;
  }
  const int sync_block = loops.FindLoop("p.sync_block");
  AddKind(nest, sync_block, kDoubleBufferKind);
  AddKind(nest, sync_block, kPosition2Kind);
  if (block.prolog_rows > 0) {
    const int32_t start = p.StartRow();
    nest.prologue =
        PrologueInfo{start, block.prolog_rows, start + p.RequiredRows() - 1,
                     block.prolog_rows};
    AddKind(nest, loops.FindLoop("xy_out"), kPrologueKind);
  }
}

namespace {

// Takes the loop by value and returns the marked copy, so kinds can be set inside an AddLoop call.
NestLoop Marked(NestLoop loop, std::initializer_list<int> kinds) {
  for (int kind : kinds) loop.attributes.Set(kind);
  return loop;
}

// The rows of a buffer counted in pairs.
int32_t RowPairs(const MemoryBufferBase& buffer) {
  const int32_t rows = buffer.RequiredRows();
  if (rows % 2 != 0) Fatal("Row stream over an odd number of rows");
  return rows / 2;
}

}  // namespace

// Chooses among three walks. With `whole_rows`, or when there is a single sync block or a single
// load, the rows are summed and streamed through one double-buffer loop. With several blocks and
// several loads each z_out block has to be walked again per load, so explicit nested loops are
// built and the constructor returns early.
ParameterLoopNest::ParameterLoopNest(const MemoryBufferBase& buffer,
                                     const PackedParameterLayout& layout,
                                     int32_t value, bool whole_rows) {
  base = buffer.StartRow();
  row_width = buffer.row_width;
  element_kind = buffer.data_type;
  element_bytes = buffer.element_bytes;
  has_geometry = true;
  address_mode = 2;
  const ZOutBlockLayout& block = layout.z_out_block;
  const int64_t sync_rows = model::RangeSize(block.row_region.y);
  const int64_t blocks =
      sync_rows == 0 ? 1 : CeilDivide(block.parameter_rows, sync_rows);
  const int32_t loads = block.loading_count;
  int64_t total;
  if (whole_rows) {
    // Every load counts NumRows, while the part of Size beyond NumRows counts once: 3 loads,
    // NumRows 10 and Size 12 give 30 + 2 = 32.
    total =
        int64_t{loads} * layout.NumRows() + layout.Size() - layout.NumRows();
  } else if (blocks != 1 && loads != 1) {
    // The row arithmetic below assumes densely packed rows; with padding or gaps its products
    // would not match the memory, so this is fatal.
    if (model::RangeHasPadding(block.row_region.y) ||
        model::RangeFrontIsPadding(block.row_region.x) ||
        model::RangeIsFragmented(block.row_region.x)) {
      Fatal("Parameter rows with padding");
    }
    const int64_t a = sync_rows;
    const int64_t d = Exact(model::RangeSize(block.row_region.x), row_width);
    const int64_t p = int64_t{block.prolog_rows} * d;
    const int64_t f = a == 0 ? 1 : CeilDivide(block.parameter_rows, a);
    // Rows of one z_out block, prologue included, with parameter rows rounded up to whole sync
    // blocks. With d = 2, one prologue row, a = 4 and 10 parameter rows, p is 2, f is 3 and z is 2
    // + 2 * 4 * 3 = 26.
    const int64_t z = p + d * a * f;
    AddLoop(NestLoop("z_in", Narrow(p), Narrow(z), 1, true));
    const int xy = AddLoop(NestLoop("xy_out", 0, loads, 1, false));
    const int64_t z_out =
        CeilDivide(model::RangeSize(layout.shape.batch), block.z_out_elements);
    const int zz = AddLoop(
        Marked(NestLoop("zz_out", 0, Narrow(z_out * z), Narrow(z), true),
               {kPosition3Kind}));
    // The prologue sits in the first p rows of each block, which `z_in` skips; it is tied to
    // `xy_out`, the loop that repeats the block per load.
    if (p > 0) {
      prologue = PrologueInfo{base, Narrow(p), loops[zz].end + base, Narrow(z)};
      loops[xy].attributes.Set(kPrologueKind);
    }
    KORVEX_CHECK(SetAttribute(kAccessBytesKind, {value, value}).ok());
    return;
  } else {
    total = layout.Size();
  }
  AddDoubleBufferLoop(RowMemoryBuffer(buffer.row_width, buffer.RequiredRows()),
                      Narrow(total), value);
}

// Unlike the overload without a byte count, the length comes from `bytes`, rounded up: 100 bytes
// on 32-byte rows are 4 rows.
void AddRowLoop(LoopNest& nest, const MemoryBufferBase& buffer, int32_t bytes) {
  nest.AddLoop(
      nest.MakeLoop("row", 0, Narrow(CeilDivide(bytes, buffer.row_width)), 1));
}

void AddScaleBiasLoops(LoopNest& nest, const MemoryBufferBase* scale,
                       const MemoryBufferBase* bias, int32_t bytes,
                       int32_t z_out_count) {
  KORVEX_CHECK(scale != nullptr || bias != nullptr);
  // When both buffers are given only the scale buffer supplies the row width and row count, so the
  // bias must match it.
  const MemoryBufferBase& b = scale != nullptr ? *scale : *bias;
  nest.AddLoop(NestLoop("row", 0, Narrow(Exact(bytes, b.row_width)), 1, true));
  const int32_t n = b.RequiredRows();
  const int32_t given = (scale != nullptr ? 1 : 0) + (bias != nullptr ? 1 : 0);
  // One pass per buffer given, n rows apart: with n = 4 and both present the offsets are 0 and 4,
  // so the bias has to lie directly after the scale rows.
  nest.AddLoop(
      Marked(NestLoop("sf/bias", 0, n * given, n, true), {kRowTransferKind}));
  const int zo = nest.AddLoop(
      Marked(NestLoop("zo", 0, z_out_count, 1, false), {kPosition3Kind}));
  nest.row_pair_count = RowPairs(b);
  nest.loops[zo].attributes.Set(kDoubleBufferKind);
  nest.loops[zo].attributes.Set(kPosition2Kind);
}

// The same `row` rows are walked for every `zo` and group, as those loops carry no address. The
// transfer kind goes on `zo` here, where AddScaleBiasLoops puts it on its buffer loop. A buffer
// with an odd number of rows is fatal, because the count is kept in pairs.
void AddRowsLoop(LoopNest& nest, const MemoryBufferBase& buffer, int32_t rows,
                 int32_t z_out_count, int32_t groups) {
  nest.AddLoop(NestLoop("row", 0, rows, 1, true));
  const int zo = nest.AddLoop(NestLoop("zo", 0, z_out_count, 1, false));
  nest.row_pair_count = RowPairs(buffer);
  for (int kind : {kDoubleBufferKind, kPosition2Kind, kRowTransferKind}) {
    nest.loops[zo].attributes.Set(kind);
  }
  nest.AddLoop(Marked(NestLoop("rows", 0, groups, 1, false),
                      {kPosition4Kind, kPosition6Kind}));
}

}  // namespace korvex::tiles
