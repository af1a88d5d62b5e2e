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

// -----

// Each weighted operation's weight slot reads a parameter and its bias slot
// a bias parameter (a sparse fully connected operation's weights are a
// sparse parameter already).
// CHECK-LABEL: func.func @operand_slots
// CHECK-DAG: %[[FW:.*]] = "vtl.parameter"() {value = dense<1> : tensor<2x1x1x8xi8>}
// CHECK-DAG: %[[FB:.*]] = "vtl.bias_parameter"() {value = dense<2> : tensor<2xi32>}
// CHECK-DAG: %[[SB:.*]] = "vtl.bias_parameter"() {value = dense<4> : tensor<10xi32>}
// CHECK-DAG: %[[DW:.*]] = "vtl.parameter"() {value = dense<5> : tensor<8x3x3x1xi8>}
// CHECK-DAG: %[[DB:.*]] = "vtl.bias_parameter"() {value = dense<6> : tensor<8xi32>}
// CHECK-DAG: %[[TW:.*]] = "vtl.parameter"() {value = dense<7> : tensor<2x3x3x8xi8>}
// CHECK-DAG: %[[TB:.*]] = "vtl.bias_parameter"() {value = dense<8> : tensor<2xi32>}
// CHECK: "vtl.fully_connected"(%arg0, %[[FW]], %[[FB]])
// CHECK: "vtl.sparse_fully_connected"(%arg2, %{{.*}}, %[[SB]])
// CHECK: "vtl.depthwise_convolution"(%arg1, %[[DW]], %[[DB]])
// CHECK: "vtl.transposed_convolution"(%arg1, %[[TW]], %[[TB]])
// CHECK-NOT: vtl.generic_constant
func.func @operand_slots(%v: tensor<1x1x1x8xi8>, %in: tensor<1x4x4x8xi8>, %sp: tensor<1x7xi8>) -> (tensor<1x1x1x2xi8>, tensor<1x10xi8>, tensor<1x4x4x8xi8>, tensor<1x8x8x2xi8>) {
  %fw = "vtl.generic_constant"() {value = dense<1> : tensor<2x1x1x8xi8>} : () -> tensor<2x1x1x8xi8>
  %fb = "vtl.generic_constant"() {value = dense<2> : tensor<2xi32>} : () -> tensor<2xi32>
  %0 = "vtl.fully_connected"(%v, %fw, %fb) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<1x1x1x8xi8>, tensor<2x1x1x8xi8>, tensor<2xi32>) -> tensor<1x1x1x2xi8>
  %sw = "vtl.sparse_parameter"() {value = dense<3> : tensor<200x1x1x10xi8>, block_size = 4 : i32, nonzero_map = dense<1> : tensor<4xi8>, num_bits_in_nonzero_map = 8 : i32} : () -> tensor<200x1x1x10xi8>
  %sb = "vtl.generic_constant"() {value = dense<4> : tensor<10xi32>} : () -> tensor<10xi32>
  %1 = "vtl.sparse_fully_connected"(%sp, %sw, %sb) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<1x7xi8>, tensor<200x1x1x10xi8>, tensor<10xi32>) -> tensor<1x10xi8>
  %dw = "vtl.generic_constant"() {value = dense<5> : tensor<8x3x3x1xi8>} : () -> tensor<8x3x3x1xi8>
  %db = "vtl.generic_constant"() {value = dense<6> : tensor<8xi32>} : () -> tensor<8xi32>
  %2 = "vtl.depthwise_convolution"(%in, %dw, %db) {x_stride = 1 : i32, y_stride = 1 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "SAME", cell_operation = "MAC", depth_multiplier = 1 : i32} : (tensor<1x4x4x8xi8>, tensor<8x3x3x1xi8>, tensor<8xi32>) -> tensor<1x4x4x8xi8>
  %tw = "vtl.generic_constant"() {value = dense<7> : tensor<2x3x3x8xi8>} : () -> tensor<2x3x3x8xi8>
  %tb = "vtl.generic_constant"() {value = dense<8> : tensor<2xi32>} : () -> tensor<2xi32>
  %3 = "vtl.transposed_convolution"(%in, %tw, %tb) {x_stride = 2 : i32, y_stride = 2 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "SAME", cell_operation = "MAC"} : (tensor<1x4x4x8xi8>, tensor<2x3x3x8xi8>, tensor<2xi32>) -> tensor<1x8x8x2xi8>
  return %0, %1, %2, %3 : tensor<1x1x1x2xi8>, tensor<1x10xi8>, tensor<1x4x4x8xi8>, tensor<1x8x8x2xi8>
}
