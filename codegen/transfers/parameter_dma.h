#ifndef KORVEX_CODEGEN_TRANSFERS_PARAMETER_DMA_H_
#define KORVEX_CODEGEN_TRANSFERS_PARAMETER_DMA_H_

// A layer's parameters lie in the host's parameter area, one block per
// parameter layout (variant), at the offsets the context's parameter name
// table hands out; these DMAs fetch such a block, and the scalar core sends
// parameter rows it holds on to the host.

#include <cstdint>
#include <functional>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "codegen/core/model_code_generator.h"
#include "model/layers/layer.h"

namespace korvex::codegen {

// The parameter bytes of a layer, whole parameter rows, emitting the
// layer's parameter stream for them when no other road accounted it yet.
using LayerParameterBytes =
    std::function<absl::StatusOr<int32_t>(const Layer& layer)>;

// The DMA of the layer's parameter block: `parameter_bytes` gives its size,
// the layer's variant name its place (a variant seen before keeps its
// block). INTERNAL "Compiler internal error." when the cached-parameter
// road already emitted this layer's DMA; the size's failure is returned
// unchanged.
absl::Status EmitLayerParameterDma(ModelCodeGenerator& context,
                                   const Layer& layer,
                                   const LayerParameterBytes& parameter_bytes);

// `size` bytes from `offset` in the parameter area into the chip, named
// after `name`. INTERNAL "Compiler internal error." for a size of 0 or less,
// before anything is emitted; failures of the address arithmetic and the
// DMA are returned unchanged (the two registers then stay allocated).
absl::Status EmitParameterDma(ModelCodeGenerator& context,
                              const std::string& name, int64_t offset,
                              int32_t size);

// The host reads `bytes` parameter bytes (whole parameter rows) out of the
// scalar core's parameter memory from the row the filled-rows counter
// (global counter 1) names, each row waiting until it is filled: at most
// as far ahead as the memory's rows and a wait's reach. Global counters 1
// and 3 apart, a partial row and a reach beyond a wait's are fatal.
absl::Status EmitModelParameterTransfer(ModelCodeGenerator& context,
                                        int32_t bytes);

// The streamed preload of a model without loops: the scalar core's one
// transfer, named "model", of the `bytes` parameter bytes of every layer
// whose stream it replaces (their host DMAs stay with the layers), each
// row waiting until the rows before it have been sent on. INTERNAL
// "Compiler internal error." for a count that is not a positive number of
// whole parameter rows, before anything is emitted; the transfer's failure
// is returned unchanged.
absl::Status EmitModelParameterDma(ModelCodeGenerator& context, int32_t bytes);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_TRANSFERS_PARAMETER_DMA_H_
