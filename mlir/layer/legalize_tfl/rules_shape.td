// Softmax becomes vtl.classifier; squeeze and expand_dims become the pseudo
// reshapes, their axes as 32-bit integers.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_SHAPE_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_SHAPE_TD_

include "mlir/layer/legalize_tfl/rules_base.td"

def Lt_IntegerArrayOrDefault : Constraint<
    CPred<"::mlir::veltran_layer::IsIntegerArrayOrDefault($0)">,
    "integer array">;
def Lt_SqueezeDimsToI32 : NativeCodeCall<
    "::mlir::veltran_layer::SqueezeDimsToI32($_builder, $0)">;
def Lt_IntegerAxes : AttrConstraint<
    CPred<"::mlir::veltran_layer::IsIntegerAxes($_self)">,
    "dense signless integers of rank 0 or 1">;
def Lt_SqueezeDimsFit : Constraint<
    CPred<"::mlir::veltran_layer::SqueezeDimsFit($0, $1)">,
    "squeeze dimensions of size 1 within the input's rank">;
def Lt_ExpandDimsAxesFit : Constraint<
    CPred<"::mlir::veltran_layer::ExpandDimsAxesFit($0, $1)">,
    "expand_dims axes within the input's rank">;
def Lt_AxesToI32 : NativeCodeCall<
    "::mlir::veltran_layer::AxesToI32($_builder, $0)">;

def Rule034Softmax
    : Pat<(Tfl_SoftmaxOp:$root $input, Lt_AnyFloatAttr:$beta),
          (Vtl_ClassifierOp $beta, Lt_Str<"SOFTMAX">, $input),
          [(Lt_TensorsOnly $root)]>;

// An absent "squeeze_dims", or one that is no array, is the empty default.
def Rule035Squeeze
    : Pat<(Tfl_SqueezeOp:$root $input, $squeeze_dims),
          (Vtl_PseudoSqueezeOp $input, (Lt_SqueezeDimsToI32 $squeeze_dims)),
          [(Lt_TensorsOnly $root),
           (Lt_IntegerArrayOrDefault $squeeze_dims),
           (Lt_SqueezeDimsFit $input, $squeeze_dims)]>;

// The axis must already be a vtl constant: the constant rules run first.
def Rule036ExpandDims
    : Pat<(Tfl_ExpandDimsOp:$root $input,
              (Vtl_GenericConstantOp Lt_IntegerAxes:$axes)),
          (Vtl_PseudoExpandDimsOp $input, (Lt_AxesToI32 $axes)),
          [(Lt_TensorsOnly $root), (Lt_ExpandDimsAxesFit $input, $axes)]>;

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_SHAPE_TD_
