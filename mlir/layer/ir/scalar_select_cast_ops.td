// Scalar operations, select, and the element type conversions.

#ifndef KORVEX_MLIR_LAYER_IR_SCALAR_SELECT_CAST_OPS_TD_
#define KORVEX_MLIR_LAYER_IR_SCALAR_SELECT_CAST_OPS_TD_

include "mlir/layer/ir/vtl_base.td"
include "mlir/layer/ir/vtl_enums.td"
include "mlir/layer/ir/vtl_interfaces.td"
include "mlir/Interfaces/InferTypeOpInterface.td"
include "mlir/Interfaces/SideEffectInterfaces.td"

def Vtl_ScalarOp : Vtl_Op<"scalar", [Pure,
    DeclareOpInterfaceMethods<InferShapedTypeOpInterface,
                              ["inferReturnTypeComponents"]>]> {
  let summary = "An operation on single values, an immediate standing in "
                "for the second operand.";
  let arguments = (ins Variadic<Vtl_AnyTensor>:$operands,
                       OptionalAttr<I32Attr>:$immediate,
                       Vtl_ScalarOpTypeAttr:$op_type);
  let results = (outs Vtl_AnyTensor:$output);
  let hasVerifier = 1;
  let builders = [
    OpBuilder<(ins "::mlir::Type":$output, "::mlir::ValueRange":$operands,
        "::mlir::Attribute":$immediate, "::mlir::Attribute":$op_type), [{
      $_state.addOperands(operands);
      if (immediate) $_state.addAttribute("immediate", immediate);
      $_state.addAttribute("op_type", op_type);
      $_state.addTypes(output);
    }]>,
    OpBuilder<(ins "::mlir::Type":$output, "::mlir::ValueRange":$operands,
        "::mlir::Attribute":$immediate, "::llvm::StringRef":$op_type), [{
      build($_builder, $_state, output, operands, immediate,
            $_builder.getStringAttr(op_type));
    }]>,
  ];
  let extraClassDeclaration = [{
    // IDENTITY of an immediate: a constant.
    bool HasImmediateIdentity();
  }];
}

def Vtl_SelectOp : Vtl_Op<"select", [Pure,
    DeclareOpInterfaceMethods<InferShapedTypeOpInterface,
                              ["inferReturnTypeComponents"]>,
    DeclareOpInterfaceMethods<Vtl_XeloSupportOpInterface, ["CheckSupported"]>,
    Vtl_InferTypeFromSecondOperand,
    AllElementTypesMatch<["x", "y", "output"]>]> {
  let summary = "x where condition holds, y elsewhere.";
  let arguments = (ins TensorOf<[I1, Vtl_QUI8]>:$condition, Vtl_AnyTensor:$x,
                       Vtl_AnyTensor:$y);
  let results = (outs Vtl_AnyTensor:$output);
}

def Vtl_CastOp : Vtl_Op<"cast", [Pure, SameOperandsAndResultShape,
    DeclareOpInterfaceMethods<InferShapedTypeOpInterface,
                              ["inferReturnTypeComponents"]>,
    DeclareOpInterfaceMethods<Vtl_XeloSupportOpInterface>,
    Vtl_InferTypeFromFirstOperand]> {
  let summary = "Element values converted to another element type.";
  let arguments = (ins TensorOf<[F32, I1, I8, UI8, I32]>:$input);
  let results = (outs TensorOf<[F32, I1, I8, UI8, I32]>:$output);
}

def Vtl_BitcastOp : Vtl_Op<"bitcast", [Pure, SameOperandsAndResultShape,
    DeclareOpInterfaceMethods<Vtl_XeloSupportOpInterface>]> {
  let summary = "32-bit elements reinterpreted as another 32-bit type.";
  let arguments = (ins TensorOf<[F32, I32, UI32]>:$input);
  let results = (outs TensorOf<[F32, I32, UI32]>:$output);
}

#endif  // KORVEX_MLIR_LAYER_IR_SCALAR_SELECT_CAST_OPS_TD_
