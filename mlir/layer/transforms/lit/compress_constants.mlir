// Constant compression: generic constants shrink along the dimensions in
// which their values repeat, when every user broadcasts them back.
// RUN: vtl-opt %s -split-input-file -vtl-compress-constants=lower-all-functions | FileCheck %s

// A splat shrinks to 1x1; equal rows to one row, the differing columns
// stay. A quantized result keeps its type, the value its integers.
// CHECK-LABEL: func.func @compressed
// CHECK-DAG: "vtl.generic_constant"() {value = dense<2.500000e+00> : tensor<1x1xf32>} : () -> tensor<1x1xf32>
// CHECK-DAG: "vtl.generic_constant"() {value = dense<{{\[\[}}1.000000e+00, 2.000000e+00, 3.000000e+00]]> : tensor<1x3xf32>} : () -> tensor<1x3xf32>
// CHECK-DAG: "vtl.generic_constant"() {value = dense<{{\[\[}}1, 2]]> : tensor<1x2xi8>} : () -> tensor<1x2x!quant.uniform<u8:f32, 5.000000e-01>>
func.func @compressed(%a: tensor<2x3xf32>, %b: tensor<4x3xf32>, %q: tensor<3x2x!quant.uniform<u8:f32, 0.5>>) -> (tensor<2x3xf32>, tensor<4x3xf32>, tensor<3x2x!quant.uniform<u8:f32, 0.5>>) {
  %s = "vtl.generic_constant"() {value = dense<2.5> : tensor<2x3xf32>} : () -> tensor<2x3xf32>
  %0 = "vtl.cwise"(%a, %s) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<2x3xf32>, tensor<2x3xf32>) -> tensor<2x3xf32>
  %r = "vtl.generic_constant"() {value = dense<[[1.0, 2.0, 3.0], [1.0, 2.0, 3.0], [1.0, 2.0, 3.0], [1.0, 2.0, 3.0]]> : tensor<4x3xf32>} : () -> tensor<4x3xf32>
  %1 = "vtl.cwise"(%r, %b) {op_type = "MULTIPLY", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4x3xf32>, tensor<4x3xf32>) -> tensor<4x3xf32>
  %c = "vtl.generic_constant"() {value = dense<[[1, 2], [1, 2], [1, 2]]> : tensor<3x2xi8>} : () -> tensor<3x2x!quant.uniform<u8:f32, 0.5>>
  %2 = "vtl.cwise"(%q, %c) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<3x2x!quant.uniform<u8:f32, 0.5>>, tensor<3x2x!quant.uniform<u8:f32, 0.5>>) -> tensor<3x2x!quant.uniform<u8:f32, 0.5>>
  return %0, %1, %2 : tensor<2x3xf32>, tensor<4x3xf32>, tensor<3x2x!quant.uniform<u8:f32, 0.5>>
}

// -----

// Kept: 0.0 and -0.0 differ; a user whose other operand has one row; a
// user that is no element-wise operation; a rank-0 constant.
// CHECK-LABEL: func.func @kept
// CHECK-DAG: "vtl.generic_constant"() {value = dense<{{\[\[}}0.000000e+00], [-0.000000e+00]]> : tensor<2x1xf32>}
// CHECK-DAG: "vtl.generic_constant"() {value = dense<{{\[\[}}1.000000e+00, 2.000000e+00], [1.000000e+00, 2.000000e+00], [1.000000e+00, 2.000000e+00], [1.000000e+00, 2.000000e+00]]> : tensor<4x2xf32>} : () -> tensor<4x2xf32>
// CHECK-DAG: "vtl.generic_constant"() {value = dense<1.000000e+00> : tensor<4x4xf32>}
// CHECK-DAG: "vtl.generic_constant"() {value = dense<1.000000e+00> : tensor<f32>}
func.func @kept(%a: tensor<2x1xf32>, %b: tensor<1x2xf32>, %c: tensor<4x4xf32>, %d: tensor<f32>) -> (tensor<2x1xf32>, tensor<4x2xf32>, tensor<8x4xf32>, tensor<f32>) {
  %z = "vtl.generic_constant"() {value = dense<[[0.0], [-0.0]]> : tensor<2x1xf32>} : () -> tensor<2x1xf32>
  %0 = "vtl.cwise"(%a, %z) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<2x1xf32>, tensor<2x1xf32>) -> tensor<2x1xf32>
  %r = "vtl.generic_constant"() {value = dense<[[1.0, 2.0], [1.0, 2.0], [1.0, 2.0], [1.0, 2.0]]> : tensor<4x2xf32>} : () -> tensor<4x2xf32>
  %1 = "vtl.cwise"(%b, %r) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x2xf32>, tensor<4x2xf32>) -> tensor<4x2xf32>
  %s = "vtl.generic_constant"() {value = dense<1.0> : tensor<4x4xf32>} : () -> tensor<4x4xf32>
  %2 = "vtl.concatenation"(%s, %c) {mode = 0 : i32} : (tensor<4x4xf32>, tensor<4x4xf32>) -> tensor<8x4xf32>
  %t = "vtl.generic_constant"() {value = dense<1.0> : tensor<f32>} : () -> tensor<f32>
  %3 = "vtl.cwise"(%d, %t) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<f32>, tensor<f32>) -> tensor<f32>
  return %0, %1, %2, %3 : tensor<2x1xf32>, tensor<4x2xf32>, tensor<8x4xf32>, tensor<f32>
}

