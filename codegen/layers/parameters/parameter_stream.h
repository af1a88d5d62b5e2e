#ifndef KORVEX_CODEGEN_LAYERS_PARAMETERS_PARAMETER_STREAM_H_
#define KORVEX_CODEGEN_LAYERS_PARAMETERS_PARAMETER_STREAM_H_

// A layer's parameters streamed from the host into the scalar core's
// parameter memory: the stream of whole parameter rows, and its size.

#include <cstdint>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "codegen/core/model_code_generator.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// One host-to-scalar-core transfer of `bytes` into the parameter memory,
// double-buffered from the row the filled-rows counter (global counter 1)
// names, each pass waiting until the consumers have sent on (global
// counter 3) enough rows: at most the memory's rows less one group's tile
// rows ahead, at least one, and never beyond a wait's reach. The
// emitter's failure is returned unchanged.
absl::Status EmitHostToScalarCoreParameterStream(ModelCodeGenerator& context,
                                                 int32_t bytes);

// The transfer itself: `bytes` into the parameter memory, each pass
// waiting until the rows-sent counter is at most `ahead` - 1 rows behind
// the rows it fills (fatal beyond a wait's reach).
absl::Status EmitParameterRowsToScalarCore(ModelCodeGenerator& context,
                                           int32_t bytes, int64_t ahead);

// The packed bytes of a layer's parameters as the compile state laid them
// out (the thread layouts of a sparse fully connected layer together);
// fatal for a layer without a layout.
int64_t LayerPackedParameterBytes(const ModelCodeGenerator& context,
                                  const Layer& layer);

// The layer's parameter bytes in whole parameter rows, streamed unless the
// model's preload carries the layer's parameters. INTERNAL "Compiler
// internal error." for a layer without parameter bytes; the stream's
// failure is returned unchanged.
absl::StatusOr<int32_t> EmitLayerParameterStream(ModelCodeGenerator& context,
                                                 const Layer& layer);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_PARAMETERS_PARAMETER_STREAM_H_
