#ifndef KORVEX_MEMORY_NARROW_MEMORY_POOLS_H_
#define KORVEX_MEMORY_NARROW_MEMORY_POOLS_H_

// The two stores the memory planner fills for one tile group: the named
// narrow-memory buffers (one MemoryBuffer per tile and thread) and the
// named slices (one box per tile). Their owners (the memory fitter, the
// tensor-graph compiler) keep them beside the planner.

#include <cstdint>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "model/shapes/memory_buffer.h"
#include "model/shapes/tensor_layout.h"
#include "support/check.h"

namespace korvex {

// One box per tile of a group: [row][column].
using TileBoxGrid = std::vector<std::vector<model::TensorBox>>;

struct NarrowMemoryBufferEntry {
  // [row][column][thread].
  std::vector<std::vector<std::vector<model::MemoryBuffer>>> buffers;
  int32_t alignment = 1;

  // The largest RequiredRows over the grid.
  int32_t RequiredRows() const;
};

class NarrowMemoryBufferPool {
 public:
  NarrowMemoryBufferPool(int32_t row_bytes, int32_t rows, int32_t columns,
                         int32_t threads = 1);

  // A second declaration of an id is fatal.
  void DeclareBuffer(const std::string& id, int32_t alignment);
  bool HasBuffer(const std::string& id) const { return entries.contains(id); }
  // Element [row][column][0] becomes a buffer of the pool's row width over
  // `box` with the element kind; the slice is all zero. An undeclared id or
  // a tile outside the group is fatal.
  void SetTileBuffer(const std::string& id, int32_t row, int32_t column,
                     const model::TensorBox& box, int32_t element_kind);
  // The same on an entry of this pool, for loops over the tiles of one id.
  void SetTileBuffer(NarrowMemoryBufferEntry& entry, int32_t row,
                     int32_t column, const model::TensorBox& box,
                     int32_t element_kind) const;
  // The declared entry; fatal when absent ("undeclared buffer").
  NarrowMemoryBufferEntry& MutableEntry(const std::string& id);
  // The largest RequiredRows over the id's grid.
  int32_t BufferRows(const std::string& id) const;
  // The declared entry; fatal when absent.
  const NarrowMemoryBufferEntry& Entry(const std::string& id) const;
  // The allocated box of [row][column][0]; fatal when the id is absent.
  const model::TensorBox& TileBox(const std::string& id, int32_t row,
                                  int32_t column) const;
  void Clear() { entries.clear(); }

  int32_t row_bytes;
  int32_t rows;
  int32_t columns;
  int32_t threads;
  absl::flat_hash_map<std::string, NarrowMemoryBufferEntry> entries;
};

class NarrowMemorySlicePool {
 public:
  NarrowMemorySlicePool(int32_t rows, int32_t columns)
      : rows(rows), columns(columns) {}

  // A new slice with every box empty; a second declaration is fatal.
  void DeclareSlice(const std::string& name);
  bool HasSlice(const std::string& name) const { return slices.contains(name); }
  // Fatal for an undeclared slice or a tile outside the group.
  void SetSlice(const std::string& name, int32_t row, int32_t column,
                const model::TensorBox& box);
  // The same on a slice of this pool, for loops over the tiles of one name.
  void SetSlice(TileBoxGrid& slice, int32_t row, int32_t column,
                const model::TensorBox& box) const {
    KORVEX_CHECK(row < rows);
    KORVEX_CHECK(column < columns);
    slice[row][column] = box;
  }
  // The declared slice; fatal when absent ("undeclared slice").
  TileBoxGrid& MutableSlice(const std::string& name);
  const TileBoxGrid& Slice(const std::string& name) const;
  void Clear() { slices.clear(); }

  int32_t rows;
  int32_t columns;
  absl::flat_hash_map<std::string, TileBoxGrid> slices;
};

// A grid of `rows` x `columns` empty boxes.
TileBoxGrid EmptyBoxGrid(int32_t rows, int32_t columns);

}  // namespace korvex

#endif  // KORVEX_MEMORY_NARROW_MEMORY_POOLS_H_
