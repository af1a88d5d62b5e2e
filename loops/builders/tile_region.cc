/*
 * Maps boxes of tensor elements to byte offsets within one region of tile memory, and totals the
 * bytes and transfers of transfer shapes. OffsetOf and EndOffsetOf make a part's corner relative
 * to the region's box and pass it to Linear, which applies the layout and the base. The
 * constructor rejects empty intervals, so the extents used there are positive.
 */
#include "loops/builders/tile_region.h"

#include <numeric>

#include "loops/buffers/memory_buffer.h"
#include "support/check.h"

namespace korvex::tiles {

TileRegion::TileRegion(std::string name, const model::TensorLayout& record,
                       int32_t element_bytes,
                       std::pair<int32_t, int32_t> extras, int32_t base)
    : name_(std::move(name)),
      record_(record),
      element_bytes_(element_bytes),
      extras_(extras),
      base_(base) {
  for (int d = 0; d < 5; ++d) {
    KORVEX_CHECK(!BoxInterval(record_.box, d).empty());
  }
}

int64_t TileRegion::Linear(int64_t z, int64_t x, int64_t y, int64_t b) const {
  const model::TensorBox& box = record_.box;
  // With extents z 4 and x 8, one-byte elements and base 0, the position z 1, x 2 gives 1 + 4 * 2
  // = 9.
  return (z + Extent(box.z) * (x + Extent(box.x) * (y + Extent(box.y) * b))) *
             element_bytes_ +
         base_;
}

int32_t TileRegion::OffsetOf(const model::TensorBox& part) const {
  const model::TensorBox& box = record_.box;
  const model::TensorBox corner{{part.z.first, part.z.first},
                                {part.x.first, part.x.first},
                                {part.y.first, part.y.first},
                                {part.batch.first, part.batch.first},
                                model::kEmptyInterval};
  // Only the first corner is checked, so the rest of the part may reach outside the region.
  KORVEX_CHECK(StridedBoxContains(box, corner));
  return static_cast<int32_t>(
      Linear(part.z.first - box.z.first, part.x.first - box.x.first,
             part.y.first - box.y.first, part.batch.first - box.batch.first));
}

int32_t TileRegion::EndOffsetOf(const model::TensorBox& part) const {
  const model::TensorBox& box = record_.box;
  KORVEX_CHECK(StridedBoxContains(box, part));
  // The 1 is added to z alone: z is the fastest dimension, so this lands one element past the
  // last.
  return static_cast<int32_t>(
      Linear(part.z.last - box.z.first + 1, part.x.last - box.x.first,
             part.y.last - box.y.first, part.batch.last - box.batch.first));
}

int32_t TileRegion::Count(int32_t bytes) const {
  const model::TensorBox& box = record_.box;
  if (box.x.first == box.x.last && box.y.first == box.y.last) return 1;
  const int64_t d = Extent(box.z) * Extent(box.x) * element_bytes_;
  KORVEX_CHECK(d > 0 && bytes > 0);
  // Planes of 48 bytes and 64 `bytes` meet at 192, which is 4 planes.
  return static_cast<int32_t>(std::lcm(int64_t{bytes}, d) / d);
}

TileStride::TileStride(const ChipConfig& config, const TtuTransferShape& shape)
    : row_width(config.tile_config().narrow_memory_row_bytes()) {
  // Advance multiplies by row_width, which the initializer list has set by now.
  Advance(shape);
}

void TileStride::Advance(const TtuTransferShape& shape) {
  bytes += row_width * shape.outer_count *
           (shape.count * shape.rows + shape.last_count * shape.last_rows);
  transfers += (shape.count + shape.last_count) * shape.outer_count;
}

}  // namespace korvex::tiles
