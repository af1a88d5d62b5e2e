// The declarative rewrite patterns of the layer dialect.

#ifndef KORVEX_MLIR_LAYER_IR_CANONICALIZATION_PATTERNS_TD_
#define KORVEX_MLIR_LAYER_IR_CANONICALIZATION_PATTERNS_TD_

include "mlir/IR/PatternBase.td"
include "mlir/layer/ir/constant_ops.td"
include "mlir/layer/ir/reshape_ops.td"

// The specialised constants are lowering's forms: canonicalization turns
// them back into the generic one.
def ToGenericConstantPatternConst
    : Pat<(Vtl_ConstOp $value), (Vtl_GenericConstantOp $value)>;
def ToGenericConstantPatternParameter
    : Pat<(Vtl_ParameterOp $value), (Vtl_GenericConstantOp $value)>;
def ToGenericConstantPatternBiasParameter
    : Pat<(Vtl_BiasParameterOp $value), (Vtl_GenericConstantOp $value)>;

def Vtl_HasStaticShape : Constraint<
    CPred<"::llvm::cast<::mlir::ShapedType>($0.getType()).hasStaticShape()">,
    "statically shaped">;

// A reshape of a reshape is one reshape of the first input.
def FoldConsecutiveReshapes
    : Pat<(Vtl_ReshapeOp (Vtl_ReshapeOp $input)), (Vtl_ReshapeOp $input)>;

// The pseudo forms are reshapes once both shapes are known.
def ConvertPseudoDynamicReshapeToReshape
    : Pat<(Vtl_PseudoDynamicReshapeOp:$op $input, $shape),
          (Vtl_ReshapeOp $input),
          [(Vtl_HasStaticShape $input), (Vtl_HasStaticShape $op)]>;
def ConvertPseudoExpandDimsToReshape
    : Pat<(Vtl_PseudoExpandDimsOp:$op $input, $dims),
          (Vtl_ReshapeOp $input),
          [(Vtl_HasStaticShape $input), (Vtl_HasStaticShape $op)]>;
def ConvertPseudoSqueezeToReshape
    : Pat<(Vtl_PseudoSqueezeOp:$op $input, $squeeze_dims),
          (Vtl_ReshapeOp $input),
          [(Vtl_HasStaticShape $input), (Vtl_HasStaticShape $op)]>;

#endif  // KORVEX_MLIR_LAYER_IR_CANONICALIZATION_PATTERNS_TD_
