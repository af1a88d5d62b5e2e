#ifndef KORVEX_CODEGEN_LAYERS_FULLY_CONNECTED_MATRIX_MULTIPLY_CODE_H_
#define KORVEX_CODEGEN_LAYERS_FULLY_CONNECTED_MATRIX_MULTIPLY_CODE_H_

// MATRIX_MULTIPLY: per tile and work item, the item's right operand moved
// from narrow memory into the tile's "matmul_temp" wide buffer (group 0),
// then the tensor operation that multiplies the item's left operand by it
// into the item's partial sums (group 1). The movement waits on the tile's
// flag 1 and the operation on flag 13, both of the item's bank.

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// Two-input layers with an activation evaluator.
bool CoversMatrixMultiply(const ModelCodeGenerator& context,
                          const Layer& layer);

absl::Status GenerateMatrixMultiplyCode(ModelCodeGenerator& context,
                                        const Layer& layer,
                                        const LayerTileInfo& tiles);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_FULLY_CONNECTED_MATRIX_MULTIPLY_CODE_H_
