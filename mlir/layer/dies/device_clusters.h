#ifndef KORVEX_MLIR_LAYER_DIES_DEVICE_CLUSTERS_H_
#define KORVEX_MLIR_LAYER_DIES_DEVICE_CLUSTERS_H_

#include <cstdint>

#include "mlir/IR/Block.h"
#include "mlir/IR/Builders.h"
#include "mlir/Support/LogicalResult.h"
#include "mlir/layer/ir/vtl_enums.h"

namespace mlir::veltran_layer {

// Wraps the operations of `block` marked with a device id into launches of
// `device_type`: runs of one id, taken in block order, whose runtimes fit
// `budget_us` and that no operation in between depends on. Sweeps repeat
// until one creates no launch, so operations passed over join a later
// cluster. Always succeeds.
LogicalResult FormDeviceClusters(Block& block, DeviceType device_type,
                                 int32_t budget_us, OpBuilder& builder);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_DIES_DEVICE_CLUSTERS_H_
