// The constant rules: arith, tfl and quantized tfl constants become
// vtl.generic_constant with the same value and result type (a quantized
// type included), an absent operand vtl.const_none. The rules that read
// constant operands match vtl.generic_constant only.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_CONSTANTS_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_CONSTANTS_TD_

include "mlir/layer/legalize_tfl/rules_base.td"

def Rule030ArithConstant
    : Pat<(Arith_ConstantOp:$root Lt_AnyElementsAttr:$value),
          (Vtl_GenericConstantOp $value), [(Lt_TensorsOnly $root)]>;
def Rule031NoValue : Pat<(Tfl_NoValueOp Lt_AnyUnitAttr:$value),
                         (Vtl_ConstNoneOp)>;
def Rule032PseudoConst
    : Pat<(Tfl_PseudoConstOp:$root Lt_AnyElementsAttr:$value),
          (Vtl_GenericConstantOp $value), [(Lt_TensorsOnly $root)]>;
def Rule033PseudoQConst
    : Pat<(Tfl_PseudoQConstOp:$root Lt_AnyTypeAttr:$qtype,
                                    Lt_AnyElementsAttr:$value),
          (Vtl_GenericConstantOp $value), [(Lt_TensorsOnly $root)]>;

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_CONSTANTS_TD_
