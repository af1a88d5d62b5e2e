// The reductions over constant axes become vtl.reduction, followed by a
// vtl.pseudo_squeeze when the reduced dimensions are dropped; the minimum
// is a maximum between two negations. The axes must be a vtl constant.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_REDUCTIONS_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_REDUCTIONS_TD_

include "mlir/layer/legalize_tfl/rules_base.td"

def Lt_ReductionAxesFitInput : Constraint<
    CPred<"::mlir::veltran_layer::ReductionAxesFitInput($0, $1)">,
    "axes within the input's rank">;
def Lt_IsStaticTensorOfRankAtMost4 : Constraint<
    CPred<"::mlir::veltran_layer::IsStaticTensorOfRankAtMost4($0)">,
    "static tensor of rank 0 to 4">;
// The operation's declared default would stand in for an absent
// "keep_dims"; these rules require it.
def Lt_HasKeepDims : Constraint<
    CPred<"$0.getDefiningOp()->getAttr(\"keep_dims\") != nullptr">,
    "\"keep_dims\" present">;
def Lt_ReductionAxes : AttrConstraint<
    CPred<"::mlir::veltran_layer::IsIntegerAxes($_self)">,
    "dense signless integers of rank 0 or 1">;

class Lt_CreateReduction<string op_type> : NativeCodeCall<
    "::mlir::veltran_layer::CreateReduction($_builder, $0, $1, $2, "
    "$_builder.getStringAttr(\"" # op_type # "\"), $3)">;

class Lt_ReductionRule<Op root, string op_type>
    : Pat<(root:$root $input, (Vtl_GenericConstantOp Lt_ReductionAxes:$axes),
                Lt_BoolAttr:$keep_dims),
          (Lt_CreateReduction<op_type> $input, $axes, $keep_dims, $root),
          [(Lt_HasKeepDims $root), (Lt_TensorsOnly $root),
           (Lt_ReductionAxesFitInput $input, $axes)]>;

def Rule072ReduceMax : Lt_ReductionRule<Tfl_ReduceMaxOp, "MAX">;
def Rule073Sum : Lt_ReductionRule<Tfl_SumOp, "SUM">;
def Rule074Mean : Lt_ReductionRule<Tfl_MeanOp, "MEAN">;

// "keep_dims" absent or not boolean reads as false.
def Rule075ReduceAny
    : Pat<(Tfl_ReduceAnyOp:$root $input,
              (Vtl_GenericConstantOp Lt_ReductionAxes:$axes), $keep_dims),
          (Lt_CreateReduction<"LOGICAL_OR"> $input, $axes, $keep_dims, $root),
          [(Lt_TensorsOnly $root),
           (Lt_ReductionAxesFitInput $input, $axes)]>;

def Rule076ReduceMin
    : Pat<(Tfl_ReduceMinOp:$root $input,
              (Vtl_GenericConstantOp Lt_ReductionAxes:$axes),
              Lt_BoolAttr:$keep_dims),
          (NativeCodeCall<"::mlir::veltran_layer::CreateMinimumReduction("
                          "$_builder, $0, $1, $2, $3)">
              $input, $axes, $keep_dims, $root),
          [(Lt_IsStaticTensorOfRankAtMost4 $input), (Lt_HasKeepDims $root),
           (Lt_TensorsOnly $root),
           (Lt_ReductionAxesFitInput $input, $axes)]>;

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_REDUCTIONS_TD_
