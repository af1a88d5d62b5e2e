#include "codegen/subgen/tile_callbacks.h"

#include "absl/strings/str_cat.h"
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

const model::TensorMemoryBuffer& WideBuffer(const TileInfo& tile,
                                            WideMemoryBufferKind kind) {
  const auto found = tile.wide_buffers.find(kind);
  if (found == tile.wide_buffers.end() || found->second.empty()) {
    Fatal(absl::StrCat("Tile[", tile.y, "][", tile.x, "] has no ",
                       WideMemoryBufferKindName(kind), " buffer"));
  }
  return found->second.front();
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
