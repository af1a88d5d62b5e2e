#ifndef KORVEX_MLIR_DRIVER_OPERATION_COST_H_
#define KORVEX_MLIR_DRIVER_OPERATION_COST_H_

// What each accelerator operation of a vtl module costs: it is compiled
// alone through the lowering pipeline and the layer back end, and the layer
// cost estimate of its layers is summed into the operation's cost
// attributes (operation_cost_attributes.h), which die allocation balances.

#include <memory>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "config/chip_config.pb.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/Operation.h"
#include "mlir/layer/dies/operation_info.h"
#include "mlir/layer/options/mlir_compile_options.pb.h"
#include "mlir/translate/layer_name_mapper.h"
#include "model/graph/layer_graph.h"

namespace mlir::veltran_layer {

// The layer graph of `op` compiled alone in a module of its own, which is
// destroyed afterwards; null for the operations that are not compiled
// alone: vtl.index_unpool, vtl.while, vtl.if and a vtl.classifier of 32-bit
// integers.
absl::StatusOr<std::unique_ptr<korvex::LayerGraph>> CompileSingleOpForCost(
    const korvex::ChipConfig& chip_config, const MlirCompileOptions& options,
    Operation* op);

// Sets the cost attributes of `op` from the estimates of its compiled
// layers (inputs and outputs excluded). vtl.one_hot_xelo and the operations
// not compiled alone get none. A failed compile or estimate is returned and
// leaves `op` without attributes; `mapper` names the operation in logs.
absl::Status ComputeOpCost(const korvex::ChipConfig& chip_config,
                           const MlirCompileOptions& options, Operation* op,
                           LayerNameMapper& mapper);

// ComputeOpCost for every operation of `module` that `map` puts on XELO. The
// first failure is emitted as an error at its operation and stops the walk:
// UNKNOWN "Compute op cost failed.", followed by the operation's name and
// the failure. Operations costed before keep their attributes.
absl::Status ComputeOpCosts(ModuleOp module, const OperationInfoMap& map,
                            const korvex::ChipConfig& chip_config,
                            const MlirCompileOptions& options,
                            LayerNameMapper& mapper);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_DRIVER_OPERATION_COST_H_
