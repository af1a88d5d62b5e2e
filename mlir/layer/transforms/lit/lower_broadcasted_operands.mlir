// Broadcasts become rescaling biases and scales, or concatenated copies.
// RUN: vtl-opt %s -split-input-file -verify-diagnostics -vtl-insert-broadcast-ops=lower-all-functions | FileCheck %s

// CHECK-LABEL: func.func @bias_of_channels
// CHECK-DAG: %[[B:.*]] = "vtl.bias_parameter"() {value = dense<[0.000000e+00, 1.000000e+00, 2.000000e+00, 3.000000e+00]> : tensor<4xf32>} : () -> tensor<4xf32>
// CHECK-DAG: %[[R:.*]] = "vtl.rescaling"(%arg0, %[[B]]) {activation_function = #vtl.activation_function<{name = "RELU"}>, output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE"}
// CHECK: return %[[R]]
func.func @bias_of_channels(%x: tensor<1x8x8x4xf32>) -> tensor<1x8x8x4xf32> {
  %c = "vtl.const"() {value = dense<[[[[0.0, 1.0, 2.0, 3.0]]]]> : tensor<1x1x1x4xf32>} : () -> tensor<1x1x1x4xf32>
  %0 = "vtl.cwise"(%x, %c) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "RELU"}>} : (tensor<1x8x8x4xf32>, tensor<1x1x1x4xf32>) -> tensor<1x8x8x4xf32>
  return %0 : tensor<1x8x8x4xf32>
}

// -----

// c - x is -1 * (x + (-c)); x - c is x + (-c). A single value fills every
// channel.
// CHECK-LABEL: func.func @subtract
// CHECK-DAG: %[[B:.*]] = "vtl.bias_parameter"() {value = dense<-2.500000e+00> : tensor<4xf32>}
// CHECK-DAG: "vtl.rescaling"(%arg0, %[[B]]) {{.*}}output_activation_per_z_out_scales = [-1.000000e+00 : f32], per_z_out_scales_padding = "NONE"}
// CHECK-DAG: "vtl.rescaling"(%arg0, %[[B2:.*]]) {{.*}}output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE"}
func.func @subtract(%x: tensor<1x8x8x4xf32>) -> (tensor<1x8x8x4xf32>, tensor<1x8x8x4xf32>) {
  %c = "vtl.const"() {value = dense<2.5> : tensor<1x1x1x1xf32>} : () -> tensor<1x1x1x1xf32>
  %0 = "vtl.cwise"(%c, %x) {op_type = "SUBTRACT", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x1x1x1xf32>, tensor<1x8x8x4xf32>) -> tensor<1x8x8x4xf32>
  %1 = "vtl.cwise"(%x, %c) {op_type = "SUBTRACT", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x8x8x4xf32>, tensor<1x1x1x1xf32>) -> tensor<1x8x8x4xf32>
  return %0, %1 : tensor<1x8x8x4xf32>, tensor<1x8x8x4xf32>
}

// -----

// A product takes per-channel scales, the missing ones zero.
// CHECK-LABEL: func.func @multiply
// CHECK: %[[N:.*]] = "vtl.const_none"()
// CHECK: "vtl.rescaling"(%arg0, %[[N]]) {{.*}}output_activation_per_z_out_scales = [5.000000e-01 : f32, 5.000000e-01 : f32, 5.000000e-01 : f32], per_z_out_scales_padding = "FLOAT_ZERO"}
func.func @multiply(%x: tensor<1x2x2x3xf32>) -> tensor<1x2x2x3xf32> {
  %c = "vtl.const"() {value = dense<0.5> : tensor<1x1x1x1xf32>} : () -> tensor<1x1x1x1xf32>
  %0 = "vtl.cwise"(%x, %c) {op_type = "MULTIPLY", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x2x2x3xf32>, tensor<1x1x1x1xf32>) -> tensor<1x2x2x3xf32>
  return %0 : tensor<1x2x2x3xf32>
}

// -----

