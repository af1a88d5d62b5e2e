#ifndef KORVEX_CODEGEN_CORE_PARAMETER_CACHING_H_
#define KORVEX_CODEGEN_CORE_PARAMETER_CACHING_H_

// What the layer generators ask of the parameter-caching plan.

#include "codegen/core/model_code_generator.h"
#include "executable/parameter_caching_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// The layer's parameters lie in the wide-memory cache where its code reads
// them: a plan is present, it caches in wide memory, and the layer's first
// tile region is in place.
bool HasParameterCachingEntry(const ModelCodeGenerator& context,
                              const Layer& layer);

// A plan is present and holds an entry for the layer, whatever memory it
// caches in.
bool HasCachingEntry(const ModelCodeGenerator& context, const Layer& layer);

// The same test as HasParameterCachingEntry for a plan that caches in
// narrow memory.
bool FindParameterCachingEntry(const ModelCodeGenerator& context,
                               const Layer& layer);

// The layer's parameters are cached for in-place use on a chip with the
// tile mesh, which caches in narrow memory: FindParameterCachingEntry under
// the name the in-place prologues ask it by.
bool IsCachedInPlaceOnMesh(const ModelCodeGenerator& context,
                           const Layer& layer);

// The caching program loads the layer's parameters: it has an entry whose
// first tile region is static.
bool IsParameterCached(const ModelCodeGenerator& context, const Layer& layer);

// The layer's cached rows on `tile`; a missing plan, layer or region is
// fatal ("Layer %s does not have parameter cached at %s").
const executable::TileCachingRegion& CachedTileRegion(
    const ModelCodeGenerator& context, const Layer& layer,
    const TileCoord& tile);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_CORE_PARAMETER_CACHING_H_
