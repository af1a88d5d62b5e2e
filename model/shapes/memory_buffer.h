#ifndef KORVEX_MODEL_SHAPES_MEMORY_BUFFER_H_
#define KORVEX_MODEL_SHAPES_MEMORY_BUFFER_H_

// On-chip buffers as the memory planner, the tile records and the code
// generators pass them around by value: a region of one on-chip memory,
// addressed in rows of that memory, with the extent of the tensor piece
// that lies in it. The plain kind holds a box (allocated and current slice);
// the tensor-layout kind holds a parameter layout packed into lines.

#include <cstdint>
#include <optional>
#include <string>

#include "model/shapes/tensor_layout.h"

namespace korvex::model {

// Bytes of one element of an element kind: 2, 4, 2, 2, 4 for kinds 1 to 5,
// 1 for every other kind.
int32_t ElementKindBytes(int32_t element_kind);

class MemoryBufferBase {
 public:
  MemoryBufferBase() = default;
  MemoryBufferBase(int32_t row_width, int32_t data_type, int32_t element_bytes)
      : row_width(row_width),
        data_type(data_type),
        element_bytes(element_bytes) {}
  MemoryBufferBase(const MemoryBufferBase&) = default;
  MemoryBufferBase& operator=(const MemoryBufferBase&) = default;
  virtual ~MemoryBufferBase() = default;

  // byte_address := row x the address unit.
  virtual void SetStartRow(int32_t row);
  virtual int32_t RequiredBytes() const = 0;
  virtual int32_t RequiredRows() const = 0;
  // byte_address / the address unit; fatal when the address is unset or not
  // a whole number of units.
  virtual int32_t StartRow() const;

  int32_t row_width = 1;
  int32_t data_type = 0;
  int32_t element_bytes = 1;
  std::optional<int32_t> byte_address;

 protected:
  virtual int32_t AddressUnit() const { return row_width; }
};

// The plain kind: a reserved box and the part of it currently addressed.
class MemoryBuffer : public MemoryBufferBase {
 public:
  // Row width 1, element kind 0 of 1 byte, no address, both boxes empty.
  MemoryBuffer() = default;
  MemoryBuffer(int32_t row_width, int32_t element_kind,
               const TensorLayout& allocated);

  // 0 when an interval of the allocated box is empty, else the product of
  // the five extents and the element size.
  int32_t RequiredBytes() const override;
  int32_t RequiredRows() const override { return RequiredRows(allocated); }
  // The rows `box` would take: 0 when one of its five intervals is empty,
  // else ceil(z extent x element size / row width) times the other four
  // extents. Only z is packed into rows.
  int32_t RequiredRows(const TensorLayout& box) const;
  // Replaces the slice. A fully non-empty allocated box must contain the
  // slice (StridedBoxContains), a fatal check "slice (%s) larger than
  // allocated (%s)." otherwise.
  void SetSlice(const TensorLayout& new_slice);

  TensorLayout allocated;
  TensorLayout slice;
};

// The tensor-layout kind: rows of `row_width` bytes cut into lines of
// `line_bytes`, holding a parameter layout.
class TensorMemoryBuffer : public MemoryBufferBase {
 public:
  TensorMemoryBuffer() = default;
  // The element size follows the element kind; no address is set. A z line
  // holding more bytes than `line_bytes` is fatal.
  TensorMemoryBuffer(int32_t byte_row_width, int32_t element_kind,
                     int32_t line_bytes, const ParameterTensorLayout& layout);

  int32_t RequiredBytes() const override;
  int32_t RequiredRows() const override;

  int32_t line_bytes = 1;
  int32_t lines_per_row = 0;
  ParameterTensorLayout layout;

 protected:
  int32_t AddressUnit() const override { return line_bytes; }
};

// Whether every non-empty interval of the first four of `inner` (z, x, y,
// batch; thread is not compared) lies inside the same interval of `outer`.
bool StridedBoxContains(const TensorBox& outer, const TensorBox& inner);

// A plain buffer with `source`'s widths and element kind, allocated box
// `box`, byte address offset + the source's address, and an empty slice.
// Fatal when the source has no address or when the box needs more bytes
// than the source's allocated box from the offset on.
MemoryBuffer CopyMemoryBufferWithRegion(const MemoryBuffer& source,
                                        int32_t offset, const TensorBox& box);

// "byte address: %d, data_type: %s, allocated: %s, slice: %s"; fatal when
// the buffer has no address.
std::string MemoryBufferToString(const MemoryBuffer& buffer);
// "row address: %d, data_type: %s, info: %s" with the start row and the
// parameter layout.
std::string ParameterLayoutToString(const TensorMemoryBuffer& buffer);

}  // namespace korvex::model

#endif  // KORVEX_MODEL_SHAPES_MEMORY_BUFFER_H_
