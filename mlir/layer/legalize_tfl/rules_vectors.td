// What the slicing and tiling families test on their constant vectors.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_VECTORS_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_VECTORS_TD_

include "mlir/layer/legalize_tfl/rules_base.td"

def Lt_SignlessIntVector : AttrConstraint<
    CPred<"::mlir::veltran_layer::IsSignlessIntegerVector($_self)">,
    "rank-1 signless integers">;
def Lt_I32Vector : AttrConstraint<
    CPred<"::mlir::veltran_layer::IsSignlessIntegerVector($_self) && "
          "::llvm::cast<::mlir::ElementsAttr>($_self).getElementType()"
          ".isSignlessInteger(32)">,
    "rank-1 32-bit signless integers">;
def Lt_AllOnes : AttrConstraint<
    CPred<"::mlir::veltran_layer::IsAllOnes($_self)">, "all ones">;
def Lt_NotAllOnes : AttrConstraint<
    CPred<"!::mlir::veltran_layer::IsAllOnes($_self)">, "not all ones">;
def Lt_HasNegative : AttrConstraint<
    CPred<"::mlir::veltran_layer::HasNegativeElement($_self)">,
    "a negative element">;

// A tensor of static shape and rank 0 to 4.
def Lt_StaticRankAtMost4 : Constraint<
    CPred<"::mlir::veltran_layer::IsStaticTensorOfRankAtMost4($0)">,
    "static tensor of rank 0 to 4">;

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_VECTORS_TD_