// -----

// Kept too: rows that differ; a user whose other operand has another rank;
// a constant of rank 5, however it repeats.
// CHECK-LABEL: func.func @kept_more
// CHECK-DAG: "vtl.generic_constant"() {value = dense<{{\[\[}}1.000000e+00, 2.000000e+00, 3.000000e+00], [1.000000e+00, 2.000000e+00, 4.000000e+00]]> : tensor<2x3xf32>}
// CHECK-DAG: "vtl.generic_constant"() {value = dense<5.000000e+00> : tensor<4x3xf32>}
// CHECK-DAG: "vtl.generic_constant"() {value = dense<1.000000e+00> : tensor<2x2x2x2x2xf32>}
func.func @kept_more(%a: tensor<2x3xf32>, %b: tensor<2x4x3xf32>, %c: tensor<2x2x2x2x2xf32>) -> (tensor<2x3xf32>, tensor<2x4x3xf32>, tensor<2x2x2x2x2xf32>) {
  %0 = "vtl.generic_constant"() {value = dense<[[1.0, 2.0, 3.0], [1.0, 2.0, 4.0]]> : tensor<2x3xf32>} : () -> tensor<2x3xf32>
  %1 = "vtl.cwise"(%a, %0) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<2x3xf32>, tensor<2x3xf32>) -> tensor<2x3xf32>
  %2 = "vtl.generic_constant"() {value = dense<5.0> : tensor<4x3xf32>} : () -> tensor<4x3xf32>
  %3 = "vtl.cwise"(%b, %2) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<2x4x3xf32>, tensor<4x3xf32>) -> tensor<2x4x3xf32>
  %4 = "vtl.generic_constant"() {value = dense<1.0> : tensor<2x2x2x2x2xf32>} : () -> tensor<2x2x2x2x2xf32>
  %5 = "vtl.cwise"(%c, %4) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<2x2x2x2x2xf32>, tensor<2x2x2x2x2xf32>) -> tensor<2x2x2x2x2xf32>
  return %1, %3, %5 : tensor<2x3xf32>, tensor<2x4x3xf32>, tensor<2x2x2x2x2xf32>
}

// -----

// An inner dimension: a 2x3x2 constant equal along its middle dimension
// keeps, in order, the elements of its first middle row; a 2x1x2x2 one equal
// along its last keeps its first column. The others differ and stay.
// CHECK-LABEL: func.func @inner_dimensions
// CHECK-DAG: "vtl.generic_constant"() {value = dense<{{\[\[\[}}0, 1]], {{\[\[}}10, 11]]]> : tensor<2x1x2xi32>} : () -> tensor<2x1x2xi32>
// CHECK-DAG: "vtl.generic_constant"() {value = dense<{{\[\[\[\[}}0], [1]]], {{\[\[\[}}10], [11]]]]> : tensor<2x1x2x1xi32>} : () -> tensor<2x1x2x1xi32>
func.func @inner_dimensions(%a: tensor<2x3x2xi32>, %b: tensor<2x1x2x2xi32>) -> (tensor<2x3x2xi32>, tensor<2x1x2x2xi32>) {
  %m = "vtl.generic_constant"() {value = dense<[[[0, 1], [0, 1], [0, 1]], [[10, 11], [10, 11], [10, 11]]]> : tensor<2x3x2xi32>} : () -> tensor<2x3x2xi32>
  %0 = "vtl.cwise"(%a, %m) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<2x3x2xi32>, tensor<2x3x2xi32>) -> tensor<2x3x2xi32>
  %l = "vtl.generic_constant"() {value = dense<[[[[0, 0], [1, 1]]], [[[10, 10], [11, 11]]]]> : tensor<2x1x2x2xi32>} : () -> tensor<2x1x2x2xi32>
  %1 = "vtl.cwise"(%l, %b) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<2x1x2x2xi32>, tensor<2x1x2x2xi32>) -> tensor<2x1x2x2xi32>
  return %0, %1 : tensor<2x3x2xi32>, tensor<2x1x2x2xi32>
}
