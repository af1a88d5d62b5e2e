#ifndef KORVEX_MLIR_LAYER_TRANSFORMS_PASSES_H_
#define KORVEX_MLIR_LAYER_TRANSFORMS_PASSES_H_

// The layer-dialect passes: host edges, legality checks, cluster formation,
// control flow, pseudo-ops, generic constants, argmax indices and variable
// tensors. The pipelines build them through these functions;
// RegisterLayerPasses makes them known to textual pass pipelines.

#include <memory>

#include "llvm/ADT/StringRef.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/Dialect/Quant/QuantOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/Pass/Pass.h"
#include "mlir/layer/ir/vtl_dialect.h"
#include "mlir/layer/ir/vtl_enums.h"

namespace mlir::veltran_layer {

std::unique_ptr<Pass> CreateAddInputOutputOpsPass();
std::unique_ptr<Pass> CreateInsertArgumentCopyOpsPass();
// CheckIllegalXeloOpsPass when `xelo`, else CheckIllegalOpsPass.
std::unique_ptr<Pass> CreateCheckIllegalOpsPass(bool xelo);
std::unique_ptr<Pass> CreateInlineControlFlowOpsPass();
std::unique_ptr<Pass> CreateLowerControlFlowPass();
std::unique_ptr<Pass> CreateLowerPseudoOpsPass();
std::unique_ptr<Pass> CreateLowerGenericConstantsPass();
std::unique_ptr<Pass> CreateLowerArgmaxIndexUnpoolPass();
// Turns the variable (state) inputs of `entry_function` into plain inputs
// plus extra results; a variable input of another function fails the pass.
std::unique_ptr<Pass> CreateLegalizeTflVariableTensorsPass(
    llvm::StringRef entry_function = "");

// Element-wise work the layer back end runs: scalar operations, minimum
// and maximum, broadcasts; and the peephole pass both pipelines run.
std::unique_ptr<Pass> CreateLowerScalarOpsPass();
std::unique_ptr<Pass> CreateLowerCwiseMinMaxPass();
std::unique_ptr<Pass> CreateLowerBroadcastedOperandsPass();
std::unique_ptr<Pass> CreateOptimizePass();

// No pipeline in code builds these two; they back the registrations of
// "vtl-remove-input-output-ops" and "vtl-cluster-formation".
std::unique_ptr<Pass> CreateRemoveInputOutputOpsPass();
std::unique_ptr<Pass> CreateClusterFormationPass();

#define GEN_PASS_DECL
#include "mlir/layer/transforms/passes.h.inc"

// Registers every pass above under its argument.
void RegisterLayerPasses();

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_TRANSFORMS_PASSES_H_
