#ifndef KORVEX_CODEGEN_LAYERS_POOLING_NORMALIZATION_CODE_H_
#define KORVEX_CODEGEN_LAYERS_POOLING_NORMALIZATION_CODE_H_

// The code of a NORMALIZATION layer, two passes over the tiles of the first
// tile group, replicated to the others. The statistics pass moves each
// tile's input into its wide "reduction" buffer and reduces it along z into
// the narrow "normalization_scaling_values" buffer; the output pass moves
// the input again, into the wide "normalization" buffer, and applies the
// layer's function with those statistics. Each movement waits for the
// operation before it (flag 1) and each operation for its movement (flag
// 13). The layer ends with the relocation of its output and a full fence.

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// Whether the generator builds the layer: a NORMALIZATION of one batch
// whose function is a spline.
bool CoversNormalization(const ModelCodeGenerator& context, const Layer& layer);

// Layers of more than one batch, and failed spline coefficients,
// relocation or closing fence, are INTERNAL "Compiler internal error.";
// the emitter's failures come back unchanged. A layer without a spline
// function and missing inputs or buffers are fatal.
absl::Status GenerateNormalizationCode(ModelCodeGenerator& context,
                                       const Layer& layer,
                                       const LayerTileInfo& tiles);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_POOLING_NORMALIZATION_CODE_H_
