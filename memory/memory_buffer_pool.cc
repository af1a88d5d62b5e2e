/*
 * Writes tensor-layout buffers into the tile slots of entries declared beforehand, either one tile
 * at a time or the same buffer across the whole grid.
 */
#include "memory/memory_buffer_pool.h"

#include "support/check.h"

namespace korvex {

void MemoryBufferPool::AddBuffer(const std::string& name, int32_t y, int32_t x,
                                 const model::ParameterTensorLayout& layout,
                                 int32_t element_kind, int32_t slot) {
  KORVEX_CHECK(y < tile_rows);
  KORVEX_CHECK(x < tile_columns);
  auto entry = entries.find(name);
  if (entry == entries.end()) Fatal("MemoryBufferPool: undeclared buffer");
  // Tiles are stored row by row: with 4 columns, y 1 and x 2 select tile 6.
  entry->second.tiles[y * tile_columns + x][slot] = model::TensorMemoryBuffer(
      byte_row_width, element_kind, address_row_width, layout);
}

void MemoryBufferPool::AddBufferToEveryTile(
    const std::string& name, const model::ParameterTensorLayout& layout,
    int32_t element_kind, int32_t slot) {
  // Like the per-tile calls, nothing is checked when there is no tile.
  if (tile_rows <= 0 || tile_columns <= 0) return;
  auto entry = entries.find(name);
  if (entry == entries.end()) Fatal("MemoryBufferPool: undeclared buffer");
  const model::TensorMemoryBuffer buffer(byte_row_width, element_kind,
                                         address_row_width, layout);
  // The flat index visits the same tiles as y * tile_columns + x, so the entry must already hold
  // that many, each with the slot present.
  for (int32_t tile = 0; tile < tile_rows * tile_columns; ++tile) {
    entry->second.tiles[tile][slot] = buffer;
  }
}

}  // namespace korvex
