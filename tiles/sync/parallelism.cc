#include "tiles/sync/parallelism.h"

#include "support/check.h"

namespace korvex::tiles {

Parallelism::Parallelism(const ChipConfig& config,
                         const ParallelismOptions& options)
    : groups_x_(options.column_groups()), groups_y_(options.row_groups()) {
  const int32_t columns = config.tile_config().tile_columns();
  const int32_t rows = config.tile_config().tile_rows();
  // The lower bound is tested first, so a count of 0 fails the check before it can reach the
  // modulo.
  KORVEX_CHECK(groups_x_ >= 1 && columns % groups_x_ == 0);
  group_tile_columns_ = columns / groups_x_;
  KORVEX_CHECK(groups_y_ >= 1 && rows % groups_y_ == 0);
  group_tile_rows_ = rows / groups_y_;
}

std::vector<Parallelism::Tile> Parallelism::TileIds(int32_t group) const {
  // The group must lie in 0 to group_count() - 1. With 2 by 2 groups on 4 by 4 tiles, group 1
  // gives gy 0 and gx 1, so its tiles start at row 0, column 2.
  const int32_t gy = group / groups_x_;
  const int32_t gx = group % groups_x_;
  std::vector<Tile> tiles;
  for (int32_t r = 0; r < group_tile_rows_; ++r) {
    for (int32_t c = 0; c < group_tile_columns_; ++c) {
      tiles.emplace_back(gy * group_tile_rows_ + r,
                         gx * group_tile_columns_ + c);
    }
  }
  return tiles;
}

}  // namespace korvex::tiles
