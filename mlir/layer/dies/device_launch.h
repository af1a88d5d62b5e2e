#ifndef KORVEX_MLIR_LAYER_DIES_DEVICE_LAUNCH_H_
#define KORVEX_MLIR_LAYER_DIES_DEVICE_LAUNCH_H_

// Cutting groups of operations out of a block into `vtl.device_launch`
// operations, whose results replace the groups' values outside.

#include <cstdint>

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/SmallVector.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/Operation.h"
#include "mlir/layer/ir/vtl_enums.h"

namespace mlir::veltran_layer {

// The operations of one block that are to run on one die.
struct DieCluster {
  int32_t die_id = 0;
  llvm::SmallVector<Operation*> ops;
};

// The attribute that marks an operation for clustering and names its device
// instance, and the one with its estimated runtime in microseconds.
inline constexpr char kDeviceIdAttr[] = "vtl_device_id";
inline constexpr char kRuntimeAttr[] = "vtl_runtime_in_us";

// Wraps `ops` (non-empty, of one block, in block order, the terminator not
// among them) into a launch placed where the last of them stood. Results
// used outside the launch become its results, in operation order; the
// operations lose their device-id mark.
void CreateLaunchOpForCluster(llvm::ArrayRef<Operation*> ops,
                              DeviceType device_type, int32_t instance_id,
                              OpBuilder& builder);

// Whether every cluster's operations lie in one block, as launch creation
// needs.
bool EachClusterInOneBlock(llvm::ArrayRef<DieCluster> clusters);

// One launch per cluster, with the cluster's die id as instance id. The
// clusters go by die id, equal ids in the given order; constants first move
// to their block's start, and every operation of a lower die moves ahead of
// the first operation of each higher die, so that the launches stand in die
// order.
void CreateLaunchOpsForClusters(ModuleOp module,
                                llvm::ArrayRef<DieCluster> clusters,
                                DeviceType device_type, OpBuilder& builder);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_DIES_DEVICE_LAUNCH_H_
