#include "mlir/layer/device_passes/passes.h"

namespace mlir::veltran_layer {
namespace generated {

#define GEN_PASS_REGISTRATION
#include "mlir/layer/device_passes/passes.h.inc"

}  // namespace generated

void RegisterDevicePasses() { generated::registerDevicePasses(); }

}  // namespace mlir::veltran_layer
