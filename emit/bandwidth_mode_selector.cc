#include "emit/bandwidth_mode_selector.h"

#include "support/check.h"

namespace korvex::emit {
namespace {

using model::BoxInterval;
using model::Extent;

constexpr int kZ = 0;
constexpr int kX = 1;
constexpr int kY = 2;
constexpr int kBatch = 3;

int64_t SliceExtent(const model::MemoryBuffer& buffer, int dimension) {
  return Extent(BoxInterval(buffer.slice().box, dimension));
}

int64_t AllocatedExtent(const model::MemoryBuffer& buffer, int dimension) {
  return Extent(BoxInterval(buffer.allocated().box, dimension));
}

bool SpansAllocation(const model::MemoryBuffer& buffer, int dimension) {
  return BoxInterval(buffer.slice().box, dimension) ==
         BoxInterval(buffer.allocated().box, dimension);
}

int64_t CeilDivide(int64_t a, int64_t b) { return (a + b - 1) / b; }

}  // namespace

bool BandwidthModeSelector::IsHighBandwidthAligned(
    const model::MemoryBuffer& buffer) const {
  if (normal_rows >= high_bandwidth_rows) return true;
  const int64_t group = high_bandwidth_rows;
  const int64_t row_width = buffer.row_width;
  KORVEX_CHECK(row_width > 0);
  const int32_t offset = buffer.SliceByteOffset();
  KORVEX_CHECK(offset % row_width == 0);
  const int64_t first_row = buffer.StartRow() + offset / row_width;
  if (first_row % group != 0) return false;
  if (SliceExtent(buffer, kX) == 1 && SliceExtent(buffer, kY) == 1 &&
      SliceExtent(buffer, kBatch) == 1) {
    return true;
  }
  // The rows of one allocated z line.
  const int64_t line =
      CeilDivide(AllocatedExtent(buffer, kZ) * buffer.element_bytes, row_width);
  if (line % group == 0) return true;
  const bool whole_z = SliceExtent(buffer, kZ) == AllocatedExtent(buffer, kZ);
  if ((SliceExtent(buffer, kY) == 1 && SliceExtent(buffer, kBatch) == 1) ||
      !whole_z) {
    return whole_z;
  }
  const int64_t plane = line * AllocatedExtent(buffer, kX);
  if (plane % group == 0) return true;
  const bool whole_x = SliceExtent(buffer, kX) == AllocatedExtent(buffer, kX);
  if (SliceExtent(buffer, kBatch) == 1 || !whole_x) return whole_x;
  return SliceExtent(buffer, kY) == AllocatedExtent(buffer, kY) ||
         (plane * AllocatedExtent(buffer, kY)) % group == 0;
}

int32_t BandwidthModeSelector::RowsFor(
    const model::MemoryBuffer& buffer) const {
  int32_t rows =
      IsHighBandwidthAligned(buffer) ? high_bandwidth_rows : normal_rows;
  if (enabled) return rows;
  const int32_t contiguous = ContiguousSliceRows(buffer);
  while (rows > 1 && contiguous % rows != 0) rows /= 2;
  return rows;
}

bool BandwidthModeSelector::HasSecond(const model::MemoryBuffer& buffer) const {
  return enabled && IsHighBandwidthAligned(buffer);
}

int32_t BandwidthModeSelector::Value(const model::MemoryBuffer& buffer) const {
  int32_t value =
      IsHighBandwidthAligned(buffer) ? high_bandwidth_rows : normal_rows;
  const int32_t rows = ContiguousSliceRows(buffer);
  while (value > 0 && rows % value != 0) {
    if (value <= 3) return value / 2;
    value /= 2;
  }
  return value;
}

int32_t ContiguousSliceRows(const model::MemoryBuffer& buffer) {
  KORVEX_CHECK(buffer.row_width > 0);
  int64_t bytes = SliceExtent(buffer, kZ) * buffer.element_bytes;
  for (int dimension = kX; dimension <= kBatch; ++dimension) {
    if (!SpansAllocation(buffer, dimension - 1)) break;
    bytes *= SliceExtent(buffer, dimension);
  }
  return static_cast<int32_t>(CeilDivide(bytes, buffer.row_width));
}

}  // namespace korvex::emit
