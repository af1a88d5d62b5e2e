/*
 * Turns the slice of a buffer into loops appended to a nest, each with a begin, an end and a step
 * in address units. Steps are taken from the allocated extents and iteration counts from the
 * slice, so a walk skips the memory outside the slice. Depending on the function and on the nest's
 * address mode, a unit is a byte or a row. The usual order is z, then x, y and batch, with repeat
 * loops placed right after the loops they repeat. Loops are addressed by their index in the nest,
 * so the order of the appends matters.
 */
#include "loops/builders/buffer_walk_builders.h"

#include <algorithm>

#include "loops/builders/builder_support.h"
#include "model/numeric/integer_helpers.h"
#include "support/check.h"

namespace korvex::tiles {

using builders_internal::Append;
using builders_internal::AppendDefault;
using builders_internal::AppendDimension;
using builders_internal::BoxExtent;
using builders_internal::DimensionStride;
using builders_internal::Elements;
using builders_internal::Exact;
using builders_internal::kB;
using builders_internal::kX;
using builders_internal::kY;
using builders_internal::kZ;
using builders_internal::Offset;
using builders_internal::SliceExtent;

namespace {

// Loops over x, y and b of the slice whose x stride is `x_stride`.
void AppendPlane(LoopNest& nest, const MemoryBuffer& b, int64_t x_stride,
                 bool addressed, std::initializer_list<int> x_kinds,
                 std::initializer_list<int> y_kinds,
                 std::initializer_list<int> b_kinds, const char* batch_name) {
  // The strides grow by allocated extents. With an x stride of 8 and 4 allocated x, y steps by 32;
  // an x slice at offset 1 with extent 2 runs from 8 to 24.
  const int64_t y_stride = x_stride * BoxExtent(b, kX);
  const int64_t b_stride = y_stride * BoxExtent(b, kY);
  const int64_t strides[] = {x_stride, y_stride, b_stride};
  const char* names[] = {"x", "y", batch_name};
  const std::initializer_list<int>* kinds[] = {&x_kinds, &y_kinds, &b_kinds};
  for (int d = kX; d <= kB; ++d) {
    // The arrays start at x, hence d - 1.
    const int64_t s = strides[d - 1];
    const int64_t begin = Offset(b, d) * s;
    Append(nest, names[d - 1], begin, begin + SliceExtent(b, d) * s, s,
           addressed, *kinds[d - 1]);
  }
}

// Returns the smallest m >= 0 for which first + m equals phase modulo block. For first 6, block 4
// and phase 1, rest is 2 and m is (1 + 2) % 4 = 3, which lands on 9.
int64_t Phase(int64_t first, int32_t block, int32_t phase) {
  const int64_t rest = first % block;
  return (phase + (rest != 0 ? block - rest : 0)) % block;
}

// phase must lie in 0 to block - 1. Only block_dimension is stepped by whole blocks; x, y and b
// otherwise advance by one index. single_z matters just when the blocks are not in z: it covers
// the z bytes in one step instead of one step per row.
void AddBlockWalk(LoopNest& nest, const MemoryBuffer& b, int block_dimension,
                  int32_t block, int32_t phase, bool single_z) {
  KORVEX_CHECK(block >= 1 && phase >= 0 && phase < block);
  const int64_t e = b.element_bytes;
  const int64_t z_bytes = SliceExtent(b, kZ) * e;
  if (block_dimension != kZ) {
    AppendDefault(nest, "z", 0, z_bytes, single_z ? z_bytes : b.row_width);
  } else {
    const int64_t begin =
        Phase(BoxInterval(b.slice().box, kZ).first, block, phase) * e;
    AppendDefault(nest, "z", begin, begin + z_bytes, block * e);
  }
  const char* names[] = {"x", "y", "b"};
  for (int d = kX; d <= kB; ++d) {
    const int64_t s = DimensionStride(b, d, e);
    const int64_t offset = Offset(b, d);
    const int64_t m =
        d == block_dimension
            ? Phase(BoxInterval(b.slice().box, d).first, block, phase)
            : 0;
    // Skips to the first block start in the slice and shortens the range by as much, so the end
    // stays at the slice's end. Offset 5, extent 8, a slice starting at 5, block 4 and phase 2
    // give m = 1: indices 6 and 10, end 13.
    const int64_t begin = s * (offset + m);
    AppendDefault(nest, names[d - 1], begin,
                  begin + s * (SliceExtent(b, d) - m),
                  d == block_dimension ? s * block : s);
  }
}

}  // namespace

void AddLoopsFromBuffer(LoopNest& nest, const MemoryBuffer& b, int32_t z_step) {
  const int64_t rw = b.row_width;
  // Address mode 1 counts bytes and the other modes count rows; h scales row counts to match. The
  // element size is the nest's, not the buffer's.
  const int64_t h = nest.address_mode == 1 ? rw : 1;
  const int64_t eb = nest.element_bytes;
  const int64_t begin = Exact(Offset(b, kZ) * eb, rw) * h;
  KORVEX_CHECK(model::IsPowerOfTwo(z_step));
  // 10 bytes in rows of 4 are 3 rows, so z spans 3, or 12 in address mode 1. The span is then
  // rounded up to z_step: 3 rows with a step of 2 become 4.
  Append(nest, "z", begin,
         begin + RoundUp(CeilDivide(SliceExtent(b, kZ) * eb, rw) * h, z_step),
         z_step, true);
  // The stride covers the allocated z padded to whole rows, since each x starts on a new row.
  const int64_t x_stride = CeilDivide(BoxExtent(b, kZ) * eb, rw) * h;
  AppendPlane(nest, b, x_stride, true, {kPosition4Kind}, {kPosition5Kind},
              {kPosition6Kind}, "b");
}

void AddLoopsFromBufferOnce(LoopNest& nest, const MemoryBuffer& b) {
  AddLoopsFromBuffer(nest, b, 1);
  // Marks the z loop, which is loop 0 only if the nest was empty before the call.
  nest.loops[0].attributes.Set(kRowTransferKind);
}

void AddRepeatLoops(LoopNest& nest, const MemoryBuffer& b, int32_t z_step,
                    int32_t count) {
  const int64_t eb = nest.element_bytes;
  const int64_t begin = Offset(b, kZ) * eb;
  KORVEX_CHECK(model::IsPowerOfTwo(z_step));
  Append(nest, "z", begin, begin + RoundUp(SliceExtent(b, kZ) * eb, z_step),
         z_step, true);
  // repeat counts passes and is not addressed: it sits between z and x, so the same z run is
  // walked again before x advances.
  Append(nest, "repeat", 0, count, 1, false);
  AppendPlane(nest, b, eb * BoxExtent(b, kZ), true, {kPosition4Kind}, {},
              {kPosition6Kind}, "b");
}

// Ignores the shape and walks the bytes as one run: 10 bytes with a step of 4 run to 12, three
// iterations.
void AddIterLoopB(LoopNest& nest, const MemoryBuffer& b, int32_t step) {
  const int64_t total = b.element_bytes * Elements(b);
  Append(nest, "iter", 0, RoundUp(total, step), step, true);
}

void AddIterationLoop(LoopNest& nest, int32_t count) {
  Append(nest, "iteration", 0, count, 1, false);
}

void AddLoopsForBlocks(LoopNest& nest, const MemoryBuffer& b,
                       int block_dimension, int32_t block, int32_t phase) {
  AddBlockWalk(nest, b, block_dimension, block, phase, /*single_z=*/false);
}

void AddLoopsForSliceGeometry(LoopNest& nest, const MemoryBuffer& b,
                              int block_dimension, int32_t block,
                              int32_t phase) {
  AddBlockWalk(nest, b, block_dimension, block, phase, /*single_z=*/true);
}

void AddBufferDimensionLoops(LoopNest& nest, const MemoryBuffer& b) {
  const int64_t e = b.element_bytes;
  const int64_t z_bytes = SliceExtent(b, kZ) * e;
  const int64_t begin = Offset(b, kZ) * e;
  // The step equals the whole z span, so z runs once per x, y and batch. In address mode 3 the
  // plane loops are appended without addresses.
  AppendDefault(nest, "z", begin, begin + z_bytes, z_bytes,
                {kNarrowToNarrowKind});
  AppendPlane(nest, b, e * BoxExtent(b, kZ), nest.address_mode != 3, {}, {}, {},
              "batch");
}

void AddBatchLoopsForGather(LoopNest& nest, const MemoryBuffer& b,
                            int32_t z_step, int32_t z_count,
                            uint32_t address_mask, uint32_t reverse_mask) {
  const int64_t e = b.element_bytes;
  const int64_t x_stride = e * BoxExtent(b, kZ);
  const int64_t strides[] = {z_step, x_stride, x_stride * BoxExtent(b, kX),
                             x_stride * BoxExtent(b, kX) * BoxExtent(b, kY)};
  // units place the begin and strides set the step. They differ in z alone, where the begin counts
  // elements and the step is the caller's z_step.
  const int64_t units[] = {e, x_stride, strides[2], strides[3]};
  const char* names[] = {"z", "x", "y", "batch"};
  for (int d = kZ; d <= kB; ++d) {
    const int64_t begin = Offset(b, d) * units[d];
    // The z length comes from z_step and z_count, not from the slice.
    int64_t end = d == kZ ? begin + int64_t{z_step} * z_count
                          : begin + SliceExtent(b, d) * strides[d];
    int64_t step = strides[d];
    // Bit d of each mask belongs to dimension d, from z at 0 to batch at 3. Reversing keeps the
    // begin and mirrors the end around it: 64 to 112 by 16 becomes 64 to 16 by -16 and visits 64,
    // 48 and 32.
    if ((reverse_mask >> d) & 1u) {
      end = begin - (end - begin);
      step = -step;
    }
    if (d == kZ) {
      Append(nest, names[d], begin, end, step, (address_mask >> d) & 1u,
             {kNarrowToNarrowKind});
    } else {
      Append(nest, names[d], begin, end, step, (address_mask >> d) & 1u);
    }
  }
}

void AddBatchLoopsForSlice(LoopNest& nest, const MemoryBuffer& b) {
  const int64_t eb = b.element_bytes;
  const int64_t rw = b.row_width;
  // All in rows: d is the slice's z, h the allocated z and o the offset. With d = 2, h = 4 and o =
  // 0 the loop visits rows 2 and 3; a slice that fills z leaves nothing to visit.
  const int64_t d = Exact(SliceExtent(b, kZ) * eb, rw);
  const int64_t h = Exact(BoxExtent(b, kZ) * eb, rw);
  const int64_t o = Exact(Offset(b, kZ) * eb, rw);
  // The allocated z rows that follow the slice's.
  AppendDefault(nest, "z", d + o, h + o, 1);
  AppendPlane(nest, b, h, nest.address_mode != 3, {}, {}, {}, "batch");
}

void AddBroadcastLoops(LoopNest& nest, const MemoryBuffer& source,
                       const MemoryBuffer& destination, int32_t z_step,
                       bool z_once, bool z_by_steps) {
  const int64_t e = source.element_bytes;
  // Batch is never broadcast, so its extents must be equal. For x and y the ratio of destination
  // to source becomes a repeat count: 1 against 8 repeats 8 times.
  KORVEX_CHECK(SliceExtent(destination, kB) == SliceExtent(source, kB));
  const int64_t fx =
      Exact(SliceExtent(destination, kX), SliceExtent(source, kX));
  const int64_t fy =
      Exact(SliceExtent(destination, kY), SliceExtent(source, kY));
  // o is the number of z steps that cover the destination. With 16 bytes and a step of 4 it is 4:
  // z_once makes z_broadcast run 4 times, otherwise it runs once.
  const int64_t o = CeilDivide(SliceExtent(destination, kZ) * e, z_step);
  const int64_t once = z_once ? 1 : o;
  const int64_t begin = Offset(source, kZ) * e;
  // The end is either a whole number of steps or the source's own z extent, which may be shorter
  // than the destination's.
  Append(
      nest, "z", begin,
      z_by_steps ? begin + once * z_step : begin + SliceExtent(source, kZ) * e,
      z_step, true);
  Append(nest, "z_broadcast", 0, Exact(o, once), 1, false);
  AppendDimension(nest, source, kX, e, "x", true);
  Append(nest, "x_broadcast", 0, fx, 1, false);
  AppendDimension(nest, source, kY, e, "y", true);
  Append(nest, "y_broadcast", 0, fy, 1, false);
  const int64_t stride = DimensionStride(source, kB, e);
  const int64_t batch = Offset(source, kB) * stride;
  Append(nest, "batch", batch, batch + SliceExtent(destination, kB) * stride,
         stride, true);
}

void AddInnerOuterRepeatLoops(LoopNest& nest, const MemoryBuffer& b,
                              int32_t bytes, int32_t count) {
  const int64_t rw = b.row_width;
  // The slice's z must fill exactly one row. Positions below are therefore row numbers, x advances
  // by 1, and y advances by the allocated x extent.
  KORVEX_CHECK(rw == b.element_bytes * SliceExtent(b, kZ));
  const int64_t z = Exact(b.DimensionByteOffset(kZ), rw);
  AppendDefault(nest, "z", z, z + 1, 1);
  // For 64 bytes and rows of 16 the row is repeated 4 times before x moves on.
  Append(nest, "inner_repeat", 0, Exact(bytes, rw), 1, false);
  const int64_t x = Exact(b.DimensionByteOffset(kX), rw);
  Append(nest, "x", x, x + SliceExtent(b, kX), 1, true, {kRowTransferKind});
  const int64_t y = Exact(b.DimensionByteOffset(kY), rw);
  Append(nest, "y", y, y + SliceExtent(b, kY) * BoxExtent(b, kX),
         BoxExtent(b, kX), true);
  Append(nest, "outer_repeat", 0, count, 1, false);
}

void AddBufferLoopsWithStep(LoopNest& nest, const MemoryBuffer& b,
                            int32_t z_step_bytes, int32_t chunk_elements) {
  // u is the address unit: a row in address mode 2, otherwise a byte.
  const int64_t u = nest.address_mode == 2 ? b.row_width : 1;
  const int64_t eb = nest.element_bytes;
  KORVEX_CHECK(model::IsPowerOfTwo(nest.row_width));
  const int64_t padded = RoundUp(SliceExtent(b, kZ) * eb, nest.row_width);
  const int64_t e = Exact(padded, eb);
  // z is padded to whole rows of the nest and then cut into chunks of k elements, never more than
  // there are. The z loop walks one chunk and zz steps from chunk to chunk.
  const int64_t k = std::min<int64_t>(chunk_elements, e);
  const int64_t c = Exact(k * eb, u);
  const int64_t x_stride = CeilDivide(BoxExtent(b, kZ) * eb, u);
  const int64_t z_step = Exact(z_step_bytes, u);
  const int64_t begin = Exact(Offset(b, kZ) * eb, u);
  const int z = AppendDefault(nest, "z", begin, begin + c, z_step);
  AppendPlane(nest, b, x_stride, nest.address_mode != 3, {}, {}, {}, "b");
  const int zz =
      AppendDefault(nest, "zz", 0, CeilDivide(e, k) * c, c, {kPosition3Kind});
  // The last chunk may be short: 40 padded elements in chunks of 16 take 3 zz steps, and the
  // alternate end covers the remaining 8. It is 0 when the chunks divide evenly.
  nest.SetAlternateEnd(static_cast<int32_t>(Exact((e % k) * eb, u)), z, zz);
}

void AddElementLoops(LoopNest& nest, const MemoryBuffer& b,
                     const TensorMemoryBuffer& second, bool access_bytes) {
  const int64_t eb = nest.element_bytes;
  const int64_t rw = b.row_width;
  const int64_t extent = SliceExtent(b, kZ);
  // A chunk is as many elements as the second buffer's slice holds, but at most the z extent.
  const int64_t k = std::min<int64_t>(extent, second.SliceElements());
  const int64_t begin = Offset(b, kZ) * eb;
  const int z = Append(nest, "z", begin, RoundUp(begin + k * eb, rw), rw, true);
  // Uses the index Append returned, since the nest may already hold other loops.
  if (access_bytes) nest.loops[z].attributes.Set(kAccessBytesKind);
  AppendPlane(nest, b, eb * BoxExtent(b, kZ), true, {}, {}, {}, "b");
  const int zz = Append(nest, "zz", 0, CeilDivide(extent, k) * k * eb, k * eb,
                        true, {kPosition3Kind});
  // The remainder is rounded up to whole rows like the z end above: 10 one-byte elements in chunks
  // of 4 leave 2, which become 4 with rows of 4.
  nest.SetAlternateEnd(static_cast<int32_t>(RoundUp((extent % k) * eb, rw)), z,
                       zz);
}

}  // namespace korvex::tiles
