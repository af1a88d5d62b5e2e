// The stand-alone activations become a vtl.rescaling that applies them,
// with no bias and no per-channel scales; a change of quantization is in
// the types.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_ACTIVATIONS_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_ACTIVATIONS_TD_

include "mlir/layer/legalize_tfl/rules_base.td"

class Lt_ActivationRule<Op root, string activation>
    : Pat<(root:$root $x),
          (Vtl_RescalingOp $x, (Vtl_ConstNoneOp), (Lt_Absent),
                           (Lt_NoScales), Lt_Str<"NONE">,
                           (Lt_Activation<activation>)),
          [(Lt_TensorsOnly $root)]>;

def Rule037Relu : Lt_ActivationRule<Tfl_ReluOp, "RELU">;
def Rule038Relu1 : Lt_ActivationRule<Tfl_Relu1Op, "CLAMP_TO_N1_1">;
def Rule039Relu6 : Lt_ActivationRule<Tfl_Relu6Op, "RELU6">;
def Rule040Tanh : Lt_ActivationRule<Tfl_TanhOp, "TANH">;
def Rule041Logistic : Lt_ActivationRule<Tfl_LogisticOp, "LOGISTIC">;
def Rule042Rsqrt : Lt_ActivationRule<Tfl_RsqrtOp, "RECIPROCAL_SQRT">;
def Rule043Sqrt : Lt_ActivationRule<Tfl_SqrtOp, "SQRT">;

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_ACTIVATIONS_TD_
