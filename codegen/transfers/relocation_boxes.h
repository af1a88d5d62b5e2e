#ifndef KORVEX_CODEGEN_TRANSFERS_RELOCATION_BOXES_H_
#define KORVEX_CODEGEN_TRANSFERS_RELOCATION_BOXES_H_

// Small box and grid helpers the relocation steps share.

#include <cstdint>

#include "codegen/core/model_code_generator.h"
#include "memory/tile_info.h"
#include "model/shapes/tensor_layout.h"

namespace korvex::codegen {

// The first thread's tiles: tile rows and columns per thread. A tile table
// smaller than that is fatal.
struct RelocationGridShape {
  int32_t rows = 0;
  int32_t columns = 0;
};
RelocationGridShape GridShape(const ModelCodeGenerator& context,
                              const LayerTileInfo& tile_info);

// The box with an empty row layout.
model::TensorLayout LayoutOf(const model::TensorBox& box);

// The two boxes share an element in z, x, y and batch.
bool Overlap(const model::TensorLayout& a, const model::TensorLayout& b);

// `box` grown by `next`, which must be empty, equal or abut it (fatal
// otherwise).
model::TensorLayout Extended(model::TensorLayout box,
                             const model::TensorLayout& next);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_TRANSFERS_RELOCATION_BOXES_H_
