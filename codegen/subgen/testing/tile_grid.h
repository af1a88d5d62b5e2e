#ifndef KORVEX_CODEGEN_SUBGEN_TESTING_TILE_GRID_H_
#define KORVEX_CODEGEN_SUBGEN_TESTING_TILE_GRID_H_

// Tile tables for the movement generators' tests.

#include <cstdint>
#include <functional>

#include "memory/tile_info.h"

namespace korvex::codegen::testing {

// A rows x columns table whose records know their positions, each then
// filled by `fill`.
inline LayerTileInfo TileGrid(int32_t rows, int32_t columns,
                              const std::function<void(TileInfo&)>& fill) {
  LayerTileInfo info;
  info.rows.resize(rows);
  for (int32_t y = 0; y < rows; ++y) {
    for (int32_t x = 0; x < columns; ++x) {
      TileInfo& tile = info.rows[y].emplace_back();
      tile.y = y;
      tile.x = x;
      fill(tile);
    }
  }
  return info;
}

// The flat index of the only tile an instruction enables, -1 for none,
// -2 for several.
inline int32_t OnlyEnabledTile(const isa::InstructionProto& instruction) {
  int32_t found = -1;
  for (int32_t t = 0; t < instruction.tile_enables_size(); ++t) {
    if (!instruction.tile_enables(t)) continue;
    if (found >= 0) return -2;
    found = t;
  }
  return found;
}

}  // namespace korvex::codegen::testing

#endif  // KORVEX_CODEGEN_SUBGEN_TESTING_TILE_GRID_H_
