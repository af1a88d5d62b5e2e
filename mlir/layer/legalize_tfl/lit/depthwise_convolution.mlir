// RUN: vtl-opt %s -split-input-file -vtl-legalize-tfl | FileCheck %s

// A filter [1, 3, 3, 8] quantized along 3 becomes [8, 3, 3, 1] quantized
// along 0 with the same scales and zero points; new [c, y, x, 0] is old
// [0, y, x, c]. The rebuilt filter stands before the flattened bias, both
// before the convolution; strides and dilations go to x and y, the depth
// multiplier on unchanged.
// CHECK-LABEL: func.func @quantized_filter
// CHECK: %[[W:.*]] = "vtl.generic_constant"() {value = dense<
// CHECK-SAME: [0], [8], [16]], {{.}}[24], [32], [40]], {{.}}[48], [56], [64]]
// CHECK-SAME: [1], [9], [17]], {{.}}[25], [33], [41]], {{.}}[49], [57], [65]]
// CHECK-SAME: [2], [10], [18]], {{.}}[26], [34], [42]], {{.}}[50], [58], [66]]
// CHECK-SAME: [3], [11], [19]], {{.}}[27], [35], [43]], {{.}}[51], [59], [67]]
// CHECK-SAME: [4], [12], [20]], {{.}}[28], [36], [44]], {{.}}[52], [60], [68]]
// CHECK-SAME: [5], [13], [21]], {{.}}[29], [37], [45]], {{.}}[53], [61], [69]]
// CHECK-SAME: [6], [14], [22]], {{.}}[30], [38], [46]], {{.}}[54], [62], [70]]
// CHECK-SAME: [7], [15], [23]], {{.}}[31], [39], [47]], {{.}}[55], [63], [71]]
// CHECK-SAME: : tensor<8x3x3x1xi8>} : () -> tensor<8x3x3x1x!quant.uniform<i8:f32:0, {5.000000e-01,2.500000e-01,1.250000e-01,1.000000e+00,2.000000e+00:1,4.000000e+00:2,8.000000e+00:3,7.500000e-01:4}>>
// CHECK-NEXT: %[[B:.*]] = "vtl.generic_constant"() {value = dense<3> : tensor<8xi32>} : () -> tensor<8xi32>
// CHECK-NEXT: "vtl.depthwise_convolution"(%arg0, %[[W]], %[[B]]) {activation_function = #vtl.activation_function<{name = "RELU6"}>, cell_operation = "MAC", depth_multiplier = 1 : i32, pad = "SAME", x_dilation_rate = 1 : i32, x_stride = 1 : i32, y_dilation_rate = 2 : i32, y_stride = 2 : i32} : {{.*}} -> tensor<1x3x5x8x!quant.uniform<i8:f32, 2.500000e-01>>
// CHECK-NOT: tfl.
!w = tensor<1x3x3x8x!quant.uniform<i8:f32:3, {0.5,0.25,0.125,1.0,2.0:1,4.0:2,8.0:3,0.75:4}>>
!b = tensor<1x1x1x8x!quant.uniform<i32:f32, 0.05>>
!in = tensor<1x5x5x8x!quant.uniform<i8:f32, 0.5>>
!out = tensor<1x3x5x8x!quant.uniform<i8:f32, 0.25>>
func.func @quantized_filter(%x: !in) -> !out {
  %w = "vtl.generic_constant"() {value = dense<[[[[0, 1, 2, 3, 4, 5, 6, 7], [8, 9, 10, 11, 12, 13, 14, 15], [16, 17, 18, 19, 20, 21, 22, 23]], [[24, 25, 26, 27, 28, 29, 30, 31], [32, 33, 34, 35, 36, 37, 38, 39], [40, 41, 42, 43, 44, 45, 46, 47]], [[48, 49, 50, 51, 52, 53, 54, 55], [56, 57, 58, 59, 60, 61, 62, 63], [64, 65, 66, 67, 68, 69, 70, 71]]]]> : tensor<1x3x3x8xi8>} : () -> !w
  %b = "vtl.generic_constant"() {value = dense<3> : tensor<1x1x1x8xi32>} : () -> !b
  %0 = "tfl.depthwise_conv_2d"(%x, %w, %b) {depth_multiplier = 1 : i32, dilation_h_factor = 2 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "RELU6", padding = "SAME", stride_h = 2 : i32, stride_w = 1 : i32} : (!in, !w, !b) -> !out
  return %0 : !out
}

