#ifndef KORVEX_LOOPS_SYNC_PARALLELISM_H_
#define KORVEX_LOOPS_SYNC_PARALLELISM_H_

// The split of the chip's tile array into equal rectangular tile groups,
// side by side along x (tile columns) and stacked along y (tile rows). With
// the default options there is one group, the whole array.

#include <cstdint>
#include <utility>
#include <vector>

#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"

namespace korvex {

class Parallelism {
 public:
  using Tile = std::pair<int32_t, int32_t>;  // (row, column)

  // Groups from the options (row_groups along y, column_groups along x),
  // tiles per group from the chip's tile array. A group count that does not
  // divide its tile count is fatal; columns are tested first.
  Parallelism(const ChipConfig& config, const ParallelismOptions& options);

  int32_t groups_x() const { return groups_x_; }
  int32_t groups_y() const { return groups_y_; }
  int32_t group_tile_columns() const { return group_tile_columns_; }
  int32_t group_tile_rows() const { return group_tile_rows_; }
  int32_t group_count() const { return groups_x_ * groups_y_; }

  // The (row, column) tiles of group `group`, row-major inside the group.
  std::vector<Tile> TileIds(int32_t group) const;

 private:
  int32_t groups_x_;
  int32_t groups_y_;
  int32_t group_tile_columns_;
  int32_t group_tile_rows_;
};

}  // namespace korvex

#endif  // KORVEX_LOOPS_SYNC_PARALLELISM_H_
