// What the rules that build a plain rescaling share: a vtl.rescaling of the
// input with no bias, no scales, padding "NONE" and no activation, whose
// input and result types carry the conversion; and the type tests of
// their roots.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_PLAIN_RESCALING_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_PLAIN_RESCALING_TD_

include "mlir/layer/legalize_tfl/rules_base.td"

// `source` binds $input; the rescaling takes the root's result type.
class Lt_ToPlainRescaling<dag source, list<dag> constraints>
    : Pat<source,
          (Vtl_RescalingOp $input, (Vtl_ConstNoneOp), (Lt_Absent),
                           (Lt_NoScales), Lt_Str<"NONE">,
                           (Lt_Activation<"NONE">)),
          constraints>;

// The root's result is of `type`.
class Lt_ResultIs<Type type>
    : Constraint<SubstLeaves<"$_self", "$0.getType()", type.predicate>,
                 "result: " # type.summary>;

// A tensor of quantized elements with 8- or 16-bit storage, of any
// signedness and quantization kind.
def Lt_Quantized8Or16Tensor : Type<
    CPred<"::mlir::veltran_layer::IsQuantizedTensorOfWidth($_self, 8) || "
          "::mlir::veltran_layer::IsQuantizedTensorOfWidth($_self, 16)">,
    "tensor of 8- or 16-bit quantized values">;

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_PLAIN_RESCALING_TD_