// -----

// A float filter [1, 2, 2, 4] becomes [4, 2, 2, 1] with its values
// exchanged the same way; a per-tensor quantized one keeps its type; the
// depth multiplier 2 goes on whatever the shapes; a none bias stays none.
// CHECK-LABEL: func.func @float_and_per_tensor
// CHECK-DAG: %[[F:.*]] = "vtl.generic_constant"() {value = dense<{{.*}}[0.000000e+00], [4.000000e+00]], {{.}}[8.000000e+00], [1.200000e+01]]], {{.*}}[1.000000e+00], [5.000000e+00]], {{.}}[9.000000e+00], [1.300000e+01]]], {{.*}}[2.000000e+00], [6.000000e+00]], {{.}}[1.000000e+01], [1.400000e+01]]], {{.*}}[3.000000e+00], [7.000000e+00]], {{.}}[1.100000e+01], [1.500000e+01]]]]> : tensor<4x2x2x1xf32>} : () -> tensor<4x2x2x1xf32>
// CHECK-DAG: %[[T:.*]] = "vtl.generic_constant"() {value = dense<1> : tensor<4x2x2x1xi8>} : () -> tensor<4x2x2x1x!quant.uniform<i8:f32, 1.000000e-01>>
// CHECK-DAG: %[[N:.*]] = "vtl.const_none"
// CHECK: "vtl.depthwise_convolution"(%arg0, %[[F]], %[[N]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, cell_operation = "MAC", depth_multiplier = 1 : i32, pad = "VALID"
// CHECK: "vtl.depthwise_convolution"(%arg1, %[[T]], %[[N]]) {activation_function = #vtl.activation_function<{name = "TANH"}>, cell_operation = "MAC", depth_multiplier = 2 : i32, pad = "VALID"
// CHECK-NOT: tfl.
!t = tensor<1x2x2x4x!quant.uniform<i8:f32, 0.1>>
func.func @float_and_per_tensor(%x: tensor<1x3x3x4xf32>, %q: tensor<1x3x3x2x!quant.uniform<i8:f32, 0.5>>) -> (tensor<1x2x2x4xf32>, tensor<1x2x2x4x!quant.uniform<i8:f32, 0.5>>) {
  %f = "vtl.generic_constant"() {value = dense<[[[[0.0, 1.0, 2.0, 3.0], [4.0, 5.0, 6.0, 7.0]], [[8.0, 9.0, 10.0, 11.0], [12.0, 13.0, 14.0, 15.0]]]]> : tensor<1x2x2x4xf32>} : () -> tensor<1x2x2x4xf32>
  %t = "vtl.generic_constant"() {value = dense<1> : tensor<1x2x2x4xi8>} : () -> !t
  %n = "vtl.const_none"() : () -> none
  %0 = "tfl.depthwise_conv_2d"(%x, %f, %n) {depth_multiplier = 1 : i32, dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "NONE", padding = "VALID", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x3x3x4xf32>, tensor<1x2x2x4xf32>, none) -> tensor<1x2x2x4xf32>
  %1 = "tfl.depthwise_conv_2d"(%q, %t, %n) {depth_multiplier = 2 : i32, dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "TANH", padding = "VALID", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x3x3x2x!quant.uniform<i8:f32, 0.5>>, !t, none) -> tensor<1x2x2x4x!quant.uniform<i8:f32, 0.5>>
  return %0, %1 : tensor<1x2x2x4xf32>, tensor<1x2x2x4x!quant.uniform<i8:f32, 0.5>>
}

// -----

