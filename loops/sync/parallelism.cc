/*
 * Turns the configured group counts into tiles per group, and maps a group number back to the
 * array coordinates of its tiles.
 */
#include "loops/sync/parallelism.h"

#include "support/check.h"

namespace korvex {
namespace {

int32_t TilesPerGroup(int32_t tiles, int32_t groups) {
  // The test for a count below 1 comes first, so a zero never reaches the modulo.
  if (groups < 1 || tiles % groups != 0) {
    Fatal("Parallelism: group count does not divide the tile count");
  }
  return tiles / groups;
}

}  // namespace

Parallelism::Parallelism(const ChipConfig& config,
                         const ParallelismOptions& options)
    : groups_x_(options.column_groups()), groups_y_(options.row_groups()) {
  group_tile_columns_ =
      TilesPerGroup(config.tile_config().tile_columns(), groups_x_);
  group_tile_rows_ = TilesPerGroup(config.tile_config().tile_rows(), groups_y_);
}

std::vector<Parallelism::Tile> Parallelism::TileIds(int32_t group) const {
  std::vector<Tile> tiles;
  // Groups are numbered row by row: with groups_x_ 2, group 3 is at group row 1, group column 1.
  const int32_t group_row = group / groups_x_;
  const int32_t group_column = group % groups_x_;
  for (int32_t r = 0; r < group_tile_rows_; ++r) {
    for (int32_t c = 0; c < group_tile_columns_; ++c) {
      tiles.emplace_back(group_row * group_tile_rows_ + r,
                         group_column * group_tile_columns_ + c);
    }
  }
  return tiles;
}

}  // namespace korvex
