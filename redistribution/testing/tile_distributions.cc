/*
 * Builds the tile distributions and chip configurations that tests start from, all over one 4x4
 * tile region. The split builders describe the sharing to a TileAllocation and let
 * DistributeTensor turn it into pieces, while the whole-shape builders fill the piece lists by
 * hand. Each distribution is packed before it is returned.
 */
#include "redistribution/testing/tile_distributions.h"

#include "config/chip_config_loader.h"
#include "model/shapes/distribute_tensor.h"

namespace korvex::tiles::testing {

using model::Region;
using model::TensorDistribution;

model::Region2D TileArray4x4() {
  return model::Region2DFromIntervals({0, 3}, {0, 3});
}

TensorDistribution SplitOverRowsAndColumns(const Region& shape,
                                           std::optional<int> over_rows,
                                           std::optional<int> over_columns,
                                           int32_t granule) {
  // With neither axis named there is no split to describe, so each tile simply gets the whole
  // shape.
  if (!over_rows && !over_columns) return OnEveryTile(shape);
  model::TileAllocation allocation(TileArray4x4(), shape);
  if (over_rows) allocation.DistributeRows(*over_rows, 1, granule);
  if (over_columns) allocation.DistributeColumns(*over_columns, 1, granule);
  // An axis left out still has to be covered: Distribute without a dimension gives the tiles along
  // it copies.
  if (!over_rows || !over_columns) {
    allocation.Distribute(std::nullopt,
                          model::Region2DFromIntervals({0, 0}, {0, 0}), 1);
  }
  TensorDistribution d = model::DistributeTensor(allocation);
  return model::PackDistributionOffsets(d);
}

TensorDistribution SplitOverAllTiles(const Region& shape, int dimension,
                                     int32_t granule) {
  model::TileAllocation allocation(TileArray4x4(), shape);
  allocation.Distribute(dimension, model::Region2DFromIntervals({0, 0}, {0, 0}),
                        granule);
  TensorDistribution d = model::DistributeTensor(allocation);
  return model::PackDistributionOffsets(d);
}

TensorDistribution OnEveryTile(const Region& shape) {
  TensorDistribution d(TileArray4x4());
  for (const model::TilePosition& p : d.pieces.Positions()) {
    d.pieces.At(p) = {shape};
  }
  return model::PackDistributionOffsets(d);
}

TensorDistribution OnFirstTile(const Region& shape) {
  TensorDistribution d(TileArray4x4());
  d.pieces.At(0, 0) = {shape};
  return model::PackDistributionOffsets(d);
}

const ChipConfig& EmbeddedChip() {
  // Loaded once on first use and never deleted, so the reference stays valid until the process
  // ends.
  static const ChipConfig* const config =
      new ChipConfig(LoadChipConfig(kFirstGenerationChipKind));
  return *config;
}

ChipConfig MeshChip() {
  // A copy, so the changes below do not reach the configuration EmbeddedChip shares.
  ChipConfig config = EmbeddedChip();
  config.mutable_interconnect()->set_mesh_enabled(true);
  config.set_chip_variant(CHIP_VARIANT_7);
  return config;
}

}  // namespace korvex::tiles::testing
