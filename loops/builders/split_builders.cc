/*
 * Builds the loops that walk a buffer's slice in blocks, and fills a nest's geometry from a
 * buffer. A split makes two loops: the inner one is appended at once and the outer one is handed
 * back, so the caller decides which loops go between them. Loops are appended innermost first. The
 * Init functions clear the nest, so they run before any loop or attribute is added; the Add
 * functions extend what is there, and several read the nest's element_bytes, so the geometry has
 * to be set by then. Steps count bytes in some functions and narrow rows in others.
 */
#include "loops/builders/split_builders.h"

#include <algorithm>
#include <numeric>
#include <string>

#include "absl/strings/str_cat.h"
#include "loops/builders/buffer_walk_builders.h"
#include "loops/builders/builder_support.h"
#include "model/numeric/integer_helpers.h"
#include "model/shapes/tensor_layout.h"
#include "support/check.h"

namespace korvex::tiles {

using builders_internal::Append;
using builders_internal::AppendDefault;
using builders_internal::AppendDimension;
using builders_internal::BoxExtent;
using builders_internal::Elements;
using builders_internal::Exact;
using builders_internal::kB;
using builders_internal::kX;
using builders_internal::kY;
using builders_internal::kZ;
using builders_internal::Narrow;
using builders_internal::Offset;
using builders_internal::SliceExtent;

namespace {

// Indexed by dimension number, as is kOuterNames, so the order must match kZ, kX, kY, kB.
const char* const kNames[] = {"z", "x", "y", "b"};
const char* const kOuterNames[] = {"zz", "xx", "yy", "bb"};

// Positions 4, 5, 6 are x, y, b; 3 (and 7 where allowed) z.
int DimensionOfPosition(int32_t position, bool allow_seven) {
  if (position == 3 || (allow_seven && position == 7)) return kZ;
  // Position 7 stops here when the caller does not allow it; 4, 5 and 6 become dimensions 1, 2 and
  // 3.
  KORVEX_CHECK(position >= 4 && position <= 6);
  return position - 3;
}

// The inner loop of x, y or b (appended) and its outer loop (returned).
NestLoop SplitOuterDimension(LoopNest& nest, const MemoryBuffer& b, int d,
                             int32_t f, std::optional<int> marker) {
  // Byte stride of one position along d, kept in 64 bits so that the products below are formed
  // before they are narrowed.
  const int64_t x =
      builders_internal::DimensionStride(b, d, nest.element_bytes);
  const int64_t offset = Offset(b, d);
  const int64_t extent = SliceExtent(b, d);
  // The slice offset goes on the inner loop alone, which lets the outer loop count blocks from 0.
  NestLoop inner = nest.MakeLoop(kNames[d], Narrow(offset * x),
                                 Narrow((offset + f) * x), Narrow(x));
  NestLoop outer = nest.MakeLoop(kOuterNames[d], 0,
                                 Narrow(RoundUp(extent, f) * x), Narrow(f * x));
  // The outer loop is rounded up to whole blocks, so a remainder has to shorten the inner loop in
  // the last one. With extent 10, f 4 and a stride of 32 bytes, the outer loop takes 0, 128 and
  // 256, and the last inner run ends 64 bytes after its begin, two positions instead of four.
  if (extent % f != 0) {
    inner.attributes.Set(kAlternateEndKind);
    inner.alternate_end = AlternateEnd{Narrow(x * (extent % f)), {-1}};
    outer.attributes.Set(kAlternateTriggerKind);
  }
  if (marker.has_value()) outer.attributes.Set(*marker);
  nest.AddLoop(inner);
  return outer;
}

}  // namespace

NestLoop MarkingSplitLoopNest::SplitDimensionLoop(const MemoryBuffer& b,
                                                  const LoopSplit& split) {
  KORVEX_CHECK(split.factor.has_value() && *split.factor >= 1);
  const int d = DimensionOfPosition(split.position, /*allow_seven=*/false);
  // The factor serves as both block and access size, so the inner z loop makes a single trip per
  // block.
  if (d == kZ) return SplitZLoop(*this, b, *split.factor, split);
  // The marker is the position plus 2, so x, y and b pass 6, 7 and 8.
  return SplitOuterDimension(*this, b, d, *split.factor, split.position + 2);
}

// Unlike the marking form, this one accepts position 7 for z, puts no position marker on the outer
// loop and picks the z access size itself.
NestLoop PlainSplitLoopNest::SplitDimensionLoop(const MemoryBuffer& b,
                                                const LoopSplit& split) {
  KORVEX_CHECK(split.factor.has_value() && *split.factor >= 1);
  const int32_t f = *split.factor;
  const int d = DimensionOfPosition(split.position, /*allow_seven=*/true);
  if (d != kZ) return SplitOuterDimension(*this, b, d, f, std::nullopt);
  const int64_t e = element_bytes;
  const int64_t block = f * e;
  const int64_t rest = (SliceExtent(b, kZ) % f) * e;
  // The largest access that divides both a full block and the short last one, so every access has
  // the same size and both values of attribute 16 are equal. For 12 elements of 4 bytes in blocks
  // of 8, block is 32, rest 16 and g 16: two accesses in the first block, one in the last. With no
  // rest, gcd(block, 0) is the block itself.
  const int64_t g = std::gcd(block, rest);
  const int64_t begin = Offset(b, kZ) * e;
  NestLoop inner =
      MakeLoop("z", Narrow(begin), Narrow(begin + block), Narrow(g));
  NestLoop outer = MakeLoop("zz", 0, Narrow(RoundUp(SliceExtent(b, kZ), f) * e),
                            Narrow(block));
  if (rest != 0) {
    inner.attributes.Set(kAlternateEndKind);
    inner.alternate_end = AlternateEnd{Narrow(rest), {-1}};
    outer.attributes.Set(kAlternateTriggerKind);
  }
  SetAttribute16(Narrow(g), Narrow(g));
  AddLoop(inner);
  return outer;
}

// Replaces the geometry only; loops and attributes already in the nest stay.
void CopyGeometry(LoopNest& nest, const MemoryBufferBase& b) {
  nest.base = b.address();
  nest.row_width = b.row_width;
  nest.element_kind = b.data_type;
  nest.element_bytes = b.element_bytes;
  nest.has_geometry = true;
  nest.address_mode = 1;
}

void InitNestFromBuffer(LoopNest& nest, const MemoryBufferBase& b) {
  // Assigning through the base reference resets the LoopNest part alone, so fields of a derived
  // nest, such as the step counts of RingLoopNest, keep their values.
  nest = LoopNest();
  CopyGeometry(nest, b);
}

void InitNestByRow(LoopNest& nest, const MemoryBufferBase& b) {
  InitNestFromBuffer(nest, b);
  // Has to follow the call above, which sets the byte address and mode 1.
  nest.base = b.StartRow();
  nest.address_mode = 2;
}

void InitForBuffer(LoopNest& nest, const MemoryBuffer& b,
                   std::optional<int32_t> count) {
  InitNestFromBuffer(nest, b);
  const int64_t elements = count.has_value() ? *count : SliceExtent(b, kZ);
  // Adds no loop: a single access covers `count` elements or, without a count, the slice's z
  // extent.
  nest.SetAttribute16(Narrow(elements * b.element_bytes));
}

void InitFromBuffer(LoopNest& nest, const MemoryBuffer& b, int32_t z_step) {
  InitNestFromBuffer(nest, b);
  AddLoopsFromBuffer(nest, b, z_step);
}

void InitRowsFromBuffer(LoopNest& nest, const MemoryBuffer& b, int32_t z_step) {
  InitNestByRow(nest, b);
  AddLoopsFromBuffer(nest, b, z_step);
}

void InitWithAttribute17(LoopNest& nest, const MemoryBuffer& b) {
  InitFromBuffer(nest, b, b.row_width);
  nest.SetAttribute17(b.row_width, b.row_width);
}

// Splits z into blocks of `split.factor` elements, each read in accesses of `access` elements.
// Take 13 elements of 4 bytes, block 8, access 2: z runs 0 to 32 by 8 and zz 0 to 64 by 32. The
// last block holds 5 elements, so z ends there at 24, after three accesses, the last of 4 bytes.
NestLoop SplitZLoop(LoopNest& nest, const MemoryBuffer& b, int32_t access,
                    const LoopSplit& split) {
  KORVEX_CHECK(split.position == 3 && split.factor.has_value());
  const int64_t block = *split.factor;
  KORVEX_CHECK(block >= 1 && access >= 1);
  const int64_t e = nest.element_bytes;
  const int64_t begin = Offset(b, kZ) * e;
  const int64_t extent = SliceExtent(b, kZ);
  NestLoop inner = nest.MakeLoop("z", Narrow(begin), Narrow(begin + block * e),
                                 Narrow(access * e));
  // Both loops carry the mark because the short access is the one that is last in z and in zz.
  inner.attributes.Set(kAccessBytesKind);
  NestLoop outer = nest.MakeLoop("zz", 0, Narrow(RoundUp(extent, block) * e),
                                 Narrow(block * e));
  outer.attributes.Set(kAccessBytesKind);
  const int64_t r = extent % block;
  if (r > 0) {
    inner.attributes.Set(kAlternateEndKind);
    inner.alternate_end = AlternateEnd{Narrow(RoundUp(r, access) * e), {-1}};
    outer.attributes.Set(kAlternateTriggerKind);
  }
  // The second value is 0 when the accesses divide the extent. The remainder is taken over the
  // whole extent, which equals that of the last block when `access` divides the block.
  nest.SetAttribute16(Narrow(access * e), Narrow((extent % access) * e));
  nest.AddLoop(inner);
  outer.attributes.Set(kPosition3Kind);
  return outer;
}

int AddDimensionLoop(LoopNest& nest, const MemoryBuffer& b, int dimension) {
  const int64_t e = nest.element_bytes;
  if (dimension != kZ) {
    return AppendDimension(nest, b, dimension, e, kNames[dimension],
                           nest.address_mode != 3);
  }
  // The whole z slice is one access, so the loop makes one trip and attribute 16 takes the full
  // slice size.
  const int64_t step = SliceExtent(b, kZ) * e;
  const int64_t begin = Offset(b, kZ) * e;
  const int index = AppendDefault(nest, "z", begin, begin + step, step);
  nest.SetAttribute16(Narrow(step), Narrow(step));
  return index;
}

// `position` is the number of dimension loops placed inside the outer z loop: 0 puts zz right
// after z, 1 gives z, x, zz, y, b, and 3 makes zz the outermost.
void InitWithZBlocks(MarkingSplitLoopNest& nest, const MemoryBuffer& b,
                     int32_t access_bytes, int32_t block, int position) {
  KORVEX_CHECK(position >= 0 && position <= 3);
  KORVEX_CHECK(b.has_address());
  InitNestFromBuffer(nest, b);
  // Appends the inner z loop first, which keeps it innermost; the outer loop waits for its place
  // below.
  const NestLoop outer = SplitZLoop(
      nest, b, Narrow(Exact(access_bytes, b.element_bytes)), {3, block});
  const int kinds[] = {0, kPosition4Kind, kPosition5Kind, kPosition6Kind};
  for (int d = 0; d <= 3; ++d) {
    if (d > 0) {
      const int index = AddDimensionLoop(nest, b, d);
      nest.loops[index].attributes.Set(kinds[d]);
    }
    if (d == position) nest.AddLoop(outer);
  }
}

// Here c is the elements in a wide line, m the lines in a wide row and o their quotient, so c must
// divide m. With c 4 and m 8, x and zz together visit 0, 2, 4, 6, then 1, 3, 5, 7, and xx moves on
// by 8. A slice of 100 elements needs ceil(100 / 32) = 4 such blocks.
void AddLoopsForSplit(LoopNest& nest, const MemoryBuffer& r,
                      const TensorMemoryBuffer& p) {
  const int64_t c = Exact(p.line_bytes, r.element_bytes);
  const int64_t m = int64_t{p.layout.tensor.row.cells_per_z_out} *
                    Extent(p.layout.tensor.row.z_out);
  const int64_t o = Exact(m, c);
  const int64_t f = Elements(r);
  Append(nest, "x", 0, m, o, true);
  Append(nest, "zz", 0, o, 1, true);
  Append(nest, "xx", 0, CeilDivide(f, c * m) * m, m, true, {kRowTransferKind});
}

void AddLoopsForMatmulOperand(LoopNest& nest, const TensorMemoryBuffer& p,
                              const MemoryBuffer& r) {
  const int64_t c = Exact(p.line_bytes, r.element_bytes);
  const int64_t m = int64_t{p.layout.tensor.row.cells_per_z_out} *
                    Extent(p.layout.tensor.row.z_out);
  // The quotient is not needed; the call stands for its divisibility check, the same condition
  // AddLoopsForSplit has.
  Exact(m, c);
  const int64_t blocks = CeilDivide(Elements(r), c * m);
  // An empty slice gives 0 blocks and fails, as does one needing more rows than the wide buffer
  // requires.
  KORVEX_CHECK(blocks >= 1 && blocks <= p.RequiredRows());
  Append(nest, "row", 0, blocks, 1, true);
}

// Strides come from b's allocated layout and trip counts from o's slice, all in rows of b. An x
// stride of 16 elements of 4 bytes over 16-byte rows steps by 4.
void AddLoopsForRegion(LoopNest& nest, const MemoryBuffer& b,
                       const MemoryBuffer& o) {
  const int64_t e = b.element_bytes;
  const int64_t w = b.row_width;
  const model::DenseRegion region =
      model::MakeRegionInLayout(b.slice(), b.allocated());
  // Element strides of x, y and batch (the box lists batch first).
  const int64_t strides[] = {0, region.box.strides[2], region.box.strides[1],
                             region.box.strides[0]};
  const int64_t z_first = Exact(Offset(b, kZ) * e, w);
  // Without whole-row strides, the divisions below would truncate and the steps would drift off
  // the positions.
  for (int d = kX; d <= kB; ++d) KORVEX_CHECK(e * strides[d] % w == 0);
  const int64_t z_rows = SliceExtent(o, kZ) * e / w;
  Append(nest, "z", z_first, z_first + z_rows, 1,
         SliceExtent(o, kZ) == SliceExtent(b, kZ), {kRowTransferKind});
  for (int d = kX; d <= kB; ++d) {
    const int64_t step = e * strides[d] / w;
    const bool addressed = d == kB || BoxExtent(o, d) == BoxExtent(b, d);
    Append(nest, kNames[d], 0, SliceExtent(o, d) * step, step, addressed);
  }
}

void AddLoopsForPattern(LoopNest& nest, const MemoryBuffer& a,
                        const TensorMemoryBuffer& p) {
  const int64_t rw = a.row_width;
  const int64_t eb = a.element_bytes;
  KORVEX_CHECK(SliceExtent(a, kZ) % rw == 0);
  const int64_t u = Exact(SliceExtent(a, kZ) * eb, rw);
  const int64_t t = p.ZOutPerRow();
  const int64_t o = Exact(Offset(a, kZ) * eb, rw);
  KORVEX_CHECK(model::IsPowerOfTwo(t));
  // The walk addresses narrow rows, each filling one line of a wide row: z
  // walks one block of t rows, "zzz" the blocks. Stepping by element bytes
  // would step rows too, mixing each position's rows with the next one's
  // and reading the last position's past the buffer. The row offset goes on
  // "zzz": the unit counts z's shortened end from z's own begin, so z
  // begins at 0.
  const int z = Append(nest, "z", 0, std::min(u, t), 1, true);
  const int zzz = Append(nest, "zzz", o, o + RoundUp(u, t), t, true,
                         {kRowTransferKind, kPosition3Kind});
  // Positions lie the buffer's whole z rows apart, rows the slice's z may
  // not cover.
  const int64_t x = CeilDivide(BoxExtent(a, kZ) * eb, rw);
  // Unlike z, whose offset sits on its block loop, x, y and b each begin at their own offset.
  const int64_t off_x = Offset(a, kX);
  Append(nest, "x", x * off_x, x * (off_x + SliceExtent(a, kX)), x, true);
  const int64_t y = x * BoxExtent(a, kX);
  const int64_t off_y = Offset(a, kY);
  Append(nest, "y", y * off_y, y * (off_y + SliceExtent(a, kY)), y, true);
  // Batches follow each other as the rows of their whole images; the wide
  // side takes the x, y and batch positions as one walk.
  if (BoxExtent(a, kB) > 1) {
    const int64_t b = y * BoxExtent(a, kY);
    const int64_t off_b = Offset(a, kB);
    Append(nest, "b", b * off_b, b * (off_b + SliceExtent(a, kB)), b, true);
  }
  // Only a last block shorter than the others ends early: an end equal to
  // the loop's own changes nothing.
  const int64_t last = u % t;
  // With u 12 and t 8, z runs 8 rows and then 4. With u 4 and t 8, z already ends at 4, so no
  // alternate end is set.
  if (last != 0 && last != nest.At(z).Trip()) {
    nest.SetAlternateEnd(Narrow(last), z, zzz);
  }
}

void AddLoopsWithAttribute17(LoopNest& nest, const MemoryBuffer& a,
                             const MemoryBuffer& b) {
  // z is left out of the comparison, since the z loops below take their sizes from a and b
  // separately.
  for (int d = kX; d <= kB; ++d) {
    KORVEX_CHECK(SliceExtent(a, d) == SliceExtent(b, d));
  }
  LoopNest temporary;
  InitWithAttribute17(temporary, b);
  // Guards the reads of loops 1 to 3 below. Loop 0 is dropped, with zi and zzi in its place, and
  // the attributes set on the temporary nest are not copied.
  KORVEX_CHECK(temporary.size() >= 4);
  Append(nest, "zi", 0, b.element_bytes, b.element_bytes, true);
  Append(nest, "zzi", 0,
         CeilDivide(SliceExtent(a, kZ) * a.element_bytes, a.row_width), 1,
         false);
  for (int i = 1; i <= 3; ++i) nest.AddLoop(temporary.loops[i]);
}

void AddSourceLoops(LoopNest& nest, const MemoryBuffer& lhs,
                    const MemoryBuffer& rhs, int32_t z_step, int32_t z_length) {
  // The loops use lhs's offsets and strides for both sources, so the two slices must cover the
  // same interval in all five dimensions.
  for (int d = 0; d < 5; ++d) {
    if (BoxInterval(lhs.slice().box, d) != BoxInterval(rhs.slice().box, d)) {
      Fatal(absl::StrCat(model::TensorBoxToString(lhs.slice().box), " vs. ",
                         model::TensorBoxToString(rhs.slice().box)));
    }
  }
  const int64_t eb = nest.element_bytes;
  const int64_t begin = Offset(lhs, kZ) * eb;
  // `z_length` counts elements while `z_step` is already in bytes.
  Append(nest, "z", begin, begin + int64_t{z_length} * eb, z_step, true);
  if (SameLayout(lhs, rhs)) {
    Append(nest, "repeat_same_source", 0, 2, 1, false);
  } else {
    // Distance from lhs's first slice byte to rhs's. The loop visits 0 and d; when rhs lies lower,
    // d is negative and so is the loop's end, which still gives two trips.
    const int64_t d = (int64_t{rhs.address()} + rhs.SliceByteOffset()) -
                      (int64_t{lhs.address()} + lhs.SliceByteOffset());
    Append(nest, "two_sources", 0, 2 * d, d, true);
  }
  for (int d = kX; d <= kB; ++d) {
    AppendDimension(nest, lhs, d, eb, kNames[d], true);
  }
  const int64_t chunk = int64_t{z_length} * eb;
  KORVEX_CHECK(model::IsPowerOfTwo(chunk));
  // z covers one chunk and zz moves it along the slice: 80 bytes in chunks of 32 round up to 96,
  // three trips.
  Append(nest, "zz", 0, RoundUp(SliceExtent(lhs, kZ) * eb, chunk), chunk, true);
}

// Unlike AddSourceLoops, this asks only for equal element counts, so the two boxes may differ; the
// x, y and batch trips come from `counts`.
void AddSourceBatchLoops(LoopNest& nest, const MemoryBuffer& lhs,
                         const MemoryBuffer& rhs, int32_t z_step,
                         int32_t z_length, const model::TensorBox& counts) {
  if (Elements(lhs) != Elements(rhs)) {
    Fatal(absl::StrCat(model::TensorBoxToString(lhs.slice().box), " vs. ",
                       model::TensorBoxToString(rhs.slice().box)));
  }
  const int64_t eb = nest.element_bytes;
  const int64_t begin = Offset(lhs, kZ) * eb;
  Append(nest, "z", begin, begin + int64_t{z_length} * eb, z_step, true);
  // Byte offset of the slice's first x, y, batch and fifth-dimension position; z is left out
  // because the z loop begins at its offset. In a box of 8 z, 4 x and 2 y with 4-byte elements, u
  // is 32, v 128 and w 256, so a slice at x 1, y 1 starts at 160.
  auto offset_of = [eb](const MemoryBuffer& b) {
    const int64_t u = BoxExtent(b, kZ) * eb;
    const int64_t v = u * BoxExtent(b, kX);
    const int64_t w = v * BoxExtent(b, kY);
    return Offset(b, kX) * u + Offset(b, kY) * v +
           (Offset(b, kB) + Offset(b, 4) * BoxExtent(b, kB)) * w;
  };
  const int64_t u = BoxExtent(lhs, kZ) * eb;
  const int64_t w = u * BoxExtent(lhs, kX) * BoxExtent(lhs, kY);
  const int64_t e = offset_of(lhs);
  if (SameLayout(lhs, rhs)) {
    Append(nest, "repeat_same_source", 0, 2, 1, false);
  } else {
    const int64_t d = rhs.address() + offset_of(rhs) - e - lhs.address();
    Append(nest, "two_sources", 0, 2 * d, d, true);
  }
  const int64_t chunk = int64_t{z_length} * eb;
  KORVEX_CHECK(model::IsPowerOfTwo(chunk));
  // Starts at lhs's offset e, so the batch loop can count images from 0.
  Append(nest, "zz", e, e + RoundUp(SliceExtent(lhs, kZ) * eb, chunk), chunk,
         true);
  Append(nest, "x", 0, Extent(counts.x), 1, false,
         {kDoubleBufferKind, kPosition2Kind});
  // The x loop is unaddressed, so the byte size of one x position is recorded here instead of in
  // its step.
  nest.double_buffer_offset = Narrow(u);
  Append(nest, "y", 0, Extent(counts.y), 1, false);
  Append(nest, "batch", 0, Extent(counts.batch) * w, w, true);
}

}  // namespace korvex::tiles
