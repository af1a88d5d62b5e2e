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

// Row widths, in bytes (the configuration gives most in bits): data path
// (2, 3) 7.13, scalar memory (4) 2.21, activation memory (5) 2.41,
// parameter memory (6) 2.51, interconnect (7, 11) 9.1, a wide-memory row
// of cells (8) 3.32 x 3.10, one cell (9) 3.32, narrow memory and the
// constants written through it (10, 12 to 15) 3.20, an immediate (16) 1.
//
// Access sizes: one row for most memories, raised to the unified memory's
// access width for 4 to 6 on chips that have one; the data path moves the
// activation (2) or cached-parameter (3) transfer width; a wide-memory row
// any whole number of cells (8); narrow memory from its row up to the
// narrow transfer width, in doublings (10); an immediate (16) is one value
// that every access repeats, so any power of two up to the narrow
// transfer. Narrow memory and the interconnect (10, 11) are addressed in
// units of their smallest access, which is why neither takes accesses
// below its row.
//
// Geometry, rows of the row width: narrow memory over the compile's
// narrow-memory size, and the constants with it; both views of wide
// memory (8, 9) over its two areas (3.50, 3.52), moves in whole wide rows,
// compute nodes in rows of one cell; activation and parameter memory over
// their rows.
//
// A compute node's wide stream walks one cell's column (every cell runs the
// same walk in step), so its addresses count cell words: wide row r starts
// at r x 3.32, which the wide operand's 14 bits hold for every row.
AccessWidthTable::AccessWidthTable(const ChipConfig& config,
                                   std::optional<int32_t> narrow_memory_bytes) {
  const TileArrayConfig& tiles = config.tile_config();
  const ScalarCoreConfig& core = config.scalar_core();
  const MemoryGeometry memories(config);
  auto single = [&](int32_t memory_type, int32_t row_bytes, int32_t width,
                    model::Region2D geometry) {
    MemoryAccessWidths entry = Single(width, std::move(geometry));
    entry.row_bytes = row_bytes;
    entries_[memory_type] = std::move(entry);
  };

  const int32_t lane = tiles.narrow_memory_row_bytes();
  KORVEX_CHECK(lane > 0);
  const int32_t narrow_bytes =
      narrow_memory_bytes.value_or(tiles.narrow_memory_bytes());
  KORVEX_CHECK(narrow_bytes % lane == 0);
  const model::Region2D narrow_geometry = Geometry(narrow_bytes / lane, lane);
  const int32_t narrow_largest = std::max(lane, tiles.narrow_transfer_bytes());
  entries_[10] = MemoryAccessWidths{lane, DoublingWidths(lane, narrow_largest),
                                    narrow_geometry, lane};
  for (int32_t constant = 12; constant <= 15; ++constant) {
    single(constant, lane, lane, narrow_geometry);
  }
  entries_[16] = MemoryAccessWidths{1, DoublingWidths(1, narrow_largest),
                                    narrow_geometry, 1};

  const int32_t cell = tiles.wide_memory_bytes_per_cell();
  const int32_t wide_row = tiles.cells_per_tile() * cell;
  KORVEX_CHECK(cell > 0 && wide_row > 0);
  const int64_t wide_bytes =
      int64_t{tiles.wide_memory_bytes()} + tiles.extra_wide_memory_bytes();
  KORVEX_CHECK(wide_bytes % wide_row == 0);
  const model::Region2D wide_geometry =
      Geometry(wide_bytes / wide_row, wide_row);
  std::vector<int32_t> cells;
  for (int32_t k = 1; k <= tiles.cells_per_tile(); ++k) {
    cells.push_back(k * cell);
  }
  entries_[8] = MemoryAccessWidths{cell, cells, wide_geometry, wide_row};
  single(9, cell, cell, Geometry(wide_bytes / cell, cell));

  const int32_t data_path = config.host_interface().transfer_width_bits() / 8;
  KORVEX_CHECK(core.activation_transfer_bits() ==
               core.streamed_parameter_transfer_bits());
  single(2, data_path, core.activation_transfer_bits() / 8, Geometry(0, 0));
  single(3, data_path, core.cached_parameter_transfer_bits() / 8,
         Geometry(0, 0));

  // Memories of the scalar core take at least the unified memory's access.
  auto scalar_access = [&](int32_t row_bytes) {
    if (!core.unified_memory()) return row_bytes;
    KORVEX_CHECK(memories.extra_row_bytes_a == memories.extra_row_bytes_b);
    return std::max(row_bytes, memories.extra_row_bytes_a.value_or(0));
  };
  single(4, memories.scalar_row_bytes, scalar_access(memories.scalar_row_bytes),
         Geometry(0, 0));
  single(5, memories.memory_a_row_bytes,
         scalar_access(memories.memory_a_row_bytes),
         Geometry(memories.memory_a_rows, memories.memory_a_row_bytes));
  single(6, memories.memory_b_row_bytes,
         scalar_access(memories.memory_b_row_bytes),
         Geometry(memories.memory_b_rows, memories.memory_b_row_bytes));

  const int32_t interconnect = config.interconnect().data_width_bits() / 8;
  single(7, interconnect, interconnect, Geometry(0, 0));
  single(11, interconnect, interconnect, Geometry(0, 0));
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

int32_t AccessWidthTable::AccessSize(int32_t memory_type) const {
  const MemoryAccessWidths& entry = For(memory_type);
  KORVEX_CHECK(entry.widths.size() == 1);
  return entry.widths.front();
}

int32_t MaxAccessWidth(const AccessWidthTable& table, int32_t memory_type) {
  return table.For(memory_type).largest();
}

}  // namespace korvex::tiles
