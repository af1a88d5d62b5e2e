#ifndef KORVEX_MLIR_LAYER_TRANSFORMS_PASSES_H_
#define KORVEX_MLIR_LAYER_TRANSFORMS_PASSES_H_

// The layer-dialect passes: host edges, legality checks, cluster formation,
// control flow, pseudo-ops, generic constants, argmax indices and variable
// tensors. The pipelines build them through these functions;
// RegisterLayerPasses makes them known to textual pass pipelines.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "config/chip_config.pb.h"
#include "llvm/ADT/StringRef.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/Dialect/Quant/QuantOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/Pass/Pass.h"
#include "mlir/layer/ir/vtl_dialect.h"
#include "mlir/layer/ir/vtl_enums.h"
#include "mlir/layer/options/truncation_target.h"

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

// No pipeline in code builds these two; they back the registrations of
// "vtl-remove-input-output-ops" and "vtl-cluster-formation".
std::unique_ptr<Pass> CreateRemoveInputOutputOpsPass();
std::unique_ptr<Pass> CreateClusterFormationPass();

// Shape and type passes.
std::unique_ptr<Pass> CreateLegalizeIntAndQuantTypesPass(
    bool convert_signed_int);
// For `entry_function`; `input_shapes` replace its input shapes, one per
// input from the first (the rest must feed a vtl.multinomial each).
std::unique_ptr<Pass> CreateShapeInferencePass(
    llvm::StringRef entry_function,
    std::optional<std::vector<std::vector<int64_t>>> input_shapes =
        std::nullopt);
std::unique_ptr<Pass> CreateNormalizeTensorRankPass();
// Gives `pass` back the state of a new pass object, for a pipeline that runs
// one module after another: a rank normalization forgets the batch an
// earlier module's functions showed. Other passes keep nothing across
// modules and are left alone.
void ForgetEarlierModules(Pass& pass);
std::unique_ptr<Pass> CreateOptimizeReshapePass();
std::unique_ptr<Pass> CreateOptimizeSlicePass();
std::unique_ptr<Pass> CreateHomogenizeOperandTypesPass();
std::unique_ptr<Pass> CreateCompressConstantsPass();
// "reciprocal-supported" when `chip_config` lists the reciprocal function
// among its tile array's supported functions; false without one.
std::unique_ptr<Pass> CreateXeloFitterPass(
    const korvex::ChipConfig* chip_config = nullptr);

// Element-wise work the layer back end runs: scalar operations, minimum
// and maximum, broadcasts; and the peephole pass both pipelines run.
std::unique_ptr<Pass> CreateLowerScalarOpsPass();
std::unique_ptr<Pass> CreateLowerCwiseMinMaxPass();
std::unique_ptr<Pass> CreateLowerBroadcastedOperandsPass();
std::unique_ptr<Pass> CreateOptimizePass();

// Float truncation: the function form lowers device functions and keeps
// their signatures; the module form truncates `entry_function`, its inputs
// and outputs too when `truncate_inputs_outputs`.
std::unique_ptr<Pass> CreateTruncateFloatsFunctionPass(TruncationTarget target);
std::unique_ptr<Pass> CreateTruncateFloatsModulePass(
    llvm::StringRef entry_function = "",
    TruncationTarget target = TruncationTarget::kNone,
    bool truncate_inputs_outputs = false);

#define GEN_PASS_DECL
#include "mlir/layer/transforms/passes.h.inc"

// Registers every pass above under its argument.
void RegisterLayerPasses();

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_TRANSFORMS_PASSES_H_
