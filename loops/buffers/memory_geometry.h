#ifndef KORVEX_LOOPS_BUFFERS_MEMORY_GEOMETRY_H_
#define KORVEX_LOOPS_BUFFERS_MEMORY_GEOMETRY_H_

#include <cstdint>
#include <optional>

#include "config/chip_config.pb.h"

namespace korvex::tiles {

// Row widths and row counts of the chip's memories, read once per
// code-generation context; buffer constructors size their buffers from it.
// Widths the configuration gives in bits are divided by 8.
struct MemoryGeometry {
  explicit MemoryGeometry(const ChipConfig& config);

  // The row width in bytes of a memory type: the interconnect's data width
  // (7 and 11), a wide-memory row of cells (8), one cell's bytes of it (9,
  // wide memory as the compute array sees it), the narrow row (10 and the
  // constants 12 to 15); any other type is fatal.
  int32_t RowBytes(int32_t memory_type) const;

  int32_t narrow_row_bytes = 0;
  int32_t line_bytes = 0;
  int32_t line_row_bytes = 0;
  int32_t scalar_row_bytes = 0;
  int32_t memory_a_row_bytes = 0;
  int32_t memory_b_row_bytes = 0;
  int32_t memory_c_row_bytes = 0;
  int32_t memory_d_row_bytes = 0;
  int32_t interconnect_row_bytes = 0;
  std::optional<int32_t> extra_row_bytes_a;
  std::optional<int32_t> extra_row_bytes_b;
  int32_t memory_a_rows = 0;
  int32_t memory_b_rows = 0;
  int32_t memory_c_rows = 0;
  int32_t memory_d_rows = 0;
};

}  // namespace korvex::tiles

#endif  // KORVEX_LOOPS_BUFFERS_MEMORY_GEOMETRY_H_
