#include "codegen/core/parameter_caching.h"

#include <string>

#include "absl/strings/str_format.h"
#include "support/check.h"

namespace korvex::codegen {

bool HasParameterCachingEntry(const ModelCodeGenerator& context,
                              const Layer& layer) {
  const executable::ParameterCachingInfo* info =
      context.parameter_caching_info();
  if (info == nullptr || !info->wide_memory_caching()) return false;
  const auto entry = info->FindLayer(layer);
  return entry.ok() && !(*entry)->tile_regions.empty() &&
         (*entry)->tile_regions.front().in_place;
}

const executable::TileCachingRegion& CachedTileRegion(
    const ModelCodeGenerator& context, const Layer& layer,
    const TileCoord& tile) {
  const executable::ParameterCachingInfo* info =
      context.parameter_caching_info();
  KORVEX_CHECK(info != nullptr);
  const executable::TileCoord where{tile.first, tile.second};
  const auto region = info->TileRegion(layer, where);
  if (!region.ok()) {
    Fatal(absl::StrFormat("Layer %s does not have parameter cached at %s",
                          layer.name(), executable::TileCoordToString(where)));
  }
  return **region;
}

}  // namespace korvex::codegen
