// The edges of a device function: host inputs and outputs, their shards,
// argument copies and identities.

#ifndef KORVEX_MLIR_LAYER_IR_GRAPH_IO_OPS_TD_
#define KORVEX_MLIR_LAYER_IR_GRAPH_IO_OPS_TD_

include "mlir/layer/ir/vtl_base.td"
include "mlir/Interfaces/DerivedAttributeOpInterface.td"
include "mlir/Interfaces/InferTypeOpInterface.td"
include "mlir/Interfaces/SideEffectInterfaces.td"

// A shape as a tensor shape attribute, one run per dimension.
class Vtl_ShapeAttr<string value>
    : DerivedAttr<"::llvm::SmallVector<int64_t>", [{
        auto type = ::llvm::cast<::mlir::ShapedType>(}] # value # [{.getType());
        if (!type.hasRank()) return {};
        return ::llvm::SmallVector<int64_t>(type.getShape());
      }], [{ ::mlir::veltran_layer::ShapeToTensorShapeAttr($_builder, $_self) }]>;

// Dimension rank - `back` of `value`, 1 below that rank.
class Vtl_DimFromBackAttr<string value, int back>
    : DerivedAttr<"int32_t", "return static_cast<int32_t>("
                  "::mlir::veltran_layer::DimensionFromBackOr(" # value #
                  ".getType(), " # back # ", 1));",
                  [{ $_builder.getI32IntegerAttr($_self) }]>;

class Vtl_HostEdgeOp<string mnemonic>
    : Vtl_Op<mnemonic, [Vtl_SameOperandAndResultElementCount,
        Vtl_InferTypeFromFirstOperand,
        DeclareOpInterfaceMethods<InferShapedTypeOpInterface,
                                  ["inferReturnTypeComponents"]>]> {
  let arguments = (ins AnyStaticShapeTensor:$input,
                       OptionalAttr<TypeAttr>:$host_data_type);
  let results = (outs AnyStaticShapeTensor:$output);
  let hasVerifier = 1;
  let builders = [
    OpBuilder<(ins "::mlir::Type":$output, "::mlir::Value":$input,
        "::mlir::Attribute":$host_data_type), [{
      $_state.addOperands(input);
      if (host_data_type)
        $_state.addAttribute("host_data_type", host_data_type);
      $_state.addTypes(output);
    }]>,
  ];
}

def Vtl_InputOp : Vtl_HostEdgeOp<"input"> {
  let summary = "A function argument as the host hands it in.";
  DerivedAttr input_shape = Vtl_ShapeAttr<"getOutput()">;
  DerivedAttr output_shape = Vtl_ShapeAttr<"getOutput()">;
}

def Vtl_OutputOp : Vtl_HostEdgeOp<"output"> {
  let summary = "A returned value as the host takes it back.";
  DerivedAttr host_shape = Vtl_ShapeAttr<"getInput()">;
}

def Vtl_InputShardOp : Vtl_Op<"input_shard", [
    AllRanksMatch<["input", "output"]>,
    DeclareOpInterfaceMethods<InferShapedTypeOpInterface,
                              ["inferReturnTypeComponents"]>]> {
  let summary = "A y and x range of a host input.";
  let arguments = (ins TensorRankOf<[AnyType], [3, 4]>:$input,
                       Vtl_NonNegativeI32Attr:$sharded_y_in_begin,
                       Vtl_PositiveI32Attr:$sharded_y_in_dim,
                       Vtl_NonNegativeI32Attr:$sharded_x_in_begin,
                       Vtl_PositiveI32Attr:$sharded_x_in_dim,
                       OptionalAttr<TypeAttr>:$host_data_type);
  let results = (outs TensorRankOf<[AnyType], [3, 4]>:$output);
  let hasVerifier = 1;
  DerivedAttr batch_in_dim = Vtl_DimFromBackAttr<"getInput()", 4>;
  DerivedAttr y_in_dim = Vtl_DimFromBackAttr<"getInput()", 3>;
  DerivedAttr x_in_dim = Vtl_DimFromBackAttr<"getInput()", 2>;
  DerivedAttr z_in_dim = Vtl_DimFromBackAttr<"getInput()", 1>;
  DerivedAttr z_out_dim = Vtl_DimFromBackAttr<"getInput()", 1>;
  DerivedAttr input_layer_name = DerivedAttr<"::std::string",
      "return ::mlir::veltran_layer::GetEntryFunctionInputName(*this);",
      [{ $_builder.getStringAttr($_self) }]>;
}

def Vtl_OutputShardOp : Vtl_Op<"output_shard", [
    AllRanksMatch<["input", "output"]>,
    DeclareOpInterfaceMethods<InferShapedTypeOpInterface,
                              ["inferReturnTypeComponents"]>]> {
  let summary = "A y range of a host output.";
  let arguments = (ins TensorRankOf<[AnyType], [3, 4]>:$input,
                       Vtl_NonNegativeI32Attr:$sharded_y_out_begin,
                       Vtl_PositiveI32Attr:$sharded_y_out_dim,
                       Vtl_PositiveI32Attr:$y_out_dim,
                       StrAttr:$output_layer_name,
                       OptionalAttr<TypeAttr>:$host_data_type);
  let results = (outs TensorRankOf<[AnyType], [3, 4]>:$output);
  let hasVerifier = 1;
  DerivedAttr host_shape = Vtl_ShapeAttr<"getOutput()">;
}

def Vtl_ArgumentCopyOp : Vtl_Op<"argument_copy", [Pure,
    SameOperandsAndResultType, Vtl_InferTypeFromFirstOperand,
    DeclareOpInterfaceMethods<InferShapedTypeOpInterface,
                              ["inferReturnTypeComponents"]>]> {
  let summary = "A copy of a block argument.";
  let arguments = (ins Vtl_AnyTensor:$input);
  let results = (outs Vtl_AnyTensor:$output);
  let hasVerifier = 1;
}

def Vtl_IdentityOp : Vtl_Op<"identity", [
    SameOperandsAndResultType, Vtl_InferTypeFromFirstOperand,
    DeclareOpInterfaceMethods<InferShapedTypeOpInterface,
                              ["inferReturnTypeComponents"]>]> {
  let summary = "Its operand, unchanged.";
  let arguments = (ins Vtl_AnyTensor:$input);
  let results = (outs Vtl_AnyTensor:$output);
}

#endif  // KORVEX_MLIR_LAYER_IR_GRAPH_IO_OPS_TD_
