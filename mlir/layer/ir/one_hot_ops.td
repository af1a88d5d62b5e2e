// One-hot encoding, in the imported and the accelerator's form, and the
// unpooling that follows a max pooling.

#ifndef KORVEX_MLIR_LAYER_IR_ONE_HOT_OPS_TD_
#define KORVEX_MLIR_LAYER_IR_ONE_HOT_OPS_TD_

include "mlir/layer/ir/vtl_base.td"
include "mlir/layer/ir/vtl_interfaces.td"
include "mlir/Interfaces/InferTypeOpInterface.td"
include "mlir/Interfaces/SideEffectInterfaces.td"

def Vtl_OneHotValueTensor : TensorOf<[F32, I32, I64, I1]>;

def Vtl_OneHotOp : Vtl_Op<"one_hot", [Pure, Vtl_XeloSupportOpInterface,
    DeclareOpInterfaceMethods<InferShapedTypeOpInterface,
                              ["inferReturnTypeComponents"]>]> {
  let summary = "A new dimension of size depth, on at each index.";
  let arguments = (ins
      TensorOf<[I32, I64, UI16]>:$indices,
      TensorOf<[I32]>:$depth,
      Vtl_OneHotValueTensor:$on_value,
      Vtl_OneHotValueTensor:$off_value,
      I32Attr:$axis);
  let results = (outs Vtl_OneHotValueTensor:$output);
  let hasCanonicalizer = 1;
  let builders = [
    // Types the result by the one-hot shape rule, else unranked.
    OpBuilder<(ins "::mlir::Value":$indices, "::mlir::Value":$depth,
        "::mlir::Value":$on_value, "::mlir::Value":$off_value,
        "::mlir::Attribute":$axis)>,
  ];
}

def Vtl_OneHotOnOffValueAttr
    : Attr<CPred<"::llvm::isa<::mlir::IntegerAttr, ::mlir::FloatAttr>($_self)">,
           "one hot on off value attr"> {
  let storageType = "::mlir::Attribute";
  let returnType = "::mlir::Attribute";
  let convertFromStorage = "$_self";
}

def Vtl_OneHotXeloOp : Vtl_Op<"one_hot_xelo", [Pure,
    DeclareOpInterfaceMethods<Vtl_AxisOpInterface>]> {
  let summary = "The accelerator's one-hot: a trailing unit dimension "
                "widened to depth.";
  let arguments = (ins
      Vtl_AnyTensor:$input,
      Vtl_MinOneI32Attr:$depth,
      Vtl_OneHotOnOffValueAttr:$on_value,
      Vtl_OneHotOnOffValueAttr:$off_value,
      Vtl_AxisAttr:$dimension_index);
  let results = (outs Vtl_AnyTensor:$output);
}

def Vtl_IndexUnpoolOp : Vtl_Op<"index_unpool", [Pure,
    AllShapesMatch<["values", "indices"]>]> {
  let summary = "Pooled values put back at the positions the pooling chose.";
  let arguments = (ins
      Vtl_AnyTensor:$values,
      Vtl_AnyTensor:$indices,
      I32Attr:$y_out_length,
      I32Attr:$x_out_length);
  let results = (outs AnyStaticShapeTensor:$output);
  let hasVerifier = 1;
}

#endif  // KORVEX_MLIR_LAYER_IR_ONE_HOT_OPS_TD_