// A quantized bias holds the constant's real values in the input's scale,
// rounded half away from zero: (3 - 1) * 0.25 / 0.2 = 2.5 gives 3,
// (-5 - 1) * 0.25 / 0.2 = -7.5 gives -8, and for the difference -2.5 gives -3.
// CHECK-LABEL: func.func @quantized_bias
// CHECK-DAG: "vtl.bias_parameter"() {value = dense<[3, -8]> : tensor<2xi32>} : () -> tensor<2x!quant.uniform<i32:f32, 2.000000e-01>>
// CHECK-DAG: "vtl.bias_parameter"() {value = dense<[-3, 8]> : tensor<2xi32>} : () -> tensor<2x!quant.uniform<i32:f32, 2.000000e-01>>
func.func @quantized_bias(%x: tensor<1x4x4x2x!quant.uniform<i8:f32, 0.2:3>>) -> (tensor<1x4x4x2x!quant.uniform<i8:f32, 0.2:3>>, tensor<1x4x4x2x!quant.uniform<i8:f32, 0.2:3>>) {
  %c = "vtl.const"() {value = dense<[[[[3, -5]]]]> : tensor<1x1x1x2xi8>} : () -> tensor<1x1x1x2x!quant.uniform<i8:f32, 0.25:1>>
  %0 = "vtl.cwise"(%x, %c) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x4x4x2x!quant.uniform<i8:f32, 0.2:3>>, tensor<1x1x1x2x!quant.uniform<i8:f32, 0.25:1>>) -> tensor<1x4x4x2x!quant.uniform<i8:f32, 0.2:3>>
  %1 = "vtl.cwise"(%x, %c) {op_type = "SUBTRACT", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x4x4x2x!quant.uniform<i8:f32, 0.2:3>>, tensor<1x1x1x2x!quant.uniform<i8:f32, 0.25:1>>) -> tensor<1x4x4x2x!quant.uniform<i8:f32, 0.2:3>>
  return %0, %1 : tensor<1x4x4x2x!quant.uniform<i8:f32, 0.2:3>>, tensor<1x4x4x2x!quant.uniform<i8:f32, 0.2:3>>
}

// -----

// A quantized constant beside a float operand has no bias type: the
// operation goes on as a broadcast, here a per-channel one that is kept.
// CHECK-LABEL: func.func @quantized_constant_float_operand
// CHECK-NOT: vtl.rescaling
// CHECK: "vtl.cwise"(%arg0, %0)
func.func @quantized_constant_float_operand(%x: tensor<1x4x4x2xf32>) -> tensor<1x4x4x2xf32> {
  %c = "vtl.const"() {value = dense<[[[[3, -5]]]]> : tensor<1x1x1x2xi8>} : () -> tensor<1x1x1x2x!quant.uniform<i8:f32, 0.25:1>>
  %0 = "vtl.cwise"(%x, %c) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x4x4x2xf32>, tensor<1x1x1x2x!quant.uniform<i8:f32, 0.25:1>>) -> tensor<1x4x4x2xf32>
  return %0 : tensor<1x4x4x2xf32>
}

// -----

// A constant larger than the other operand is no bias: x is copied 8 times
// along axis 1 and the addition stays element-wise.
// CHECK-LABEL: func.func @larger_constant
// CHECK-DAG: %[[C:.*]] = "vtl.const"()
// CHECK-DAG: %[[X:.*]] = "vtl.concatenation"(%arg0, %arg0, %arg0, %arg0, %arg0, %arg0, %arg0, %arg0) {mode = 1 : i32} : ({{.*}}) -> tensor<1x8x8x16xf32>
// CHECK: "vtl.cwise"(%[[X]], %[[C]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "ADD"}
// CHECK-NOT: vtl.rescaling
func.func @larger_constant(%x: tensor<1x1x8x16xf32>) -> tensor<1x8x8x16xf32> {
  %c = "vtl.const"() {value = dense<1.0> : tensor<1x8x8x16xf32>} : () -> tensor<1x8x8x16xf32>
  %0 = "vtl.cwise"(%x, %c) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x1x8x16xf32>, tensor<1x8x8x16xf32>) -> tensor<1x8x8x16xf32>
  return %0 : tensor<1x8x8x16xf32>
}

// -----

