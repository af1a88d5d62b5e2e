// The declarative rewrite patterns of the layer dialect.

#ifndef KORVEX_MLIR_LAYER_IR_CANONICALIZATION_PATTERNS_TD_
#define KORVEX_MLIR_LAYER_IR_CANONICALIZATION_PATTERNS_TD_

include "mlir/IR/PatternBase.td"
include "mlir/layer/ir/constant_ops.td"

// The specialised constants are lowering's forms: canonicalization turns
// them back into the generic one.
def ToGenericConstantPatternConst
    : Pat<(Vtl_ConstOp $value), (Vtl_GenericConstantOp $value)>;
def ToGenericConstantPatternParameter
    : Pat<(Vtl_ParameterOp $value), (Vtl_GenericConstantOp $value)>;
def ToGenericConstantPatternBiasParameter
    : Pat<(Vtl_BiasParameterOp $value), (Vtl_GenericConstantOp $value)>;

#endif  // KORVEX_MLIR_LAYER_IR_CANONICALIZATION_PATTERNS_TD_
