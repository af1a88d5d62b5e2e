#ifndef KORVEX_MLIR_LAYER_DEVICE_PASSES_PASSES_H_
#define KORVEX_MLIR_LAYER_DEVICE_PASSES_PASSES_H_

// The device passes, in the order the die allocation runs them: XELO
// clusters, launch-region clean-up, outlining, data parallelism, the
// inter-die ring and, after lowering, the trace outputs. A creation function
// that takes values sets them as the pass's options.

#include <cstdint>
#include <memory>

#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/Pass/Pass.h"

namespace mlir::veltran_layer {

std::unique_ptr<Pass> CreateFormXeloClustersPass(
    int32_t runtime_budget_in_us_per_cluster);
std::unique_ptr<Pass> CreateOptimizeDeviceLaunchRegionPass();
std::unique_ptr<Pass> CreateOutlineOpRegionsPass();
std::unique_ptr<Pass> CreateDataParallelismPass(int32_t num_data_parallelisms);
std::unique_ptr<Pass> CreateUseInterDieRingPass();
std::unique_ptr<Pass> CreateAddTraceOutputPass(int32_t scalar_rows,
                                               int32_t narrow_rows);

#define GEN_PASS_DECL
#include "mlir/layer/device_passes/passes.h.inc"

// Registers the six passes under their arguments.
void RegisterDevicePasses();

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_DEVICE_PASSES_PASSES_H_
