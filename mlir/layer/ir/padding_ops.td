// Padding: zeros along one dimension, patterns inside a 4-D tensor, and the
// front end's dynamic pad.

#ifndef KORVEX_MLIR_LAYER_IR_PADDING_OPS_TD_
#define KORVEX_MLIR_LAYER_IR_PADDING_OPS_TD_

include "mlir/layer/ir/vtl_attributes.td"
include "mlir/layer/ir/vtl_base.td"
include "mlir/layer/ir/vtl_interfaces.td"
include "mlir/Interfaces/InferTypeOpInterface.td"
include "mlir/Interfaces/SideEffectInterfaces.td"

def Vtl_ZeroPaddingOp : Vtl_Op<"zero_padding", [
    SameOperandsAndResultElementType, Pure,
    DeclareOpInterfaceMethods<Vtl_AxisOpInterface>,
    DeclareOpInterfaceMethods<InferShapedTypeOpInterface,
                              ["inferReturnTypeComponents"]>]> {
  let summary = "pre_padding and post_padding zeros around one dimension.";
  let arguments = (ins AnyStaticShapeTensor:$input, Vtl_AxisAttr:$dimension,
                       Vtl_NonNegativeI32Attr:$pre_padding,
                       Vtl_NonNegativeI32Attr:$post_padding);
  let results = (outs AnyStaticShapeTensor:$output);
  let hasVerifier = 1;
  let hasFolder = 1;
  let builders = [
    OpBuilder<(ins "::mlir::Type":$output, "::mlir::Value":$input,
        "::mlir::Attribute":$dimension, "::mlir::Attribute":$pre_padding,
        "::mlir::Attribute":$post_padding), [{
      $_state.addOperands(input);
      $_state.addAttribute("dimension", dimension);
      $_state.addAttribute("pre_padding", pre_padding);
      $_state.addAttribute("post_padding", post_padding);
      $_state.addTypes(output);
    }]>,
    OpBuilder<(ins "::mlir::Value":$input, "::mlir::Attribute":$dimension,
        "::mlir::Attribute":$pre_padding, "::mlir::Attribute":$post_padding)>,
  ];
}

def Vtl_InternalPaddingOp : Vtl_Op<"internal_padding", [
    SameOperandsAndResultElementType, Pure]> {
  let summary = "Each output axis composed of repeated segments.";
  let arguments = (ins 4DTensorOf<[AnyType]>:$input,
                       Vtl_TensorShapeAttr:$output_shape);
  let results = (outs 4DTensorOf<[AnyType]>:$output);
  let hasVerifier = 1;
}

def Vtl_PseudoDynamicPadOp : Vtl_Op<"pseudo_dynamic_pad", [Pure,
    AllElementTypesMatch<["input", "output"]>]> {
  let summary = "A pad by a padding tensor, as the front end gives it.";
  let arguments = (ins Vtl_AnyTensor:$input, TensorOf<[I32, I64]>:$padding);
  let results = (outs Vtl_AnyTensor:$output);
}

#endif  // KORVEX_MLIR_LAYER_IR_PADDING_OPS_TD_
