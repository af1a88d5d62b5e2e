/*
 * Computes the sizes, row counts and byte offsets of buffers whose contents are laid out in rows
 * of a fixed width. A MemoryBuffer pairs an allocated box with a slice of it, and offsets are
 * measured from the start of the allocation; a TensorMemoryBuffer derives its numbers from a
 * parameter layout instead. Both build on a base that keeps an optional byte address, which must
 * be set before it is read as an address or a start row. Sizes are mostly multiplied in 64 bits
 * and then narrowed to int32_t. Broken preconditions end in a fatal check, whereas an incomplete
 * parameter layout gives 0 from most of the size queries.
 */
#include "model/shapes/memory_buffer.h"

#include "absl/strings/str_format.h"
#include "model/numeric/integer_helpers.h"
#include "model/shapes/index_range.h"
#include "model/shapes/typed_array.h"
#include "support/check.h"

namespace korvex::model {
namespace {

// An empty inner interval is inside anything. A non-empty one is never inside an empty outer
// interval, because its ends cannot both fit between reversed ones.
bool Inside(const model::Interval& outer, const model::Interval& inner) {
  return inner.empty() ||
         (outer.first <= inner.first && inner.last <= outer.last);
}

}  // namespace

// Widening before the subtraction keeps a very long interval from overflowing 32 bits. The
// interval [2:5] gives 5 - 2 + 1 = 4.
int64_t Extent(const model::Interval& interval) {
  return interval.empty() ? 0 : int64_t{interval.last} - interval.first + 1;
}

// One empty dimension makes the whole product 0, which callers use as the test for an empty box.
int64_t Volume(const model::TensorBox& box) {
  return Extent(box.z) * Extent(box.x) * Extent(box.y) * Extent(box.batch) *
         Extent(box.thread);
}

// Fixes the numbering used by the loops here: z, x, y, batch, thread as 0 to 4.
// DimensionByteOffset also depends on this order, as it treats lower numbers as lying closer
// together in memory.
model::Interval& BoxInterval(model::TensorBox& box, int dimension) {
  switch (dimension) {
    case 0:
      return box.z;
    case 1:
      return box.x;
    case 2:
      return box.y;
    case 3:
      return box.batch;
    case 4:
      return box.thread;
  }
  // No value is returned after the switch, so this call must not come back.
  Fatal("box dimension outside 0..4");
}

// The cast exists to share the switch above; the result is const again and nothing is written
// through it.
const model::Interval& BoxInterval(const model::TensorBox& box, int dimension) {
  return BoxInterval(const_cast<model::TensorBox&>(box), dimension);
}

// Compares z, x, y and batch in turn. An empty interval of the inner box passes in whichever of
// these it occurs.
bool StridedBoxContains(const model::TensorBox& outer,
                        const model::TensorBox& inner) {
  for (int d = 0; d < 4; ++d) {
    if (!Inside(BoxInterval(outer, d), BoxInterval(inner, d))) return false;
  }
  return true;
}

bool StridedBoxContains(const model::StridedBox& outer,
                        const model::StridedBox& inner) {
  for (int p = 0; p < 4; ++p) {
    if (!Inside(outer.intervals[p], inner.intervals[p])) return false;
  }
  return true;
}

MemoryBufferBase::MemoryBufferBase(int32_t row_width, int32_t data_type,
                                   int32_t element_bytes)
    : row_width(row_width),
      data_type(data_type),
      element_bytes(element_bytes) {}

// Start rows are counted in units of AddressRowWidth(), and StartRow() divides by the same unit,
// so the two are inverses for a positive unit while the product fits in 32 bits.
void MemoryBufferBase::SetStartRow(int32_t row) {
  byte_address = row * AddressRowWidth();
}

int32_t MemoryBufferBase::StartRow() const {
  KORVEX_CHECK(byte_address.has_value());
  const int32_t unit = AddressRowWidth();
  // The test for a positive unit has to come first, since it guards the remainder against division
  // by zero. An address that is not on a row boundary has no start row and is fatal.
  KORVEX_CHECK(unit > 0 && *byte_address % unit == 0);
  return *byte_address / unit;
}

int32_t MemoryBufferBase::address() const {
  KORVEX_CHECK(byte_address.has_value());
  return *byte_address;
}

// The slice starts as the whole allocation and is narrowed later with SetSlice or SetRange.
MemoryBuffer::MemoryBuffer(int32_t row_width, int32_t data_type,
                           const model::TensorLayout& allocated)
    : MemoryBufferBase(row_width, data_type, TypedArrayElementSize(data_type)),
      allocated_(allocated),
      slice_(allocated) {}

// Counts the elements of the allocation without any rounding to rows, so it can be less than
// RequiredRows() times row_width.
int32_t MemoryBuffer::RequiredBytes() const {
  return static_cast<int32_t>(Volume(allocated_.box) * element_bytes);
}

int32_t MemoryBuffer::RequiredRows() const { return RequiredRows(allocated_); }

int32_t MemoryBuffer::RequiredRows(const model::TensorLayout& layout) const {
  const model::TensorBox& box = layout.box;
  // An empty box returns here, before row_width is used as a divisor.
  if (Volume(box) == 0) return 0;
  // A run along z starts on a new row for each x, y, batch and thread, so the rounding up is done
  // per run. With 10 elements of 4 bytes and rows of 32 bytes, a run takes ceil(40 / 32) = 2 rows,
  // and an x extent of 3 makes that 6.
  return static_cast<int32_t>(
      CeilDivide<int64_t>(Extent(box.z) * element_bytes, row_width) *
      Extent(box.thread) * Extent(box.batch) * Extent(box.y) * Extent(box.x));
}

void MemoryBuffer::SetSlice(const model::TensorLayout& slice) {
  // An allocation of zero volume skips the containment test, so a slice can be set on it whatever
  // its box.
  if (Volume(allocated_.box) != 0 &&
      !StridedBoxContains(allocated_.box, slice.box)) {
    Fatal(absl::StrFormat("slice (%s) larger than allocated (%s).",
                          model::TensorBoxToString(slice.box),
                          model::TensorBoxToString(allocated_.box)));
  }
  slice_ = slice;
}

// Can narrow the current slice but not widen it: after [2:5], a request for [0:5] is fatal
// although the allocation may hold it. SetSlice compares with the allocation instead and so can
// widen the slice again. An empty interval is refused.
void MemoryBuffer::SetRange(int dimension, const model::Interval& interval) {
  model::Interval& current = BoxInterval(slice_.box, dimension);
  KORVEX_CHECK(!interval.empty() && current.first <= interval.first &&
               interval.last <= current.last);
  current = interval;
}

// Moves the allocation and the slice together, which leaves their distance, and with it
// DimensionByteOffset(), unchanged.
void MemoryBuffer::ShiftRange(int dimension, int32_t delta) {
  for (model::TensorBox* box : {&allocated_.box, &slice_.box}) {
    model::Interval& interval = BoxInterval(*box, dimension);
    interval.first += delta;
    interval.last += delta;
  }
}

model::Region MemoryBuffer::SliceRegion(int32_t mode) const {
  model::DenseRegion region =
      model::MakeRegionInLayoutAtOrigin(slice_, allocated_);
  // An invalid region is handed back as it is, before its ranges are read.
  if (!model::RegionIsValid(region)) return region;
  // Replaces the range of one dimension by its hull with the last index raised by extra. The ends
  // are inclusive, so [0:7] with extra 2 becomes [0:9], ten indices.
  auto grow = [](model::Region& r, int dimension, int32_t extra) {
    const model::Interval hull = model::RangeHullInterval(r.range(dimension));
    r.SetDimension(dimension, {hull.first, hull.last + extra});
  };
  // Mode 3 lengthens dimension 2 by its tail, mode 2 lengthens dimensions 2 and 1, and other modes
  // return the region without tails.
  if (mode == 3 || mode == 2) grow(region, 2, slice_.box.tail[2]);
  if (mode == 2) grow(region, 1, slice_.box.tail[1]);
  return region;
}

int32_t MemoryBuffer::DimensionByteOffset(int dimension) const {
  const model::Interval& slice = BoxInterval(slice_.box, dimension);
  const model::Interval& allocated = BoxInterval(allocated_.box, dimension);
  // The slice must not start before the allocation, or the offset would be negative.
  KORVEX_CHECK(slice.first >= allocated.first);
  int64_t inner = 1;
  // The stride of a dimension is the product of the allocated extents below it, not those of the
  // slice. With allocated z and x extents of 8 and 4, a slice that starts 2 further along y is 2 x
  // 8 x 4 = 64 elements in, or 128 bytes for 2-byte elements.
  for (int d = 0; d < dimension; ++d) {
    inner *= Extent(BoxInterval(allocated_.box, d));
  }
  return static_cast<int32_t>((int64_t{slice.first} - allocated.first) * inner *
                              element_bytes);
}

// The distance from the start of the allocation to the first element of the slice is the sum of
// the five separate offsets. It is relative, so the buffer needs no address for it.
int32_t MemoryBuffer::SliceByteOffset() const {
  int64_t offset = 0;
  for (int d = 0; d < 5; ++d) offset += DimensionByteOffset(d);
  return static_cast<int32_t>(offset);
}

// Compares positions as well as lengths, but two empty intervals count as equal whatever their
// ends.
bool MemoryBuffer::IsWholeAllocation() const {
  for (int d = 0; d < 5; ++d) {
    if (BoxInterval(slice_.box, d) != BoxInterval(allocated_.box, d)) {
      return false;
    }
  }
  return true;
}

namespace {

// Besides the five intervals this compares the row fields, since equal boxes can be divided into
// rows differently.
bool SameBox(const model::TensorLayout& a, const model::TensorLayout& b) {
  for (int d = 0; d < 5; ++d) {
    if (BoxInterval(a.box, d) != BoxInterval(b.box, d)) return false;
  }
  return a.row.z_in_per_cell == b.row.z_in_per_cell &&
         a.row.z_out == b.row.z_out &&
         a.row.cells_per_z_out == b.row.cells_per_z_out;
}

}  // namespace

// Both buffers must have an address; address() is fatal without one.
bool SameLayout(const MemoryBuffer& a, const MemoryBuffer& b) {
  return a.address() == b.address() && SameBox(a.allocated(), b.allocated()) &&
         SameBox(a.slice(), b.slice());
}

// A slice is one unbroken run when the dimensions below some k are complete and those above k hold
// a single index; k itself may be partial. A slice partial in x is contiguous if y, batch and
// thread have one index each, because a second y would start after the skipped part of x.
bool MemoryBuffer::IsContiguousSlice() const {
  int k = 4;
  for (int d = 0; d < 4; ++d) {
    if (BoxInterval(slice_.box, d) != BoxInterval(allocated_.box, d)) {
      k = d;
      break;
    }
  }
  // z, x, y and batch are complete, so a partial thread dimension, the outermost one, still gives
  // one run.
  if (k == 4) return true;
  for (int d = k + 1; d <= 4; ++d) {
    const model::Interval& slice = BoxInterval(slice_.box, d);
    if (slice.empty() || slice.first != slice.last) return false;
  }
  return true;
}

TensorMemoryBuffer::TensorMemoryBuffer(
    int32_t row_width, int32_t data_type, int32_t line_bytes,
    const model::ParameterTensorLayout& layout)
    : MemoryBufferBase(row_width, data_type, TypedArrayElementSize(data_type)),
      line_bytes(line_bytes),
      layout(layout) {
  // The members are already set when the body runs, so RequiredRows() can be used. The z_in
  // elements of one cell have to fit in a line; a buffer that needs no rows is exempt.
  if (RequiredRows() > 0) {
    KORVEX_CHECK(Extent(layout.tensor.row.z_in_per_cell) * element_bytes <=
                 line_bytes);
  }
  // 0 stands for an incomplete layout or a line_bytes that is not positive, and the test also
  // avoids the division by zero. Rows of 64 bytes with 16-byte lines give 4.
  lines_per_row =
      LayoutIsComplete() && line_bytes > 0 ? row_width / line_bytes : 0;
}

int32_t TensorMemoryBuffer::RequiredRows() const {
  if (!LayoutIsComplete()) return 0;
  const model::ParameterRowLayout& row = layout.tensor.row;
  const model::ParameterMemoryLayout& memory = layout.memory;
  // Both divisions round up because a partly filled row still takes a whole one. With z_in 20, 4
  // per cell and 2 cells per z_out, ceil(20 / 8) = 3; with z_out 40 at 16 per row, ceil(40 / 16) =
  // 3; the other extents being 1, that is 9 rows.
  return static_cast<int32_t>(
      CeilDivide<int64_t>(Extent(memory.z_in),
                          Extent(row.z_in_per_cell) * row.cells_per_z_out) *
      Extent(memory.x) * Extent(memory.y) * Extent(memory.batch) *
      Extent(memory.buffer) *
      CeilDivide<int64_t>(Extent(memory.z_out), Extent(row.z_out)));
}

int32_t TensorMemoryBuffer::RequiredBytes() const {
  return RequiredRows() * row_width;
}

// True when none of the twelve intervals is empty. The size queries test this first, as it makes
// the extents they divide by at least 1.
bool TensorMemoryBuffer::LayoutIsComplete() const {
  const model::TensorBox& data = layout.tensor.box;
  const model::ParameterRowLayout& row = layout.tensor.row;
  const model::ParameterMemoryLayout& memory = layout.memory;
  for (const model::Interval* interval :
       {&data.z, &data.x, &data.y, &data.batch, &row.z_in_per_cell, &row.z_out,
        &memory.z_in, &memory.x, &memory.y, &memory.z_out, &memory.batch,
        &memory.buffer}) {
    if (interval->empty()) return false;
  }
  return true;
}

int32_t TensorMemoryBuffer::ZOutPerRow() const {
  if (!LayoutIsComplete()) return 0;
  return static_cast<int32_t>(Extent(layout.tensor.row.z_out) *
                              layout.tensor.row.cells_per_z_out);
}

// Returns a copy, address included, whose rows hold `elements` in all; this buffer is unchanged.
// With 2 cells per z_out and 16-byte lines a z_out takes 32, so 128 elements leave 4 of them, and
// a z_out starting at 0 becomes [0:3]. LayoutRowBytes() of the copy is then 4 x 2 x 16 = 128
// again.
TensorMemoryBuffer TensorMemoryBuffer::SplitByElements(int32_t elements) const {
  KORVEX_CHECK(LayoutIsComplete());
  const int64_t per_z_out =
      int64_t{layout.tensor.row.cells_per_z_out} * line_bytes;
  // A positive multiple ensures at least one whole z_out, so the new interval is not empty.
  KORVEX_CHECK(per_z_out > 0 && elements > 0 && elements % per_z_out == 0);
  TensorMemoryBuffer split = *this;
  Interval& z_out = split.layout.tensor.row.z_out;
  z_out.last = z_out.first + static_cast<int32_t>(elements / per_z_out) - 1;
  return split;
}

int32_t TensorMemoryBuffer::RowsPerBuffer() const {
  if (!LayoutIsComplete()) return 0;
  const int64_t buffers = Extent(layout.memory.buffer);
  // The buffer extent is a factor of RequiredRows(), so a remainder can appear only if that
  // product did not fit in 32 bits.
  KORVEX_CHECK(RequiredRows() % buffers == 0);
  return static_cast<int32_t>(RequiredRows() / buffers);
}

// Works from the extents of the tensor box, where RequiredRows() works from those of the memory
// layout, so the two differ when memory holds just part of the tensor.
int32_t TensorMemoryBuffer::RowsPerZOut() const {
  if (!LayoutIsComplete()) return 0;
  const model::TensorBox& data = layout.tensor.box;
  const model::ParameterRowLayout& row = layout.tensor.row;
  return static_cast<int32_t>(
      Extent(data.y) * Extent(data.x) *
      CeilDivide<int64_t>(Extent(data.z),
                          Extent(row.z_in_per_cell) * row.cells_per_z_out));
}

int32_t TensorMemoryBuffer::ParameterBytes() const {
  if (!LayoutIsComplete()) return 0;
  const model::TensorBox& data = layout.tensor.box;
  const model::ParameterRowLayout& row = layout.tensor.row;
  const model::ParameterMemoryLayout& memory = layout.memory;
  return static_cast<int32_t>(
      row.cells_per_z_out * line_bytes * Extent(memory.y) * Extent(memory.x) *
      Extent(memory.batch) * Extent(memory.buffer) *
      CeilDivide<int64_t>(Extent(data.z), Extent(row.z_in_per_cell)) *
      Extent(data.batch));
}

int32_t TensorMemoryBuffer::SliceElements() const {
  if (!LayoutIsComplete()) return 0;
  return static_cast<int32_t>(Extent(layout.tensor.row.z_out));
}

int32_t TensorMemoryBuffer::SliceBytes() const {
  return SliceElements() * layout.tensor.row.cells_per_z_out;
}

// Looks at the ends alone: two consecutive indices such as [0:1] qualify, and a longer interval
// does not.
bool TensorMemoryBuffer::IsDoubleBuffered() const {
  return layout.memory.buffer.last - layout.memory.buffer.first == 1;
}

int32_t TensorMemoryBuffer::LayoutRowBytes() const {
  return ZOutPerRow() * line_bytes;
}

// The number of pieces of the size held in memory that cover the tensor along z, the last one
// possibly partial: 100 over 32 gives 4.
int32_t TensorMemoryBuffer::ZInBlockCount() const {
  if (!LayoutIsComplete()) return 0;
  return static_cast<int32_t>(CeilDivide<int64_t>(Extent(layout.tensor.box.z),
                                                  Extent(layout.memory.z_in)));
}

int32_t TensorMemoryBuffer::LoadsPerWorkItem() const {
  if (!LayoutIsComplete()) return 0;
  return static_cast<int32_t>(
      CeilDivide<int64_t>(Extent(layout.tensor.box.batch),
                          Extent(layout.tensor.row.z_in_per_cell)));
}

// The new z_in starts at 0 wherever the old one began. With n = 0 it is {0, -1}, which makes the
// layout incomplete, so the result needs no rows.
TensorMemoryBuffer TensorMemoryBuffer::TruncateZIn(int32_t n) const {
  KORVEX_CHECK(n >= 0 && n <= Extent(layout.memory.z_in));
  model::ParameterTensorLayout truncated = layout;
  truncated.memory.z_in = {0, n - 1};
  // Going through the constructor recomputes lines_per_row for the shorter layout. It takes no
  // address, so that is carried over afterwards.
  TensorMemoryBuffer result(row_width, data_type, line_bytes, truncated);
  result.byte_address = byte_address;
  return result;
}

// An element size of 1 makes elements and bytes the same for a buffer described by rows alone.
RowMemoryBuffer::RowMemoryBuffer(int32_t row_width, int32_t rows)
    : MemoryBufferBase(row_width, /*data_type=*/0, /*element_bytes=*/1),
      rows(rows) {}

ScalarMemoryBuffer InitPartialMemoryBuffer(const ScalarMemoryBuffer& parent,
                                           int32_t first_row,
                                           int32_t row_count) {
  KORVEX_CHECK(row_count >= 0 && first_row >= 0);
  // The sum is taken in 64 bits so that large arguments cannot wrap past the test. A part of 0
  // rows is accepted, even at the very end of the parent.
  KORVEX_CHECK(int64_t{first_row} + row_count <= parent.Capacity());
  ScalarMemoryBuffer part(parent.row_width, row_count);
  part.alignment_a_bytes = parent.alignment_a_bytes;
  part.alignment_b_bytes = parent.alignment_b_bytes;
  // first_row is relative to the parent, whose StartRow() in turn needs an address on a row
  // boundary. With 32-byte rows, a parent at row 4 and first_row 2, the part begins at byte 32 x 6
  // = 192.
  part.byte_address = parent.row_width * (first_row + parent.StartRow());
  return part;
}

MemoryBuffer CopyMemoryBufferWithBox(const MemoryBuffer& source,
                                     int32_t byte_offset,
                                     const model::TensorLayout& box) {
  // The new box, placed at the offset, must end within the bytes of the source allocation.
  // Volume() is 64-bit, so the comparison is too.
  KORVEX_CHECK(byte_offset + Volume(box.box) * source.element_bytes <=
               Volume(source.allocated().box) * source.element_bytes);
  KORVEX_CHECK(source.has_address());
  MemoryBuffer result = source;
  result.byte_address = source.address() + byte_offset;
  result.mutable_allocated() = box;
  // The old slice was chosen within the old allocation, so its box is replaced by a default one.
  // SetSlice can then set a slice, which is compared with the new allocation.
  result.mutable_slice().box = TensorBox();
  return result;
}

// The buffer must already have an address, or address() is fatal even when the text is just for
// logging.
std::string MemoryBufferToString(const MemoryBuffer& buffer) {
  return absl::StrFormat(
      "byte address: %d, data_type: %s, allocated: %s, "
      "slice: %s",
      buffer.address(), "", model::TensorBoxToString(buffer.allocated().box),
      model::TensorBoxToString(buffer.slice().box));
}

// Prints the start row and not the byte address, so the address must be set and lie on a row
// boundary.
std::string ParameterLayoutToString(const TensorMemoryBuffer& buffer) {
  return absl::StrFormat("row address: %d, data_type: %s, info: %s",
                         buffer.StartRow(), "",
                         model::ParameterTensorLayoutToString(buffer.layout));
}

}  // namespace korvex::model
