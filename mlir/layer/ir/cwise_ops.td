// The two-operand element-wise operation.

#ifndef KORVEX_MLIR_LAYER_IR_CWISE_OPS_TD_
#define KORVEX_MLIR_LAYER_IR_CWISE_OPS_TD_

include "mlir/layer/ir/vtl_attributes.td"
include "mlir/layer/ir/vtl_base.td"
include "mlir/layer/ir/vtl_enums.td"
include "mlir/layer/ir/vtl_interfaces.td"
include "mlir/Interfaces/InferTypeOpInterface.td"
include "mlir/Interfaces/SideEffectInterfaces.td"

def Vtl_CwiseOp : Vtl_Op<"cwise", [Pure, ResultsBroadcastableShape,
    DeclareOpInterfaceMethods<Vtl_XeloSupportOpInterface,
                              ["CheckSupported", "HasSupportCheck"]>,
    DeclareOpInterfaceMethods<InferShapedTypeOpInterface,
                              ["inferReturnTypeComponents"]>]> {
  let summary = "lhs op rhs with broadcasting, then the activation.";
  let arguments = (ins
      Vtl_AnyTensor:$lhs,
      Vtl_AnyTensor:$rhs,
      Vtl_CwiseOpTypeAttr:$op_type,
      Vtl_FlexibleActivationFunctionAttrConstraint:$activation_function);
  let results = (outs Vtl_AnyTensor:$output);
  let hasVerifier = 1;
  let hasFolder = 1;
  let builders = [
    OpBuilder<(ins "::mlir::Type":$output, "::mlir::Value":$lhs,
        "::mlir::Value":$rhs, "::mlir::Attribute":$op_type,
        "::mlir::Attribute":$activation_function), [{
      $_state.addOperands({lhs, rhs});
      $_state.addAttribute("op_type", op_type);
      $_state.addAttribute("activation_function", activation_function);
      $_state.addTypes(output);
    }]>,
    OpBuilder<(ins "::mlir::Type":$output, "::mlir::Value":$lhs,
        "::mlir::Value":$rhs, "::llvm::StringRef":$op_type,
        "::mlir::Attribute":$activation_function), [{
      build($_builder, $_state, output, lhs, rhs,
            $_builder.getStringAttr(op_type), activation_function);
    }]>,
    OpBuilder<(ins "::mlir::Type":$output, "::mlir::Value":$lhs,
        "::mlir::Value":$rhs, "::mlir::Attribute":$op_type,
        "::mlir::StringAttr":$activation_name), [{
      build($_builder, $_state, output, lhs, rhs, op_type,
            ::mlir::Attribute(FlexibleActivationFunctionAttr::get(
                $_builder.getContext(), activation_name)));
    }]>,
    OpBuilder<(ins "::mlir::Value":$lhs, "::mlir::Value":$rhs,
        "::mlir::Attribute":$op_type, "::mlir::Attribute":$activation_function)>,
  ];
}

#endif  // KORVEX_MLIR_LAYER_IR_CWISE_OPS_TD_
