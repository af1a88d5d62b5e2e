/*
 * Reads the chip's row widths and row counts into plain fields once and then answers width queries
 * by memory type from those fields alone. Bit widths are turned into bytes in the constructor, so
 * later users need no conversion.
 */
#include "loops/buffers/memory_geometry.h"

#include "absl/strings/str_cat.h"
#include "support/check.h"

namespace korvex::tiles {

MemoryGeometry::MemoryGeometry(const ChipConfig& config) {
  const TileArrayConfig& tiles = config.tile_config();
  const ScalarCoreConfig& core = config.scalar_core();
  const UnifiedMemoryConfig& unified = config.scalar_memory();
  const bool from_unified = core.unified_memory();
  narrow_row_bytes = tiles.narrow_memory_row_bytes();
  line_bytes = tiles.wide_memory_bytes_per_cell();
  line_row_bytes = tiles.cells_per_tile() * tiles.wide_memory_bytes_per_cell();
  scalar_row_bytes = core.scalar_memory_row_bits() / 8;
  memory_a_row_bytes = core.activation_memory_row_bits() / 8;
  memory_b_row_bytes = core.parameter_memory_row_bits() / 8;
  memory_c_row_bytes = tiles.wide_row_segments();
  memory_d_row_bytes =
      from_unified ? unified.words_per_row() * unified.word_bits() / 8 : 0;
  // Without unified memory both optionals stay unset and must be tested before use.
  if (from_unified) {
    extra_row_bytes_a = unified.primary_access_bits() / 8;
    extra_row_bytes_b = unified.secondary_access_bits() / 8;
  }
  memory_a_rows = core.activation_memory_rows();
  memory_b_rows = core.parameter_memory_rows();
  // The guard avoids dividing by zero segments. With 64 cells of 4 bytes and 8 segments the result
  // is 64 x 4 x 2 / 8 = 64.
  memory_c_rows = tiles.wide_row_segments() == 0
                      ? 0
                      : tiles.cells_per_tile() *
                            tiles.wide_memory_bytes_per_cell() * 2 /
                            tiles.wide_row_segments();
  memory_d_rows = unified.bank_count() * unified.rows_per_bank();
  interconnect_row_bytes = config.interconnect().data_width_bits() / 8;
}

int32_t MemoryGeometry::RowBytes(int32_t memory_type) const {
  switch (memory_type) {
    case 7:
    case 11:
      return interconnect_row_bytes;
    case 8:
      return line_row_bytes;
    case 9:
      // The compute array sees wide memory one cell's bytes at a time.
      return line_bytes;
    case 10:
    case 12:
    case 13:
    case 14:
    case 15:
      return narrow_row_bytes;
    default:
      // There is no return after this call, so Fatal must not come back. A new memory type needs
      // its own case, or asking for its width ends the process.
      Fatal(absl::StrCat("No row width of memory type ", memory_type));
  }
}

}  // namespace korvex::tiles
