#include "model/shapes/memory_buffer.h"

#include <array>

#include "absl/strings/str_format.h"
#include "model/schema/enum_name.h"
#include "support/check.h"

namespace korvex::model {
namespace {

int32_t Extent(const Interval& interval) {
  return interval.empty() ? 0 : interval.last - interval.first + 1;
}

// Rounds toward +infinity when both operands have the same sign.
int32_t CeilDivide(int32_t a, int32_t b) {
  KORVEX_CHECK(b != 0);
  const int32_t q = a / b;
  return (a % b != 0 && ((a < 0) == (b < 0))) ? q + 1 : q;
}

std::array<Interval, 5> Intervals(const TensorBox& box) {
  return {box.z, box.x, box.y, box.batch, box.thread};
}

bool AnyEmpty(const TensorBox& box) {
  for (const Interval& interval : Intervals(box)) {
    if (interval.empty()) return true;
  }
  return false;
}

}  // namespace

int32_t ElementKindBytes(int32_t element_kind) {
  switch (element_kind) {
    case 1:
    case 3:
    case 4:
      return 2;
    case 2:
    case 5:
      return 4;
    default:
      return 1;
  }
}

void MemoryBufferBase::SetStartRow(int32_t row) {
  byte_address = row * AddressUnit();
}

int32_t MemoryBufferBase::StartRow() const {
  KORVEX_CHECK(byte_address.has_value());
  const int32_t unit = AddressUnit();
  KORVEX_CHECK(unit != 0 && *byte_address % unit == 0);
  return *byte_address / unit;
}

MemoryBuffer::MemoryBuffer(int32_t row_width, int32_t element_kind,
                           const TensorLayout& allocated)
    : MemoryBufferBase(row_width, element_kind, ElementKindBytes(element_kind)),
      allocated(allocated) {
  for (Interval* interval : {&slice.box.z, &slice.box.x, &slice.box.y,
                             &slice.box.batch, &slice.box.thread}) {
    *interval = Interval{0, 0};
  }
}

int32_t MemoryBuffer::RequiredBytes() const {
  if (AnyEmpty(allocated.box)) return 0;
  int32_t bytes = element_bytes;
  for (const Interval& interval : Intervals(allocated.box)) {
    bytes *= Extent(interval);
  }
  return bytes;
}

int32_t MemoryBuffer::RequiredRows(const TensorLayout& box) const {
  const TensorBox& b = box.box;
  if (AnyEmpty(b)) return 0;
  return CeilDivide(Extent(b.z) * element_bytes, row_width) * Extent(b.thread) *
         Extent(b.batch) * Extent(b.y) * Extent(b.x);
}

void MemoryBuffer::SetSlice(const TensorLayout& new_slice) {
  if (!AnyEmpty(allocated.box) &&
      !StridedBoxContains(allocated.box, new_slice.box)) {
    Fatal(absl::StrFormat("slice (%s) larger than allocated (%s).",
                          TensorBoxToString(new_slice.box),
                          TensorBoxToString(allocated.box)));
  }
  slice = new_slice;
}

namespace {

// The intervals a tensor-layout buffer needs non-empty to take rows.
bool LayoutIsComplete(const ParameterTensorLayout& layout) {
  const TensorBox& data = layout.tensor.box;
  const ParameterMemoryLayout& memory = layout.memory;
  for (const Interval& interval :
       {data.z, data.x, data.y, data.batch, layout.tensor.row.z_in_per_cell,
        layout.tensor.row.z_out, memory.z_in, memory.x, memory.y, memory.z_out,
        memory.batch, memory.buffer}) {
    if (interval.empty()) return false;
  }
  return true;
}

}  // namespace

TensorMemoryBuffer::TensorMemoryBuffer(int32_t byte_row_width,
                                       int32_t element_kind, int32_t line_bytes,
                                       const ParameterTensorLayout& layout)
    : MemoryBufferBase(byte_row_width, element_kind,
                       ElementKindBytes(element_kind)),
      line_bytes(line_bytes),
      layout(layout) {
  if (LayoutIsComplete(layout)) {
    KORVEX_CHECK(line_bytes > 0);
    lines_per_row = byte_row_width / line_bytes;
    KORVEX_CHECK(Extent(layout.tensor.row.z_in_per_cell) * element_bytes <=
                 line_bytes);
  }
}

int32_t TensorMemoryBuffer::RequiredRows() const {
  if (!LayoutIsComplete(layout)) return 0;
  // The memory layout's slots: z_in is z, z_out is batch, batch is thread.
  const ParameterMemoryLayout& memory = layout.memory;
  const ParameterRowLayout& row = layout.tensor.row;
  return CeilDivide(Extent(memory.z_in),
                    Extent(row.z_in_per_cell) * row.cells_per_z_out) *
         Extent(memory.x) * Extent(memory.y) * Extent(memory.batch) *
         Extent(memory.buffer) *
         CeilDivide(Extent(memory.z_out), Extent(row.z_out));
}

int32_t TensorMemoryBuffer::RequiredBytes() const {
  return RequiredRows() * row_width;
}

bool StridedBoxContains(const TensorBox& outer, const TensorBox& inner) {
  const std::array<Interval, 5> o = Intervals(outer);
  const std::array<Interval, 5> i = Intervals(inner);
  for (int d = 0; d < 4; ++d) {
    if (i[d].empty()) continue;
    if (i[d].first < o[d].first || i[d].last > o[d].last) return false;
  }
  return true;
}

MemoryBuffer CopyMemoryBufferWithRegion(const MemoryBuffer& source,
                                        int32_t offset, const TensorBox& box) {
  KORVEX_CHECK(source.byte_address.has_value());
  int64_t elements = 1;
  for (const Interval& interval : Intervals(box)) elements *= Extent(interval);
  int64_t source_elements = 1;
  for (const Interval& interval : Intervals(source.allocated.box)) {
    source_elements *= Extent(interval);
  }
  KORVEX_CHECK(offset + elements * source.element_bytes <=
               source_elements * source.element_bytes);
  MemoryBuffer copy;
  copy.row_width = source.row_width;
  copy.data_type = source.data_type;
  copy.element_bytes = source.element_bytes;
  copy.allocated.box = box;
  copy.byte_address = offset + *source.byte_address;
  return copy;
}

std::string MemoryBufferToString(const MemoryBuffer& buffer) {
  KORVEX_CHECK(buffer.byte_address.has_value());
  return absl::StrFormat(
      "byte address: %d, data_type: %s, allocated: %s, slice: %s",
      *buffer.byte_address, DataTypeName(buffer.data_type),
      TensorBoxToString(buffer.allocated.box),
      TensorBoxToString(buffer.slice.box));
}

std::string ParameterLayoutToString(const TensorMemoryBuffer& buffer) {
  return absl::StrFormat("row address: %d, data_type: %s, info: %s",
                         buffer.StartRow(), DataTypeName(buffer.data_type),
                         ParameterTensorLayoutToString(buffer.layout));
}

}  // namespace korvex::model
