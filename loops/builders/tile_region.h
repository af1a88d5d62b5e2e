#ifndef KORVEX_LOOPS_BUILDERS_TILE_REGION_H_
#define KORVEX_LOOPS_BUILDERS_TILE_REGION_H_

#include <cstdint>
#include <string>
#include <utility>

#include "config/chip_config.pb.h"
#include "loops/builders/row_transfer_builders.h"
#include "model/shapes/tensor_layout.h"

namespace korvex::tiles {

// A named box in a tile's memory with linear byte offsets: z fastest, then
// x, y and batch (the thread interval takes no part).
class TileRegion {
 public:
  // Every interval of the record's box must be non-empty.
  TileRegion(std::string name, const model::TensorLayout& record,
             int32_t element_bytes, std::pair<int32_t, int32_t> extras,
             int32_t base);

  const std::string& name() const { return name_; }
  const model::TensorLayout& record() const { return record_; }
  int32_t element_bytes() const { return element_bytes_; }
  std::pair<int32_t, int32_t> extras() const { return extras_; }
  int32_t base() const { return base_; }

  // The address of the first element of `part`, whose first corner must lie
  // in the region.
  int32_t OffsetOf(const model::TensorBox& part) const;
  // One past the address of the last element of `part`, which must lie in
  // the region.
  int32_t EndOffsetOf(const model::TensorBox& part) const;
  // How many z-x planes pass before `bytes` and the plane size meet again;
  // 1 for a region of a single x and y position.
  int32_t Count(int32_t bytes) const;

 private:
  int64_t Linear(int64_t z, int64_t x, int64_t y, int64_t b) const;

  std::string name_;
  model::TensorLayout record_;
  int32_t element_bytes_;
  std::pair<int32_t, int32_t> extras_;
  int32_t base_;
};

// Running totals of the bytes and transfers of transfer shapes.
struct TileStride {
  TileStride(const ChipConfig& config, const TtuTransferShape& shape);
  void Advance(const TtuTransferShape& shape);

  int32_t row_width = 0;
  int32_t bytes = 0;
  int32_t transfers = 0;
};

}  // namespace korvex::tiles

#endif  // KORVEX_LOOPS_BUILDERS_TILE_REGION_H_
