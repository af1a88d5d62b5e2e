// RUN: vtl-opt %s -split-input-file -canonicalize | FileCheck %s

// CHECK-LABEL: func @whole_extent
// CHECK-SAME: (%[[A:.*]]: tensor<2x3xf32>)
// CHECK-NEXT: return %[[A]]
func.func @whole_extent(%a: tensor<2x3xf32>) -> tensor<2x3xf32> {
  %0 = "vtl.slice"(%a) {mode = 1 : i32, in_begin = 0 : i32, in_size = 3 : i32} : (tensor<2x3xf32>) -> tensor<2x3xf32>
  return %0 : tensor<2x3xf32>
}

// -----

// CHECK-LABEL: func @constants
// CHECK-DAG: "vtl.generic_constant"() {value = dense<{{\[}}[2, 3], [5, 6]]> : tensor<2x2xi32>}
// CHECK-DAG: "vtl.generic_constant"() {value = dense<{{\[}}[4, 5, 6]]> : tensor<1x3xi32>}
// CHECK-NOT: vtl.slice
func.func @constants() -> (tensor<2x2xi32>, tensor<1x3xi32>) {
  %c = "vtl.generic_constant"() {value = dense<[[1, 2, 3], [4, 5, 6]]> : tensor<2x3xi32>} : () -> tensor<2x3xi32>
  %0 = "vtl.slice"(%c) {mode = 1 : i32, in_begin = 1 : i32, in_size = 2 : i32} : (tensor<2x3xi32>) -> tensor<2x2xi32>
  %1 = "vtl.slice"(%c) {mode = 0 : i32, in_begin = 1 : i32, in_size = 1 : i32} : (tensor<2x3xi32>) -> tensor<1x3xi32>
  return %0, %1 : tensor<2x2xi32>, tensor<1x3xi32>
}

// -----

// Quantized results hold integer storage: no fold.
// CHECK-LABEL: func @storage
// CHECK: vtl.slice
func.func @storage() -> tensor<1x3x!quant.uniform<i8:f32, 0.5>> {
  %c = "vtl.generic_constant"() {value = dense<1> : tensor<2x3xi8>} : () -> tensor<2x3x!quant.uniform<i8:f32, 0.5>>
  %0 = "vtl.slice"(%c) {mode = 0 : i32, in_begin = 1 : i32, in_size = 1 : i32} : (tensor<2x3x!quant.uniform<i8:f32, 0.5>>) -> tensor<1x3x!quant.uniform<i8:f32, 0.5>>
  return %0 : tensor<1x3x!quant.uniform<i8:f32, 0.5>>
}
