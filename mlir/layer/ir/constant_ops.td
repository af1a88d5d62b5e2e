// Constants and parameters: operations that produce a constant tensor.

#ifndef KORVEX_MLIR_LAYER_IR_CONSTANT_OPS_TD_
#define KORVEX_MLIR_LAYER_IR_CONSTANT_OPS_TD_

include "mlir/layer/ir/vtl_base.td"
include "mlir/Interfaces/DerivedAttributeOpInterface.td"
include "mlir/Interfaces/InferTypeOpInterface.td"
include "mlir/Interfaces/SideEffectInterfaces.td"

// The shape of the result, rank 4 or 1.
def Vtl_DimsAttr : DerivedAttr<"::llvm::ArrayRef<int64_t>", [{
    return ::mlir::veltran_layer::GetShapeOfRank1Or4(getType());
  }], [{ $_builder.getI64ArrayAttr($_self) }]>;

def Vtl_GenericConstantOp : Vtl_Op<"generic_constant", [
    ConstantLike, Pure,
    DeclareOpInterfaceMethods<InferShapedTypeOpInterface,
                              ["inferReturnTypeComponents"]>]> {
  let summary = "The dialect's constant, which folding materializes.";
  let arguments = (ins ElementsAttr:$value);
  let results = (outs Vtl_AnyTensor:$output);
  let hasVerifier = 1;
  let hasFolder = 1;
  let builders = [
    OpBuilder<(ins "::mlir::Type":$type, "::mlir::Attribute":$value), [{
      $_state.addAttribute("value", value);
      $_state.addTypes(type);
    }]>,
    OpBuilder<(ins "::mlir::TypedAttr":$value), [{
      $_state.addAttribute("value", value);
      $_state.addTypes(value.getType());
    }]>,
  ];
}

class Vtl_ConstantTensorOp<string mnemonic>
    : Vtl_Op<mnemonic, [Pure]> {
  let arguments = (ins ElementsAttr:$value);
  let results = (outs Vtl_AnyTensor:$output);
  let hasVerifier = 1;
  let hasCanonicalizer = 1;
  let builders = [
    OpBuilder<(ins "::mlir::Type":$type, "::mlir::Attribute":$value), [{
      $_state.addAttribute("value", value);
      $_state.addTypes(type);
    }]>,
  ];
  DerivedAttr dims = Vtl_DimsAttr;
}

def Vtl_ConstOp : Vtl_ConstantTensorOp<"const"> {
  let summary = "A constant tensor.";
  let extraClassDeclaration = [{
    ::llvm::ArrayRef<int64_t> GetShape() {
      return ::mlir::veltran_layer::GetShapeOfRank1Or4(getType());
    }
  }];
}

def Vtl_ParameterOp : Vtl_ConstantTensorOp<"parameter"> {
  let summary = "A layer parameter.";
}

def Vtl_BiasParameterOp : Vtl_ConstantTensorOp<"bias_parameter"> {
  let summary = "A one-dimensional bias parameter.";
}

def Vtl_SparseParameterOp : Vtl_Op<"sparse_parameter", [Pure]> {
  let summary = "A parameter in sparse form.";
  let arguments = (ins ElementsAttr:$value, I32Attr:$block_size,
                       ElementsAttr:$nonzero_map,
                       I32Attr:$num_bits_in_nonzero_map);
  let results = (outs Vtl_AnyTensor:$output);
  let hasVerifier = 1;
  DerivedAttr dims = Vtl_DimsAttr;
}

def Vtl_ConstNoneOp : Vtl_Op<"const_none", [
    Pure, DeclareOpInterfaceMethods<InferTypeOpInterface>]> {
  let summary = "A value of none type: an absent operand.";
  let results = (outs NoneType:$output);
  let builders = [
    OpBuilder<(ins), [{ $_state.addTypes($_builder.getNoneType()); }]>,
  ];
}

def Vtl_ExternalConstOp : Vtl_Op<"external_const", [Pure]> {
  let summary = "A constant tensor naming a buffer by its index.";
  let arguments = (ins I32Attr:$buffer_index, TypeAttr:$attr_type);
  let results = (outs Vtl_AnyTensor:$output);
}

#endif  // KORVEX_MLIR_LAYER_IR_CONSTANT_OPS_TD_