// Four-bit filter data, which is not stored a byte per element, is
// exchanged the same way.
// CHECK-LABEL: func.func @four_bit_filter
// CHECK: "vtl.generic_constant"() {value = dense<{{\[\[\[\[}}1], [4]]], {{\[\[\[}}2], [5]]], {{\[\[\[}}3], [6]]]]> : tensor<3x1x2x1xi4>} : () -> tensor<3x1x2x1x!quant.uniform<i4:f32, 5.000000e-01>>
!q4 = tensor<1x1x2x3x!quant.uniform<i4:f32, 0.5>>
func.func @four_bit_filter(%x: tensor<1x3x3x3x!quant.uniform<i8:f32, 0.5>>) -> tensor<1x3x2x3x!quant.uniform<i8:f32, 0.5>> {
  %w = "vtl.generic_constant"() {value = dense<[[[[1, 2, 3], [4, 5, 6]]]]> : tensor<1x1x2x3xi4>} : () -> !q4
  %n = "vtl.const_none"() : () -> none
  %0 = "tfl.depthwise_conv_2d"(%x, %w, %n) {depth_multiplier = 1 : i32, dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "NONE", padding = "VALID", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x3x3x3x!quant.uniform<i8:f32, 0.5>>, !q4, none) -> tensor<1x3x2x3x!quant.uniform<i8:f32, 0.5>>
  return %0 : tensor<1x3x2x3x!quant.uniform<i8:f32, 0.5>>
}

// -----

// Refused, the operation left tfl: a filter quantized along 0, no depth
// multiplier, an activation outside the table, a filter that is a block
// argument or sparse, a 3-D filter from a model, and a filter whose leading
// dimension is not 1 (rebuilt, it would not verify).
// CHECK-LABEL: func.func @refused
// CHECK-NOT: vtl.depthwise_convolution
// CHECK-COUNT-7: "tfl.depthwise_conv_2d"
// CHECK-NOT: vtl.depthwise_convolution
!a0 = tensor<1x1x1x2x!quant.uniform<i8:f32:0, {0.1}>>
func.func @refused(%x: tensor<1x4x4x2xf32>, %q: tensor<1x4x4x2x!quant.uniform<i8:f32, 0.5>>, %wa: tensor<1x1x1x2xf32>) -> (tensor<1x4x4x2x!quant.uniform<i8:f32, 0.5>>, tensor<1x4x4x2xf32>, tensor<1x4x4x2xf32>, tensor<1x4x4x2xf32>, tensor<1x4x4x2xf32>, tensor<1x4x4x2xf32>, tensor<1x4x4x2xf32>) {
  %n = "vtl.const_none"() : () -> none
  %a0 = "vtl.generic_constant"() {value = dense<1> : tensor<1x1x1x2xi8>} : () -> !a0
  %w = "vtl.generic_constant"() {value = dense<1.0> : tensor<1x1x1x2xf32>} : () -> tensor<1x1x1x2xf32>
  %sparse = "vtl.generic_constant"() {value = sparse<[[0, 0, 0, 0]], [1.0]> : tensor<1x1x1x2xf32>} : () -> tensor<1x1x1x2xf32>
  %w3 = "vtl.generic_constant"() {value = dense<1.0> : tensor<1x1x2xf32>} : () -> tensor<1x1x2xf32>
  %w2 = "vtl.generic_constant"() {value = dense<1.0> : tensor<2x1x1x2xf32>} : () -> tensor<2x1x1x2xf32>
  %0 = "tfl.depthwise_conv_2d"(%q, %a0, %n) {depth_multiplier = 1 : i32, dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "NONE", padding = "SAME", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x4x4x2x!quant.uniform<i8:f32, 0.5>>, !a0, none) -> tensor<1x4x4x2x!quant.uniform<i8:f32, 0.5>>
  %1 = "tfl.depthwise_conv_2d"(%x, %w, %n) {dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "NONE", padding = "SAME", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x4x4x2xf32>, tensor<1x1x1x2xf32>, none) -> tensor<1x4x4x2xf32>
  %2 = "tfl.depthwise_conv_2d"(%x, %w, %n) {depth_multiplier = 1 : i32, dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "SIGN_BIT", padding = "SAME", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x4x4x2xf32>, tensor<1x1x1x2xf32>, none) -> tensor<1x4x4x2xf32>
  %3 = "tfl.depthwise_conv_2d"(%x, %wa, %n) {depth_multiplier = 1 : i32, dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "NONE", padding = "SAME", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x4x4x2xf32>, tensor<1x1x1x2xf32>, none) -> tensor<1x4x4x2xf32>
  %4 = "tfl.depthwise_conv_2d"(%x, %sparse, %n) {depth_multiplier = 1 : i32, dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "NONE", padding = "SAME", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x4x4x2xf32>, tensor<1x1x1x2xf32>, none) -> tensor<1x4x4x2xf32>
  %5 = "tfl.depthwise_conv_2d"(%x, %w3, %n) {depth_multiplier = 1 : i32, dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "NONE", padding = "SAME", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x4x4x2xf32>, tensor<1x1x2xf32>, none) -> tensor<1x4x4x2xf32>
  %6 = "tfl.depthwise_conv_2d"(%x, %w2, %n) {depth_multiplier = 1 : i32, dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "NONE", padding = "SAME", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x4x4x2xf32>, tensor<2x1x1x2xf32>, none) -> tensor<1x4x4x2xf32>
  return %0, %1, %2, %3, %4, %5, %6 : tensor<1x4x4x2x!quant.uniform<i8:f32, 0.5>>, tensor<1x4x4x2xf32>, tensor<1x4x4x2xf32>, tensor<1x4x4x2xf32>, tensor<1x4x4x2xf32>, tensor<1x4x4x2xf32>, tensor<1x4x4x2xf32>
}

