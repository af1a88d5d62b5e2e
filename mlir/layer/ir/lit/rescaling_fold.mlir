// RUN: vtl-opt %s -split-input-file -canonicalize | FileCheck %s

// CHECK-LABEL: func @bias_and_scale
// CHECK: "vtl.generic_constant"() {value = dense<[2.200000e+01, 6.600000e+01, 2.600000e+01, 7.200000e+01]> : tensor<4xf32>}
// CHECK-NOT: vtl.rescaling
func.func @bias_and_scale() -> tensor<4xf32> {
  %x = "vtl.generic_constant"() {value = dense<[1.0, 2.0, 3.0, 4.0]> : tensor<4xf32>} : () -> tensor<4xf32>
  %b = "vtl.generic_constant"() {value = dense<[10.0, 20.0]> : tensor<2xf32>} : () -> tensor<2xf32>
  %0 = "vtl.rescaling"(%x, %b) {output_activation_per_z_out_scales = [2.0 : f32, 3.0 : f32], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xf32>, tensor<2xf32>) -> tensor<4xf32>
  return %0 : tensor<4xf32>
}

// -----

// CHECK-LABEL: func @reciprocal
// CHECK: "vtl.generic_constant"() {value = dense<[1.000000e+00, 5.000000e-01, 0.333333343, 2.500000e-01]> : tensor<4xf32>}
// CHECK-NOT: vtl.rescaling
func.func @reciprocal() -> tensor<4xf32> {
  %x = "vtl.generic_constant"() {value = dense<[1.0, 2.0, 3.0, 4.0]> : tensor<4xf32>} : () -> tensor<4xf32>
  %n = "vtl.const_none"() : () -> none
  %0 = "vtl.rescaling"(%x, %n) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "RECIPROCAL"}>} : (tensor<4xf32>, none) -> tensor<4xf32>
  return %0 : tensor<4xf32>
}

// -----

// Float truncation: the arithmetic in f32, the constant in f16.
// CHECK-LABEL: func @truncation
// CHECK: "vtl.generic_constant"() {value = dense<[2.000000e+00, 4.000000e+00]> : tensor<2xf16>}
func.func @truncation() -> tensor<2xf16> {
  %x = "vtl.generic_constant"() {value = dense<[1.0, 2.0]> : tensor<2xf32>} : () -> tensor<2xf32>
  %n = "vtl.const_none"() : () -> none
  %0 = "vtl.rescaling"(%x, %n) {output_activation_per_z_out_scales = [2.0 : f32], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<2xf32>, none) -> tensor<2xf16>
  return %0 : tensor<2xf16>
}

// -----

// No fold: padding, activation, predicated scales, a bias that is no
// constant or of rank 2, a preprocessing function, integer input.
// CHECK-LABEL: func @no_fold
// CHECK-COUNT-7: "vtl.rescaling"
func.func @no_fold(%bias: tensor<4xf32>) -> (tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>) {
  %x = "vtl.generic_constant"() {value = dense<[1.0, 2.0, 3.0, 4.0]> : tensor<4xf32>} : () -> tensor<4xf32>
  %i = "vtl.generic_constant"() {value = dense<[1, 2, 3, 4]> : tensor<4xi8>} : () -> tensor<4xi8>
  %b2 = "vtl.generic_constant"() {value = dense<1.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %n = "vtl.const_none"() : () -> none
  %0 = "vtl.rescaling"(%x, %n) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "FLOAT_ZERO", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xf32>, none) -> tensor<4xf32>
  %1 = "vtl.rescaling"(%x, %n) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "RELU"}>} : (tensor<4xf32>, none) -> tensor<4xf32>
  %2 = "vtl.rescaling"(%x, %n) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE", scale_pred = "GT_ZERO", per_z_out_scales = [2.0]}>} : (tensor<4xf32>, none) -> tensor<4xf32>
  %3 = "vtl.rescaling"(%x, %bias) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %4 = "vtl.rescaling"(%x, %b2) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xf32>, tensor<2x2xf32>) -> tensor<4xf32>
  %5 = "vtl.rescaling"(%x, %n) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>, preprocessing_function = "EXTRACT_EXPONENT"} : (tensor<4xf32>, none) -> tensor<4xf32>
  %6 = "vtl.rescaling"(%i, %n) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, none) -> tensor<4xf32>
  return %0, %1, %2, %3, %4, %5, %6 : tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>
}
