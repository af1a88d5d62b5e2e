// Convolutions: 2-D, depthwise and transposed.

#ifndef KORVEX_MLIR_LAYER_IR_CONVOLUTION_OPS_TD_
#define KORVEX_MLIR_LAYER_IR_CONVOLUTION_OPS_TD_

include "mlir/layer/ir/vtl_attributes.td"
include "mlir/layer/ir/vtl_base.td"
include "mlir/Interfaces/DerivedAttributeOpInterface.td"
include "mlir/Interfaces/InferTypeOpInterface.td"
include "mlir/Interfaces/SideEffectInterfaces.td"

// Dimension `index` of the parameter [z_out, kernel_y, kernel_x, ...].
class Vtl_ParameterDimAttr<int index>
    : DerivedAttr<"int32_t", "return ::mlir::veltran_layer::DimensionOr("
                  "getParameter().getType(), " # index # ", 0);",
                  [{ $_builder.getI32IntegerAttr($_self) }]>;

// Dimension rank - `back` of the output, 1 when the rank is below that.
class Vtl_OutputDimFromBackAttr<int back>
    : DerivedAttr<"int32_t", "return ::mlir::veltran_layer::DimensionFromBackOr("
                  "getOutput().getType(), " # back # ", 1);",
                  [{ $_builder.getI32IntegerAttr($_self) }]>;

class Vtl_ConvolutionBase<string mnemonic, list<Trait> traits,
                          dag extraAttributes = (ins)>
    : Vtl_Op<mnemonic, !listconcat([Pure], traits)> {
  let arguments = !con((ins
      I32Attr:$x_stride,
      I32Attr:$y_stride,
      I32Attr:$x_dilation_rate,
      I32Attr:$y_dilation_rate,
      Vtl_FlexibleActivationFunctionAttrConstraint:$activation_function,
      Vtl_PaddingAttr:$pad,
      Vtl_CellOperationAttr:$cell_operation), extraAttributes, (ins
      Vtl_Unranked3DOr4DTensor:$input,
      Vtl_AnyTensor:$parameter,
      Vtl_AnyTensorOrNone:$bias));
  let results = (outs Vtl_AnyTensor:$output);
}

def Vtl_ConvolutionOp : Vtl_ConvolutionBase<"convolution", [
    DeclareOpInterfaceMethods<InferShapedTypeOpInterface,
                              ["inferReturnTypeComponents"]>]> {
  let summary = "A 2-D convolution.";
  let hasVerifier = 1;
  DerivedAttr z_out_dim = Vtl_ParameterDimAttr<0>;
  DerivedAttr kernel_y_dim = Vtl_ParameterDimAttr<1>;
  DerivedAttr kernel_x_dim = Vtl_ParameterDimAttr<2>;
  let extraClassDeclaration = [{
    int32_t GetZOutDim() { return getZOutDim(); }
    int32_t GetKernelYDim() { return getKernelYDim(); }
    int32_t GetKernelXDim() { return getKernelXDim(); }
  }];
}

def Vtl_DepthwiseConvolutionOp : Vtl_ConvolutionBase<"depthwise_convolution", [
    DeclareOpInterfaceMethods<InferShapedTypeOpInterface,
                              ["inferReturnTypeComponents"]>],
    (ins I32Attr:$depth_multiplier)> {
  let summary = "A depthwise 2-D convolution.";
  let hasVerifier = 1;
  DerivedAttr kernel_y_dim = Vtl_ParameterDimAttr<1>;
  DerivedAttr kernel_x_dim = Vtl_ParameterDimAttr<2>;
  let extraClassDeclaration = [{
    int32_t GetKernelYDim() { return getKernelYDim(); }
    int32_t GetKernelXDim() { return getKernelXDim(); }
  }];
}

def Vtl_TransposedConvolutionOp : Vtl_Op<"transposed_convolution", [Pure]> {
  let summary = "A transposed 2-D convolution; its result type holds its size.";
  let arguments = (ins
      I32Attr:$x_stride,
      I32Attr:$y_stride,
      I32Attr:$x_dilation_rate,
      I32Attr:$y_dilation_rate,
      Vtl_FlexibleActivationFunctionAttrConstraint:$activation_function,
      Vtl_PaddingAttr:$pad,
      Vtl_CellOperationAttr:$cell_operation,
      TensorRankOf<[AnyType], [3, 4]>:$input,
      Vtl_AnyTensor:$parameter,
      Vtl_AnyTensorOrNone:$bias);
  let results = (outs Vtl_Static3DOr4DTensor:$output);
  DerivedAttr z_out_dim = Vtl_OutputDimFromBackAttr<1>;
  DerivedAttr y_out_dim = Vtl_OutputDimFromBackAttr<3>;
  DerivedAttr x_out_dim = Vtl_OutputDimFromBackAttr<2>;
  DerivedAttr kernel_y_dim = Vtl_ParameterDimAttr<1>;
  DerivedAttr kernel_x_dim = Vtl_ParameterDimAttr<2>;
  let builders = [
    OpBuilder<(ins "::mlir::Type":$output, "::mlir::Value":$input,
        "::mlir::Value":$parameter, "::mlir::Value":$bias,
        "::mlir::Attribute":$x_stride, "::mlir::Attribute":$y_stride,
        "::mlir::Attribute":$x_dilation_rate,
        "::mlir::Attribute":$y_dilation_rate,
        "::mlir::Attribute":$activation_function, "::mlir::Attribute":$pad,
        "::mlir::Attribute":$cell_operation), [{
      $_state.addOperands({input, parameter, bias});
      $_state.addAttribute("x_stride", x_stride);
      $_state.addAttribute("y_stride", y_stride);
      $_state.addAttribute("x_dilation_rate", x_dilation_rate);
      $_state.addAttribute("y_dilation_rate", y_dilation_rate);
      $_state.addAttribute("activation_function", activation_function);
      $_state.addAttribute("pad", pad);
      $_state.addAttribute("cell_operation", cell_operation);
      $_state.addTypes(output);
    }]>,
  ];
  let extraClassDeclaration = [{
    int32_t GetZOutDim() { return getZOutDim(); }
    int32_t GetYOutDim() { return getYOutDim(); }
    int32_t GetXOutDim() { return getXOutDim(); }
    int32_t GetKernelYDim() { return getKernelYDim(); }
    int32_t GetKernelXDim() { return getKernelXDim(); }
  }];
}

#endif  // KORVEX_MLIR_LAYER_IR_CONVOLUTION_OPS_TD_
