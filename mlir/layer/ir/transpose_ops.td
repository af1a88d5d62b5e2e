// Transpose: a permutation of the dimensions.

#ifndef KORVEX_MLIR_LAYER_IR_TRANSPOSE_OPS_TD_
#define KORVEX_MLIR_LAYER_IR_TRANSPOSE_OPS_TD_

include "mlir/layer/ir/vtl_base.td"
include "mlir/Interfaces/InferTypeOpInterface.td"
include "mlir/Interfaces/SideEffectInterfaces.td"

def Vtl_TransposeOp : Vtl_Op<"transpose", [Pure, Vtl_PreservesElementValues,
    DeclareOpInterfaceMethods<InferShapedTypeOpInterface,
                              ["inferReturnTypeComponents"]>]> {
  let summary = "Result dimension i is input dimension permutation[i].";
  let arguments = (ins Vtl_AnyTensor:$input, Vtl_AxesAttr:$permutation);
  let results = (outs Vtl_AnyTensor:$output);
  let hasVerifier = 1;
  let hasFolder = 1;
  let hasCanonicalizer = 1;
  let builders = [
    OpBuilder<(ins "::mlir::Value":$input, "::mlir::Attribute":$permutation)>,
  ];
}

#endif  // KORVEX_MLIR_LAYER_IR_TRANSPOSE_OPS_TD_
