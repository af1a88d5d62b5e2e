// The passes that bring layer-dialect functions into the shape the layer
// translator takes.

#ifndef KORVEX_MLIR_LAYER_TRANSFORMS_PASSES_TD_
#define KORVEX_MLIR_LAYER_TRANSFORMS_PASSES_TD_

include "mlir/Pass/PassBase.td"

// A function pass that lowers only the functions marked for the layer
// compiler, unless told to lower them all.
class VtlFunctionPass<string arg> : Pass<arg, "::mlir::func::FuncOp"> {
  let options = [
    Option<"lower_all_functions_", "lower-all-functions", "bool",
           /*default=*/"false",
           "Skip function attribute check and lower all functions. This "
           "flag is meant to be used in unit tests.">,
  ];
}

def AddInputOutputOpsPass : VtlFunctionPass<"vtl-add-input-output-ops"> {
  let summary = "Add input ops per function argument and output ops per "
                "return value for Veltran Layer dialect";
  let constructor = "::mlir::veltran_layer::CreateAddInputOutputOpsPass()";
  let dependentDialects = ["::mlir::veltran_layer::VtlDialect"];
}

def RemoveInputOutputOpsPass
    : Pass<"vtl-remove-input-output-ops", "::mlir::ModuleOp"> {
  let summary = "Removes input and output ops from the entry function.";
  let constructor = "::mlir::veltran_layer::CreateRemoveInputOutputOpsPass()";
  let options = [
    Option<"entry_function_", "entry-function", "std::string",
           /*default=*/"", "the name of entry function of the module">,
  ];
}

def InsertArgumentCopyOpsPass
    : VtlFunctionPass<"vtl-insert-argument-copy-ops"> {
  let summary = "insert 'vtl.argument_copy' ops after each block argument";
  let constructor =
      "::mlir::veltran_layer::CreateInsertArgumentCopyOpsPass()";
  // Its input may hold no vtl operation yet.
  let dependentDialects = ["::mlir::veltran_layer::VtlDialect"];
}

def CheckIllegalOpsPass
    : Pass<"vtl-check-illegal-ops", "::mlir::func::FuncOp"> {
  let summary = "Check that ops are all legal";
  let constructor =
      "::mlir::veltran_layer::CreateCheckIllegalOpsPass(/*xelo=*/false)";
}

def CheckIllegalXeloOpsPass
    : VtlFunctionPass<"vtl-check-illegal-xelo-ops"> {
  let summary = "Check that ops are all legal on XELO";
  let constructor =
      "::mlir::veltran_layer::CreateCheckIllegalOpsPass(/*xelo=*/true)";
}

def ClusterFormationPass
    : Pass<"vtl-cluster-formation", "::mlir::func::FuncOp"> {
  let summary = "Clusters operations with the same device assignment id";
  let constructor = "::mlir::veltran_layer::CreateClusterFormationPass()";
  // Its input may hold no vtl operation yet.
  let dependentDialects = ["::mlir::veltran_layer::VtlDialect"];
  let options = [
    Option<"device_type_", "device-type", "::mlir::veltran_layer::DeviceType",
           /*default=*/"::mlir::veltran_layer::DeviceType::DIE",
           "offloading device type of the device launch op",
           [{::llvm::cl::values(
               clEnumValN(::mlir::veltran_layer::DeviceType::DIE, "DIE",
                          "Offloading to single dies"),
               clEnumValN(::mlir::veltran_layer::DeviceType::XELO, "XELO",
                          "Offloading to XELO instances"))}]>,
    Option<"runtime_budget_in_us_per_cluster_",
           "runtime-budget-in-us-per-cluster", "int32_t",
           /*default=*/"2147483647",
           "Runtime budget in microseconds for each cluster.">,
  ];
}

def InlineControlFlowOpsPass
    : Pass<"vtl-inline-control-flow-ops", "::mlir::ModuleOp"> {
  let summary = "Inline vtl.functional_if/while to if/while ops with regions.";
  let constructor = "::mlir::veltran_layer::CreateInlineControlFlowOpsPass()";
}

