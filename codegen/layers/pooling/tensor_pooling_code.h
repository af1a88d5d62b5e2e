#ifndef KORVEX_CODEGEN_LAYERS_POOLING_TENSOR_POOLING_CODE_H_
#define KORVEX_CODEGEN_LAYERS_POOLING_TENSOR_POOLING_CODE_H_

// The pooling road of chips with the per-thread switch: one tensor
// operation per non-empty work item of every tile holding output. Sums,
// and averages whose windows all divide alike, multiply by a row of ones
// in each tile's wide "pooling_scratch" buffer; other averages by their
// per-position multipliers, copied there per work item first; maxima
// accumulate over the window, from minus infinity in the wide
// "partial_sum" buffer when their values can be negative. Work items keep
// their list position as flag bank, group key and relocation wait index.

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "memory/tile_info.h"
#include "model/layers/pooling_layer.h"

namespace korvex::codegen {

// Whether the road covers the layer: pool modes 1 (max), 2 (average) and
// 3 (sum).
bool TensorPoolingCovers(const PoolingLayer& layer);

// The road for pool modes 1 to 3 (others are fatal). Failed fences, a
// failed multiplier rectangle, the minus-infinity start and the relocation
// are INTERNAL "Compiler internal error."; the row of ones', the fence
// after the rectangles', the multiplier copies' and the operations'
// failures come back unchanged. A tile holding output without a work-item
// list of one entry per thread is fatal.
absl::Status GenerateTensorPoolingCode(ModelCodeGenerator& context,
                                       const PoolingLayer& layer,
                                       const LayerTileInfo& tiles);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_POOLING_TENSOR_POOLING_CODE_H_
