// tfl.conv_2d becomes vtl.convolution: one rule per fused activation and
// padding. The filter goes on as it is, the bias flattened to rank 1.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_CONVOLUTION_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_CONVOLUTION_TD_

include "mlir/layer/legalize_tfl/rules_convolution_common.td"

// "_w" values go to "x_" attributes, "_h" values to "y_" ones.
class Lt_ConvolutionRule<string fused, string activation, string padding>
    : Pat<(Tfl_Conv2DOp:$root $input, $filter, $bias,
              Lt_AnyIntAttr:$dilation_h, Lt_AnyIntAttr:$dilation_w,
              Lt_StrIs<fused>, Lt_StrIs<padding>, Lt_AnyIntAttr:$stride_h,
              Lt_AnyIntAttr:$stride_w),
          (Vtl_ConvolutionOp $stride_w, $stride_h, $dilation_w, $dilation_h,
              (Lt_Activation<activation>), Lt_Str<padding>, Lt_Str<"MAC">,
              $input, $filter, (Lt_MaterializeGenericConstant $bias)),
          [(Lt_IsGenericConstant $filter),
           (Lt_IsNoneOrDenseGenericConstant $bias),
           (Lt_QuantizedDimensionIs<0> $filter),
           (Lt_IsUnrankedOr3DOr4D $input), (Lt_IsStatic4D $filter),
           (Lt_IsTensor $root)]>;

def Rule050ConvolutionSameNone : Lt_ConvolutionRule<"NONE", "NONE", "SAME">;
def Rule051ConvolutionSameRelu : Lt_ConvolutionRule<"RELU", "RELU", "SAME">;
def Rule052ConvolutionSameReluN1To1
    : Lt_ConvolutionRule<"RELU_N1_TO_1", "CLAMP_TO_N1_1", "SAME">;
def Rule053ConvolutionSameRelu6 : Lt_ConvolutionRule<"RELU6", "RELU6", "SAME">;
def Rule054ConvolutionSameTanh : Lt_ConvolutionRule<"TANH", "TANH", "SAME">;
def Rule055ConvolutionValidNone : Lt_ConvolutionRule<"NONE", "NONE", "VALID">;
def Rule056ConvolutionValidRelu : Lt_ConvolutionRule<"RELU", "RELU", "VALID">;
def Rule057ConvolutionValidReluN1To1
    : Lt_ConvolutionRule<"RELU_N1_TO_1", "CLAMP_TO_N1_1", "VALID">;
def Rule058ConvolutionValidRelu6
    : Lt_ConvolutionRule<"RELU6", "RELU6", "VALID">;
def Rule059ConvolutionValidTanh : Lt_ConvolutionRule<"TANH", "TANH", "VALID">;

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_CONVOLUTION_TD_