def LowerControlFlowPass : VtlFunctionPass<"vtl-lower-control-flow"> {
  let summary = "lower structured control flow";
  let constructor = "::mlir::veltran_layer::CreateLowerControlFlowPass()";
}

def LowerPseudoOps : Pass<"vtl-lower-pseudo-ops", "::mlir::func::FuncOp"> {
  let summary = "Lowering pseudo ops.";
  let constructor = "::mlir::veltran_layer::CreateLowerPseudoOpsPass()";
}

def LowerGenericConstants
    : Pass<"vtl-lower-generic-constants", "::mlir::func::FuncOp"> {
  let summary = "Lower generic_constant ops within Veltran layer dialect";
  let constructor =
      "::mlir::veltran_layer::CreateLowerGenericConstantsPass()";
}

def LowerArgmaxIndexUnpoolPass
    : VtlFunctionPass<"vtl-lower-argmax-index-unpool"> {
  let summary = "Lower and optimize argmax + index unpool pattern";
  let constructor =
      "::mlir::veltran_layer::CreateLowerArgmaxIndexUnpoolPass()";
  let dependentDialects = ["::mlir::quant::QuantizationDialect"];
}

// Runs before vtl-legalize-tfl, on the imported tfl module.
def LegalizeTflVariableTensorsPass
    : Pass<"vtl-legalize-tfl-variable-tensors", "::mlir::ModuleOp"> {
  let summary =
      "Convert variable inputs into plain input and additional results";
  let description =
      "Convert variable inputs into plain input and additional results";
  let constructor =
      "::mlir::veltran_layer::CreateLegalizeTflVariableTensorsPass()";
  let options = [
    Option<"entry_function_", "entry-function", "std::string",
           /*default=*/"", "the name of entry function of the module">,
  ];
}

// Shape and type passes.

// The filter's option, for the filtered passes that add options of their
// own (a pass's option list replaces its class's).
defvar kLowerAllFunctionsOption =
    Option<"lower_all_functions_", "lower-all-functions", "bool",
           /*default=*/"false",
           "Skip function attribute check and lower all functions. This "
           "flag is meant to be used in unit tests.">;

def LegalizeIntAndQuantTypesPass
    : VtlFunctionPass<"vtl-legalize-int-and-quant-types"> {
  let summary =
      "legalizes integer and quantize types to what are natively supported "
      "on XELO";
  let constructor =
      "::mlir::veltran_layer::CreateLegalizeIntAndQuantTypesPass(false)";
  let dependentDialects = ["::mlir::quant::QuantizationDialect"];
  let options = [
    kLowerAllFunctionsOption,
    Option<"convert_signed_int_", "convert-signed-int-with-rescaling-ops",
           "bool", /*default=*/"false",
           "add rescaling ops to convert signed int after input ops or "
           "before output ops">,
  ];
}

def ShapeInference : Pass<"vtl-shape-inference", "::mlir::ModuleOp"> {
  let summary = "Shape inference pass for `main` function.";
  let constructor = "::mlir::veltran_layer::CreateShapeInferencePass(\"\")";
  let options = [
    Option<"entry_function_", "entry-function", "std::string",
           /*default=*/"", "the name of entry function of the module">,
    Option<"input_shapes_", "input-shapes", "std::string", /*default=*/"",
           "Custom input shapes serialized in TF style, i.e 2,5:4,2">,
  ];
}

def NormalizeTensorRankPass : VtlFunctionPass<"vtl-normalize-tensor-rank"> {
  let summary =
      "Normalize tensor shape to 4D by inserting 1-element dimensions";
  let constructor = "::mlir::veltran_layer::CreateNormalizeTensorRankPass()";
  let options = [
    kLowerAllFunctionsOption,
    Option<"infer_input_output_batches_", "infer-input-output-batches",
           "bool", /*default=*/"true",
           "Flag to enable inferring whether each input and output has "
           "batches.">,
    Option<"all_inputs_outputs_have_batch_", "all-inputs-outputs-have-batch",
           "bool", /*default=*/"false",
           "Flag for testing that all inputs and outputs of the model have a "
           "batch dimension.">,
  ];
}

