/*
 * Answers questions about one layer by looking it up in the parameter-caching plan that the
 * context holds. The yes-or-no queries treat a missing plan or entry as "no", whereas
 * CachedTileRegion treats it as fatal. Callers that may meet an uncached layer must therefore ask
 * a query first.
 */
#include "codegen/core/parameter_caching.h"

#include <string>

#include "absl/strings/str_format.h"
#include "support/check.h"

namespace korvex::codegen {

namespace {

// The layer's first tile region in a plan caching in the given memory.
const executable::TileCachingRegion* FirstRegion(
    const ModelCodeGenerator& context, const Layer& layer) {
  const executable::ParameterCachingInfo* info =
      context.parameter_caching_info();
  // Three cases give null: no plan, no entry for the layer, and an entry without tile regions. The
  // plan's kind of memory is not looked at here; InPlaceIn compares it.
  if (info == nullptr) return nullptr;
  const auto entry = info->FindLayer(layer);
  if (!entry.ok() || (*entry)->tile_regions.empty()) return nullptr;
  return &(*entry)->tile_regions.front();
}

bool InPlaceIn(const ModelCodeGenerator& context, const Layer& layer,
               bool wide) {
  const executable::TileCachingRegion* first = FirstRegion(context, layer);
  // A non-null region implies that a plan exists, so the null test must stay ahead of the plan's
  // dereference.
  return first != nullptr &&
         context.parameter_caching_info()->wide_memory_caching() == wide &&
         first->in_place;
}

}  // namespace

bool HasParameterCachingEntry(const ModelCodeGenerator& context,
                              const Layer& layer) {
  return InPlaceIn(context, layer, true);
}

bool FindParameterCachingEntry(const ModelCodeGenerator& context,
                               const Layer& layer) {
  return InPlaceIn(context, layer, false);
}

bool IsCachedInPlaceOnMesh(const ModelCodeGenerator& context,
                           const Layer& layer) {
  return FindParameterCachingEntry(context, layer);
}

bool HasCachingEntry(const ModelCodeGenerator& context, const Layer& layer) {
  const executable::ParameterCachingInfo* info =
      context.parameter_caching_info();
  // An entry with no tile regions counts here, though the queries built on FirstRegion answer
  // false for it.
  return info != nullptr && info->FindLayer(layer).ok();
}

bool IsParameterCached(const ModelCodeGenerator& context, const Layer& layer) {
  const executable::TileCachingRegion* first = FirstRegion(context, layer);
  // Neither the kind of memory nor in-place use matters to this answer.
  return first != nullptr && first->dynamic == 0;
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
  // Returns a reference to the looked-up region, not a copy.
  return **region;
}

}  // namespace korvex::codegen
