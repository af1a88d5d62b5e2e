#ifndef KORVEX_LOOPS_BUFFERS_ACCESS_WIDTHS_H_
#define KORVEX_LOOPS_BUFFERS_ACCESS_WIDTHS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "config/chip_config.pb.h"
#include "model/shapes/region_2d.h"

// How many bytes one access of each memory type may move, and the shape of
// the memory (y rows, x bytes per row). The lowering cuts move traversals to
// these widths; compute-graph building turns buffer rows into bytes with
// the row widths.
//
// Memory types: 2 and 3 the data path, 4 scalar memory, 5 activation
// memory, 6 parameter memory, 7 and 11 the interconnect, 8 and 9 a tile's
// wide memory (as moves and as compute nodes see it), 10 its narrow memory,
// 12 to 16 constants (immediates, written through the narrow path).

namespace korvex::tiles {

struct MemoryAccessWidths {
  int32_t minimum = 0;
  // Ascending, never empty.
  std::vector<int32_t> widths;
  // y: rows, x: bytes per row; both empty where the memory has no rows.
  model::Region2D geometry;
  // The width of one row of the memory (0 in hand-made entries).
  int32_t row_bytes = 0;

  int32_t smallest() const { return widths.front(); }
  int32_t largest() const { return widths.back(); }
};

class AccessWidthTable {
 public:
  AccessWidthTable() = default;
  // The table of a chip (see access_widths.cc for where each value comes
  // from), its narrow memory of `narrow_memory_bytes` (option 107 when the
  // compile sets it, else the tile's; the chip's when absent).
  explicit AccessWidthTable(
      const ChipConfig& config,
      std::optional<int32_t> narrow_memory_bytes = std::nullopt);

  // Fatal for a memory type without an entry.
  const MemoryAccessWidths& For(int32_t memory_type) const;
  // The one access size of the type; a type without an entry, or with
  // several sizes, is fatal.
  int32_t AccessSize(int32_t memory_type) const;
  bool Has(int32_t memory_type) const {
    return entries_.count(memory_type) > 0;
  }
  // For hand-made tables.
  void Set(int32_t memory_type, MemoryAccessWidths entry);

 private:
  std::map<int32_t, MemoryAccessWidths> entries_;
};

// The largest width of the memory type.
int32_t MaxAccessWidth(const AccessWidthTable& table, int32_t memory_type);

// first, 2 x first, ... below last, then last.
std::vector<int32_t> DoublingWidths(int32_t first, int32_t last);

}  // namespace korvex::tiles

#endif  // KORVEX_LOOPS_BUFFERS_ACCESS_WIDTHS_H_
