// reshape becomes vtl.pseudo_dynamic_reshape: over a computed rank-1 i32
// shape as it is, over a constant shape through a new rank-1 i32 copy of
// it. The rule over the constant has the higher benefit and is tried
// first. A constant of values no i32 holds (floats, booleans, integers
// past 32 bits) only restates a statically shaped result: its copy holds
// the result's extents.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_RESHAPE_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_RESHAPE_TD_

include "mlir/layer/legalize_tfl/rules_base.td"

// The shape operand vtl.pseudo_dynamic_reshape takes.
def Lt_StaticI32Vector : Type<
    And<[TensorRankOf<[I32], [1]>.predicate, HasStaticShapePred]>,
    "statically shaped rank-1 tensor of i32">;
def Lt_ShapeConstantTaken : Constraint<
    CPred<"::mlir::veltran_layer::ReshapeTakesShapeConstant($0, $1)">,
    "a shape of integers within 32 bits, or a statically shaped result">;
def Lt_SameElementType : Constraint<
    CPred<"::mlir::getElementTypeOrSelf($0.getType()) == "
          "::mlir::getElementTypeOrSelf($1.getType())">,
    "same element type">;

def Rule131Reshape
    : Pat<(Tfl_ReshapeOp:$root $input, Lt_StaticI32Vector:$shape),
          (Vtl_PseudoDynamicReshapeOp $input, $shape),
          [(Lt_TensorsOnly $root), (Lt_SameElementType $input, $root)]>;

def Rule132ReshapeConstantShape
    : Pat<(Tfl_ReshapeOp:$root $input, (Vtl_GenericConstantOp $shape)),
          (Vtl_PseudoDynamicReshapeOp $input,
              (Vtl_GenericConstantOp
                  (NativeCodeCall<"::mlir::veltran_layer::ReshapeShapeElements("
                                  "$_builder, $0, $1)">
                      $shape, $root))),
          [(Lt_TensorsOnly $root), (Lt_SameElementType $input, $root),
           (Lt_ShapeConstantTaken $shape, $root)]>;

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_RESHAPE_TD_
