#include "codegen/subgen/tile_callbacks.h"

#include "support/check.h"

namespace korvex::codegen {

const model::MemoryBuffer& NarrowBuffer(const TileInfo& tile,
                                        NarrowMemoryBufferKind kind) {
  const auto found = tile.narrow_buffers.find(kind);
  if (found == tile.narrow_buffers.end()) {
    Fatal("Tile without the narrow-memory buffer its transfer needs");
  }
  return found->second;
}

TileBufferCallback OwnBufferCallback() {
  return [](const TileInfo& tile) { return tile.output_buffer; };
}

TileBufferCallback InputBufferCallback() {
  return [](const TileInfo& tile) {
    return NarrowBuffer(tile, NarrowMemoryBufferKind::kHostInputSingleBuffer);
  };
}

}  // namespace korvex::codegen
