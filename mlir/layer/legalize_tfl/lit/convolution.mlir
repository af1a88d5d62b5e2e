// RUN: vtl-opt %s -split-input-file -vtl-legalize-tfl -mlir-print-debuginfo | FileCheck %s

// Height goes to y, width to x; the filter is passed on as it is; the bias
// [1, 1, 1, 16] of quantized i32 becomes a fresh [16] of plain i32 at its
// own constant's location, the old one kept for its other user; the
// convolution stands at the root's location.
// CHECK-LABEL: func.func @strides_dilations_and_bias
// CHECK-DAG: %[[W:.*]] = "vtl.generic_constant"() {value = dense<1> : tensor<16x3x3x4xi8>} : () -> tensor<16x3x3x4x!quant.uniform<i8:f32:0, {{.*}}>> loc(#[[WLOC:.*]])
// CHECK-DAG: %[[OLD:.*]] = "vtl.generic_constant"() {value = dense<2> : tensor<1x1x1x16xi32>} : () -> tensor<1x1x1x16x!quant.uniform<i32:f32, 5.000000e-02>> loc(#[[BLOC:.*]])
// CHECK-DAG: %[[B:.*]] = "vtl.generic_constant"() {value = dense<2> : tensor<16xi32>} : () -> tensor<16xi32> loc(#[[BLOC]])
// CHECK: %[[C:.*]] = "vtl.convolution"(%arg0, %[[W]], %[[B]]) {activation_function = #vtl.activation_function<{name = "CLAMP_TO_N1_1"}>, cell_operation = "MAC", pad = "SAME", x_dilation_rate = 1 : i32, x_stride = 1 : i32, y_dilation_rate = 3 : i32, y_stride = 2 : i32} : {{.*}} -> tensor<1x4x8x16x!quant.uniform<i8:f32, 2.500000e-01>> loc(#[[CLOC:.*]])
// CHECK: return %[[C]], %[[OLD]]
// CHECK-DAG: #[[BLOC]] = loc("bias")
// CHECK-DAG: #[[CLOC]] = loc("conv")
!w = tensor<16x3x3x4x!quant.uniform<i8:f32:0, {0.1,0.1,0.1,0.1,0.1,0.1,0.1,0.1,0.1,0.1,0.1,0.1,0.1,0.1,0.1,0.1}>>
!b = tensor<1x1x1x16x!quant.uniform<i32:f32, 0.05>>
func.func @strides_dilations_and_bias(%x: tensor<1x8x8x4x!quant.uniform<i8:f32, 0.5>>) -> (tensor<1x4x8x16x!quant.uniform<i8:f32, 0.25>>, !b) {
  %w = "vtl.generic_constant"() {value = dense<1> : tensor<16x3x3x4xi8>} : () -> !w loc("filter")
  %b = "vtl.generic_constant"() {value = dense<2> : tensor<1x1x1x16xi32>} : () -> !b loc("bias")
  %0 = "tfl.conv_2d"(%x, %w, %b) {dilation_h_factor = 3 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "RELU_N1_TO_1", padding = "SAME", stride_h = 2 : i32, stride_w = 1 : i32} : (tensor<1x8x8x4x!quant.uniform<i8:f32, 0.5>>, !w, !b) -> tensor<1x4x8x16x!quant.uniform<i8:f32, 0.25>> loc("conv")
  return %0, %b : tensor<1x4x8x16x!quant.uniform<i8:f32, 0.25>>, !b
}

// -----

