// Concatenation, L2 normalization and transpose become their layer
// counterparts. A concatenation's inputs are first brought to the result's
// element type, so that the layer operation never mixes quantizations.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_CONCATENATION_TRANSPOSE_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_CONCATENATION_TRANSPOSE_TD_

include "mlir/layer/legalize_tfl/rules_base.td"
include "mlir/layer/ir/concatenation_ops.td"
include "mlir/layer/ir/transpose_ops.td"

def Lt_RescaleToResultElementType : NativeCodeCall<
    "::mlir::veltran_layer::InsertRescalingToElementType($_builder, "
    "::llvm::cast<::mlir::TensorType>($0.getType()).getElementType(), "
    "$0.getLoc(), $1)">;
def Lt_AxisToI32 : NativeCodeCall<
    "$_builder.getI32IntegerAttr(static_cast<int32_t>("
    "::llvm::cast<::mlir::IntegerAttr>($0).getValue().sextOrTrunc(32)"
    ".getSExtValue()))">;

def Rule104Concatenation
    : Pat<(Tfl_ConcatenationOp:$root $values, Lt_AnyIntAttr:$axis,
              Lt_StrIs<"NONE">:$fused_activation_function),
          (Vtl_ConcatenationOp (Lt_RescaleToResultElementType $root, $values),
              (Lt_AxisToI32 $axis)),
          [(Lt_TensorsOnly $root)]>;

def Rule105L2Normalization
    : Pat<(Tfl_L2NormalizationOp:$root $input,
              Lt_StrIs<"NONE">:$fused_activation_function),
          (Vtl_NormalizationOp $input, Lt_Str<"RECIPROCAL_SQRT">, Lt_Str<"L2">,
              (Lt_Absent), (Lt_Absent), (Lt_Absent)),
          [(Lt_TensorsOnly $root)]>;

def Lt_SignlessIntVectorAttr : AttrConstraint<CPred<
    "::llvm::isa<::mlir::ElementsAttr>($_self) && "
    "::llvm::cast<::mlir::ElementsAttr>($_self).getElementType()"
    ".isSignlessInteger() && "
    "::llvm::cast<::mlir::ElementsAttr>($_self).getShapedType().hasRank() && "
    "::llvm::cast<::mlir::ElementsAttr>($_self).getShapedType().getRank() == "
    "1">, "rank-1 signless integers">;

def Rule106Transpose
    : Pat<(Tfl_TransposeOp:$root $input,
              (Vtl_GenericConstantOp Lt_SignlessIntVectorAttr:$permutation)),
          (Vtl_TransposeOp $input, $permutation),
          [(Lt_TensorsOnly $root)]>;

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_CONCATENATION_TRANSPOSE_TD_
