#ifndef KORVEX_CODEGEN_LAYERS_FULLY_CONNECTED_SFC_CODE_H_
#define KORVEX_CODEGEN_LAYERS_FULLY_CONNECTED_SFC_CODE_H_

// The code of an SFC (sparse fully connected) layer: one output vector from
// one input vector and a block-sparse weight matrix. The previous layer is
// fenced off, the activation's spline coefficients loaded when it has a
// spline, the input vector brought to every tile that computes a piece of
// the output, and the product computed (sparse_multiplication_code.h).

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// Whether the generator covers the layer: a chip with sparse multiplication,
// one work item per tile, the input in place, broadcast from one tile or
// (on chips with the tile mesh) streamed by the movement generator, the
// packed per-block parameter layouts present, in cell groups on a chip
// whose narrow transfer is wider than a narrow row tile option 112, and its
// parameters streamed from the host or, on chips with the tile mesh only,
// cached: in place with each computing tile's piece holding its rows
// (EachTileHoldsItsCachedRows), or elsewhere in pieces the ring sends use
// up exactly (CachedPiecesFitTheRing).
bool CoversSfc(const ModelCodeGenerator& context, const Layer& layer);

// INTERNAL "Fully connected layer should have y_dim == 1." (checked first)
// or "... x_dim == 1." for an output of more than one position, before
// anything is emitted. Failures of the input's movement are returned
// unchanged, and a layer the product refuses (AsLayerRefusal) is handed
// back as refused; every other failure is INTERNAL "Compiler internal
// error.".
absl::Status GenerateSfcCode(ModelCodeGenerator& context, const Layer& layer,
                             const LayerTileInfo& tiles);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_FULLY_CONNECTED_SFC_CODE_H_