def OptimizeReshapePass : VtlFunctionPass<"vtl-optimize-reshape"> {
  let summary = "Optimize reshape ops within a module";
  let constructor = "::mlir::veltran_layer::CreateOptimizeReshapePass()";
}

def OptimizeSlicePass : VtlFunctionPass<"vtl-optimize-slice"> {
  let summary = "Optimize slice ops within a module";
  let constructor = "::mlir::veltran_layer::CreateOptimizeSlicePass()";
}

def HomogenizeOperandTypes : VtlFunctionPass<"vtl-homogenize-operand-types"> {
  let summary =
      "Homogenize operand types within the Veltran Layer dialect";
  let constructor =
      "::mlir::veltran_layer::CreateHomogenizeOperandTypesPass()";
}

def CompressConstantsPass : VtlFunctionPass<"vtl-compress-constants"> {
  let summary = "Compress constants";
  let constructor = "::mlir::veltran_layer::CreateCompressConstantsPass()";
}

def XeloFitterPass : VtlFunctionPass<"vtl-xelo-fitter"> {
  let summary = "transform the model to be more Veltran friendly";
  let constructor = "::mlir::veltran_layer::CreateXeloFitterPass()";
  let options = [
    kLowerAllFunctionsOption,
    Option<"reciprocal_supported_", "reciprocal-supported", "bool",
           /*default=*/"false",
           "Whether reciprocal activation function is supported">,
  ];
}

// Element-wise lowering and the peephole pass.
def LowerScalarOps : VtlFunctionPass<"vtl-lower-scalar-ops"> {
  let summary = "Lower cwise ops to scalar ops within the Veltran Layer dialect";
  let constructor = "::mlir::veltran_layer::CreateLowerScalarOpsPass()";
}

def LowerCwiseMinMax : VtlFunctionPass<"vtl-cwise-minmax"> {
  let summary = "use clamp activation function to emulate min/max";
  let constructor = "::mlir::veltran_layer::CreateLowerCwiseMinMaxPass()";
}

def LowerBroadcastedOperands : VtlFunctionPass<"vtl-insert-broadcast-ops"> {
  let summary = "Inserts extra ops to materialize broadcast tensor shapes "
                "within the Veltran Layer dialect";
  let constructor =
      "::mlir::veltran_layer::CreateLowerBroadcastedOperandsPass()";
}

def Optimize : Pass<"vtl-optimize", "::mlir::func::FuncOp"> {
  let summary = "Optimize within the Veltran Layer dialect";
  let constructor = "::mlir::veltran_layer::CreateOptimizePass()";
}

// Float truncation. Only the module form is registered; the lowering
// pipeline builds the function form through its create function.
def TruncateFloatsModulePass
    : Pass<"vtl-truncate-floats", "::mlir::ModuleOp"> {
  let summary = "Truncate floating-point values to narrower precision (f16 "
                "or bf16) in order to run on XELO";
  let constructor = "::mlir::veltran_layer::CreateTruncateFloatsModulePass()";
  let options = [
    Option<"entry_function_", "entry-function", "std::string",
           /*default=*/"", "the name of entry function of the module">,
    Option<"truncation_target_", "truncation-target",
           "::mlir::veltran_layer::TruncationTarget",
           /*default=*/"::mlir::veltran_layer::TruncationTarget::kNone",
           "The target float type used during the pass.",
           [{::llvm::cl::values(
               clEnumValN(::mlir::veltran_layer::TruncationTarget::kNone,
                          "NONE", "Skip the pass"),
               clEnumValN(::mlir::veltran_layer::TruncationTarget::kBfloat,
                          "BFLOAT", "Truncate f32 tensors to bf16 tensors"),
               clEnumValN(::mlir::veltran_layer::TruncationTarget::kHalf,
                          "HALF", "Truncate f32 tensors to f16 tensors"))}]>,
    Option<"truncate_function_inputs_outputs_",
           "truncate-function-inputs-outputs", "bool", /*default=*/"false",
           "Truncates the floating-point tensor typed inputs and outputs of "
           "the entry function; otherwise, the function type signiture will "
           "be unchanged">,
  ];
}

#endif  // KORVEX_MLIR_LAYER_TRANSFORMS_PASSES_TD_
