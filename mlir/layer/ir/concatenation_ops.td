// Concatenation, reverse and gather: whole slices moved.

#ifndef KORVEX_MLIR_LAYER_IR_CONCATENATION_OPS_TD_
#define KORVEX_MLIR_LAYER_IR_CONCATENATION_OPS_TD_

include "mlir/layer/ir/vtl_base.td"
include "mlir/layer/ir/vtl_interfaces.td"
include "mlir/Interfaces/DerivedAttributeOpInterface.td"
include "mlir/Interfaces/InferTypeOpInterface.td"
include "mlir/Interfaces/SideEffectInterfaces.td"

def Vtl_ConcatenationOp : Vtl_Op<"concatenation", [Pure,
    Vtl_PreservesElementValues,
    DeclareOpInterfaceMethods<Vtl_AxisOpInterface>,
    DeclareOpInterfaceMethods<InferShapedTypeOpInterface,
                              ["inferReturnTypeComponents"]>]> {
  let summary = "Two or more tensors joined along the axis mode.";
  let arguments = (ins Variadic<Vtl_AnyTensor>:$inputs, Vtl_AxisAttr:$mode);
  let results = (outs Vtl_AnyTensor:$output);
  let hasVerifier = 1;
  let hasFolder = 1;
  let builders = [
    OpBuilder<(ins "::mlir::Type":$output, "::mlir::ValueRange":$inputs,
        "::mlir::Attribute":$mode), [{
      $_state.addOperands(inputs);
      $_state.addAttribute("mode", mode);
      $_state.addTypes(output);
    }]>,
    OpBuilder<(ins "::mlir::Type":$output, "::mlir::ValueRange":$inputs,
        "const ::llvm::APInt&":$mode), [{
      build($_builder, $_state, output, inputs,
            ::mlir::Attribute($_builder.getI32IntegerAttr(
                static_cast<int32_t>(mode.getSExtValue()))));
    }]>,
  ];
}

def Vtl_ReverseOp : Vtl_Op<"reverse", [Pure, Vtl_InferTypeFromFirstOperand,
    PredOpTrait<"input and output have compatible shapes",
        CPred<"::mlir::succeeded(::mlir::verifyCompatibleShape("
              "$input.getType(), $output.getType()))">>,
    DeclareOpInterfaceMethods<Vtl_AxisOpInterface>,
    DeclareOpInterfaceMethods<InferShapedTypeOpInterface,
                              ["inferReturnTypeComponents"]>]> {
  let summary = "Elements reversed along each of the dimensions.";
  let arguments = (ins Vtl_AnyTensor:$input, Vtl_AxesAttr:$dimensions);
  let results = (outs Vtl_AnyTensor:$output);
  // The result's sizes as a tensor shape.
  DerivedAttr padded_shape = DerivedAttr<"::llvm::SmallVector<int64_t>", [{
      auto type = ::llvm::cast<::mlir::ShapedType>(getOutput().getType());
      if (!type.hasRank()) return {};
      return ::llvm::SmallVector<int64_t>(type.getShape());
    }], [{ ::mlir::veltran_layer::ShapeToTensorShapeAttr($_builder, $_self) }]>;
  let builders = [
    OpBuilder<(ins "::mlir::Type":$output, "::mlir::Value":$input,
        "::mlir::Attribute":$dimensions), [{
      $_state.addOperands(input);
      $_state.addAttribute("dimensions", dimensions);
      $_state.addTypes(output);
    }]>,
  ];
}

def Vtl_GatherOp : Vtl_Op<"gather", [Pure,
    AllElementTypesMatch<["params", "output"]>,
    DeclareOpInterfaceMethods<Vtl_XeloSupportOpInterface, ["HasSupportCheck"]>,
    DeclareOpInterfaceMethods<InferShapedTypeOpInterface,
                              ["inferReturnTypeComponents"]>]> {
  let summary = "The slices of params along axis that indices name.";
  let arguments = (ins TensorOf<[F32, UI8, I8, I32, Vtl_QI8, Vtl_QUI8]>:$params,
                       TensorOf<[I32]>:$indices, I32Attr:$axis);
  let results = (outs TensorOf<[F32, UI8, I8, I32, Vtl_QI8, Vtl_QUI8]>:$output);
  let hasCanonicalizer = 1;
}

#endif  // KORVEX_MLIR_LAYER_IR_CONCATENATION_OPS_TD_
