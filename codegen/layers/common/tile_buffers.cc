/*
 * Provides ready-made per-tile callbacks that pick a tile's buffers, report no waits and skip
 * nothing, plus the output's batch size.
 */
#include "codegen/layers/common/tile_buffers.h"

#include <vector>

#include "model/layers/layer.h"
#include "model/shapes/index_range.h"
#include "support/check.h"

namespace korvex::codegen {

model::MemoryBuffer TileInput(const TileInfo& tile, int32_t input) {
  KORVEX_CHECK(input >= 0 &&
               input < static_cast<int32_t>(tile.input_buffers.size()));
  return tile.input_buffers[input];
}

TileBufferCallback InputCallback(int32_t input) {
  // The index is captured by value, so the callback can outlive this call; TileInput checks it
  // against the tile only when the callback runs.
  return [input](const TileInfo& tile) { return TileInput(tile, input); };
}

TileBufferCallback OutputCallback() {
  return [](const TileInfo& tile) { return tile.output_buffer; };
}

TileSyncCallback NoTileWaits() {
  return [](const TileInfo&) { return std::vector<emit::SyncFlagAccess>(); };
}

TileSkipCallback NoTileSkips() {
  return [](const TileInfo&) { return false; };
}

int64_t OutputBatchSize(const Layer& layer) {
  return model::RangeSize(layer.output_region().batch);
}

}  // namespace korvex::codegen
