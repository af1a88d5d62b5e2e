#ifndef KORVEX_TILES_SYNC_PARALLELISM_H_
#define KORVEX_TILES_SYNC_PARALLELISM_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"

namespace korvex::tiles {

// The split of the tile array into equal rectangular tile groups, side by
// side along x (columns) and stacked along y (rows), numbered row-major
// over the grid of groups. Code is generated for group 0 and replicated.
class Parallelism {
 public:
  using Tile = std::pair<int32_t, int32_t>;  // (row, column)

  // Group counts from the options (1 each by default); a count below 1 or
  // one that does not divide its tile count is fatal, columns checked
  // first.
  Parallelism(const ChipConfig& config, const ParallelismOptions& options);

  int32_t groups_x() const { return groups_x_; }
  int32_t groups_y() const { return groups_y_; }
  int32_t group_tile_columns() const { return group_tile_columns_; }
  int32_t group_tile_rows() const { return group_tile_rows_; }
  int32_t group_count() const { return groups_x_ * groups_y_; }

  // The tiles of group g, row-major inside the group.
  std::vector<Tile> TileIds(int32_t group) const;

 private:
  int32_t groups_x_ = 1;
  int32_t groups_y_ = 1;
  int32_t group_tile_columns_ = 0;
  int32_t group_tile_rows_ = 0;
};

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_SYNC_PARALLELISM_H_
