// Batch, space and depth rearrangement. The vtl batch/space operations
// take two spatial blocks (height, width); a three-dimensional tfl one is
// wrapped between reshapes that add and remove a unit height.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_SPACE_DEPTH_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_SPACE_DEPTH_TD_

include "mlir/layer/legalize_tfl/rules_base.td"

// Dense integers (or indices) of exactly `shape`.
class Lt_DenseIntOfShape<string shape> : AttrConstraint<CPred<
    "::llvm::isa<::mlir::DenseIntElementsAttr>($_self) && "
    "::llvm::cast<::mlir::DenseIntElementsAttr>($_self).getType()"
    ".getShape() == ::llvm::ArrayRef<int64_t>(" # shape # ")">,
    "dense integers of shape " # shape>;

// The shapes the vtl operations accept; a model's other ranks stay tfl.
class Lt_RankIs<list<int> ranks> : Constraint<SubstLeaves<"$_self",
    "$0.getType()", And<[IsTensorTypePred, HasRankPred,
                         HasAnyRankOfPred<ranks>]>>,
    "tensor of rank " # !interleave(ranks, " or ")>;

def Rule044BatchToSpace
    : Pat<(Tfl_BatchToSpaceNdOp:$root $input,
              (Vtl_GenericConstantOp Lt_DenseIntOfShape<"{2}">:$block),
              (Vtl_GenericConstantOp Lt_DenseIntOfShape<"{2, 2}">:$crops)),
          (Vtl_BatchToSpaceOp $input, $block, $crops),
          [(Lt_RankIs<[4]> $input), (Lt_RankIs<[4]> $root)]>;

def Rule045SpaceToBatch
    : Pat<(Tfl_SpaceToBatchNdOp:$root $input,
              (Vtl_GenericConstantOp Lt_DenseIntOfShape<"{2}">:$block),
              (Vtl_GenericConstantOp Lt_DenseIntOfShape<"{2, 2}">:$paddings)),
          (Vtl_SpaceToBatchOp $input, $block, $paddings),
          [(Lt_RankIs<[4]> $input), (Lt_RankIs<[4]> $root)]>;

def Lt_IsBatchSpace3D : Constraint<CPred<
    "::mlir::veltran_layer::IsBatchSpace3D($0, $1, $2, $3)">,
    "3-D input and result, block [1], amounts [1, 2]">;
def Lt_RewriteBatchToSpace3D : NativeCodeCall<
    "::mlir::veltran_layer::RewriteBatchToSpace3D($_builder, $0, $1, $2, $3)">;
def Lt_RewriteSpaceToBatch3D : NativeCodeCall<
    "::mlir::veltran_layer::RewriteSpaceToBatch3D($_builder, $0, $1, $2, $3)">;

def Rule046BatchToSpace3D
    : Pat<(Tfl_BatchToSpaceNdOp:$root $input,
              (Vtl_GenericConstantOp $block), (Vtl_GenericConstantOp $crops)),
          (Lt_RewriteBatchToSpace3D $root, $input, $block, $crops),
          [(Lt_IsBatchSpace3D $root, $input, $block, $crops)]>;

def Rule047SpaceToBatch3D
    : Pat<(Tfl_SpaceToBatchNdOp:$root $input,
              (Vtl_GenericConstantOp $block),
              (Vtl_GenericConstantOp $paddings)),
          (Lt_RewriteSpaceToBatch3D $root, $input, $block, $paddings),
          [(Lt_IsBatchSpace3D $root, $input, $block, $paddings)]>;

def Rule048SpaceToDepth
    : Pat<(Tfl_SpaceToDepthOp:$root $input, Lt_AnyIntAttr:$block_size),
          (Vtl_SpaceToDepthOp $input, $block_size),
          [(Lt_RankIs<[3, 4]> $input), (Lt_RankIs<[3, 4]> $root)]>;

def Rule049DepthToSpace
    : Pat<(Tfl_DepthToSpaceOp:$root $input, Lt_AnyIntAttr:$block_size),
          (Vtl_DepthToSpaceOp $input, $block_size),
          [(Lt_RankIs<[3, 4]> $input), (Lt_RankIs<[3, 4]> $root)]>;

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_SPACE_DEPTH_TD_
