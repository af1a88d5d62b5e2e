// Reduction over dimensions, and normalization.

#ifndef KORVEX_MLIR_LAYER_IR_REDUCTION_OPS_TD_
#define KORVEX_MLIR_LAYER_IR_REDUCTION_OPS_TD_

include "mlir/layer/ir/vtl_base.td"
include "mlir/layer/ir/vtl_enums.td"
include "mlir/layer/ir/vtl_interfaces.td"
include "mlir/Interfaces/InferTypeOpInterface.td"
include "mlir/Interfaces/SideEffectInterfaces.td"

def Vtl_ReductionTypeAttr : Vtl_StringCasesAttr<
    ["MAX", "SUM", "MEAN", "MIN", "LOGICAL_AND", "LOGICAL_OR"],
    "reduction type">;
def Vtl_NormalizationTypeAttr
    : Vtl_StringCasesAttr<["BIASED", "L2", "LAYER"], "normalization type">;

def Vtl_ReductionOp : Vtl_Op<"reduction", [Pure,
    DeclareOpInterfaceMethods<Vtl_AxisOpInterface>,
    DeclareOpInterfaceMethods<Vtl_XeloSupportOpInterface,
                              ["CheckSupported", "HasSupportCheck"]>,
    DeclareOpInterfaceMethods<InferShapedTypeOpInterface,
                              ["inferReturnTypeComponents"]>]> {
  let summary = "The input reduced over dimensions, which stay with size 1.";
  let arguments = (ins Vtl_AnyTensor:$input, Vtl_AxesAttr:$dimensions,
                       Vtl_ReductionTypeAttr:$op_type);
  let results = (outs Vtl_AnyTensor:$output);
  let hasVerifier = 1;
  let hasCanonicalizer = 1;
  let builders = [
    OpBuilder<(ins "::mlir::Type":$output, "::mlir::Value":$input,
        "::mlir::Attribute":$dimensions, "::mlir::Attribute":$op_type), [{
      $_state.addOperands(input);
      $_state.addAttribute("dimensions", dimensions);
      $_state.addAttribute("op_type", op_type);
      $_state.addTypes(output);
    }]>,
  ];
}

def Vtl_NormalizationOp : Vtl_Op<"normalization", [Pure,
    SameOperandsAndResultShape, Vtl_InferTypeFromFirstOperand,
    DeclareOpInterfaceMethods<InferShapedTypeOpInterface,
                              ["inferReturnTypeComponents"]>]> {
  let summary = "Biased, L2 or layer normalization.";
  let arguments = (ins
      Vtl_AnyTensor:$input,
      Vtl_ActivationFunctionAttr:$activation_function,
      Vtl_NormalizationTypeAttr:$normalization_type,
      OptionalAttr<F32Attr>:$epsilon,
      OptionalAttr<F32Attr>:$alpha,
      OptionalAttr<F32Attr>:$stddev_inv_max);
  let results = (outs Vtl_AnyTensor:$output);
  let hasVerifier = 1;
  let builders = [
    OpBuilder<(ins "::mlir::Type":$output, "::mlir::Value":$input,
        "::mlir::StringAttr":$activation_function,
        "::mlir::StringAttr":$normalization_type,
        "::mlir::Attribute":$epsilon, "::mlir::Attribute":$alpha,
        "::mlir::Attribute":$stddev_inv_max), [{
      $_state.addOperands(input);
      $_state.addAttribute("activation_function", activation_function);
      $_state.addAttribute("normalization_type", normalization_type);
      if (epsilon) $_state.addAttribute("epsilon", epsilon);
      if (alpha) $_state.addAttribute("alpha", alpha);
      if (stddev_inv_max) $_state.addAttribute("stddev_inv_max", stddev_inv_max);
      $_state.addTypes(output);
    }]>,
  ];
}

#endif  // KORVEX_MLIR_LAYER_IR_REDUCTION_OPS_TD_
