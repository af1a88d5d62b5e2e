// RUN: vtl-opt %s -split-input-file -vtl-legalize-tfl | FileCheck %s

// Elements constants of arith and tfl become vtl.generic_constant with the
// same value attribute and result type; a quantized constant keeps its
// quantized type and its stored integers, without "qtype".
// CHECK-LABEL: func.func @constants
// CHECK-DAG: "vtl.generic_constant"() {value = dense<[1.000000e+00, 2.000000e+00]> : tensor<2xf32>} : () -> tensor<2xf32>
// CHECK-DAG: "vtl.generic_constant"() {value = dense<[3, 4]> : tensor<2xi32>} : () -> tensor<2xi32>
// CHECK-DAG: "vtl.generic_constant"() {value = dense<[-5, 6]> : tensor<2xi8>} : () -> tensor<2x!quant.uniform<i8:f32, 2.500000e-01:3>>
// CHECK-NOT: tfl.
// CHECK-NOT: arith.
func.func @constants() -> (tensor<2xf32>, tensor<2xi32>, tensor<2x!quant.uniform<i8:f32, 0.25:3>>) {
  %0 = arith.constant dense<[1.0, 2.0]> : tensor<2xf32>
  %1 = "tfl.pseudo_const"() {value = dense<[3, 4]> : tensor<2xi32>} : () -> tensor<2xi32>
  %2 = "tfl.pseudo_qconst"() {qtype = tensor<2x!quant.uniform<i8:f32, 0.25:3>>, value = dense<[-5, 6]> : tensor<2xi8>} : () -> tensor<2x!quant.uniform<i8:f32, 0.25:3>>
  return %0, %1, %2 : tensor<2xf32>, tensor<2xi32>, tensor<2x!quant.uniform<i8:f32, 0.25:3>>
}

// -----

// An absent operand becomes vtl.const_none.
// CHECK-LABEL: func.func @no_value
// CHECK-NEXT: %[[N:.*]] = "vtl.const_none"() : () -> none
// CHECK-NEXT: return %[[N]]
func.func @no_value() -> none {
  %0 = "tfl.no_value"() {value} : () -> none
  return %0 : none
}

// -----

// A scalar arith constant is no elements constant; a tfl.no_value without
// the unit value, and tfl constants whose value is no elements attribute,
// stay.
// CHECK-LABEL: func.func @refused
// CHECK-DAG: arith.constant 7 : i32
// CHECK-DAG: "tfl.no_value"() {value = 1 : i32}
// CHECK-DAG: "tfl.pseudo_const"() {value = 1 : i32}
// CHECK-DAG: "tfl.pseudo_qconst"() {qtype = 1 : i32, value = dense<1> : tensor<2xi8>}
// CHECK-NOT: vtl.
func.func @refused() -> (i32, none, tensor<2xi32>, tensor<2x!quant.uniform<i8:f32, 0.25:3>>) {
  %0 = arith.constant 7 : i32
  %1 = "tfl.no_value"() {value = 1 : i32} : () -> none
  %2 = "tfl.pseudo_const"() {value = 1 : i32} : () -> tensor<2xi32>
  %3 = "tfl.pseudo_qconst"() {qtype = 1 : i32, value = dense<1> : tensor<2xi8>} : () -> tensor<2x!quant.uniform<i8:f32, 0.25:3>>
  return %0, %1, %2, %3 : i32, none, tensor<2xi32>, tensor<2x!quant.uniform<i8:f32, 0.25:3>>
}

// -----

// A sparse value passes on unchanged.
// CHECK-LABEL: func.func @sparse
// CHECK: "vtl.generic_constant"() {value = sparse<{{\[\[}}0, 1]], 5> : tensor<2x2xi32>}
func.func @sparse() -> tensor<2x2xi32> {
  %0 = "tfl.pseudo_const"() {value = sparse<[[0, 1]], [5]> : tensor<2x2xi32>} : () -> tensor<2x2xi32>
  return %0 : tensor<2x2xi32>
}

// -----

// A standard constant of a vector, no tensor, stays.
// CHECK-LABEL: func.func @vector_constant
// CHECK: arith.constant dense<1.000000e+00> : vector<4xf32>
// CHECK-NOT: vtl.generic_constant
func.func @vector_constant() -> vector<4xf32> {
  %0 = arith.constant dense<1.0> : vector<4xf32>
  return %0 : vector<4xf32>
}
