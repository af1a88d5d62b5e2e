// Space, depth and batch rearrangement, and interleaving: data moved between
// dimensions, no element computed.

#ifndef KORVEX_MLIR_LAYER_IR_REARRANGEMENT_OPS_TD_
#define KORVEX_MLIR_LAYER_IR_REARRANGEMENT_OPS_TD_

include "mlir/layer/ir/vtl_base.td"
include "mlir/layer/ir/vtl_interfaces.td"
include "mlir/Interfaces/InferTypeOpInterface.td"
include "mlir/Interfaces/SideEffectInterfaces.td"

def Vtl_BlockSizeAttr : Vtl_IntElementsOfShape<"{2}", "block size">;
def Vtl_PaddingAmountAttr
    : Vtl_IntElementsOfShape<"{2, 2}", "padding amount">;

// The depth pair: the result shape follows from the block size.
class Vtl_SpaceDepthOp<string mnemonic, string summaryText>
    : Vtl_Op<mnemonic, [Pure, Vtl_PreservesElementValues,
        DeclareOpInterfaceMethods<InferShapedTypeOpInterface,
                                  ["inferReturnTypeComponents"]>]> {
  let summary = summaryText;
  let arguments = (ins TensorRankOf<[AnyType], [3, 4]>:$input,
                       Vtl_PositiveI32Attr:$block_size);
  let results = (outs TensorRankOf<[AnyType], [3, 4]>:$output);
  let hasVerifier = 1;
}

def Vtl_SpaceToDepthOp : Vtl_SpaceDepthOp<"space_to_depth",
    "Blocks of height and width moved into the depth.">;
def Vtl_DepthToSpaceOp : Vtl_SpaceDepthOp<"depth_to_space",
    "Depth moved out into blocks of height and width.">;

def Vtl_SpaceToBatchOp : Vtl_Op<"space_to_batch",
    [Pure, Vtl_PreservesElementValues]> {
  let summary = "Padded spatial blocks moved into the batch.";
  let arguments = (ins TensorRankOf<[AnyType], [4]>:$input,
                       Vtl_BlockSizeAttr:$block_size,
                       Vtl_PaddingAmountAttr:$padding_amount);
  let results = (outs TensorRankOf<[AnyType], [4]>:$output);
}

def Vtl_BatchToSpaceOp : Vtl_Op<"batch_to_space",
    [Pure, Vtl_PreservesElementValues]> {
  let summary = "The batch moved back into spatial blocks, then cropped.";
  let arguments = (ins TensorRankOf<[AnyType], [4]>:$input,
                       Vtl_BlockSizeAttr:$block_size,
                       Vtl_PaddingAmountAttr:$crop_amount);
  let results = (outs TensorRankOf<[AnyType], [4]>:$output);
}

def Vtl_InterleaveOp : Vtl_Op<"interleave", [Pure, Vtl_PreservesElementValues,
    SameOperandsShape, DeclareOpInterfaceMethods<Vtl_AxisOpInterface>]> {
  let summary = "Equally shaped tensors interleaved along the axis mode.";
  let arguments = (ins Variadic<AnyStaticShapeTensor>:$inputs,
                       Vtl_AxisAttr:$mode);
  let results = (outs AnyStaticShapeTensor:$output);
}

#endif  // KORVEX_MLIR_LAYER_IR_REARRANGEMENT_OPS_TD_
