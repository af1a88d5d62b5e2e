#ifndef KORVEX_MODEL_SHAPES_MEMORY_BUFFER_H_
#define KORVEX_MODEL_SHAPES_MEMORY_BUFFER_H_

#include <cstdint>
#include <optional>
#include <string>

#include "model/shapes/index_range.h"
#include "model/shapes/region.h"
#include "model/shapes/tensor_layout.h"

// The memory buffers code generation passes around by value: a region of
// one on-chip memory, addressed in rows of that memory, with the extent of
// the tensor piece that lies in it. Broken contracts are fatal checks.
//
// A buffer's box record is model::TensorLayout: its box (z, x, y, batch,
// thread) and the row packing {z_in_per_cell = z elements of one line,
// z_out = batch positions side by side in a row, cells_per_z_out = lines of
// a row that hold z}, which only tensor buffers read.

namespace korvex::model {

// The extent of an interval, 0 when it is empty.
int64_t Extent(const model::Interval& interval);
// The product of the five extents of a box, 0 when one is empty.
int64_t Volume(const model::TensorBox& box);
// The interval of box dimension 0 z, 1 x, 2 y, 3 batch, 4 thread.
model::Interval& BoxInterval(model::TensorBox& box, int dimension);
const model::Interval& BoxInterval(const model::TensorBox& box, int dimension);

// Every non-empty interval among the first four of `inner` lies inside the
// matching interval of `outer` (a TensorBox compares z, x, y, batch; a
// StridedBox its four intervals).
bool StridedBoxContains(const model::TensorBox& outer,
                        const model::TensorBox& inner);
bool StridedBoxContains(const model::StridedBox& outer,
                        const model::StridedBox& inner);

class MemoryBufferBase {
 public:
  MemoryBufferBase(int32_t row_width, int32_t data_type, int32_t element_bytes);
  MemoryBufferBase(const MemoryBufferBase&) = default;
  MemoryBufferBase& operator=(const MemoryBufferBase&) = default;
  virtual ~MemoryBufferBase() = default;

  // Places the buffer at a row of its address unit.
  virtual void SetStartRow(int32_t row);
  virtual int32_t RequiredBytes() const = 0;
  virtual int32_t RequiredRows() const = 0;
  // The start row; fatal when the address is unset or not whole rows.
  virtual int32_t StartRow() const;
  // The width of one address row: row_width except for tensor buffers.
  virtual int32_t AddressRowWidth() const { return row_width; }

  bool has_address() const { return byte_address.has_value(); }
  // Fatal when unset.
  int32_t address() const;

  int32_t row_width = 0;
  int32_t data_type = 0;
  int32_t element_bytes = 1;
  std::optional<int32_t> byte_address;
};

// The plain (box) buffer: an allocated box and the slice of it that the
// current operation addresses.
class MemoryBuffer : public MemoryBufferBase {
 public:
  // Element bytes follow the data type.
  MemoryBuffer(int32_t row_width, int32_t data_type,
               const model::TensorLayout& allocated);
  MemoryBuffer(const MemoryBuffer&) = default;
  MemoryBuffer& operator=(const MemoryBuffer&) = default;

  int32_t RequiredBytes() const override;
  // Rows of the allocated box.
  int32_t RequiredRows() const override;
  // Rows a box would take: z packed into rows, each (x, y, batch, thread)
  // position on a new row.
  int32_t RequiredRows(const model::TensorLayout& box) const;
  // Replaces the slice; fatal with "slice (%s) larger than allocated (%s)."
  // when every allocated interval is non-empty and the slice leaves it.
  void SetSlice(const model::TensorLayout& slice);

  // Replaces the slice interval of dimension d (0 z .. 4 thread) by a
  // non-empty interval inside it.
  void SetRange(int dimension, const model::Interval& interval);
  // Moves dimension d of the allocation and of the slice by `delta`.
  void ShiftRange(int dimension, int32_t delta);
  // The planner's region of the slice at the origin; z-in tilings 3 (y) and
  // 2 (y and x) grow by the shortfall against the largest tile that the
  // memory planner keeps in the slice's tail (words 2 and 1). Invalid for
  // an empty slice.
  model::Region SliceRegion(int32_t mode) const;
  // Bytes from the first allocated element to the first slice element; the
  // slice must not start before the allocation.
  int32_t SliceByteOffset() const;
  // The term of dimension d of that sum.
  int32_t DimensionByteOffset(int dimension) const;
  // The slice is one run of memory.
  bool IsContiguousSlice() const;
  // The slice spans the allocated box.
  bool IsWholeAllocation() const;

  const model::TensorLayout& allocated() const { return allocated_; }
  const model::TensorLayout& slice() const { return slice_; }
  model::TensorLayout& mutable_allocated() { return allocated_; }
  // Writes the slice without the containment check (views that rebuild a
  // buffer piece by piece).
  model::TensorLayout& mutable_slice() { return slice_; }

 private:
  model::TensorLayout allocated_;
  model::TensorLayout slice_;
};

// A buffer laid out for parameters: rows of `row_width` bytes cut into
// lines of `line_bytes`. Its layout's tensor part is the data it holds;
// its memory part the extent the layout reserves (z_in, x, y, z_out and
// batch playing z, x, y, batch and thread) and the buffer copies kept side
// by side (the two halves of a double buffer).
class TensorMemoryBuffer : public MemoryBufferBase {
 public:
  // Fatal when the layout is complete and one z line holds more bytes than
  // `line_bytes`.
  TensorMemoryBuffer(int32_t row_width, int32_t data_type, int32_t line_bytes,
                     const model::ParameterTensorLayout& layout);
  TensorMemoryBuffer(const TensorMemoryBuffer&) = default;
  TensorMemoryBuffer& operator=(const TensorMemoryBuffer&) = default;

