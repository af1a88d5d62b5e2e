/*
 * Scans the group_tile_rows by group_tile_columns tiles at the start of a layer's grid for those
 * that hold data. Two tests of "holds data" are in use: the first and last searches look at a
 * tile's output slice, while the count and FindTileRegion look at its first input buffer, so their
 * answers can differ for the same layer. Each read goes through TileInfoAt, so a grid smaller than
 * the scanned extent fails a check instead of reading out of range.
 */
#include "codegen/core/tile_queries.h"

#include "absl/strings/str_format.h"
#include "model/shapes/tensor_layout.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::codegen {

const TileInfo& TileInfoAt(const LayerTileInfo& tiles, int32_t row,
                           int32_t column) {
  KORVEX_CHECK(row >= 0 && row < static_cast<int32_t>(tiles.rows.size()));
  // Rows are vectors of their own, so the column is checked against this row's length; the row
  // check has to come first.
  const std::vector<TileInfo>& tile_row = tiles.rows[row];
  KORVEX_CHECK(column >= 0 && column < static_cast<int32_t>(tile_row.size()));
  return tile_row[column];
}

namespace {

bool HoldsOutput(const TileInfo& tile) {
  return !tile.output_buffer.slice().box.empty();
}

const model::TensorBox& FirstInputBox(const TileInfo& tile) {
  KORVEX_CHECK(!tile.input_buffers.empty());
  return tile.input_buffers.front().slice().box;
}

}  // namespace

const TileInfo& FirstNonEmptySlice(const Parallelism& parallelism,
                                   const LayerTileInfo& tiles) {
  for (int32_t row = 0; row < parallelism.group_tile_rows(); ++row) {
    for (int32_t column = 0; column < parallelism.group_tile_columns();
         ++column) {
      const TileInfo& tile = TileInfoAt(tiles, row, column);
      if (HoldsOutput(tile)) return tile;
    }
  }
  // The function has no tile to refer to here, so it relies on Fatal not returning.
  Fatal("No tile of the first thread holds data");
}

const TileInfo& LastNonEmptySlice(const Parallelism& parallelism,
                                  const LayerTileInfo& tiles) {
  // The indices must stay signed: the loops end when they reach -1.
  for (int32_t row = parallelism.group_tile_rows() - 1; row >= 0; --row) {
    for (int32_t column = parallelism.group_tile_columns() - 1; column >= 0;
         --column) {
      const TileInfo& tile = TileInfoAt(tiles, row, column);
      if (HoldsOutput(tile)) return tile;
    }
  }
  Fatal("No tile of the first thread holds data");
}

int32_t CountNonEmptySlices(const Parallelism& parallelism,
                            const LayerTileInfo& tiles) {
  int32_t count = 0;
  for (int32_t row = 0; row < parallelism.group_tile_rows(); ++row) {
    for (int32_t column = 0; column < parallelism.group_tile_columns();
         ++column) {
      if (!FirstInputBox(TileInfoAt(tiles, row, column)).empty()) ++count;
    }
  }
  return count;
}

emit::TileCoord FindTileRegion(const Parallelism& parallelism,
                               const LayerTileInfo& tiles, const Layer& layer) {
  std::optional<emit::TileCoord> found;
  for (int32_t row = 0; row < parallelism.group_tile_rows(); ++row) {
    for (int32_t column = 0; column < parallelism.group_tile_columns();
         ++column) {
      const model::TensorBox& box =
          FirstInputBox(TileInfoAt(tiles, row, column));
      if (box.empty()) continue;
      const std::string text = model::TensorBoxToString(box);
      // The walk goes on after a match to prove it is the only one. With data at (0, 1) and (1,
      // 0), (0, 1) is recorded and the message then names (1, 0).
      if (found.has_value()) {
        Fatal(absl::StrFormat("%s: Tile[%d][%d]: %s", layer.name(), row, column,
                              text));
      }
      KORVEX_VLOG(3) << absl::StrFormat("Found: Tile[%d][%d]: %s", row, column,
                                        text);
      found = emit::TileCoord(row, column);
    }
  }
  // A result of (0, 0) can mean either that tile or no tile; CountNonEmptySlices tells the two
  // apart.
  return found.value_or(emit::TileCoord(0, 0));
}

}  // namespace korvex::codegen
