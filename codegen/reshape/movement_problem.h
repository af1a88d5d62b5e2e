#ifndef KORVEX_CODEGEN_RESHAPE_MOVEMENT_PROBLEM_H_
#define KORVEX_CODEGEN_RESHAPE_MOVEMENT_PROBLEM_H_

// The movement problem of a reshape: element k of the input is element k
// of the output (both in the dense order batch, y, x, z, z fastest), so
// each element has the tile whose input box holds it and the tile whose
// output box must hold it. Ownership is decided per word of four
// elements; runs of consecutive words with the same pair of tiles become
// chunks, split into those that stay in their tile and those that cross
// the mesh.

#include <array>
#include <cstdint>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"
#include "codegen/reshape/movement_schedule.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"
#include "model/shapes/region.h"

namespace korvex::codegen {

// Per word of a dense region, the index of the tile that holds it (0 when
// no tile does).
using TileOwnerMap = std::vector<int32_t>;
// Per tile [row][column], the region it holds; an empty region (no
// segments) holds nothing.
using TileRegionGrid =
    std::array<std::array<model::Region, kMeshColumns>, kMeshColumns>;
// Per (source tile, destination tile), its word indices in ascending order.
using WordGroups = absl::flat_hash_map<TilePair, std::vector<int32_t>>;

struct ReshapeMovementSets {
  // Pairs of one tile: data that changes place inside it.
  TileMovementMap local;
  // Pairs of two tiles: data that crosses the mesh.
  TileMovementMap inter_tile;
};

// The region with the dense strides of its own sizes.
model::Region DenseReshapeRegion(const model::Region& region);

// Tiles in row-major order, the later one winning where boxes overlap.
// UNIMPLEMENTED for a tile whose z range is not whole words, INTERNAL for
// one that reaches outside the dense region.
absl::StatusOr<TileOwnerMap> BuildTileOwnerMap(const model::Region& dense,
                                               const TileRegionGrid& tiles);
WordGroups GroupWordsByTilePair(const TileOwnerMap& input,
                                const TileOwnerMap& output, bool drop_local);
// Each run of consecutive words w = a .. b becomes one chunk of the
// elements [4a, 4b + 3].
TileMovementMap BuildTileMovementMap(const WordGroups& groups);
ReshapeMovementSets SplitLocalMovements(const TileMovementMap& all);

// The problem of a reshape layer over its tile records (the first input
// buffer's and the output buffer's slices). INTERNAL, naming the layer,
// for more than 4 rows or columns of records; the failures of
// BuildTileOwnerMap name the layer too.
absl::StatusOr<ReshapeMovementSets> DeriveReshapeMovements(
    const Layer& layer, const LayerTileInfo& tiles);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_RESHAPE_MOVEMENT_PROBLEM_H_
