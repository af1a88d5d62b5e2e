#ifndef KORVEX_CODEGEN_LAYERS_MATRIX_MULTIPLY_CODE_H_
#define KORVEX_CODEGEN_LAYERS_MATRIX_MULTIPLY_CODE_H_

// The code of a MATRIX_MULTIPLY layer: per non-empty work item of every
// tile holding output, the second operand moved from narrow memory into
// the tile's wide "matmul_temp" buffer (waiting for the operation before
// it, flag 1), then the product with the item's own partial sums (waiting
// for the move, flag 13). Work items keep their list position as bank,
// group key and partial-sum buffer index. The layer ends with a fence on
// both counters, which start again from 0.

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// A failed fence is INTERNAL "Compiler internal error."; the emitter's
// failures come back unchanged. A tile holding output without its work
// items, "matmul_temp" or partial sums, and operands whose rows do not
// divide as the chip's are fatal.
absl::Status GenerateMatrixMultiplyCode(ModelCodeGenerator& context,
                                        const Layer& layer,
                                        const LayerTileInfo& tiles);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_MATRIX_MULTIPLY_CODE_H_
