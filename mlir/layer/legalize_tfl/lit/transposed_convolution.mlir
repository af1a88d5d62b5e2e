// RUN: vtl-opt %s -split-input-file -vtl-legalize-tfl | FileCheck %s

// The output shape operand is dropped even when it is no constant; strides
// go to x and y, both dilation rates are 1 and the activation "NONE"; a
// bias of 16 quantized i32 becomes 16 plain i32; weights quantized along 0
// or 3 both match and go on unchanged.
// CHECK-LABEL: func.func @strides_bias_and_weights
// CHECK-DAG: %[[W0:.*]] = "vtl.generic_constant"() {value = dense<1> : tensor<16x3x3x4xi8>} : () -> tensor<16x3x3x4x!quant.uniform<i8:f32:0, {{.*}}>>
// CHECK-DAG: %[[W3:.*]] = "vtl.generic_constant"() {value = dense<1> : tensor<16x3x3x4xi8>} : () -> tensor<16x3x3x4x!quant.uniform<i8:f32:3, {{.*}}>>
// CHECK-DAG: %[[B:.*]] = "vtl.generic_constant"() {value = dense<7> : tensor<16xi32>} : () -> tensor<16xi32>
// CHECK-DAG: %[[N:.*]] = "vtl.const_none"
// CHECK: "vtl.transposed_convolution"(%arg0, %[[W0]], %[[B]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, cell_operation = "MAC", pad = "SAME", x_dilation_rate = 1 : i32, x_stride = 3 : i32, y_dilation_rate = 1 : i32, y_stride = 2 : i32} : {{.*}} -> tensor<1x8x12x16x!quant.uniform<i8:f32, 2.500000e-01>>
// CHECK: "vtl.transposed_convolution"(%arg0, %[[W3]], %[[N]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, cell_operation = "MAC", pad = "VALID", x_dilation_rate = 1 : i32, x_stride = 1 : i32, y_dilation_rate = 1 : i32, y_stride = 1 : i32}
// CHECK-NOT: tfl.
!w0 = tensor<16x3x3x4x!quant.uniform<i8:f32:0, {0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5}>>
!w3 = tensor<16x3x3x4x!quant.uniform<i8:f32:3, {0.5,0.5,0.5,0.5}>>
!b = tensor<16x!quant.uniform<i32:f32, 0.05>>
!in = tensor<1x4x4x4x!quant.uniform<i8:f32, 0.5>>
!out = tensor<1x8x12x16x!quant.uniform<i8:f32, 0.25>>
func.func @strides_bias_and_weights(%x: !in, %shape: tensor<4xi32>) -> (!out, !out) {
  %w0 = "vtl.generic_constant"() {value = dense<1> : tensor<16x3x3x4xi8>} : () -> !w0
  %w3 = "vtl.generic_constant"() {value = dense<1> : tensor<16x3x3x4xi8>} : () -> !w3
  %b = "vtl.generic_constant"() {value = dense<7> : tensor<16xi32>} : () -> !b
  %n = "vtl.const_none"() : () -> none
  %0 = "tfl.transpose_conv"(%shape, %w0, %x, %b) {padding = "SAME", stride_h = 2 : i32, stride_w = 3 : i32} : (tensor<4xi32>, !w0, !in, !b) -> !out
  %1 = "tfl.transpose_conv"(%shape, %w3, %x, %n) {fused_activation_function = "NONE", padding = "VALID", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<4xi32>, !w3, !in, none) -> !out
  return %0, %1 : !out, !out
}

// -----

