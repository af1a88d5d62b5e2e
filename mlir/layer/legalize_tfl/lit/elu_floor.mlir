// RUN: vtl-opt %s -split-input-file -vtl-legalize-tfl | FileCheck %s

// ELU is one rescaling whose activation is the embedded elu spline, with a
// none bias and no preprocessing.
// CHECK-LABEL: func.func @elu
// CHECK: %[[N:.*]] = "vtl.const_none"() : () -> none
// CHECK-NEXT: %[[R:.*]] = "vtl.rescaling"(%arg0, %[[N]]) {activation_function = #vtl.activation_function<{absolute_error = 0.000000e+00 : f32, function_name = "elu", intervals = {{\[\[}}{{.*}}]], name = "PIECEWISE_POLYNOMIAL", polynomials = {{\[\[}}{{.*}}]]}>, output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE"} : (tensor<1x4xf32>, none) -> tensor<1x4xf32>
// CHECK-NEXT: return %[[R]]
func.func @elu(%x: tensor<1x4xf32>) -> tensor<1x4xf32> {
  %0 = "tfl.elu"(%x) : (tensor<1x4xf32>) -> tensor<1x4xf32>
  return %0 : tensor<1x4xf32>
}

// -----

// floor(x) = integral part - (fractional part < -0): 1 on [-1, -FLT_MIN],
// 0 on [-0, 1], bounds to the bit.
// CHECK-LABEL: func.func @floor
// CHECK: %[[N:.*]] = "vtl.const_none"() : () -> none
// CHECK-NEXT: %[[I:.*]] = "vtl.rescaling"(%arg0, %[[N]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", preprocessing_function = "INTEGRAL_PART"} : (tensor<2x3xf32>, none) -> tensor<2x3xf32>
// CHECK-NEXT: %[[F:.*]] = "vtl.rescaling"(%arg0, %[[N]]) {activation_function = #vtl.activation_function<{absolute_error = 0.000000e+00 : f32, function_name = "less_than_negative_zero", intervals = {{\[\[}}-1.000000e+00 : f32, -1.17549435E-38 : f32], [-0.000000e+00 : f32, 1.000000e+00 : f32]], name = "PIECEWISE_POLYNOMIAL", polynomials = {{\[\[}}1.000000e+00 : f32, 0.000000e+00 : f32], [0.000000e+00 : f32, 0.000000e+00 : f32]]}>, output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", preprocessing_function = "FRACTIONAL_PART"} : (tensor<2x3xf32>, none) -> tensor<2x3xf32>
// CHECK-NEXT: %[[S:.*]] = "vtl.cwise"(%[[I]], %[[F]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "SUBTRACT"} : (tensor<2x3xf32>, tensor<2x3xf32>) -> tensor<2x3xf32>
// CHECK-NEXT: return %[[S]]
func.func @floor(%x: tensor<2x3xf32>) -> tensor<2x3xf32> {
  %0 = "tfl.floor"(%x) : (tensor<2x3xf32>) -> tensor<2x3xf32>
  return %0 : tensor<2x3xf32>
}

// -----

// A none operand from a malformed model leaves both tfl.
// CHECK-LABEL: func.func @none_operands
// CHECK: "tfl.elu"
// CHECK: "tfl.floor"
// CHECK-NOT: vtl.rescaling
func.func @none_operands(%x: none) -> (tensor<4xf32>, tensor<4xf32>) {
  %0 = "tfl.elu"(%x) : (none) -> tensor<4xf32>
  %1 = "tfl.floor"(%x) : (none) -> tensor<4xf32>
  return %0, %1 : tensor<4xf32>, tensor<4xf32>
}