// Every activation and padding of the table; a none bias is passed on as
// the same value, and a float bias [4] still gets a fresh constant.
// CHECK-LABEL: func.func @activations_and_paddings
// CHECK-DAG: %[[N:.*]] = "vtl.const_none"
// CHECK-DAG: %[[F:.*]] = "vtl.generic_constant"() {value = dense<5.000000e-01> : tensor<4xf32>} : () -> tensor<4xf32>
// CHECK: "vtl.convolution"(%arg0, %{{.*}}, %[[N]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, cell_operation = "MAC", pad = "SAME"
// CHECK: "vtl.convolution"(%arg0, %{{.*}}, %[[N]]) {activation_function = #vtl.activation_function<{name = "RELU"}>, cell_operation = "MAC", pad = "VALID"
// CHECK: "vtl.convolution"(%arg0, %{{.*}}, %[[N]]) {activation_function = #vtl.activation_function<{name = "RELU6"}>, cell_operation = "MAC", pad = "SAME"
// CHECK: "vtl.convolution"(%arg0, %{{.*}}, %[[N]]) {activation_function = #vtl.activation_function<{name = "TANH"}>, cell_operation = "MAC", pad = "VALID"
// CHECK: "vtl.convolution"(%arg0, %{{.*}}, %[[F]]) {activation_function = #vtl.activation_function<{name = "CLAMP_TO_N1_1"}>, cell_operation = "MAC", pad = "VALID"
// CHECK: "vtl.convolution"(%arg0, %{{.*}}, %[[N]]) {activation_function = #vtl.activation_function<{name = "RELU"}>, cell_operation = "MAC", pad = "SAME"
// CHECK: "vtl.convolution"(%arg0, %{{.*}}, %[[N]]) {activation_function = #vtl.activation_function<{name = "TANH"}>, cell_operation = "MAC", pad = "SAME"
// CHECK: "vtl.convolution"(%arg0, %{{.*}}, %[[N]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, cell_operation = "MAC", pad = "VALID"
// CHECK: "vtl.convolution"(%arg0, %{{.*}}, %[[N]]) {activation_function = #vtl.activation_function<{name = "RELU6"}>, cell_operation = "MAC", pad = "VALID"
// CHECK-NOT: tfl.
func.func @activations_and_paddings(%x: tensor<1x4x4x2xf32>) -> (tensor<1x4x4x4xf32>, tensor<1x4x4x4xf32>, tensor<1x4x4x4xf32>, tensor<1x4x4x4xf32>, tensor<1x4x4x4xf32>, tensor<1x4x4x4xf32>, tensor<1x4x4x4xf32>, tensor<1x4x4x4xf32>, tensor<1x4x4x4xf32>) {
  %w = "vtl.generic_constant"() {value = dense<1.0> : tensor<4x1x1x2xf32>} : () -> tensor<4x1x1x2xf32>
  %n = "vtl.const_none"() : () -> none
  %fb = "vtl.generic_constant"() {value = dense<0.5> : tensor<4xf32>} : () -> tensor<4xf32>
  %0 = "tfl.conv_2d"(%x, %w, %n) {dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "NONE", padding = "SAME", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x4x4x2xf32>, tensor<4x1x1x2xf32>, none) -> tensor<1x4x4x4xf32>
  %1 = "tfl.conv_2d"(%x, %w, %n) {dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "RELU", padding = "VALID", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x4x4x2xf32>, tensor<4x1x1x2xf32>, none) -> tensor<1x4x4x4xf32>
  %2 = "tfl.conv_2d"(%x, %w, %n) {dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "RELU6", padding = "SAME", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x4x4x2xf32>, tensor<4x1x1x2xf32>, none) -> tensor<1x4x4x4xf32>
  %3 = "tfl.conv_2d"(%x, %w, %n) {dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "TANH", padding = "VALID", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x4x4x2xf32>, tensor<4x1x1x2xf32>, none) -> tensor<1x4x4x4xf32>
  %4 = "tfl.conv_2d"(%x, %w, %fb) {dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "RELU_N1_TO_1", padding = "VALID", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x4x4x2xf32>, tensor<4x1x1x2xf32>, tensor<4xf32>) -> tensor<1x4x4x4xf32>
  %5 = "tfl.conv_2d"(%x, %w, %n) {dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "RELU", padding = "SAME", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x4x4x2xf32>, tensor<4x1x1x2xf32>, none) -> tensor<1x4x4x4xf32>
  %6 = "tfl.conv_2d"(%x, %w, %n) {dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "TANH", padding = "SAME", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x4x4x2xf32>, tensor<4x1x1x2xf32>, none) -> tensor<1x4x4x4xf32>
  %7 = "tfl.conv_2d"(%x, %w, %n) {dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "NONE", padding = "VALID", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x4x4x2xf32>, tensor<4x1x1x2xf32>, none) -> tensor<1x4x4x4xf32>
  %8 = "tfl.conv_2d"(%x, %w, %n) {dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "RELU6", padding = "VALID", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x4x4x2xf32>, tensor<4x1x1x2xf32>, none) -> tensor<1x4x4x4xf32>
  return %0, %1, %2, %3, %4, %5, %6, %7, %8 : tensor<1x4x4x4xf32>, tensor<1x4x4x4xf32>, tensor<1x4x4x4xf32>, tensor<1x4x4x4xf32>, tensor<1x4x4x4xf32>, tensor<1x4x4x4xf32>, tensor<1x4x4x4xf32>, tensor<1x4x4x4xf32>, tensor<1x4x4x4xf32>
}

