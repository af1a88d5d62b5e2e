/*
 * Numbers the tiles of a grid along a ring and finds the nearest participant at or before a
 * position in it. The constructor sorts all tiles once and stores each ring number under the
 * tile's row-major position, with one extra position after the last tile. Lookups then only
 * compare those numbers.
 */
#include "isa/id_manager.h"

#include <algorithm>
#include <optional>

#include "support/check.h"

namespace korvex::isa {

// Even rows run left to right and odd rows back, so successive tiles are neighbours: with three
// columns, (0,2) is followed by (1,2), then (1,1).
bool RingOrderLess(const IdManager::Tile& a, const IdManager::Tile& b) {
  if (a.first != b.first) return a.first < b.first;
  return a.first % 2 == 0 ? a.second < b.second : a.second > b.second;
}

IdManager::IdManager(const ChipConfig& config)
    : IdManager(
          config.has_tile_config() ? config.tile_config().tile_rows() : 0,
          config.has_tile_config() ? config.tile_config().tile_columns() : 0) {}

IdManager::IdManager(int32_t rows, int32_t columns)
    : rows_(std::max(rows, 0)), columns_(std::max(columns, 0)) {
  const int32_t tiles = rows_ * columns_;
  ring_ids_.assign(tiles + 1, 0);
  const std::vector<Tile> ring = SortInRingOrder(AllTiles());
  for (size_t k = 0; k < ring.size(); ++k) {
    ring_ids_[ring[k].first * columns_ + ring[k].second] =
        static_cast<int32_t>(k);
  }
  // The extra position comes last in the ring, after every tile.
  ring_ids_[tiles] = tiles;
}

IdManager::Tile IdManager::SplitId(int32_t position) const {
  KORVEX_CHECK(columns_ > 0 && position >= 0);
  const Tile tile{position / columns_, position % columns_};
  // Also rejects the extra position, which is no tile.
  KORVEX_CHECK(tile.first < rows_);
  return tile;
}

int32_t IdManager::NearestSetPredecessor(
    int32_t position, const std::vector<bool>& participants) const {
  KORVEX_CHECK(participants.size() == ring_ids_.size());
  KORVEX_CHECK(position >= 0 &&
               position < static_cast<int32_t>(participants.size()));
  if (participants[position]) return position;
  const int32_t r = ring_ids_[position];
  std::optional<int32_t> below;
  std::optional<int32_t> wrapped;
  for (int32_t q = 0; q < static_cast<int32_t>(participants.size()); ++q) {
    if (!participants[q]) continue;
    // Participants before the position win; the others serve only when the search wraps round.
    // Both keep the highest ring number seen. In a 2 x 3 grid, position 3 has ring number 5, so
    // with participants 2 and 5 (ring numbers 2 and 3) the answer is 5.
    std::optional<int32_t>& tracked = ring_ids_[q] < r ? below : wrapped;
    if (!tracked.has_value() || ring_ids_[q] > ring_ids_[*tracked]) tracked = q;
  }
  if (below.has_value()) return *below;
  // Fails when there are no participants at all.
  KORVEX_CHECK(wrapped.has_value());
  return *wrapped;
}

std::vector<IdManager::Tile> IdManager::SortInRingOrder(
    std::vector<Tile> tiles) const {
  std::sort(tiles.begin(), tiles.end(), RingOrderLess);
  return tiles;
}

std::vector<IdManager::Tile> IdManager::AllTiles() const {
  std::vector<Tile> tiles;
  tiles.reserve(static_cast<size_t>(rows_) * columns_);
  for (int32_t row = 0; row < rows_; ++row) {
    for (int32_t column = 0; column < columns_; ++column) {
      tiles.emplace_back(row, column);
    }
  }
  return tiles;
}

}  // namespace korvex::isa
