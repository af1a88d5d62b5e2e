// Rescaling: a tensor re-expressed in its result's element type.

#ifndef KORVEX_MLIR_LAYER_IR_RESCALING_OPS_TD_
#define KORVEX_MLIR_LAYER_IR_RESCALING_OPS_TD_

include "mlir/layer/ir/vtl_attributes.td"
include "mlir/layer/ir/vtl_base.td"
include "mlir/layer/ir/vtl_enums.td"
include "mlir/Interfaces/InferTypeOpInterface.td"
include "mlir/Interfaces/SideEffectInterfaces.td"

def Vtl_RescalingOp : Vtl_Op<"rescaling", [Pure,
    Vtl_InferTypeFromFirstOperand,
    DeclareOpInterfaceMethods<InferShapedTypeOpInterface,
                              ["inferReturnTypeComponents"]>,
    PredOpTrait<"input and output have compatible shapes",
        CPred<"::mlir::succeeded(::mlir::verifyCompatibleShape("
              "$input.getType(), $output.getType()))">>]> {
  let summary = "Conversion between element representations with bias, "
                "per-channel scales and an activation.";
  let arguments = (ins
      Vtl_AnyTensor:$input,
      Vtl_AnyTensorOrNone:$bias,
      OptionalAttr<Vtl_PreprocessingFunctionAttr>:$preprocessing_function,
      F32ArrayAttr:$output_activation_per_z_out_scales,
      Vtl_FillValueAttr:$per_z_out_scales_padding,
      Vtl_FlexibleActivationFunctionAttrConstraint:$activation_function);
  let results = (outs Vtl_AnyTensor:$output);
  let hasVerifier = 1;
  let hasFolder = 1;
  let builders = [
    OpBuilder<(ins "::mlir::Type":$output, "::mlir::Value":$input,
        "::mlir::Value":$bias)>,
    OpBuilder<(ins "::mlir::Type":$output, "::mlir::Value":$input,
        "::mlir::Value":$bias, "::mlir::Attribute":$preprocessing_function,
        "::mlir::Attribute":$output_activation_per_z_out_scales,
        "::mlir::Attribute":$per_z_out_scales_padding,
        "::mlir::Attribute":$activation_function)>,
    OpBuilder<(ins "::mlir::Type":$output, "::mlir::Value":$input,
        "::mlir::Value":$bias,
        "::mlir::Attribute":$output_activation_per_z_out_scales,
        "::mlir::Attribute":$per_z_out_scales_padding,
        "::mlir::StringAttr":$activation_name)>,
    OpBuilder<(ins "::mlir::Value":$input, "::mlir::Value":$bias,
        "::mlir::Attribute":$preprocessing_function,
        "::mlir::Attribute":$output_activation_per_z_out_scales,
        "::mlir::Attribute":$per_z_out_scales_padding,
        "::mlir::Attribute":$activation_function)>,
  ];
}

#endif  // KORVEX_MLIR_LAYER_IR_RESCALING_OPS_TD_