// -----

// The filter's quantization: per axis along 0, per tensor and float pass;
// per axis along 3 does not.
// CHECK-LABEL: func.func @filter_quantization
// CHECK-COUNT-3: "vtl.convolution"
// CHECK: "tfl.conv_2d"
!axis0 = tensor<2x1x1x2x!quant.uniform<i8:f32:0, {0.1,0.2}>>
!axis3 = tensor<2x1x1x2x!quant.uniform<i8:f32:3, {0.1,0.2}>>
!tensor = tensor<2x1x1x2x!quant.uniform<i8:f32, 0.1>>
!in = tensor<1x4x4x2x!quant.uniform<i8:f32, 0.5>>
!out = tensor<1x4x4x2x!quant.uniform<i8:f32, 0.5>>
func.func @filter_quantization(%x: !in, %f: tensor<1x4x4x2xf32>) -> (!out, !out, tensor<1x4x4x2xf32>, !out) {
  %n = "vtl.const_none"() : () -> none
  %a0 = "vtl.generic_constant"() {value = dense<1> : tensor<2x1x1x2xi8>} : () -> !axis0
  %a3 = "vtl.generic_constant"() {value = dense<1> : tensor<2x1x1x2xi8>} : () -> !axis3
  %t = "vtl.generic_constant"() {value = dense<1> : tensor<2x1x1x2xi8>} : () -> !tensor
  %fl = "vtl.generic_constant"() {value = dense<1.0> : tensor<2x1x1x2xf32>} : () -> tensor<2x1x1x2xf32>
  %0 = "tfl.conv_2d"(%x, %a0, %n) {dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "NONE", padding = "SAME", stride_h = 1 : i32, stride_w = 1 : i32} : (!in, !axis0, none) -> !out
  %1 = "tfl.conv_2d"(%x, %t, %n) {dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "NONE", padding = "SAME", stride_h = 1 : i32, stride_w = 1 : i32} : (!in, !tensor, none) -> !out
  %2 = "tfl.conv_2d"(%f, %fl, %n) {dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "NONE", padding = "SAME", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x4x4x2xf32>, tensor<2x1x1x2xf32>, none) -> tensor<1x4x4x2xf32>
  %3 = "tfl.conv_2d"(%x, %a3, %n) {dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "NONE", padding = "SAME", stride_h = 1 : i32, stride_w = 1 : i32} : (!in, !axis3, none) -> !out
  return %0, %1, %2, %3 : !out, !out, tensor<1x4x4x2xf32>, !out
}

// -----

