// tfl.max_pool_2d and tfl.average_pool_2d become vtl.pooling, one rule per
// accepted padding and fused activation. The pooling's activation is a
// plain string; average pooling takes only "NONE", written "LINEAR".

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_POOLING_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_POOLING_TD_

include "mlir/layer/legalize_tfl/rules_base.td"

// Filter height and stride_h go to y, filter width and stride_w to x.
class Lt_MaxPoolRule<string padding, string fused, string activation>
    : Pat<(Tfl_MaxPool2DOp:$root $input, Lt_AnyIntAttr:$filter_height,
              Lt_AnyIntAttr:$filter_width, Lt_StrIs<fused>,
              Lt_StrIs<padding>, Lt_AnyIntAttr:$stride_h,
              Lt_AnyIntAttr:$stride_w),
          (Vtl_PoolingOp $filter_height, $filter_width, Lt_Str<padding>,
              $stride_h, $stride_w, Lt_Str<activation>, Lt_Str<"MAX">,
              $input),
          [(Lt_TensorsOnly $root)]>;

class Lt_AveragePoolRule<string padding>
    : Pat<(Tfl_AveragePool2DOp:$root $input, Lt_AnyIntAttr:$filter_height,
              Lt_AnyIntAttr:$filter_width, Lt_StrIs<"NONE">,
              Lt_StrIs<padding>, Lt_AnyIntAttr:$stride_h,
              Lt_AnyIntAttr:$stride_w),
          (Vtl_PoolingOp $filter_height, $filter_width, Lt_Str<padding>,
              $stride_h, $stride_w, Lt_Str<"LINEAR">, Lt_Str<"AVERAGE">,
              $input),
          [(Lt_TensorsOnly $root)]>;

def Rule077MaxPoolSameNone : Lt_MaxPoolRule<"SAME", "NONE", "NONE">;
def Rule078AveragePoolSameNone : Lt_AveragePoolRule<"SAME">;
def Rule079MaxPoolSameRelu : Lt_MaxPoolRule<"SAME", "RELU", "RELU">;
def Rule080MaxPoolSameReluN1To1
    : Lt_MaxPoolRule<"SAME", "RELU_N1_TO_1", "CLAMP_TO_N1_1">;
def Rule081MaxPoolSameRelu6 : Lt_MaxPoolRule<"SAME", "RELU6", "RELU6">;
def Rule082MaxPoolValidNone : Lt_MaxPoolRule<"VALID", "NONE", "NONE">;
def Rule083MaxPoolValidRelu : Lt_MaxPoolRule<"VALID", "RELU", "RELU">;
def Rule084MaxPoolValidReluN1To1
    : Lt_MaxPoolRule<"VALID", "RELU_N1_TO_1", "CLAMP_TO_N1_1">;
def Rule085MaxPoolValidRelu6 : Lt_MaxPoolRule<"VALID", "RELU6", "RELU6">;
def Rule086AveragePoolValidNone : Lt_AveragePoolRule<"VALID">;

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_RULES_POOLING_TD_
