// Generic constants split by their uses: weights read a parameter, biases
// a bias parameter, the rest a plain constant, in that order where one
// constant has several. The unused forms are gone.
// RUN: vtl-opt %s -split-input-file -vtl-lower-generic-constants | FileCheck %s

// CHECK-LABEL: func.func @weights_and_cwise
// CHECK-NEXT: %[[P:.*]] = "vtl.parameter"() {value = dense<1> : tensor<8x1x1x8xi8>}
// CHECK-NEXT: %[[K:.*]] = "vtl.const"() {value = dense<1> : tensor<8x1x1x8xi8>}
// CHECK-NEXT: %[[B:.*]] = "vtl.bias_parameter"() {value = dense<2> : tensor<8xi32>}
// CHECK: "vtl.convolution"(%arg0, %[[P]], %[[B]])
// CHECK: "vtl.cwise"(%[[K]], %[[K]])
// CHECK-NOT: vtl.generic_constant
// CHECK-NOT: vtl.bias_parameter
// CHECK-NOT: vtl.parameter
func.func @weights_and_cwise(%in: tensor<1x5x5x8xi8>) -> (tensor<1x5x5x8xi8>, tensor<8x1x1x8xi8>) {
  %w = "vtl.generic_constant"() {value = dense<1> : tensor<8x1x1x8xi8>} : () -> tensor<8x1x1x8xi8>
  %b = "vtl.generic_constant"() {value = dense<2> : tensor<8xi32>} : () -> tensor<8xi32>
  %0 = "vtl.convolution"(%in, %w, %b) {x_stride = 1 : i32, y_stride = 1 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "VALID", cell_operation = "MAC"} : (tensor<1x5x5x8xi8>, tensor<8x1x1x8xi8>, tensor<8xi32>) -> tensor<1x5x5x8xi8>
  %1 = "vtl.cwise"(%w, %w) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<8x1x1x8xi8>, tensor<8x1x1x8xi8>) -> tensor<8x1x1x8xi8>
  return %0, %1 : tensor<1x5x5x8xi8>, tensor<8x1x1x8xi8>
}

// -----

// A rescaling's bias operand reads a bias parameter.
// CHECK-LABEL: func.func @rescaling_bias
// CHECK-NEXT: %[[B:.*]] = "vtl.bias_parameter"() {value = dense<3> : tensor<8xi32>}
// CHECK-NEXT: "vtl.rescaling"(%arg0, %[[B]])
// CHECK-NOT: vtl.const
func.func @rescaling_bias(%in: tensor<1x2x2x8xi32>) -> tensor<1x2x2x8xi8> {
  %b = "vtl.generic_constant"() {value = dense<3> : tensor<8xi32>} : () -> tensor<8xi32>
  %0 = "vtl.rescaling"(%in, %b) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x2x2x8xi32>, tensor<8xi32>) -> tensor<1x2x2x8xi8>
  return %0 : tensor<1x2x2x8xi8>
}