// Refused, the operation left tfl: an activation outside the table, in
// lower case or not a string; a stride that is not an integer; a filter or
// bias that is a block argument or no vtl.generic_constant; a sparse bias;
// and, from a model's shapes, a 2-D input or a 3-D filter.
// CHECK-LABEL: func.func @refused
// CHECK-NOT: vtl.convolution
// CHECK-COUNT-9: "tfl.conv_2d"
// CHECK-NOT: vtl.convolution
func.func @refused(%x: tensor<1x4x4x2xf32>, %wa: tensor<4x1x1x2xf32>, %ba: tensor<4xf32>, %x2: tensor<4x2xf32>) -> (tensor<1x4x4x4xf32>, tensor<1x4x4x4xf32>, tensor<1x4x4x4xf32>, tensor<1x4x4x4xf32>, tensor<1x4x4x4xf32>, tensor<1x4x4x4xf32>, tensor<1x4x4x4xf32>, tensor<4x4xf32>, tensor<1x4x4x4xf32>) {
  %w = "vtl.generic_constant"() {value = dense<1.0> : tensor<4x1x1x2xf32>} : () -> tensor<4x1x1x2xf32>
  %w3 = "vtl.generic_constant"() {value = dense<1.0> : tensor<4x1x2xf32>} : () -> tensor<4x1x2xf32>
  %n = "vtl.const_none"() : () -> none
  %sparse = "vtl.generic_constant"() {value = sparse<[[0]], [1.0]> : tensor<4xf32>} : () -> tensor<4xf32>
  %0 = "tfl.conv_2d"(%x, %w, %n) {dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "SIGN_BIT", padding = "SAME", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x4x4x2xf32>, tensor<4x1x1x2xf32>, none) -> tensor<1x4x4x4xf32>
  %1 = "tfl.conv_2d"(%x, %w, %n) {dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "relu", padding = "SAME", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x4x4x2xf32>, tensor<4x1x1x2xf32>, none) -> tensor<1x4x4x4xf32>
  %2 = "tfl.conv_2d"(%x, %w, %n) {dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = 1 : i32, padding = "SAME", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x4x4x2xf32>, tensor<4x1x1x2xf32>, none) -> tensor<1x4x4x4xf32>
  %3 = "tfl.conv_2d"(%x, %w, %n) {dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "NONE", padding = "SAME", stride_h = "1", stride_w = 1 : i32} : (tensor<1x4x4x2xf32>, tensor<4x1x1x2xf32>, none) -> tensor<1x4x4x4xf32>
  %4 = "tfl.conv_2d"(%x, %wa, %n) {dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "NONE", padding = "SAME", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x4x4x2xf32>, tensor<4x1x1x2xf32>, none) -> tensor<1x4x4x4xf32>
  %5 = "tfl.conv_2d"(%x, %w, %ba) {dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "NONE", padding = "SAME", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x4x4x2xf32>, tensor<4x1x1x2xf32>, tensor<4xf32>) -> tensor<1x4x4x4xf32>
  %6 = "tfl.conv_2d"(%x, %w, %sparse) {dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "NONE", padding = "SAME", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x4x4x2xf32>, tensor<4x1x1x2xf32>, tensor<4xf32>) -> tensor<1x4x4x4xf32>
  %7 = "tfl.conv_2d"(%x2, %w, %n) {dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "NONE", padding = "SAME", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<4x2xf32>, tensor<4x1x1x2xf32>, none) -> tensor<4x4xf32>
  %8 = "tfl.conv_2d"(%x, %w3, %n) {dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "NONE", padding = "SAME", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x4x4x2xf32>, tensor<4x1x2xf32>, none) -> tensor<1x4x4x4xf32>
  return %0, %1, %2, %3, %4, %5, %6, %7, %8 : tensor<1x4x4x4xf32>, tensor<1x4x4x4xf32>, tensor<1x4x4x4xf32>, tensor<1x4x4x4xf32>, tensor<1x4x4x4xf32>, tensor<1x4x4x4xf32>, tensor<1x4x4x4xf32>, tensor<4x4xf32>, tensor<1x4x4x4xf32>
}

// -----

