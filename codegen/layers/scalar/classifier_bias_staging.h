#ifndef KORVEX_CODEGEN_LAYERS_SCALAR_CLASSIFIER_BIAS_STAGING_H_
#define KORVEX_CODEGEN_LAYERS_SCALAR_CLASSIFIER_BIAS_STAGING_H_

#include "absl/status/status.h"
#include "codegen/core/model_code_generator.h"
#include "model/layers/layer.h"
#include "model/shapes/memory_buffer.h"

namespace korvex::codegen {

// Brings a CLASSIFIER's bias (and, when its inputs carry several scales,
// its scale factors) from the parameter stream into scalar memory: the
// layer's own buffer of Z or 2Z rows (Z the valid classes), carved into
// "<layer>::bias" and "<layer>::sf". Emits the parameter address, the move
// through the ring into the buffer and a pipeline-7 sync token, after which
// global counter 7 is zero. Failures of the allocation, the address and the
// move are returned unchanged; a failed token is INTERNAL "Compiler
// internal error.". `input` (the input's scalar buffer) is not read.
absl::Status StageClassifierBias(ModelCodeGenerator& context,
                                 const Layer& layer,
                                 const model::ScalarMemoryBuffer& input);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_SCALAR_CLASSIFIER_BIAS_STAGING_H_