// Refused, the operation left tfl: weights or bias as a block argument or
// from another operation; a padding outside the table; a fused activation
// other than "NONE", which the vtl operation could not carry; a 2-D input
// or a dynamic result from a model.
// CHECK-LABEL: func.func @refused
// CHECK-NOT: vtl.transposed_convolution
// CHECK-COUNT-7: "tfl.transpose_conv"
// CHECK-NOT: vtl.transposed_convolution
func.func @refused(%x: tensor<1x4x4x4xf32>, %shape: tensor<4xi32>, %wa: tensor<16x3x3x4xf32>, %ba: tensor<16xf32>, %x2: tensor<4x4xf32>) -> (tensor<1x8x8x16xf32>, tensor<1x8x8x16xf32>, tensor<1x8x8x16xf32>, tensor<1x8x8x16xf32>, tensor<1x8x8x16xf32>, tensor<8x16xf32>, tensor<?x8x8x16xf32>) {
  %w = "vtl.generic_constant"() {value = dense<1.0> : tensor<16x3x3x4xf32>} : () -> tensor<16x3x3x4xf32>
  %n = "vtl.const_none"() : () -> none
  %bo = "tfl.relu"(%ba) : (tensor<16xf32>) -> tensor<16xf32>
  %0 = "tfl.transpose_conv"(%shape, %wa, %x, %n) {padding = "SAME", stride_h = 2 : i32, stride_w = 2 : i32} : (tensor<4xi32>, tensor<16x3x3x4xf32>, tensor<1x4x4x4xf32>, none) -> tensor<1x8x8x16xf32>
  %1 = "tfl.transpose_conv"(%shape, %w, %x, %ba) {padding = "SAME", stride_h = 2 : i32, stride_w = 2 : i32} : (tensor<4xi32>, tensor<16x3x3x4xf32>, tensor<1x4x4x4xf32>, tensor<16xf32>) -> tensor<1x8x8x16xf32>
  %2 = "tfl.transpose_conv"(%shape, %w, %x, %bo) {padding = "SAME", stride_h = 2 : i32, stride_w = 2 : i32} : (tensor<4xi32>, tensor<16x3x3x4xf32>, tensor<1x4x4x4xf32>, tensor<16xf32>) -> tensor<1x8x8x16xf32>
  %3 = "tfl.transpose_conv"(%shape, %w, %x, %n) {padding = "EXPLICIT", stride_h = 2 : i32, stride_w = 2 : i32} : (tensor<4xi32>, tensor<16x3x3x4xf32>, tensor<1x4x4x4xf32>, none) -> tensor<1x8x8x16xf32>
  %4 = "tfl.transpose_conv"(%shape, %w, %x, %n) {fused_activation_function = "RELU", padding = "SAME", stride_h = 2 : i32, stride_w = 2 : i32} : (tensor<4xi32>, tensor<16x3x3x4xf32>, tensor<1x4x4x4xf32>, none) -> tensor<1x8x8x16xf32>
  %5 = "tfl.transpose_conv"(%shape, %w, %x2, %n) {padding = "SAME", stride_h = 2 : i32, stride_w = 2 : i32} : (tensor<4xi32>, tensor<16x3x3x4xf32>, tensor<4x4xf32>, none) -> tensor<8x16xf32>
  %6 = "tfl.transpose_conv"(%shape, %w, %x, %n) {padding = "SAME", stride_h = 2 : i32, stride_w = 2 : i32} : (tensor<4xi32>, tensor<16x3x3x4xf32>, tensor<1x4x4x4xf32>, none) -> tensor<?x8x8x16xf32>
  return %0, %1, %2, %3, %4, %5, %6 : tensor<1x8x8x16xf32>, tensor<1x8x8x16xf32>, tensor<1x8x8x16xf32>, tensor<1x8x8x16xf32>, tensor<1x8x8x16xf32>, tensor<8x16xf32>, tensor<?x8x8x16xf32>
}

// -----

// A two-dimensional input leaves the transposed convolution tfl.
// CHECK-LABEL: func.func @refused_tc
// CHECK: "tfl.transpose_conv"
// CHECK-NOT: vtl.transposed_convolution
func.func @refused_tc(%y: tensor<4x3xf32>, %s: tensor<4xi32>) -> tensor<8x2xf32> {
  %w = "vtl.generic_constant"() {value = dense<1.0> : tensor<2x3x3x3xf32>} : () -> tensor<2x3x3x3xf32>
  %n = "vtl.const_none"() : () -> none
  %0 = "tfl.transpose_conv"(%s, %w, %y, %n) {padding = "SAME", stride_h = 2 : i32, stride_w = 2 : i32} : (tensor<4xi32>, tensor<2x3x3x3xf32>, tensor<4x3xf32>, none) -> tensor<8x2xf32>
  return %0 : tensor<8x2xf32>
}
