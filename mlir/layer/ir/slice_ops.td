// Slices along one axis: static, dynamic, dynamic update, indexed, and the
// pseudo split.

#ifndef KORVEX_MLIR_LAYER_IR_SLICE_OPS_TD_
#define KORVEX_MLIR_LAYER_IR_SLICE_OPS_TD_

include "mlir/layer/ir/vtl_base.td"
include "mlir/layer/ir/vtl_interfaces.td"
include "mlir/Interfaces/InferTypeOpInterface.td"
include "mlir/Interfaces/SideEffectInterfaces.td"

def Vtl_SliceBegin : Vtl_SingleElementTensorOf<[I32, I64, Vtl_QUI8, Vtl_QI32],
    "32-bit signless integer or 64-bit signless integer or QUI8 type or QI32 "
    "type">;

def Vtl_SliceOp : Vtl_Op<"slice", [Pure, Vtl_PreservesElementValues,
    DeclareOpInterfaceMethods<Vtl_AxisOpInterface>,
    DeclareOpInterfaceMethods<Vtl_XeloSupportOpInterface, ["CheckSupported"]>,
    DeclareOpInterfaceMethods<InferShapedTypeOpInterface,
                              ["inferReturnTypeComponents"]>]> {
  let summary = "in_size elements from in_begin along the axis mode.";
  let arguments = (ins AnyStaticShapeTensor:$input, Vtl_AxisAttr:$mode,
                       Vtl_NonNegativeI32Attr:$in_begin,
                       Vtl_NonNegativeI32Attr:$in_size);
  let results = (outs AnyStaticShapeTensor:$output);
  let hasVerifier = 1;
  let hasFolder = 1;
  let builders = [
    OpBuilder<(ins "::mlir::Value":$input, "::mlir::Attribute":$mode,
        "::mlir::Attribute":$in_begin, "::mlir::Attribute":$in_size)>,
    OpBuilder<(ins "::mlir::Type":$output, "::mlir::Value":$input,
        "::mlir::Attribute":$mode, "::mlir::Attribute":$in_begin,
        "::mlir::Attribute":$in_size), [{
      $_state.addOperands(input);
      $_state.addAttribute("mode", mode);
      $_state.addAttribute("in_begin", in_begin);
      $_state.addAttribute("in_size", in_size);
      $_state.addTypes(output);
    }]>,
  ];
}

def Vtl_DynamicSliceOp : Vtl_Op<"dynamic_slice", [Pure,
    AllElementTypesMatch<["input", "output"]>,
    DeclareOpInterfaceMethods<Vtl_AxisOpInterface>,
    DeclareOpInterfaceMethods<InferShapedTypeOpInterface,
                              ["inferReturnTypeComponents"]>]> {
  let summary = "slice_size elements along the axis mode from a run-time "
                "position.";
  let arguments = (ins Vtl_AnyTensor:$input, Vtl_SliceBegin:$begin,
                       Vtl_AxisAttr:$mode, Vtl_PositiveI32Attr:$slice_size);
  let results = (outs Vtl_AnyTensor:$output);
  let builders = [
    OpBuilder<(ins "::mlir::Value":$input, "::mlir::Value":$begin,
        "::mlir::Attribute":$mode, "::mlir::Attribute":$slice_size)>,
    OpBuilder<(ins "::mlir::Type":$output, "::mlir::Value":$input,
        "::mlir::Value":$begin, "::mlir::Attribute":$mode,
        "::mlir::Attribute":$slice_size), [{
      $_state.addOperands({input, begin});
      $_state.addAttribute("mode", mode);
      $_state.addAttribute("slice_size", slice_size);
      $_state.addTypes(output);
    }]>,
    OpBuilder<(ins "::mlir::Type":$output, "::mlir::Value":$input,
        "::mlir::Value":$begin, "const ::llvm::APInt&":$mode,
        "uint32_t":$slice_size), [{
      build($_builder, $_state, output, input, begin,
            ::mlir::Attribute($_builder.getI32IntegerAttr(
                static_cast<int32_t>(mode.getSExtValue()))),
            ::mlir::Attribute($_builder.getI32IntegerAttr(slice_size)));
    }]>,
  ];
}

def Vtl_DynamicUpdateSliceOp : Vtl_Op<"dynamic_update_slice", [Pure,
    Vtl_InferTypeFromFirstOperand,
    AllElementTypesMatch<["input", "update", "output"]>,
    PredOpTrait<"input and output have compatible shapes",
        CPred<"::mlir::succeeded(::mlir::verifyCompatibleShape("
              "$input.getType(), $output.getType()))">>,
    DeclareOpInterfaceMethods<Vtl_AxisOpInterface>,
    DeclareOpInterfaceMethods<InferShapedTypeOpInterface,
                              ["inferReturnTypeComponents"]>]> {
  let summary = "The input with update written along the axis mode from a "
                "run-time position.";
  let arguments = (ins Vtl_AnyTensor:$input, AnyStaticShapeTensor:$update,
                       Vtl_SliceBegin:$begin, Vtl_AxisAttr:$mode);
  let results = (outs Vtl_AnyTensor:$output);
  let builders = [
    OpBuilder<(ins "::mlir::Type":$output, "::mlir::Value":$input,
        "::mlir::Value":$update, "::mlir::Value":$begin,
        "::mlir::Attribute":$mode), [{
      $_state.addOperands({input, update, begin});
      $_state.addAttribute("mode", mode);
      $_state.addTypes(output);
    }]>,
  ];
}

def Vtl_IndexedSliceOp : Vtl_Op<"indexed_slice", [Pure,
    DeclareOpInterfaceMethods<Vtl_AxisOpInterface>,
    DeclareOpInterfaceMethods<InferShapedTypeOpInterface,
                              ["inferReturnTypeComponents"]>]> {
  let summary = "in_size elements along the axis mode from a start the "
                "operation does not hold.";
  let arguments = (ins AnyStaticShapeTensor:$input, Vtl_AxisAttr:$mode,
                       Vtl_NonNegativeI32Attr:$in_size);
  let results = (outs AnyStaticShapeTensor:$output);
  let hasVerifier = 1;
}

def Vtl_PseudoSplitOp : Vtl_Op<"pseudo_split", [Pure,
    DeclareOpInterfaceMethods<InferShapedTypeOpInterface,
                              ["inferReturnTypeComponents"]>]> {
  let summary = "num_splits equal parts along a constant axis.";
  let arguments = (ins Vtl_SingleElementTensorOf<[I32],
                           "32-bit signless integer">:$split_dim,
                       Vtl_AnyTensor:$input, Vtl_PositiveI32Attr:$num_splits);
  let results = (outs Variadic<Vtl_AnyTensor>:$outputs);
  let hasVerifier = 1;
}

#endif  // KORVEX_MLIR_LAYER_IR_SLICE_OPS_TD_