  int32_t RequiredBytes() const override;
  int32_t RequiredRows() const override;
  int32_t AddressRowWidth() const override { return line_bytes; }

  // No interval of the layout (tensor z_in, x, y, z_out; the row part; the
  // memory part) is empty; the queries below answer 0 otherwise.
  bool LayoutIsComplete() const;
  // extent(row.z_out) x cells_per_z_out: the lines of a row that hold
  // data (times line_bytes, the bytes a copy nest steps per row).
  int32_t ZOutPerRow() const;
  // RequiredRows / extent(memory.buffer), which must divide: the rows of
  // one buffer copy, indexed by the layout's last interval.
  int32_t RowsPerBuffer() const;
  // ext(y) x ext(x) x ceil(ext(z_in) / (ext(z_in_per_cell) x cells)).
  int32_t RowsPerZOut() const;
  int32_t ParameterBytes() const;
  // The extent of row.z_out.
  int32_t SliceElements() const;
  // extent(row.z_out) x cells_per_z_out: the cells one row holds (times
  // line_bytes, the bytes of a row's data); 0 for an incomplete layout.
  int32_t SliceBytes() const;
  // The memory part holds exactly two buffer copies.
  bool IsDoubleBuffered() const;
  // ZOutPerRow x line_bytes, 0 for an incomplete layout.
  int32_t LayoutRowBytes() const;
  // How many memory-z_in blocks the tensor's z_in takes: ceil(ext(z_in) /
  // ext(memory.z_in)), 0 for an incomplete layout.
  int32_t ZInBlockCount() const;
  // ceil(ext(z_out) / ext(row.z_in_per_cell)), 0 for an incomplete layout:
  // the parameter loads one work item of the buffer takes.
  int32_t LoadsPerWorkItem() const;
  // A copy (at the same address) whose memory keeps only z_in [0, n - 1]:
  // the rows of a load that brings in no more z_in than the input has.
  // Fatal when n exceeds the memory's z_in extent.
  TensorMemoryBuffer TruncateZIn(int32_t n) const;
  // A copy whose rows each take `elements` bytes of the packed row
  // (padding included): the row's z_out run grows or shrinks to
  // elements / (cells_per_z_out x line_bytes) from its first position. The
  // layout must be complete and the division exact (fatal otherwise).
  TensorMemoryBuffer SplitByElements(int32_t elements) const;

  int32_t line_bytes = 0;
  int32_t lines_per_row = 0;
  model::ParameterTensorLayout layout;
};

// The row-count buffers (scalar-memory buffers and the per-memory buffers
// of the geometry constructors).
class RowMemoryBuffer : public MemoryBufferBase {
 public:
  RowMemoryBuffer(int32_t row_width, int32_t rows);
  RowMemoryBuffer(const RowMemoryBuffer&) = default;
  RowMemoryBuffer& operator=(const RowMemoryBuffer&) = default;

  int32_t RequiredBytes() const override { return row_width * rows; }
  int32_t RequiredRows() const override { return rows; }
  virtual int32_t RowCount() const { return rows; }

  int32_t rows = 0;
};

// A buffer handed out by the scalar-memory allocator: `rows` rows reserved
// (rounded up to its alignment) for the `requested_rows` the caller asked
// for, with the two byte alignments it was allocated with.
class ScalarMemoryBuffer : public RowMemoryBuffer {
 public:
  // As many rows requested as reserved.
  ScalarMemoryBuffer(int32_t row_width, int32_t rows)
      : RowMemoryBuffer(row_width, rows), requested_rows(rows) {}
  ScalarMemoryBuffer(int32_t row_width, int32_t rows, int32_t requested)
      : RowMemoryBuffer(row_width, rows), requested_rows(requested) {}

  // The rows the caller may use.
  int32_t Capacity() const { return requested_rows; }

  int32_t requested_rows = 0;
  std::optional<int32_t> alignment_a_bytes;
  std::optional<int32_t> alignment_b_bytes;
};

// Same address, allocated box and slice; both addresses must be set.
bool SameLayout(const MemoryBuffer& a, const MemoryBuffer& b);

// The same memory from `byte_offset` on, shaped as `box`, with an empty
// slice; the box (plus the offset) must fit the source's allocation.
MemoryBuffer CopyMemoryBufferWithBox(const MemoryBuffer& source,
                                     int32_t byte_offset,
                                     const model::TensorLayout& box);

// "byte address: %d, data_type: %s, allocated: %s, slice: %s".
std::string MemoryBufferToString(const MemoryBuffer& buffer);
// "row address: %d, data_type: %s, info: %s".
std::string ParameterLayoutToString(const TensorMemoryBuffer& buffer);

// row_count rows (reserved and requested) starting first_row rows after the
// parent's start row, keeping its alignments; they must lie inside the
// parent's requested rows.
ScalarMemoryBuffer InitPartialMemoryBuffer(const ScalarMemoryBuffer& parent,
                                           int32_t first_row,
                                           int32_t row_count);

}  // namespace korvex::model

#endif  // KORVEX_MODEL_SHAPES_MEMORY_BUFFER_H_
