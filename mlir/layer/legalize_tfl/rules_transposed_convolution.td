// tfl.transpose_conv becomes vtl.transposed_convolution, one rule per
// padding. The output shape operand is dropped: the result type carries it.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_TRANSPOSED_CONVOLUTION_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_TRANSPOSED_CONVOLUTION_TD_

include "mlir/layer/legalize_tfl/rules_convolution_common.td"

def Lt_UnitRate : NativeCodeCall<"$_builder.getI32IntegerAttr(1)">;

// The vtl operation has no fused activation: one other than "NONE" would
// be lost, so it keeps the operation tfl.
def Lt_AbsentOrNone : AttrConstraint<CPred<
    "!$_self || (::llvm::isa<::mlir::StringAttr>($_self) && "
    "::llvm::cast<::mlir::StringAttr>($_self).getValue() == \"NONE\")">,
    "absent or \"NONE\"">;

class Lt_TransposedConvolutionRule<string padding>
    : Pat<(Tfl_TransposeConvOp:$root $output_shape, $weights, $input, $bias,
              Lt_StrIs<padding>, Lt_AnyIntAttr:$stride_h,
              Lt_AnyIntAttr:$stride_w, Lt_AbsentOrNone),
          (Vtl_TransposedConvolutionOp $stride_w, $stride_h, (Lt_UnitRate),
              (Lt_UnitRate), (Lt_Activation<"NONE">), Lt_Str<padding>,
              Lt_Str<"MAC">, $input, $weights,
              (Lt_MaterializeGenericConstant $bias)),
          [(Lt_IsGenericConstant $weights),
           (Lt_IsNoneOrDenseGenericConstant $bias), (Lt_Is3DOr4D $input),
           (Lt_IsStatic3DOr4D $root)]>;

def Rule070TransposedConvolutionSame : Lt_TransposedConvolutionRule<"SAME">;
def Rule071TransposedConvolutionValid : Lt_TransposedConvolutionRule<"VALID">;

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_TRANSPOSED_CONVOLUTION_TD_