// A none-typed input, filter or result, which tfl admits, stays tfl.
// CHECK-LABEL: func.func @none_values
// CHECK-NOT: vtl.convolution
// CHECK-COUNT-3: "tfl.conv_2d"
func.func @none_values(%x: tensor<1x4x4x2xf32>) -> (tensor<1x4x4x4xf32>, tensor<1x4x4x4xf32>, none) {
  %w = "vtl.generic_constant"() {value = dense<1.0> : tensor<4x1x1x2xf32>} : () -> tensor<4x1x1x2xf32>
  %n = "tfl.no_value"() {value} : () -> none
  %0 = "tfl.conv_2d"(%n, %w, %n) {dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "NONE", padding = "SAME", stride_h = 1 : i32, stride_w = 1 : i32} : (none, tensor<4x1x1x2xf32>, none) -> tensor<1x4x4x4xf32>
  %1 = "tfl.conv_2d"(%x, %n, %n) {dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "NONE", padding = "SAME", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x4x4x2xf32>, none, none) -> tensor<1x4x4x4xf32>
  %2 = "tfl.conv_2d"(%x, %w, %n) {dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "NONE", padding = "SAME", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x4x4x2xf32>, tensor<4x1x1x2xf32>, none) -> none
  return %0, %1, %2 : tensor<1x4x4x4xf32>, tensor<1x4x4x4xf32>, none
}

// -----

// Filter and bias still tfl constants: the convolution waits until they
// are vtl.generic_constant, then matches.
// CHECK-LABEL: func.func @tfl_constants
// CHECK: "vtl.convolution"
// CHECK-NOT: tfl.
func.func @tfl_constants(%x: tensor<1x4x4x2x!quant.uniform<i8:f32, 0.5>>) -> tensor<1x4x4x4x!quant.uniform<i8:f32, 0.5>> {
  %w = "tfl.pseudo_qconst"() {qtype = tensor<4x1x1x2x!quant.uniform<i8:f32, 0.1>>, value = dense<1> : tensor<4x1x1x2xi8>} : () -> tensor<4x1x1x2x!quant.uniform<i8:f32, 0.1>>
  %b = "tfl.pseudo_qconst"() {qtype = tensor<4x!quant.uniform<i32:f32, 0.05>>, value = dense<1> : tensor<4xi32>} : () -> tensor<4x!quant.uniform<i32:f32, 0.05>>
  %0 = "tfl.conv_2d"(%x, %w, %b) {dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "NONE", padding = "SAME", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x4x4x2x!quant.uniform<i8:f32, 0.5>>, tensor<4x1x1x2x!quant.uniform<i8:f32, 0.1>>, tensor<4x!quant.uniform<i32:f32, 0.05>>) -> tensor<1x4x4x4x!quant.uniform<i8:f32, 0.5>>
  return %0 : tensor<1x4x4x4x!quant.uniform<i8:f32, 0.5>>
}

// -----

// A dilation or a stride that is no integer attribute leaves the
// convolution tfl, although the rule only passes them on.
// CHECK-LABEL: func.func @attribute_kinds
// CHECK-COUNT-2: "tfl.conv_2d"
// CHECK-NOT: vtl.convolution
func.func @attribute_kinds(%x: tensor<1x4x4x2xf32>) -> (tensor<1x4x4x4xf32>, tensor<1x4x4x4xf32>) {
  %w = "vtl.generic_constant"() {value = dense<1.0> : tensor<4x1x1x2xf32>} : () -> tensor<4x1x1x2xf32>
  %n = "vtl.const_none"() : () -> none
  %0 = "tfl.conv_2d"(%x, %w, %n) {dilation_h_factor = 1.0 : f32, dilation_w_factor = 1 : i32, fused_activation_function = "NONE", padding = "SAME", stride_h = 1 : i32, stride_w = 1 : i32} : (tensor<1x4x4x2xf32>, tensor<4x1x1x2xf32>, none) -> tensor<1x4x4x4xf32>
  %1 = "tfl.conv_2d"(%x, %w, %n) {dilation_h_factor = 1 : i32, dilation_w_factor = 1 : i32, fused_activation_function = "NONE", padding = "SAME", stride_h = 1 : i32, stride_w = 1.0 : f32} : (tensor<1x4x4x2xf32>, tensor<4x1x1x2xf32>, none) -> tensor<1x4x4x4xf32>
  return %0, %1 : tensor<1x4x4x4xf32>, tensor<1x4x4x4xf32>
}
