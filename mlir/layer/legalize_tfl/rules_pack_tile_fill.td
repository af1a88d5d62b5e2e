// Fill, yield, pack and tile: a fill of constants folds into one constant,
// a tfl.yield becomes vtl.yield, a pack becomes reshapes joined by a
// concatenation, and a tile a chain of concatenations.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_PACK_TILE_FILL_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_PACK_TILE_FILL_TD_

include "mlir/layer/legalize_tfl/rules_vectors.td"
include "mlir/layer/ir/region_control_flow_ops.td"

def Lt_Rank0Elements : AttrConstraint<CPred<
    "::llvm::isa<::mlir::ElementsAttr>($_self) && "
    "::llvm::cast<::mlir::ElementsAttr>($_self).getShapedType().hasRank() && "
    "::llvm::cast<::mlir::ElementsAttr>($_self).getShapedType().getRank() == "
    "0">, "rank-0 elements">;
def Lt_FillFits : Constraint<CPred<
    "::mlir::veltran_layer::FillFits($0, $1, $2)">,
    "a fill of the root's type">;
def Lt_CreateFill : NativeCodeCall<
    "::mlir::veltran_layer::CreateFill($_builder, $0, $1, $2)">;

def Rule100Fill
    : Pat<(Tfl_FillOp:$root (Vtl_GenericConstantOp Lt_SignlessIntVector:$dims),
              (Vtl_GenericConstantOp Lt_Rank0Elements:$value)),
          (Lt_CreateFill $root, $dims, $value),
          [(Lt_FillFits $root, $dims, $value)]>;

def Rule101Yield : Pat<(Tfl_YieldOp $operands), (Vtl_YieldOp $operands)>;

def Lt_PackFits : Constraint<CPred<
    "::mlir::veltran_layer::PackFits($0, $1)">,
    "inputs of one type and an axis within their rank">;
def Lt_CreatePack : NativeCodeCall<
    "::mlir::veltran_layer::CreatePack($_builder, $0, $1)">;

def Rule102Pack
    : Pat<(Tfl_PackOp:$root $values, Lt_AnyIntAttr:$values_count,
              Lt_AnyIntAttr:$axis),
          (Lt_CreatePack $root, $axis),
          [(Lt_PackFits $root, $axis)]>;

def Lt_DenseInts : AttrConstraint<
    CPred<"::llvm::isa<::mlir::DenseIntElementsAttr>($_self)">,
    "dense integers">;
def Lt_TileFits : Constraint<CPred<
    "::mlir::veltran_layer::TileFits($0, $1, $2)">,
    "repetition on the last three axes ending at the root's type">;
def Lt_CreateTile : NativeCodeCall<
    "::mlir::veltran_layer::CreateTile($_builder, $0, $1, $2)">;

def Rule103Tile
    : Pat<(Tfl_TileOp:$root $input,
              (Vtl_GenericConstantOp Lt_SignlessIntVector:$multiples)),
          (Lt_CreateTile $root, $input, $multiples),
          [(Constraint<CPred<"!::mlir::veltran_layer::IsAllOnes($0)">>
              $multiples),
           (Constraint<CPred<"::llvm::isa<::mlir::DenseIntElementsAttr>($0)">>
              $multiples),
           (Lt_TileFits $root, $input, $multiples)]>;

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_PACK_TILE_FILL_TD_
