#ifndef KORVEX_REDISTRIBUTION_TESTING_TILE_DISTRIBUTIONS_H_
#define KORVEX_REDISTRIBUTION_TESTING_TILE_DISTRIBUTIONS_H_

// Hand-built distributions over the embedded 4x4 tile array for the tests
// and benchmarks of redistribution.

#include <cstdint>
#include <optional>

#include "config/chip_config.pb.h"
#include "model/shapes/region.h"
#include "model/shapes/region_2d.h"
#include "model/shapes/tensor_distribution.h"

namespace korvex::tiles::testing {

model::Region2D TileArray4x4();

// `shape` with one dimension spread over the tile rows and one over the
// tile columns (nothing: every tile of the line holds a copy), each in
// shares of `granule` elements; offsets packed.
model::TensorDistribution SplitOverRowsAndColumns(
    const model::Region& shape, std::optional<int> over_rows,
    std::optional<int> over_columns, int32_t granule = 1);
// `dimension` spread over all sixteen tiles.
model::TensorDistribution SplitOverAllTiles(const model::Region& shape,
                                            int dimension, int32_t granule = 1);
// Every tile holds the whole of `shape`.
model::TensorDistribution OnEveryTile(const model::Region& shape);
// Only tile (0, 0) holds `shape`.
model::TensorDistribution OnFirstTile(const model::Region& shape);

// The embedded configuration, and a copy with the broadcasting mesh on
// (mesh flag set, chip variant 7).
const ChipConfig& EmbeddedChip();
ChipConfig MeshChip();

}  // namespace korvex::tiles::testing

#endif  // KORVEX_REDISTRIBUTION_TESTING_TILE_DISTRIBUTIONS_H_
