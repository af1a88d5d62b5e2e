// tfl.depthwise_conv_2d becomes vtl.depthwise_convolution: one rule per
// fused activation and padding. The filter [1, y, x, z_out] is rebuilt as
// [z_out, y, x, 1], the bias flattened to rank 1.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_DEPTHWISE_CONVOLUTION_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_DEPTHWISE_CONVOLUTION_TD_

include "mlir/layer/legalize_tfl/rules_convolution_common.td"

// The filter is rebuilt element by element, so it must be 4-D dense data;
// another rank from a model fails the match rather than the process.
def Lt_IsDepthwiseFilter : Constraint<CPred<
    "::mlir::veltran_layer::IsDepthwiseFilter($0)">,
    "4-D dense vtl.generic_constant">;
def Lt_TransposeDepthwiseFilter : NativeCodeCall<
    "::mlir::veltran_layer::TransposeDepthwiseFilter($_builder, $0)"
    ".getResult()">;

class Lt_DepthwiseConvolutionRule<string fused, string activation,
                                  string padding>
    : Pat<(Tfl_DepthwiseConv2DOp:$root $input, $filter, $bias,
              Lt_AnyIntAttr:$dilation_h, Lt_AnyIntAttr:$dilation_w,
              Lt_StrIs<fused>, Lt_StrIs<padding>, Lt_AnyIntAttr:$stride_h,
              Lt_AnyIntAttr:$stride_w, Lt_AnyIntAttr:$depth_multiplier),
          (Vtl_DepthwiseConvolutionOp $stride_w, $stride_h, $dilation_w,
              $dilation_h, (Lt_Activation<activation>), Lt_Str<padding>,
              Lt_Str<"MAC">, $depth_multiplier, $input,
              (Lt_TransposeDepthwiseFilter $filter),
              (Lt_MaterializeGenericConstant $bias)),
          [(Lt_IsGenericConstant $filter),
           (Lt_IsNoneOrDenseGenericConstant $bias),
           (Lt_QuantizedDimensionIs<3> $filter),
           (Lt_IsDepthwiseFilter $filter), (Lt_IsStatic4D $filter),
           (Lt_IsUnrankedOr3DOr4D $input), (Lt_IsTensor $root)]>;

def Rule060DepthwiseSameNone
    : Lt_DepthwiseConvolutionRule<"NONE", "NONE", "SAME">;
def Rule061DepthwiseSameRelu
    : Lt_DepthwiseConvolutionRule<"RELU", "RELU", "SAME">;
def Rule062DepthwiseSameReluN1To1
    : Lt_DepthwiseConvolutionRule<"RELU_N1_TO_1", "CLAMP_TO_N1_1", "SAME">;
def Rule063DepthwiseSameRelu6
    : Lt_DepthwiseConvolutionRule<"RELU6", "RELU6", "SAME">;
def Rule064DepthwiseSameTanh
    : Lt_DepthwiseConvolutionRule<"TANH", "TANH", "SAME">;
def Rule065DepthwiseValidNone
    : Lt_DepthwiseConvolutionRule<"NONE", "NONE", "VALID">;
def Rule066DepthwiseValidRelu
    : Lt_DepthwiseConvolutionRule<"RELU", "RELU", "VALID">;
def Rule067DepthwiseValidReluN1To1
    : Lt_DepthwiseConvolutionRule<"RELU_N1_TO_1", "CLAMP_TO_N1_1", "VALID">;
def Rule068DepthwiseValidRelu6
    : Lt_DepthwiseConvolutionRule<"RELU6", "RELU6", "VALID">;
def Rule069DepthwiseValidTanh
    : Lt_DepthwiseConvolutionRule<"TANH", "TANH", "VALID">;

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_DEPTHWISE_CONVOLUTION_TD_
