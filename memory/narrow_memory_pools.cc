/*
 * Two stores keyed by name hold per-tile data for one tile group: multi-threaded buffer grids and
 * grids of boxes. Both follow the same order: declare a name, which builds the whole grid at the
 * pool's dimensions, then fill tiles, then read them back. Using a name before its declaration, or
 * declaring it twice, ends in Fatal, so a lookup does not create an entry. References to entries
 * point into a flat hash map, so declaring another name or calling Clear can invalidate them.
 */
#include "memory/narrow_memory_pools.h"

#include <algorithm>

#include "support/check.h"

namespace korvex {
namespace {

// A new buffer's current slice: every interval [0:0].
model::TensorBox ZeroSlice() {
  // The planner's intervals include both ends, so {0, 0} covers the single position 0 and is not
  // an empty interval.
  const model::Interval zero{0, 0};
  return model::TensorBox{zero, zero, zero, zero, zero};
}

}  // namespace

NarrowMemoryBufferPool::NarrowMemoryBufferPool(int32_t row_bytes, int32_t rows,
                                               int32_t columns, int32_t threads)
    : row_bytes(row_bytes), rows(rows), columns(columns), threads(threads) {}

void NarrowMemoryBufferPool::DeclareBuffer(const std::string& id,
                                           int32_t alignment) {
  auto [declared, inserted] = entries.try_emplace(id);
  if (!inserted) Fatal("buffer declared twice: " + id);
  NarrowMemoryBufferEntry& entry = declared->second;
  entry.alignment = alignment;
  // This placeholder, with element kind 0 and a default layout, is copied into each thread slot,
  // so the grid can be indexed before any tile is set.
  const model::MemoryBuffer unset(row_bytes, 0, model::TensorLayout());
  entry.buffers.resize(rows);
  for (auto& row : entry.buffers) {
    row.reserve(columns);
    for (int32_t c = 0; c < columns; ++c) row.emplace_back(threads, unset);
  }
}

void NarrowMemoryBufferPool::SetTileBuffer(const std::string& id, int32_t row,
                                           int32_t column,
                                           const model::TensorBox& box,
                                           int32_t element_kind) {
  // The bounds are tested before the lookup, so a tile outside the group is reported first even if
  // the id is also undeclared.
  KORVEX_CHECK(row < rows);
  KORVEX_CHECK(column < columns);
  SetTileBuffer(MutableEntry(id), row, column, box, element_kind);
}

void NarrowMemoryBufferPool::SetTileBuffer(NarrowMemoryBufferEntry& entry,
                                           int32_t row, int32_t column,
                                           const model::TensorBox& box,
                                           int32_t element_kind) const {
  KORVEX_CHECK(row < rows);
  KORVEX_CHECK(column < columns);
  model::TensorLayout allocated;
  allocated.box = box;
  model::MemoryBuffer buffer(row_bytes, element_kind, allocated);
  buffer.mutable_slice().box = ZeroSlice();
  // Only thread 0 is replaced. Other thread slots keep the placeholder from DeclareBuffer.
  entry.buffers[row][column][0] = buffer;
}

NarrowMemoryBufferEntry& NarrowMemoryBufferPool::MutableEntry(
    const std::string& id) {
  auto entry = entries.find(id);
  if (entry == entries.end()) Fatal("undeclared buffer: " + id);
  return entry->second;
}

int32_t NarrowMemoryBufferEntry::RequiredRows() const {
  int32_t most = 0;
  for (const auto& row : buffers) {
    for (const auto& tile : row) {
      for (const model::MemoryBuffer& buffer : tile) {
        // Placeholders and thread slots above 0 take part in the maximum too. A grid without tiles
        // gives 0.
        most = std::max(most, buffer.RequiredRows());
      }
    }
  }
  return most;
}

int32_t NarrowMemoryBufferPool::BufferRows(const std::string& id) const {
  return Entry(id).RequiredRows();
}

const NarrowMemoryBufferEntry& NarrowMemoryBufferPool::Entry(
    const std::string& id) const {
  auto entry = entries.find(id);
  if (entry == entries.end()) Fatal("no such buffer: " + id);
  return entry->second;
}

const model::TensorBox& NarrowMemoryBufferPool::TileBox(const std::string& id,
                                                        int32_t row,
                                                        int32_t column) const {
  // The indices are used directly, so the caller must pass a tile inside the grid. A later
  // SetTileBuffer on the same tile changes what the returned reference shows.
  return Entry(id).buffers[row][column][0].allocated().box;
}

void NarrowMemorySlicePool::DeclareSlice(const std::string& name) {
  auto [slice, inserted] = slices.try_emplace(name);
  if (!inserted) Fatal("slice declared twice: " + name);
  slice->second = EmptyBoxGrid(rows, columns);
}

void NarrowMemorySlicePool::SetSlice(const std::string& name, int32_t row,
                                     int32_t column,
                                     const model::TensorBox& box) {
  KORVEX_CHECK(row < rows);
  KORVEX_CHECK(column < columns);
  SetSlice(MutableSlice(name), row, column, box);
}

TileBoxGrid& NarrowMemorySlicePool::MutableSlice(const std::string& name) {
  auto slice = slices.find(name);
  if (slice == slices.end()) Fatal("undeclared slice: " + name);
  return slice->second;
}

const TileBoxGrid& NarrowMemorySlicePool::Slice(const std::string& name) const {
  auto slice = slices.find(name);
  if (slice == slices.end()) Fatal("no such slice: " + name);
  return slice->second;
}

TileBoxGrid EmptyBoxGrid(int32_t rows, int32_t columns) {
  // Boxes are default-constructed, and planners rely on AnyIntervalEmpty recognising a tile that
  // was left this way.
  return TileBoxGrid(rows, std::vector<model::TensorBox>(columns));
}

}  // namespace korvex