// -----

// Every activation and padding of the table, in the table's order.
// CHECK-LABEL: func.func @activations_and_paddings
// CHECK: "vtl.depthwise_convolution"({{.*}}) {activation_function = #vtl.activation_function<{name = "NONE"}>, cell_operation = "MAC", depth_multiplier = 1 : i32, pad = "SAME"
// CHECK: "vtl.depthwise_convolution"({{.*}}) {activation_function = #vtl.activation_function<{name = "RELU"}>, cell_operation = "MAC", depth_multiplier = 1 : i32, pad = "SAME"
// CHECK: "vtl.depthwise_convolution"({{.*}}) {activation_function = #vtl.activation_function<{name = "CLAMP_TO_N1_1"}>, cell_operation = "MAC", depth_multiplier = 1 : i32, pad = "SAME"
// CHECK: "vtl.depthwise_convolution"({{.*}}) {activation_function = #vtl.activation_function<{name = "RELU6"}>, cell_operation = "MAC", depth_multiplier = 1 : i32, pad = "SAME"
// CHECK: "vtl.depthwise_convolution"({{.*}}) {activation_function = #vtl.activation_function<{name = "TANH"}>, cell_operation = "MAC", depth_multiplier = 1 : i32, pad = "SAME"
// CHECK: "vtl.depthwise_convolution"({{.*}}) {activation_function = #vtl.activation_function<{name = "NONE"}>, cell_operation = "MAC", depth_multiplier = 1 : i32, pad = "VALID"
// CHECK: "vtl.depthwise_convolution"({{.*}}) {activation_function = #vtl.activation_function<{name = "RELU"}>, cell_operation = "MAC", depth_multiplier = 1 : i32, pad = "VALID"
// CHECK: "vtl.depthwise_convolution"({{.*}}) {activation_function = #vtl.activation_function<{name = "CLAMP_TO_N1_1"}>, cell_operation = "MAC", depth_multiplier = 1 : i32, pad = "VALID"
// CHECK: "vtl.depthwise_convolution"({{.*}}) {activation_function = #vtl.activation_function<{name = "RELU6"}>, cell_operation = "MAC", depth_multiplier = 1 : i32, pad = "VALID"
// CHECK: "vtl.depthwise_convolution"({{.*}}) {activation_function = #vtl.activation_function<{name = "TANH"}>, cell_operation = "MAC", depth_multiplier = 1 : i32, pad = "VALID"
// CHECK-NOT: tfl.
func.func @activations_and_paddings(%x: tensor<1x4x4x2xf32>) -> (tensor<1x4x4x2xf32>, tensor<1x4x4x2xf32>, tensor<1x4x4x2xf32>, tensor<1x4x4x2xf32>, tensor<1x4x4x2xf32>, tensor<1x4x4x2xf32>, tensor<1x4x4x2xf32>, tensor<1x4x4x2xf32>, tensor<1x4x4x2xf32>, tensor<1x4x4x2xf32>) {
  %w = "vtl.generic_constant"() {value = dense<1.0> : tensor<1x1x1x2xf32>} : () -> tensor<1x1x1x2xf32>
  %n = "vtl.const_none"() : () -> none
  %0 = "tfl.depthwise_conv_2d"(%x, %w, %n) {depth_multiplier = 1 : i32, dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "NONE", padding = "SAME", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x4x4x2xf32>, tensor<1x1x1x2xf32>, none) -> tensor<1x4x4x2xf32>
  %1 = "tfl.depthwise_conv_2d"(%x, %w, %n) {depth_multiplier = 1 : i32, dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "RELU", padding = "SAME", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x4x4x2xf32>, tensor<1x1x1x2xf32>, none) -> tensor<1x4x4x2xf32>
  %2 = "tfl.depthwise_conv_2d"(%x, %w, %n) {depth_multiplier = 1 : i32, dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "RELU_N1_TO_1", padding = "SAME", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x4x4x2xf32>, tensor<1x1x1x2xf32>, none) -> tensor<1x4x4x2xf32>
  %3 = "tfl.depthwise_conv_2d"(%x, %w, %n) {depth_multiplier = 1 : i32, dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "RELU6", padding = "SAME", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x4x4x2xf32>, tensor<1x1x1x2xf32>, none) -> tensor<1x4x4x2xf32>
  %4 = "tfl.depthwise_conv_2d"(%x, %w, %n) {depth_multiplier = 1 : i32, dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "TANH", padding = "SAME", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x4x4x2xf32>, tensor<1x1x1x2xf32>, none) -> tensor<1x4x4x2xf32>
  %5 = "tfl.depthwise_conv_2d"(%x, %w, %n) {depth_multiplier = 1 : i32, dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "NONE", padding = "VALID", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x4x4x2xf32>, tensor<1x1x1x2xf32>, none) -> tensor<1x4x4x2xf32>
  %6 = "tfl.depthwise_conv_2d"(%x, %w, %n) {depth_multiplier = 1 : i32, dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "RELU", padding = "VALID", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x4x4x2xf32>, tensor<1x1x1x2xf32>, none) -> tensor<1x4x4x2xf32>
  %7 = "tfl.depthwise_conv_2d"(%x, %w, %n) {depth_multiplier = 1 : i32, dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "RELU_N1_TO_1", padding = "VALID", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x4x4x2xf32>, tensor<1x1x1x2xf32>, none) -> tensor<1x4x4x2xf32>
  %8 = "tfl.depthwise_conv_2d"(%x, %w, %n) {depth_multiplier = 1 : i32, dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "RELU6", padding = "VALID", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x4x4x2xf32>, tensor<1x1x1x2xf32>, none) -> tensor<1x4x4x2xf32>
  %9 = "tfl.depthwise_conv_2d"(%x, %w, %n) {depth_multiplier = 1 : i32, dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "TANH", padding = "VALID", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x4x4x2xf32>, tensor<1x1x1x2xf32>, none) -> tensor<1x4x4x2xf32>
  return %0, %1, %2, %3, %4, %5, %6, %7, %8, %9 : tensor<1x4x4x2xf32>, tensor<1x4x4x2xf32>, tensor<1x4x4x2xf32>, tensor<1x4x4x2xf32>, tensor<1x4x4x2xf32>, tensor<1x4x4x2xf32>, tensor<1x4x4x2xf32>, tensor<1x4x4x2xf32>, tensor<1x4x4x2xf32>, tensor<1x4x4x2xf32>
}

