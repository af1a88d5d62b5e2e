// tfl.split becomes vtl.pseudo_split; a split into one piece, that one or a
// tfl.split_v, is removed and its uses take the split input.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_SPLITS_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_SPLITS_TD_

include "mlir/layer/legalize_tfl/rules_base.td"
include "mlir/layer/ir/slice_ops.td"

def Lt_SplitElementTensor : Constraint<
    CPred<"::mlir::veltran_layer::IsSplitElementType($0)">,
    "tensor of f32, i16, i32, i64 or 8-bit quantized elements">;
def Lt_I32OfRank0 : Constraint<CPred<
    "::llvm::isa<::mlir::RankedTensorType>($0.getType()) && "
    "::llvm::cast<::mlir::RankedTensorType>($0.getType()).getRank() == 0 && "
    "::llvm::cast<::mlir::RankedTensorType>($0.getType()).getElementType()"
    ".isSignlessInteger(32)">, "rank-0 i32 tensor">;
def Lt_I32OfRank1 : Constraint<CPred<
    "::llvm::isa<::mlir::RankedTensorType>($0.getType()) && "
    "::llvm::cast<::mlir::RankedTensorType>($0.getType()).getRank() == 1 && "
    "::llvm::cast<::mlir::RankedTensorType>($0.getType()).getElementType()"
    ".isSignlessInteger(32)">, "rank-1 i32 tensor">;
// The root has exactly one result, so that one value can replace it.
def Lt_OneResult : Constraint<
    CPred<"$0.size() == 1">, "one result">;

// The count and axis come from the model: a split whose vtl.pseudo_split
// would not verify stays tfl.
def Lt_SplitFits : Constraint<CPred<
    "::mlir::veltran_layer::SplitFits($0, $1, $2, $3)">,
    "a split vtl.pseudo_split can hold">;

def Rule092Split
    : Pat<(Tfl_SplitOp:$root $split_dim, $value, Lt_AnyIntAttr:$num_splits),
          (Vtl_PseudoSplitOp $split_dim, $value, $num_splits),
          [(Lt_SplitFits $root, $split_dim, $value, $num_splits)]>;

def Rule093SingleSplitPseudoSplit
    : Pat<(Vtl_PseudoSplitOp:$root $split_dim, $value,
              ConstantAttr<I32Attr, "1">:$num_splits),
          (replaceWithValue $value),
          [(Lt_I32OfRank0 $split_dim), (Lt_SplitElementTensor $value),
           (Lt_OneResult $root)]>;

def Rule094SingleSplitSplitV
    : Pat<(Tfl_SplitVOp:$root $value, $size_splits, $split_dim,
              ConstantAttr<I32Attr, "1">:$num_splits),
          (replaceWithValue $value),
          [(Lt_SplitElementTensor $value), (Lt_I32OfRank1 $size_splits),
           (Lt_I32OfRank0 $split_dim), (Lt_OneResult $root)]>;

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_SPLITS_TD_
