#ifndef KORVEX_CODEGEN_TRANSFERS_MESH_ROUTES_H_
#define KORVEX_CODEGEN_TRANSFERS_MESH_ROUTES_H_

// Tile-to-tile data movement handed to the movement sub-generators: the
// per-tile copies and mesh routes of slice and concatenation layers, and
// the row stream of a dynamic slice along y.

#include <cstdint>
#include <string>

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/subgen/tile_callbacks.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// After a fence, each tile's copy of what its source and destination
// buffers share, then the routes over the mesh that bring every other
// overlapping piece from its tile, relayed through the "relay_temporary"
// buffers of the tiles between. A failed fence is INTERNAL "Compiler
// internal error."; the other failures are returned unchanged.
absl::Status PlanMeshRoutes(ModelCodeGenerator& context,
                            const std::string& name,
                            const LayerTileInfo& tile_info,
                            const TileBufferCallback& source,
                            const TileBufferCallback& destination);

// The transfers of an x or y concatenation's input between the tile rows
// (AlongY) or columns (AlongX) of the first tile group: for every ordered
// pair of distinct rows, first (j to a) for a < j in ascending order, then
// the reverse pairs, each tile of row j sends what its source holds of the
// destination of the tile of row a in its column, relayed through the
// "relay_temporary" buffers of the rows between; after each pair's
// transfers every tile waits until the mesh flags settle. Columns go the
// same way within each row. Pieces that change both row and column are
// not moved. Failures are returned unchanged.
absl::Status EmitMeshTransfersAlongY(ModelCodeGenerator& context,
                                     const std::string& name,
                                     const LayerTileInfo& tile_info,
                                     const TileBufferCallback& source,
                                     const TileBufferCallback& destination);
absl::Status EmitMeshTransfersAlongX(ModelCodeGenerator& context,
                                     const std::string& name,
                                     const LayerTileInfo& tile_info,
                                     const TileBufferCallback& source,
                                     const TileBufferCallback& destination);

// The rows of a dynamic slice along y streamed into each tile's output:
// the tiles of row 0 stand for their columns, each send taken at run
// time from the tile of its column holding the start in `slice_index`.
// INTERNAL "Expecting layer is dynamic slice y." for another layer and
// INTERNAL "Narrow-to-narrow is not available." on chips without
// narrow-to-narrow moves; INTERNAL "Compiler internal error." when a
// send's start cannot be found.
absl::Status EmitDynamicSliceRowMovement(ModelCodeGenerator& context,
                                         const Layer& layer,
                                         const LayerTileInfo& tile_info,
                                         int32_t slice_index);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_TRANSFERS_MESH_ROUTES_H_