// A per-channel vector is kept; a row broadcast is copied along axis 2.
// CHECK-LABEL: func.func @maximum
// CHECK: "vtl.cwise"(%arg0, %arg1) {{.*}}op_type = "MAXIMUM"} : (tensor<1x8x8x16xf32>, tensor<1x1x1x16xf32>)
// CHECK: %[[R:.*]] = "vtl.concatenation"(%arg2, %arg2, %arg2, %arg2, %arg2, %arg2, %arg2, %arg2) {mode = 2 : i32} : ({{.*}}) -> tensor<1x8x8x16xf32>
// CHECK: "vtl.cwise"(%arg0, %[[R]]) {{.*}}op_type = "MAXIMUM"} : (tensor<1x8x8x16xf32>, tensor<1x8x8x16xf32>)
func.func @maximum(%a: tensor<1x8x8x16xf32>, %v: tensor<1x1x1x16xf32>, %r: tensor<1x8x1x16xf32>) -> (tensor<1x8x8x16xf32>, tensor<1x8x8x16xf32>) {
  %0 = "vtl.cwise"(%a, %v) {op_type = "MAXIMUM", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x8x8x16xf32>, tensor<1x1x1x16xf32>) -> tensor<1x8x8x16xf32>
  %1 = "vtl.cwise"(%a, %r) {op_type = "MAXIMUM", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x8x8x16xf32>, tensor<1x8x1x16xf32>) -> tensor<1x8x8x16xf32>
  return %0, %1 : tensor<1x8x8x16xf32>, tensor<1x8x8x16xf32>
}

// -----

// Channels first, then x, then y.
// CHECK-LABEL: func.func @both_sides
// CHECK-NEXT: %[[Z:.*]] = "vtl.concatenation"(%arg0, %arg0, %arg0, %arg0) {mode = 3 : i32} : ({{.*}}) -> tensor<1x1x8x4xf32>
// CHECK-NEXT: %[[X:.*]] = "vtl.concatenation"(%arg1, %arg1, %arg1, %arg1, %arg1, %arg1, %arg1, %arg1) {mode = 2 : i32} : ({{.*}}) -> tensor<1x8x8x4xf32>
// CHECK-NEXT: %[[Y:.*]] = "vtl.concatenation"(%[[Z]], %[[Z]], %[[Z]], %[[Z]], %[[Z]], %[[Z]], %[[Z]], %[[Z]]) {mode = 1 : i32} : ({{.*}}) -> tensor<1x8x8x4xf32>
// CHECK-NEXT: "vtl.cwise"(%[[Y]], %[[X]]) {{.*}} : (tensor<1x8x8x4xf32>, tensor<1x8x8x4xf32>) -> tensor<1x8x8x4xf32>
func.func @both_sides(%a: tensor<1x1x8x1xf32>, %b: tensor<1x8x1x4xf32>) -> tensor<1x8x8x4xf32> {
  %0 = "vtl.cwise"(%a, %b) {op_type = "MULTIPLY", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x1x8x1xf32>, tensor<1x8x1x4xf32>) -> tensor<1x8x8x4xf32>
  return %0 : tensor<1x8x8x4xf32>
}

// -----

// A splat constant is one value whatever its shape: a bias, here of a
// constant that varies over nothing but spans the rows.
// CHECK-LABEL: func.func @splat_rows
// CHECK-DAG: %[[B:.*]] = "vtl.bias_parameter"() {value = dense<2.000000e+00> : tensor<4xf32>} : () -> tensor<4xf32>
// CHECK-DAG: "vtl.rescaling"(%arg0, %[[B]])
// CHECK-NOT: vtl.concatenation
func.func @splat_rows(%x: tensor<1x8x8x4xf32>) -> tensor<1x8x8x4xf32> {
  %k = "vtl.const"() {value = dense<2.0> : tensor<1x1x8x4xf32>} : () -> tensor<1x1x8x4xf32>
  %0 = "vtl.cwise"(%x, %k) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x8x8x4xf32>, tensor<1x1x8x4xf32>) -> tensor<1x8x8x4xf32>
  return %0 : tensor<1x8x8x4xf32>
}

// -----

