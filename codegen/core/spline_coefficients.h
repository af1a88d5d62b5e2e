#ifndef KORVEX_CODEGEN_CORE_SPLINE_COEFFICIENTS_H_
#define KORVEX_CODEGEN_CORE_SPLINE_COEFFICIENTS_H_

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// Loads the spline of the layer's activation into every tile that holds
// part of its output, once per sub-unit, before its first tensor
// operation: the coefficient instruction joins instruction group 0 for each
// such tile and sub-unit, the tiles wait for their pending differences on
// pipeline 0, and the groups are flushed into the current program. The
// emitter's failure (a layer without a polynomial among them) comes back
// unchanged with nothing added to the groups; a failed wait is INTERNAL
// "Compiler internal error.", the entries staying in the groups. A layer
// without an output stage record is fatal.
absl::Status EmitSplineCoefficients(ModelCodeGenerator& context,
                                    const Layer& layer,
                                    const LayerTileInfo& tiles);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_CORE_SPLINE_COEFFICIENTS_H_
