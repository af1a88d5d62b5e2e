// Products along the depth: fully connected (dense and sparse) and matrix
// multiply.

#ifndef KORVEX_MLIR_LAYER_IR_FULLY_CONNECTED_OPS_TD_
#define KORVEX_MLIR_LAYER_IR_FULLY_CONNECTED_OPS_TD_

include "mlir/layer/ir/vtl_base.td"
include "mlir/layer/ir/vtl_enums.td"
include "mlir/Interfaces/DerivedAttributeOpInterface.td"
include "mlir/Interfaces/InferTypeOpInterface.td"
include "mlir/Interfaces/SideEffectInterfaces.td"

class Vtl_FullyConnectedBase<string mnemonic, int z_out_index>
    : Vtl_Op<mnemonic, [Pure,
        DeclareOpInterfaceMethods<InferShapedTypeOpInterface,
                                  ["inferReturnTypeComponents"]>]> {
  let arguments = (ins
      Vtl_ActivationFunctionAttr:$activation_function,
      Vtl_CellOperationAttr:$cell_operation,
      Vtl_AnyTensor:$input,
      Vtl_AnyTensor:$parameter,
      Vtl_AnyTensorOrNone:$bias);
  let results = (outs Vtl_AnyTensor:$output);
  let hasVerifier = 1;
  DerivedAttr z_out_dim = DerivedAttr<"int32_t",
      "return ::mlir::veltran_layer::DimensionOr(getParameter().getType(), " #
      z_out_index # ", 0);",
      [{ $_builder.getI32IntegerAttr($_self) }]>;
  let extraClassDeclaration = [{
    int32_t GetZOutDim() { return getZOutDim(); }
  }];
}

def Vtl_FullyConnectedOp : Vtl_FullyConnectedBase<"fully_connected", 0> {
  let summary = "A fully connected layer: weights [z_out, 1, 1, z_in].";
  let builders = [
    OpBuilder<(ins "::mlir::Type":$output, "::mlir::Value":$input,
        "::mlir::Value":$parameter, "::mlir::Value":$bias,
        "::mlir::StringAttr":$activation_function,
        "::mlir::StringAttr":$cell_operation), [{
      $_state.addOperands({input, parameter, bias});
      $_state.addAttribute("activation_function", activation_function);
      $_state.addAttribute("cell_operation", cell_operation);
      $_state.addTypes(output);
    }]>,
  ];
}

def Vtl_SparseFullyConnectedOp
    : Vtl_FullyConnectedBase<"sparse_fully_connected", 3> {
  let summary = "A fully connected layer over compressed weights "
                "[compressed_z_in, 1, 1, z_out].";
}

def Vtl_MatrixMultiplyOp : Vtl_Op<"matrix_multiply", [Pure,
    DeclareOpInterfaceMethods<InferShapedTypeOpInterface,
                              ["inferReturnTypeComponents"]>]> {
  let summary = "The product of two tensors over their last two dimensions.";
  let arguments = (ins
      DefaultValuedOptionalAttr<BoolAttr, "false">:$transpose_rhs,
      AnyStaticShapeTensor:$lhs,
      AnyStaticShapeTensor:$rhs);
  let results = (outs AnyStaticShapeTensor:$output);
  let hasVerifier = 1;
  let builders = [
    OpBuilder<(ins "::mlir::Type":$output, "::mlir::Value":$lhs,
        "::mlir::Value":$rhs, "bool":$transpose_rhs), [{
      $_state.addOperands({lhs, rhs});
      $_state.addAttribute("transpose_rhs",
                           $_builder.getBoolAttr(transpose_rhs));
      $_state.addTypes(output);
    }]>,
  ];
}

#endif  // KORVEX_MLIR_LAYER_IR_FULLY_CONNECTED_OPS_TD_