// A constant with one value per batch is no channel bias, though it has as
// many values as there are channels; nor is a 32-bit quantized constant a
// bias, nor is the divisor of a quotient: all are kept as the per-channel
// broadcasts they are.
// CHECK-LABEL: func.func @not_channel_constants
// CHECK-NOT: vtl.rescaling
// CHECK: "vtl.cwise"(%arg0, %{{.*}}) {{.*}} : (tensor<4x8x8x4xf32>, tensor<4x1x1x1xf32>)
// CHECK-NOT: vtl.rescaling
// CHECK: "vtl.cwise"(%arg1, %{{.*}}) {{.*}} : (tensor<1x4x4x2x!quant.uniform<i8:f32, 2.000000e-01:3>>, tensor<1x1x1x2x!quant.uniform<i32:f32, 1.000000e-01>>)
// CHECK-NOT: vtl.rescaling
// CHECK: "vtl.cwise"(%arg2, %{{.*}}) {{.*}}op_type = "DIVIDE"} : (tensor<1x8x8x4xf32>, tensor<1x1x1x4xf32>)
func.func @not_channel_constants(%x: tensor<4x8x8x4xf32>, %q: tensor<1x4x4x2x!quant.uniform<i8:f32, 0.2:3>>, %y: tensor<1x8x8x4xf32>) -> (tensor<4x8x8x4xf32>, tensor<1x4x4x2x!quant.uniform<i8:f32, 0.2:3>>, tensor<1x8x8x4xf32>) {
  %k = "vtl.const"() {value = dense<[[[[1.0]]], [[[2.0]]], [[[3.0]]], [[[4.0]]]]> : tensor<4x1x1x1xf32>} : () -> tensor<4x1x1x1xf32>
  %0 = "vtl.cwise"(%x, %k) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4x8x8x4xf32>, tensor<4x1x1x1xf32>) -> tensor<4x8x8x4xf32>
  %w = "vtl.const"() {value = dense<[[[[10, -20]]]]> : tensor<1x1x1x2xi32>} : () -> tensor<1x1x1x2x!quant.uniform<i32:f32, 0.1>>
  %1 = "vtl.cwise"(%q, %w) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x4x4x2x!quant.uniform<i8:f32, 0.2:3>>, tensor<1x1x1x2x!quant.uniform<i32:f32, 0.1>>) -> tensor<1x4x4x2x!quant.uniform<i8:f32, 0.2:3>>
  %d = "vtl.const"() {value = dense<[[[[1.0, 2.0, 4.0, 8.0]]]]> : tensor<1x1x1x4xf32>} : () -> tensor<1x1x1x4xf32>
  %2 = "vtl.cwise"(%y, %d) {op_type = "DIVIDE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x8x8x4xf32>, tensor<1x1x1x4xf32>) -> tensor<1x8x8x4xf32>
  return %0, %1, %2 : tensor<4x8x8x4xf32>, tensor<1x4x4x2x!quant.uniform<i8:f32, 0.2:3>>, tensor<1x8x8x4xf32>
}

// -----

// A batch-only difference and a dynamic dimension are left alone.
// CHECK-LABEL: func.func @left_alone
// CHECK-NOT: vtl.concatenation
func.func @left_alone(%a: tensor<2x8x8x16xf32>, %b: tensor<1x8x8x16xf32>, %d: tensor<?x8x8x16xf32>) -> (tensor<2x8x8x16xf32>, tensor<?x8x8x16xf32>) {
  %0 = "vtl.cwise"(%a, %b) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<2x8x8x16xf32>, tensor<1x8x8x16xf32>) -> tensor<2x8x8x16xf32>
  %1 = "vtl.cwise"(%d, %b) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<?x8x8x16xf32>, tensor<1x8x8x16xf32>) -> tensor<?x8x8x16xf32>
  return %0, %1 : tensor<2x8x8x16xf32>, tensor<?x8x8x16xf32>
}

// -----

func.func @rank_three(%a: tensor<1x8x16xf32>, %b: tensor<1x1x16xf32>) -> tensor<1x8x16xf32> {
  // expected-error @+1 {{'vtl.cwise' op does not have normalized rank.}}
  %0 = "vtl.cwise"(%a, %b) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x8x16xf32>, tensor<1x1x16xf32>) -> tensor<1x8x16xf32>
  return %0 : tensor<1x8x16xf32>
}
