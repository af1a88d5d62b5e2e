// RUN: vtl-opt %s -split-input-file -vtl-legalize-tfl | FileCheck %s

// Each activation becomes a rescaling of the same input and result type
// with its own vtl.const_none, no scales and no preprocessing.
// CHECK-LABEL: func.func @activations
// CHECK: %[[N0:.*]] = "vtl.const_none"() : () -> none
// CHECK-NEXT: %[[R0:.*]] = "vtl.rescaling"(%arg0, %[[N0]]) {activation_function = #vtl.activation_function<{name = "CLAMP_TO_N1_1"}>, output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE"} : (tensor<1x8x!quant.uniform<i8:f32, 5.000000e-01:-1>>, none) -> tensor<1x8x!quant.uniform<i8:f32, 5.000000e-01:-1>>
// CHECK-NEXT: %[[N1:.*]] = "vtl.const_none"() : () -> none
// CHECK-NEXT: "vtl.rescaling"(%[[R0]], %[[N1]]) {activation_function = #vtl.activation_function<{name = "RELU"}>, output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE"}
// CHECK-NEXT: %[[N2:.*]] = "vtl.const_none"() : () -> none
// CHECK-NEXT: "vtl.rescaling"(%arg1, %[[N2]]) {activation_function = #vtl.activation_function<{name = "RELU"}>, output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE"}
// CHECK: {activation_function = #vtl.activation_function<{name = "RELU6"}>, output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE"}
// CHECK: {activation_function = #vtl.activation_function<{name = "TANH"}>, output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE"}
// CHECK: {activation_function = #vtl.activation_function<{name = "LOGISTIC"}>, output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE"}
// CHECK: {activation_function = #vtl.activation_function<{name = "RECIPROCAL_SQRT"}>, output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE"}
// CHECK: {activation_function = #vtl.activation_function<{name = "SQRT"}>, output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE"} : (tensor<4xf32>, none) -> tensor<4xf32>
// CHECK-NOT: tfl.
func.func @activations(%q: tensor<1x8x!quant.uniform<i8:f32, 0.5:-1>>, %f: tensor<4xf32>) -> (tensor<1x8x!quant.uniform<i8:f32, 0.5:-1>>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>) {
  %0 = "tfl.relu_n1_to_1"(%q) : (tensor<1x8x!quant.uniform<i8:f32, 0.5:-1>>) -> tensor<1x8x!quant.uniform<i8:f32, 0.5:-1>>
  %1 = "tfl.relu"(%0) : (tensor<1x8x!quant.uniform<i8:f32, 0.5:-1>>) -> tensor<1x8x!quant.uniform<i8:f32, 0.5:-1>>
  %2 = "tfl.relu"(%f) : (tensor<4xf32>) -> tensor<4xf32>
  %3 = "tfl.relu6"(%f) : (tensor<4xf32>) -> tensor<4xf32>
  %4 = "tfl.tanh"(%f) : (tensor<4xf32>) -> tensor<4xf32>
  %5 = "tfl.logistic"(%f) : (tensor<4xf32>) -> tensor<4xf32>
  %6 = "tfl.rsqrt"(%f) : (tensor<4xf32>) -> tensor<4xf32>
  %7 = "tfl.sqrt"(%f) : (tensor<4xf32>) -> tensor<4xf32>
  return %1, %2, %3, %4, %5, %6, %7 : tensor<1x8x!quant.uniform<i8:f32, 0.5:-1>>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>
}

// -----

// The rectifiers with a parameter are not these rules': leaky_relu is the
// hand-written PReLU's (a slope under "LT_ZERO"), and a prelu with a
// computed slope stays.
// CHECK-LABEL: func.func @not_activations
// CHECK: "vtl.rescaling"{{.*}}scale_pred = "LT_ZERO"
// CHECK-NOT: vtl.rescaling
// CHECK: "tfl.prelu"
// CHECK-NOT: vtl.rescaling
func.func @not_activations(%f: tensor<4xf32>) -> (tensor<4xf32>, tensor<4xf32>) {
  %0 = "tfl.leaky_relu"(%f) {alpha = 0.2 : f32} : (tensor<4xf32>) -> tensor<4xf32>
  %1 = "tfl.prelu"(%f, %f) : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  return %0, %1 : tensor<4xf32>, tensor<4xf32>
}
