#ifndef KORVEX_MEMORY_MEMORY_BUFFER_POOL_H_
#define KORVEX_MEMORY_MEMORY_BUFFER_POOL_H_

// The named per-tile wide-memory buffers that the wide-memory planner fills
// before they are copied into the layers' tile records. Its owner declares
// the names (sizing their entries); the planner places buffers into them.

#include <cstdint>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "model/shapes/memory_buffer.h"
#include "model/shapes/tensor_layout.h"

namespace korvex {

struct MemoryBufferPoolEntry {
  // [row * tile columns + column][slot].
  std::vector<std::vector<model::TensorMemoryBuffer>> tiles;
  int32_t value = 0;
};

struct MemoryBufferPool {
  // Builds a tensor-layout buffer from the pool's widths and overwrites the
  // one at (y, x, slot) of `name`. A tile outside the pool or an undeclared
  // name is fatal; the slot is the caller's to keep in range.
  void AddBuffer(const std::string& name, int32_t y, int32_t x,
                 const model::ParameterTensorLayout& layout,
                 int32_t element_kind, int32_t slot);
  // AddBuffer at every tile: the buffer is built and the entry found once.
  void AddBufferToEveryTile(const std::string& name,
                            const model::ParameterTensorLayout& layout,
                            int32_t element_kind, int32_t slot);

  int32_t byte_row_width = 0;
  int32_t tile_rows = 0;
  int32_t tile_columns = 0;
  int32_t slots_per_tile = 1;
  absl::flat_hash_map<std::string, MemoryBufferPoolEntry> entries;
  int32_t address_row_width = 0;
};

}  // namespace korvex

#endif  // KORVEX_MEMORY_MEMORY_BUFFER_POOL_H_
