// RUN: vtl-opt %s -split-input-file -canonicalize | FileCheck %s

// CHECK-LABEL: func @constants
// CHECK-DAG: "vtl.generic_constant"() {value = dense<{{\[}}[1, 2, 5], [3, 4, 6]]> : tensor<2x3xi32>}
// CHECK-DAG: "vtl.generic_constant"() {value = dense<{{\[}}[1, 2], [3, 4]]> : tensor<2x2xi32>}
// CHECK-NOT: vtl.concatenation
func.func @constants() -> (tensor<2x3xi32>, tensor<2x2xi32>) {
  %a = "vtl.generic_constant"() {value = dense<[[1, 2], [3, 4]]> : tensor<2x2xi32>} : () -> tensor<2x2xi32>
  %b = "vtl.generic_constant"() {value = dense<[[5], [6]]> : tensor<2x1xi32>} : () -> tensor<2x1xi32>
  %c = "vtl.generic_constant"() {value = dense<[[1, 2]]> : tensor<1x2xi32>} : () -> tensor<1x2xi32>
  %d = "vtl.generic_constant"() {value = dense<[[3, 4]]> : tensor<1x2xi32>} : () -> tensor<1x2xi32>
  %0 = "vtl.concatenation"(%a, %b) {mode = 1 : i32} : (tensor<2x2xi32>, tensor<2x1xi32>) -> tensor<2x3xi32>
  %1 = "vtl.concatenation"(%c, %d) {mode = 0 : i32} : (tensor<1x2xi32>, tensor<1x2xi32>) -> tensor<2x2xi32>
  return %0, %1 : tensor<2x3xi32>, tensor<2x2xi32>
}

// -----

// An empty input goes in place; alone with one other, that other is the
// result.
// CHECK-LABEL: func @empty_inputs
// CHECK-SAME: (%[[A:.*]]: tensor<1x4x4x3xf32>, %[[E:.*]]: tensor<1x4x4x0xf32>, %[[B:.*]]: tensor<1x4x4x5xf32>)
// CHECK: %[[C:.*]] = "vtl.concatenation"(%[[A]], %[[B]]) {mode = 3 : i32} : (tensor<1x4x4x3xf32>, tensor<1x4x4x5xf32>) -> tensor<1x4x4x8xf32>
// CHECK: return %[[C]], %[[A]]
func.func @empty_inputs(%a: tensor<1x4x4x3xf32>, %e: tensor<1x4x4x0xf32>, %b: tensor<1x4x4x5xf32>) -> (tensor<1x4x4x8xf32>, tensor<1x4x4x3xf32>) {
  %0 = "vtl.concatenation"(%a, %e, %b) {mode = 3 : i32} : (tensor<1x4x4x3xf32>, tensor<1x4x4x0xf32>, tensor<1x4x4x5xf32>) -> tensor<1x4x4x8xf32>
  %1 = "vtl.concatenation"(%a, %e) {mode = 3 : i32} : (tensor<1x4x4x3xf32>, tensor<1x4x4x0xf32>) -> tensor<1x4x4x3xf32>
  return %0, %1 : tensor<1x4x4x8xf32>, tensor<1x4x4x3xf32>
}

// -----

// Every input empty: no fold.
// CHECK-LABEL: func @all_empty
// CHECK: "vtl.concatenation"(%{{.*}}, %{{.*}})
func.func @all_empty(%e: tensor<1x0xf32>) -> tensor<1x0xf32> {
  %0 = "vtl.concatenation"(%e, %e) {mode = 1 : i32} : (tensor<1x0xf32>, tensor<1x0xf32>) -> tensor<1x0xf32>
  return %0 : tensor<1x0xf32>
}

// -----

// CHECK-LABEL: func @gathers
// CHECK-SAME: (%[[P:.*]]: tensor<5x6xf32>, %[[I:.*]]: tensor<1xi32>, %[[S:.*]]: tensor<i32>, %[[W:.*]]: tensor<2xi32>, %[[M:.*]]: tensor<1x1xi32>, %[[E:.*]]: tensor<0xi32>)
// CHECK: %[[R:.*]] = "vtl.reshape"(%[[I]]) : (tensor<1xi32>) -> tensor<i32>
// CHECK: "vtl.dynamic_slice"(%[[P]], %[[R]]) {mode = 1 : i32, slice_size = 1 : i32} : (tensor<5x6xf32>, tensor<i32>) -> tensor<5x1xf32>
// CHECK: "vtl.dynamic_slice"(%[[P]], %[[S]]) {mode = 0 : i32, slice_size = 1 : i32} : (tensor<5x6xf32>, tensor<i32>) -> tensor<6xf32>
// CHECK-COUNT-3: "vtl.gather"
// CHECK-NOT: "vtl.reshape"
func.func @gathers(%p: tensor<5x6xf32>, %i: tensor<1xi32>, %s: tensor<i32>, %w: tensor<2xi32>, %m: tensor<1x1xi32>, %e: tensor<0xi32>) -> (tensor<5x1xf32>, tensor<6xf32>, tensor<2x6xf32>, tensor<1x1x6xf32>, tensor<0x6xf32>) {
  %0 = "vtl.gather"(%p, %i) {axis = 1 : i32} : (tensor<5x6xf32>, tensor<1xi32>) -> tensor<5x1xf32>
  %1 = "vtl.gather"(%p, %s) {axis = 0 : i32} : (tensor<5x6xf32>, tensor<i32>) -> tensor<6xf32>
  %2 = "vtl.gather"(%p, %w) {axis = 0 : i32} : (tensor<5x6xf32>, tensor<2xi32>) -> tensor<2x6xf32>
  %3 = "vtl.gather"(%p, %m) {axis = 0 : i32} : (tensor<5x6xf32>, tensor<1x1xi32>) -> tensor<1x1x6xf32>
  // No index at all: nothing to slice.
  %4 = "vtl.gather"(%p, %e) {axis = 0 : i32} : (tensor<5x6xf32>, tensor<0xi32>) -> tensor<0x6xf32>
  return %0, %1, %2, %3, %4 : tensor<5x1xf32>, tensor<6xf32>, tensor<2x6xf32>, tensor<1x1x6xf32>, tensor<0x6xf32>
}
