// The absolute value is relu(x) + relu(-x) and the negation one rescaling
// by -1, both on vtl.rescaling.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_ABS_NEG_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_ABS_NEG_TD_

include "mlir/layer/legalize_tfl/rules_base.td"

def Lt_NegativeScale : NativeCodeCall<"$_builder.getF32ArrayAttr({-1.0f})">;

// Each half keeps x's type; only the sum takes the root's.
def Rule117Abs
    : Pat<(Tfl_AbsOp:$root $x),
          (Vtl_CwiseOp
              (Vtl_RescalingOp $x, (Vtl_ConstNoneOp), (Lt_Absent),
                               (Lt_NoScales), Lt_Str<"NONE">,
                               (Lt_Activation<"RELU">), (returnType $x)),
              (Vtl_RescalingOp $x, (Vtl_ConstNoneOp), (Lt_Absent),
                               (Lt_NegativeScale), Lt_Str<"NONE">,
                               (Lt_Activation<"RELU">), (returnType $x)),
              Lt_Str<"ADD">, (Lt_Activation<"NONE">)),
          [(Lt_TensorsOnly $root)]>;

def Rule118Neg
    : Pat<(Tfl_NegOp:$root $x),
          (Vtl_RescalingOp $x, (Vtl_ConstNoneOp), (Lt_Absent),
                           (Lt_NegativeScale), Lt_Str<"NONE">,
                           (Lt_Activation<"NONE">)),
          [(Lt_TensorsOnly $root)]>;

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_ABS_NEG_TD_
