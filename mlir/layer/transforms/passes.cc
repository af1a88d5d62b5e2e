#include "mlir/layer/transforms/passes.h"

namespace mlir::veltran_layer {
namespace generated {

#define GEN_PASS_REGISTRATION
#include "mlir/layer/transforms/passes.h.inc"

}  // namespace generated

void RegisterLayerPasses() { generated::registerLayerPasses(); }

}  // namespace mlir::veltran_layer
