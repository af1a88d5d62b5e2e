#include "loops/buffers/access_widths.h"

#include <algorithm>
#include <utility>

#include "loops/buffers/memory_geometry.h"
#include "support/check.h"

namespace korvex::tiles {
namespace {

model::Region2D Geometry(int64_t rows, int32_t row_bytes) {
  if (rows <= 0 || row_bytes <= 0) {
    return model::DenseRegion2D(model::kEmptyInterval, model::kEmptyInterval);
  }
  return model::DenseRegion2D({0, static_cast<int32_t>(rows - 1)},
                              {0, row_bytes - 1});
}

MemoryAccessWidths Single(int32_t width, model::Region2D geometry) {
  KORVEX_CHECK(width > 0);
  return MemoryAccessWidths{width, {width}, std::move(geometry)};
}

}  // namespace

std::vector<int32_t> DoublingWidths(int32_t first, int32_t last) {
  KORVEX_CHECK(first > 0 && first <= last);
  std::vector<int32_t> widths;
  for (int64_t w = first; w < last; w *= 2) {
    widths.push_back(static_cast<int32_t>(w));
  }
  widths.push_back(last);
  return widths;
}

// Narrow memory (10) is read and written from the narrow row width (tile
// field 20) up to the narrow transfer width (tile field 22); wide memory (8
// and 9) from one cell (tile field 32) up to a whole row of cells (tile
// fields 10 x 32), over the rows of both wide-memory areas (tile fields 50
// and 52). The other memories move their configured row width at once:
// data path (2, 3) field 7.13, scalar memory (4) 2.21, activation memory
// (5) 2.41, parameter memory (6) 2.51, interconnect (7, 11) 9.1, all in
// bits. Constants (12 to 15) take the narrow widths, the memory they fill;
// an immediate (16) is one value that every access repeats, so it is read
// in any width from a single byte up.
AccessWidthTable::AccessWidthTable(const ChipConfig& config) {
  const TileArrayConfig& tiles = config.tile_config();
  const MemoryGeometry memories(config);

  const int32_t narrow_row = tiles.narrow_memory_row_bytes();
  const int32_t narrow_largest =
      std::max(narrow_row, tiles.narrow_transfer_bytes());
  const MemoryAccessWidths narrow{
      narrow_row, DoublingWidths(narrow_row, narrow_largest),
      Geometry(narrow_row > 0 ? tiles.narrow_memory_bytes() / narrow_row : 0,
               narrow_row)};
  entries_[10] = narrow;
  for (int32_t constant = 12; constant <= 15; ++constant) {
    entries_[constant] = narrow;
  }
  entries_[16] =
      MemoryAccessWidths{1, DoublingWidths(1, narrow_largest), narrow.geometry};

  const int32_t cell = tiles.wide_memory_bytes_per_cell();
  const int32_t wide_row = tiles.cells_per_tile() * cell;
  const int64_t wide_rows = wide_row > 0 ? (int64_t{tiles.wide_memory_bytes()} +
                                            tiles.extra_wide_memory_bytes()) /
                                               wide_row
                                         : 0;
  const MemoryAccessWidths wide{cell, DoublingWidths(cell, wide_row),
                                Geometry(wide_rows, wide_row)};
  entries_[8] = wide;
  entries_[9] = wide;

  const int32_t data_path = config.host_interface().transfer_width_bits() / 8;
  entries_[2] = Single(data_path, Geometry(0, 0));
  entries_[3] = Single(data_path, Geometry(0, 0));
  entries_[4] = Single(memories.scalar_row_bytes, Geometry(0, 0));
  entries_[5] =
      Single(memories.memory_a_row_bytes,
             Geometry(memories.memory_a_rows, memories.memory_a_row_bytes));
  entries_[6] =
      Single(memories.memory_b_row_bytes,
             Geometry(memories.memory_b_rows, memories.memory_b_row_bytes));
  const int32_t interconnect = config.interconnect().data_width_bits() / 8;
  entries_[7] = Single(interconnect, Geometry(0, 0));
  entries_[11] = Single(interconnect, Geometry(0, 0));
}

const MemoryAccessWidths& AccessWidthTable::For(int32_t memory_type) const {
  const auto it = entries_.find(memory_type);
  KORVEX_CHECK(it != entries_.end());
  return it->second;
}

void AccessWidthTable::Set(int32_t memory_type, MemoryAccessWidths entry) {
  KORVEX_CHECK(!entry.widths.empty());
  KORVEX_CHECK(std::is_sorted(entry.widths.begin(), entry.widths.end()));
  entries_[memory_type] = std::move(entry);
}

int32_t MaxAccessWidth(const AccessWidthTable& table, int32_t memory_type) {
  return table.For(memory_type).largest();
}

}  // namespace korvex::tiles
