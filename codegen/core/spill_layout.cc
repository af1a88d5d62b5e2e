#include "codegen/core/spill_layout.h"

#include <vector>

#include "absl/container/flat_hash_map.h"
#include "support/status_macros.h"

namespace korvex::codegen {

absl::StatusOr<emit::SpillMemoryLayout> LayOutSpillMemory(
    const tiles::ModelCompileState& state, const CompilerOptions& options) {
  absl::flat_hash_map<const Layer*, const LayerTileInfo*> tile_infos;
  for (const tiles::LayerTiles& tiles : state.layer_tile_infos()) {
    tile_infos[tiles.layer] = &tiles.info;
  }
  std::vector<emit::SpillLayoutLayer> layers;
  for (const Layer* layer : state.layers()) {
    emit::SpillLayoutLayer entry{layer, {}};
    // Only the layers that keep data in the region read their tiles'
    // buffers: copying every layer's was most of this step's memory.
    auto it = emit::TakesPartInSpillLayout(*layer) ? tile_infos.find(layer)
                                                   : tile_infos.end();
    if (it != tile_infos.end()) {
      for (const std::vector<TileInfo>& row : it->second->rows) {
        for (const TileInfo& tile : row) {
          entry.entries.push_back({tile.output_buffer, tile.input_buffers});
        }
      }
    }
    layers.push_back(std::move(entry));
  }
  emit::SpillMemoryLayout layout(&state.config(), &options);
  KORVEX_RETURN_IF_ERROR(layout.Allocate(layers));
  return layout;
}

}  // namespace korvex::codegen
