#ifndef KORVEX_ISA_ID_MANAGER_H_
#define KORVEX_ISA_ID_MANAGER_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "config/chip_config.pb.h"

namespace korvex::isa {

// The two numberings of the chip's execution units. A position is row-major
// over the tile array (row p / C, column p mod C) with the scalar core at
// R x C; the ring order visits the tiles serpentine by rows (even rows
// ascending, odd rows descending) so that each step reaches an adjacent
// tile, and puts the scalar core after the last tile.
class IdManager {
 public:
  using Tile = std::pair<int32_t, int32_t>;  // (row, column)

  // Reads the tile array's rows and columns (0 without a tile geometry).
  explicit IdManager(const ChipConfig& config);
  IdManager(int32_t rows, int32_t columns);

  int32_t rows() const { return rows_; }
  int32_t columns() const { return columns_; }
  // The ring id of every position, the scalar core last.
  const std::vector<int32_t>& ring_ids() const { return ring_ids_; }

  // (p / C, p mod C); the scalar core's position and rows beyond the array
  // are fatal, and so is an array without columns.
  Tile SplitId(int32_t position) const;
  // The set participant that precedes `position` in ring order (itself when
  // set), wrapping to the highest ring id; `participants` holds R x C + 1
  // bits and at least one must be set.
  int32_t NearestSetPredecessor(int32_t position,
                                const std::vector<bool>& participants) const;
  std::vector<Tile> SortInRingOrder(std::vector<Tile> tiles) const;
  // Every tile, rows outer, columns inner.
  std::vector<Tile> AllTiles() const;

 private:
  int32_t rows_ = 0;
  int32_t columns_ = 0;
  std::vector<int32_t> ring_ids_;
};

// Whether tile a comes before tile b in ring order.
bool RingOrderLess(const IdManager::Tile& a, const IdManager::Tile& b);

}  // namespace korvex::isa

#endif  // KORVEX_ISA_ID_MANAGER_H_
