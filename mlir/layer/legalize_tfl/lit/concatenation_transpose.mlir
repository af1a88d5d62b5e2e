// RUN: vtl-opt %s -split-input-file -verify-diagnostics -vtl-legalize-tfl | FileCheck %s

// Scales 0.5 and 0.25 into 0.5: the first input is taken as it is, the
// second through one plain rescaling to the result's type, in input order;
// axis -1 stays mode -1.
// CHECK-LABEL: func.func @rescaled_inputs
// CHECK-NEXT: %[[N:.*]] = "vtl.const_none"() : () -> none
// CHECK-NEXT: %[[R:.*]] = "vtl.rescaling"(%arg1, %[[N]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE"} : (tensor<1x2x!quant.uniform<i8:f32, 2.500000e-01>>, none) -> tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>
// CHECK-NEXT: %[[C:.*]] = "vtl.concatenation"(%arg0, %[[R]]) {mode = -1 : i32} : (tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>) -> tensor<1x4x!quant.uniform<i8:f32, 5.000000e-01>>
// CHECK-NEXT: return %[[C]]
func.func @rescaled_inputs(%a: tensor<1x2x!quant.uniform<i8:f32, 0.5>>, %b: tensor<1x2x!quant.uniform<i8:f32, 0.25>>) -> tensor<1x4x!quant.uniform<i8:f32, 0.5>> {
  %0 = "tfl.concatenation"(%a, %b) {axis = -1 : i32, fused_activation_function = "NONE"} : (tensor<1x2x!quant.uniform<i8:f32, 0.5>>, tensor<1x2x!quant.uniform<i8:f32, 0.25>>) -> tensor<1x4x!quant.uniform<i8:f32, 0.5>>
  return %0 : tensor<1x4x!quant.uniform<i8:f32, 0.5>>
}

// -----

// Inputs of the result's type need no rescaling (the unused bias goes);
// "RELU" is not matched.
// CHECK-LABEL: func.func @same_types
// CHECK-NOT: vtl.rescaling
// CHECK: %[[C:.*]] = "vtl.concatenation"(%arg0, %arg1, %arg0) {mode = 0 : i32} : (tensor<1x2xf32>, tensor<2x2xf32>, tensor<1x2xf32>) -> tensor<4x2xf32>
// CHECK-NEXT: %[[R:.*]] = "tfl.concatenation"
// CHECK-NEXT: return %[[C]], %[[R]]
func.func @same_types(%a: tensor<1x2xf32>, %b: tensor<2x2xf32>) -> (tensor<4x2xf32>, tensor<3x2xf32>) {
  %0 = "tfl.concatenation"(%a, %b, %a) {axis = 0 : i32, fused_activation_function = "NONE"} : (tensor<1x2xf32>, tensor<2x2xf32>, tensor<1x2xf32>) -> tensor<4x2xf32>
  %1 = "tfl.concatenation"(%a, %b) {axis = 0 : i32, fused_activation_function = "RELU"} : (tensor<1x2xf32>, tensor<2x2xf32>) -> tensor<3x2xf32>
  return %0, %1 : tensor<4x2xf32>, tensor<3x2xf32>
}

// -----

// L2 normalization with "NONE" becomes a reciprocal-square-root L2
// normalization; "RELU6" is not matched.
// CHECK-LABEL: func.func @l2_normalization
// CHECK-NEXT: %[[N:.*]] = "vtl.normalization"(%arg0) {activation_function = "RECIPROCAL_SQRT", normalization_type = "L2"} : (tensor<1x4xf32>) -> tensor<1x4xf32>
// CHECK-NEXT: %[[R:.*]] = "tfl.l2_normalization"
// CHECK-NEXT: return %[[N]], %[[R]]
func.func @l2_normalization(%x: tensor<1x4xf32>) -> (tensor<1x4xf32>, tensor<1x4xf32>) {
  %0 = "tfl.l2_normalization"(%x) {fused_activation_function = "NONE"} : (tensor<1x4xf32>) -> tensor<1x4xf32>
  %1 = "tfl.l2_normalization"(%x) {fused_activation_function = "RELU6"} : (tensor<1x4xf32>) -> tensor<1x4xf32>
  return %0, %1 : tensor<1x4xf32>, tensor<1x4xf32>
}

// -----

// The permutation [0, 3, 1, 2] becomes the attribute, unchanged, with the
// root's result type. Permutations computed at run time, of rank 0 or 2,
// or of floats are not matched.
// CHECK-LABEL: func.func @transpose
// CHECK: %[[T:.*]] = "vtl.transpose"(%arg0) {permutation = dense<[0, 3, 1, 2]> : tensor<4xi32>} : (tensor<1x2x3x4xf32>) -> tensor<1x4x2x3xf32>
// CHECK-COUNT-4: "tfl.transpose"
// CHECK-NEXT: return %[[T]]
func.func @transpose(%x: tensor<1x2x3x4xf32>, %p: tensor<4xi32>, %y: tensor<4xf32>) -> (tensor<1x4x2x3xf32>, tensor<1x4x2x3xf32>, tensor<4xf32>, tensor<1x4x2x3xf32>, tensor<1x4x2x3xf32>) {
  %c = "tfl.pseudo_const"() {value = dense<[0, 3, 1, 2]> : tensor<4xi32>} : () -> tensor<4xi32>
  %r0 = "vtl.generic_constant"() {value = dense<0> : tensor<i32>} : () -> tensor<i32>
  %r2 = "vtl.generic_constant"() {value = dense<[[0, 3, 1, 2]]> : tensor<1x4xi32>} : () -> tensor<1x4xi32>
  %f = "vtl.generic_constant"() {value = dense<[0.0, 3.0, 1.0, 2.0]> : tensor<4xf32>} : () -> tensor<4xf32>
  %0 = "tfl.transpose"(%x, %c) : (tensor<1x2x3x4xf32>, tensor<4xi32>) -> tensor<1x4x2x3xf32>
  %1 = "tfl.transpose"(%x, %p) : (tensor<1x2x3x4xf32>, tensor<4xi32>) -> tensor<1x4x2x3xf32>
  %2 = "tfl.transpose"(%y, %r0) : (tensor<4xf32>, tensor<i32>) -> tensor<4xf32>
  %3 = "tfl.transpose"(%x, %r2) : (tensor<1x2x3x4xf32>, tensor<1x4xi32>) -> tensor<1x4x2x3xf32>
  %4 = "tfl.transpose"(%x, %f) : (tensor<1x2x3x4xf32>, tensor<4xf32>) -> tensor<1x4x2x3xf32>
  return %0, %1, %2, %3, %4 : tensor<1x4x2x3xf32>, tensor<1x4x2x3xf32>, tensor<4xf32>, tensor<1x4x2x3xf32>, tensor<1x4x2x3xf32>
}

// -----

// A 64-bit permutation is rewritten as it is and refused by vtl.transpose's
// verifier (the importer writes i32, so no model gets here).
func.func @transpose_i64(%x: tensor<1x2x3x4xf32>) -> tensor<1x4x2x3xf32> {
  %c = "vtl.generic_constant"() {value = dense<[0, 3, 1, 2]> : tensor<4xi64>} : () -> tensor<4xi64>
  // expected-error @+1 {{'vtl.transpose' op attribute 'permutation' failed to satisfy constraint: axes must be an 1D tensor of I32 elements}}
  %0 = "tfl.transpose"(%x, %c) : (tensor<1x2x3x4xf32>, tensor<4xi64>) -> tensor<1x4x2x3xf32>
  return %0 : tensor<1x4x2x3xf32>
}
