/*
 * Box and grid helpers for planning and emitting halo passes: one bounds the tile walks, the
 * others build, compare and grow boxes.
 */
#include "codegen/transfers/relocation_boxes.h"

#include "support/check.h"

namespace korvex::codegen {

RelocationGridShape GridShape(const ModelCodeGenerator& context,
                              const LayerTileInfo& tile_info) {
  const RelocationGridShape shape{context.parallelism().group_tile_rows(),
                                  context.parallelism().group_tile_columns()};
  // Larger tables pass, since callers index only the leading rows and columns of this shape.
  KORVEX_CHECK(static_cast<int32_t>(tile_info.rows.size()) >= shape.rows);
  for (int32_t r = 0; r < shape.rows; ++r) {
    KORVEX_CHECK(static_cast<int32_t>(tile_info.rows[r].size()) >=
                 shape.columns);
  }
  return shape;
}

model::TensorLayout LayoutOf(const model::TensorBox& box) {
  model::TensorLayout layout;
  layout.box = box;
  return layout;
}

bool Overlap(const model::TensorLayout& a, const model::TensorLayout& b) {
  // Only z is tested, so this relies on the intersection having an empty z whenever the boxes miss
  // each other in another dimension.
  return !model::TensorBoxIntersect(a, b).box.z.empty();
}

model::TensorLayout Extended(model::TensorLayout box,
                             const model::TensorLayout& next) {
  // Merges into the by-value copy, leaving the caller's box unchanged; Grown tests
  // CanMergeAdjacent first to return an error instead of dying here.
  model::TensorBoxMergeAdjacent(box, next);
  return box;
}

}  // namespace korvex::codegen