// -----

// A computed bias, or a two-dimensional input, leaves the depthwise
// convolution tfl.
// CHECK-LABEL: func.func @refused_dw
// CHECK-COUNT-2: "tfl.depthwise_conv_2d"
// CHECK-NOT: vtl.depthwise_convolution
func.func @refused_dw(%x: tensor<1x4x4x2xf32>, %b: tensor<2xf32>, %y: tensor<4x2xf32>) -> (tensor<1x4x4x2xf32>, tensor<4x2xf32>) {
  %w = "vtl.generic_constant"() {value = dense<1.0> : tensor<1x1x1x2xf32>} : () -> tensor<1x1x1x2xf32>
  %n = "vtl.const_none"() : () -> none
  %0 = "tfl.depthwise_conv_2d"(%x, %w, %b) {depth_multiplier = 1 : i32, dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "NONE", padding = "SAME", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x4x4x2xf32>, tensor<1x1x1x2xf32>, tensor<2xf32>) -> tensor<1x4x4x2xf32>
  %1 = "tfl.depthwise_conv_2d"(%y, %w, %n) {depth_multiplier = 1 : i32, dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "NONE", padding = "SAME", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<4x2xf32>, tensor<1x1x1x2xf32>, none) -> tensor<4x2xf32>
  return %0, %1 : tensor<1x4x4x2xf32>, tensor<4x2xf32>
}
