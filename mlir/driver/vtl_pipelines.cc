/*
 * Appends two pass sequences to a pass manager the caller owns; nothing runs here. The conversion
 * mixes passes over the whole module with passes nested on each function, while the lowering is
 * nested on functions throughout. A caller runs the conversion, marks the functions meant for code
 * generation, and then runs the lowering. The order of the calls is the order of execution.
 */
#include "mlir/driver/vtl_pipelines.h"

#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/Transforms/Passes.h"
#include "mlir/driver/change_reporting_passes.h"
#include "mlir/layer/legalize_tfl/passes.h"
#include "mlir/layer/transforms/passes.h"

namespace mlir::veltran_layer {

absl::Status AddTflToVtlConversionPasses(const VtlPipelineOptions& options,
                                         OpPassManager& pm) {
  // Checked before the first addPass, so a failure leaves the pass manager as it was.
  if (!options.entry_function_name.has_value())
    return absl::InvalidArgumentError("entry_function_name option is required");
  const std::string& entry = *options.entry_function_name;
  pm.addPass(CreateLegalizeTflVariableTensorsPass(entry));
  pm.addNestedPass<func::FuncOp>(CreateLegalizeTflPass());
  pm.addPass(CreateShapeInferencePass(entry, options.input_shapes));
  pm.addPass(CreateInlineControlFlowOpsPass());
  pm.addNestedPass<func::FuncOp>(CreateLowerPseudoOpsPass());
  pm.addPass(CreateSymbolDcePass());
  // One pattern set is made per call and given to both canonicalize steps, this one and the one in
  // the truncation tail.
  const std::shared_ptr<CanonicalizePatterns> canonical =
      MakeCanonicalizePatterns();
  pm.addNestedPass<func::FuncOp>(CreateCanonicalizePassSharing(canonical));
  pm.addNestedPass<func::FuncOp>(createCSEPass());
  pm.addNestedPass<func::FuncOp>(CreateOptimizePass());
  pm.addNestedPass<func::FuncOp>(createCSEPass());
  pm.addNestedPass<func::FuncOp>(CreateCheckIllegalOpsPass(/*xelo=*/false));
  // The five steps below are a tail for module-level truncation. Canonicalization, optimization
  // and CSE run once more there, on the truncated module, after the illegal-operation check has
  // already passed.
  if (!options.truncate_at_module_level) return absl::OkStatus();
  pm.addNestedPass<func::FuncOp>(CreateLowerGenericConstantsPass());
  pm.addPass(CreateTruncateFloatsModulePass(entry, options.truncation_target,
                                            /*truncate_inputs_outputs=*/true));
  pm.addNestedPass<func::FuncOp>(CreateCanonicalizePassSharing(canonical));
  pm.addNestedPass<func::FuncOp>(CreateOptimizePass());
  pm.addNestedPass<func::FuncOp>(createCSEPass());
  return absl::OkStatus();
}

void VtlPipelineOptions::AddVtlXeloLoweringPasses(OpPassManager& pm) const {
  // Every step goes into this one function-level manager, so no lowering pass sees the module as a
  // whole.
  OpPassManager& f = pm.nest<func::FuncOp>();
  const std::shared_ptr<CanonicalizePatterns> canonical =
      MakeCanonicalizePatterns();
  f.addPass(CreateCheckIllegalOpsPass(/*xelo=*/true));
  f.addPass(CreateCompressConstantsPass());
  f.addPass(CreateOptimizeReshapePass());
  f.addPass(CreateCanonicalizePassSharing(canonical));
  f.addPass(CreateOptimizeSlicePass());
  f.addPass(CreateLowerScalarOpsPass());
  f.addPass(CreateXeloFitterPass(chip_config));
  f.addPass(CreateLowerGenericConstantsPass());
  f.addPass(CreateTruncateFloatsFunctionPass(truncation_target));
  f.addPass(CreateAddInputOutputOpsPass());
  f.addPass(CreateOptimizeReshapePass());
  f.addPass(CreateLoopInvariantCodeMotionPass());
  f.addPass(CreateCanonicalizePassSharing(canonical));
  // Canonicalization can fold operations into new constants, so the constant lowering that ran
  // before it is repeated here, and again after the later canonicalize and optimize steps.
  f.addPass(CreateLowerGenericConstantsPass());
  f.addPass(CreateLegalizeIntAndQuantTypesPass(
      convert_signed_int_with_rescaling_ops));
  f.addPass(CreateNormalizeTensorRankPass());
  f.addPass(CreateLowerCwiseMinMaxPass());
  f.addPass(CreateLowerBroadcastedOperandsPass());
  f.addPass(CreateHomogenizeOperandTypesPass());
  f.addPass(CreateLowerArgmaxIndexUnpoolPass());
  f.addPass(CreateLowerControlFlowPass());
  f.addPass(CreateCanonicalizePassSharing(canonical));
  f.addPass(CreateOptimizePass());
  f.addPass(CreateLowerGenericConstantsPass());
  f.addPass(createCSEPass());
  f.addPass(CreateInsertArgumentCopyOpsPass());
}

}  // namespace mlir::veltran_layer
