// RUN: vtl-opt %s -split-input-file -vtl-legalize-tfl -mlir-print-debuginfo -mlir-print-local-scope | FileCheck %s

// reverse_v2 over a constant axis, scalar or list, is vtl.reverse at the
// fused location of the root and the constant; i64 axes that fit become
// i32.
// CHECK-LABEL: func.func @reverse
// CHECK-NEXT: %[[A:.*]] = "vtl.reverse"(%arg0) {dimensions = dense<1> : tensor<i32>} : (tensor<2x3xf32>) -> tensor<2x3xf32> loc(fused["scalar", "axis"])
// CHECK-NEXT: %[[B:.*]] = "vtl.reverse"(%arg0) {dimensions = dense<[0, -1]> : tensor<2xi32>} : (tensor<2x3xf32>) -> tensor<2x3xf32>
// CHECK-NEXT: return %[[A]], %[[B]]
func.func @reverse(%x: tensor<2x3xf32>) -> (tensor<2x3xf32>, tensor<2x3xf32>) {
  %a = "vtl.generic_constant"() {value = dense<1> : tensor<i32>} : () -> tensor<i32> loc("axis")
  %b = "vtl.generic_constant"() {value = dense<[0, -1]> : tensor<2xi64>} : () -> tensor<2xi64>
  %0 = "tfl.reverse_v2"(%x, %a) : (tensor<2x3xf32>, tensor<i32>) -> tensor<2x3xf32> loc("scalar")
  %1 = "tfl.reverse_v2"(%x, %b) : (tensor<2x3xf32>, tensor<2xi64>) -> tensor<2x3xf32>
  return %0, %1 : tensor<2x3xf32>, tensor<2x3xf32>
}

// -----

// Left: an axis from a block argument or from another operation, a float
// or rank-2 axis constant, and an i64 axis no i32 holds.
// CHECK-LABEL: func.func @reverse_kept
// CHECK-COUNT-5: "tfl.reverse_v2"
// CHECK-NOT: vtl.reverse
func.func @reverse_kept(%x: tensor<2x3xf32>, %axis: tensor<1xi32>) -> (tensor<2x3xf32>, tensor<2x3xf32>, tensor<2x3xf32>, tensor<2x3xf32>, tensor<2x3xf32>) {
  %f = "vtl.generic_constant"() {value = dense<1.0> : tensor<1xf32>} : () -> tensor<1xf32>
  %m = "vtl.generic_constant"() {value = dense<1> : tensor<1x1xi32>} : () -> tensor<1x1xi32>
  %w = "vtl.generic_constant"() {value = dense<4294967296> : tensor<1xi64>} : () -> tensor<1xi64>
  %c = "tfl.cast"(%axis) : (tensor<1xi32>) -> tensor<1xi64>
  %0 = "tfl.reverse_v2"(%x, %axis) : (tensor<2x3xf32>, tensor<1xi32>) -> tensor<2x3xf32>
  %1 = "tfl.reverse_v2"(%x, %c) : (tensor<2x3xf32>, tensor<1xi64>) -> tensor<2x3xf32>
  %2 = "tfl.reverse_v2"(%x, %f) : (tensor<2x3xf32>, tensor<1xf32>) -> tensor<2x3xf32>
  %3 = "tfl.reverse_v2"(%x, %m) : (tensor<2x3xf32>, tensor<1x1xi32>) -> tensor<2x3xf32>
  %4 = "tfl.reverse_v2"(%x, %w) : (tensor<2x3xf32>, tensor<1xi64>) -> tensor<2x3xf32>
  return %0, %1, %2, %3, %4 : tensor<2x3xf32>, tensor<2x3xf32>, tensor<2x3xf32>, tensor<2x3xf32>, tensor<2x3xf32>
}

// -----

// batch_matmul is vtl.matrix_multiply, "transpose_rhs" always written from
// "adj_y" (absent or not boolean is false).
// CHECK-LABEL: func.func @batch_matmul
// CHECK-NEXT: "vtl.matrix_multiply"(%arg0, %arg1) {transpose_rhs = false} : (tensor<2x3x4xf32>, tensor<2x4x5xf32>) -> tensor<2x3x5xf32>
// CHECK-NEXT: "vtl.matrix_multiply"(%arg0, %arg2) {transpose_rhs = true} : (tensor<2x3x4xf32>, tensor<2x5x4xf32>) -> tensor<2x3x5xf32>
// CHECK-NEXT: "vtl.matrix_multiply"(%arg0, %arg1) {transpose_rhs = false} : (tensor<2x3x4xf32>, tensor<2x4x5xf32>) -> tensor<2x3x5xf32>
// CHECK-NEXT: return
func.func @batch_matmul(%x: tensor<2x3x4xf32>, %y: tensor<2x4x5xf32>, %t: tensor<2x5x4xf32>) -> (tensor<2x3x5xf32>, tensor<2x3x5xf32>, tensor<2x3x5xf32>) {
  %0 = "tfl.batch_matmul"(%x, %y) : (tensor<2x3x4xf32>, tensor<2x4x5xf32>) -> tensor<2x3x5xf32>
  %1 = "tfl.batch_matmul"(%x, %t) {adj_x = false, adj_y = true} : (tensor<2x3x4xf32>, tensor<2x5x4xf32>) -> tensor<2x3x5xf32>
  %2 = "tfl.batch_matmul"(%x, %y) {adj_x = "yes", adj_y = 1 : i32} : (tensor<2x3x4xf32>, tensor<2x4x5xf32>) -> tensor<2x3x5xf32>
  return %0, %1, %2 : tensor<2x3x5xf32>, tensor<2x3x5xf32>, tensor<2x3x5xf32>
}

// -----

// Left, since no other rule takes them and vtl.matrix_multiply would not
// verify: "adj_x" true, broadcast batch dimensions, operands of different
// ranks, a dynamic operand, mismatched contraction, and a result whose
// shape is not the product's; and "adj_x" true on a square lhs, where the
// untransposed product would verify.
// CHECK-LABEL: func.func @batch_matmul_kept
// CHECK-COUNT-7: "tfl.batch_matmul"
// CHECK-NOT: vtl.matrix_multiply
func.func @batch_matmul_kept(%x: tensor<2x3x4xf32>, %y: tensor<2x4x5xf32>, %b: tensor<1x4x5xf32>, %r: tensor<4x5xf32>, %d: tensor<?x4x5xf32>, %k: tensor<2x3x5xf32>, %z: tensor<2x4x4xf32>) -> (tensor<2x4x5xf32>, tensor<2x3x5xf32>, tensor<2x3x5xf32>, tensor<2x3x5xf32>, tensor<2x3x5xf32>, tensor<2x3x6xf32>, tensor<2x4x5xf32>) {
  %0 = "tfl.batch_matmul"(%k, %y) {adj_x = true} : (tensor<2x3x5xf32>, tensor<2x4x5xf32>) -> tensor<2x4x5xf32>
  %1 = "tfl.batch_matmul"(%x, %b) : (tensor<2x3x4xf32>, tensor<1x4x5xf32>) -> tensor<2x3x5xf32>
  %2 = "tfl.batch_matmul"(%x, %r) : (tensor<2x3x4xf32>, tensor<4x5xf32>) -> tensor<2x3x5xf32>
  %3 = "tfl.batch_matmul"(%x, %d) : (tensor<2x3x4xf32>, tensor<?x4x5xf32>) -> tensor<2x3x5xf32>
  %4 = "tfl.batch_matmul"(%x, %k) : (tensor<2x3x4xf32>, tensor<2x3x5xf32>) -> tensor<2x3x5xf32>
  %5 = "tfl.batch_matmul"(%x, %y) : (tensor<2x3x4xf32>, tensor<2x4x5xf32>) -> tensor<2x3x6xf32>
  %6 = "tfl.batch_matmul"(%z, %y) {adj_x = true} : (tensor<2x4x4xf32>, tensor<2x4x5xf32>) -> tensor<2x4x5xf32>
  return %0, %1, %2, %3, %4, %5, %6 : tensor<2x4x5xf32>, tensor<2x3x5xf32>, tensor<2x3x5xf32>, tensor<2x3x5xf32>, tensor<2x3x5xf32>, tensor<2x3x6xf32>, tensor<2x4x5xf32>
}

// -----

// A constant shape gets a new rank-1 i32 copy, row-major, at the fused
// location of the reshape and the constant: the 2x2 constant is
// [2, 2, 1, 1], and i64 values that fit become i32. A computed rank-1 i32
// shape is taken as it is.
// CHECK-LABEL: func.func @reshape
// CHECK-DAG: %[[S:.*]] = "vtl.generic_constant"() {value = dense<[2, 2, 1, 1]> : tensor<4xi32>} : () -> tensor<4xi32> loc(fused["square", "shape"])
// CHECK-DAG: %[[T:.*]] = "vtl.generic_constant"() {value = dense<[-1, 2]> : tensor<2xi32>}
// CHECK-NEXT: %[[A:.*]] = "vtl.pseudo_dynamic_reshape"(%arg0, %[[S]]) : (tensor<4xf32>, tensor<4xi32>) -> tensor<2x2x1x1xf32> loc(fused["square", "shape"])
// CHECK-NEXT: %[[B:.*]] = "vtl.pseudo_dynamic_reshape"(%arg0, %[[T]]) : (tensor<4xf32>, tensor<2xi32>) -> tensor<2x2xf32>
// CHECK-NEXT: %[[C:.*]] = "vtl.pseudo_dynamic_reshape"(%arg0, %arg1) : (tensor<4xf32>, tensor<1xi32>) -> tensor<4xf32>
// CHECK-NEXT: return %[[A]], %[[B]], %[[C]]
func.func @reshape(%x: tensor<4xf32>, %computed: tensor<1xi32>) -> (tensor<2x2x1x1xf32>, tensor<2x2xf32>, tensor<4xf32>) {
  %s = "vtl.generic_constant"() {value = dense<[[2, 2], [1, 1]]> : tensor<2x2xi32>} : () -> tensor<2x2xi32> loc("shape")
  %w = "vtl.generic_constant"() {value = dense<[-1, 2]> : tensor<2xi64>} : () -> tensor<2xi64>
  %0 = "tfl.reshape"(%x, %s) : (tensor<4xf32>, tensor<2x2xi32>) -> tensor<2x2x1x1xf32> loc("square")
  %1 = "tfl.reshape"(%x, %w) : (tensor<4xf32>, tensor<2xi64>) -> tensor<2x2xf32>
  %2 = "tfl.reshape"(%x, %computed) : (tensor<4xf32>, tensor<1xi32>) -> tensor<4xf32>
  return %0, %1, %2 : tensor<2x2x1x1xf32>, tensor<2x2xf32>, tensor<4xf32>
}

// -----

// A constant shape of values no i32 holds (one past 32 bits, floats,
// booleans) gets a copy holding the statically shaped result's extents;
// over a dynamically shaped result it is left.
// CHECK-LABEL: func.func @reshape_restating_constant
// CHECK-DAG: %[[W:.*]] = "vtl.generic_constant"() {value = dense<[1, 4]> : tensor<2xi32>}
// CHECK-DAG: %[[F:.*]] = "vtl.generic_constant"() {value = dense<2> : tensor<2xi32>}
// CHECK-DAG: %[[B:.*]] = "vtl.generic_constant"() {value = dense<4> : tensor<1xi32>}
// CHECK-DAG: "vtl.pseudo_dynamic_reshape"(%arg0, %[[W]]) : (tensor<4xf32>, tensor<2xi32>) -> tensor<1x4xf32>
// CHECK-DAG: "vtl.pseudo_dynamic_reshape"(%arg0, %[[F]]) : (tensor<4xf32>, tensor<2xi32>) -> tensor<2x2xf32>
// CHECK-DAG: "vtl.pseudo_dynamic_reshape"(%arg0, %[[B]]) : (tensor<4xf32>, tensor<1xi32>) -> tensor<4xf32>
// CHECK: "tfl.reshape"(%arg0, %{{.*}}) : (tensor<4xf32>, tensor<1xf32>) -> tensor<?xf32>
// CHECK-NOT: "tfl.reshape"
func.func @reshape_restating_constant(%x: tensor<4xf32>) -> (tensor<1x4xf32>, tensor<2x2xf32>, tensor<4xf32>, tensor<?xf32>) {
  %w = "vtl.generic_constant"() {value = dense<[4294967300, 4]> : tensor<2xi64>} : () -> tensor<2xi64>
  %f = "vtl.generic_constant"() {value = dense<[2.5, 1.0e-45]> : tensor<2xf32>} : () -> tensor<2xf32>
  %b = "vtl.generic_constant"() {value = dense<true> : tensor<1xi1>} : () -> tensor<1xi1>
  %g = "vtl.generic_constant"() {value = dense<4.0> : tensor<1xf32>} : () -> tensor<1xf32>
  %0 = "tfl.reshape"(%x, %w) : (tensor<4xf32>, tensor<2xi64>) -> tensor<1x4xf32>
  %1 = "tfl.reshape"(%x, %f) : (tensor<4xf32>, tensor<2xf32>) -> tensor<2x2xf32>
  %2 = "tfl.reshape"(%x, %b) : (tensor<4xf32>, tensor<1xi1>) -> tensor<4xf32>
  %3 = "tfl.reshape"(%x, %g) : (tensor<4xf32>, tensor<1xf32>) -> tensor<?xf32>
  return %0, %1, %2, %3 : tensor<1x4xf32>, tensor<2x2xf32>, tensor<4xf32>, tensor<?xf32>
}

// -----

// Left: computed shapes of i64, unranked, rank 0 or dynamic length; and a
// reshape that changes the element type, which vtl.pseudo_dynamic_reshape
// cannot.
// CHECK-LABEL: func.func @reshape_kept
// CHECK-COUNT-5: "tfl.reshape"
// CHECK-NOT: vtl.pseudo_dynamic_reshape
func.func @reshape_kept(%x: tensor<4xf32>, %l: tensor<1xi64>, %u: tensor<*xi32>, %z: tensor<i32>, %d: tensor<?xi32>, %c: tensor<1xi32>) -> (tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xi32>) {
  %0 = "tfl.reshape"(%x, %l) : (tensor<4xf32>, tensor<1xi64>) -> tensor<4xf32>
  %1 = "tfl.reshape"(%x, %u) : (tensor<4xf32>, tensor<*xi32>) -> tensor<4xf32>
  %2 = "tfl.reshape"(%x, %z) : (tensor<4xf32>, tensor<i32>) -> tensor<4xf32>
  %3 = "tfl.reshape"(%x, %d) : (tensor<4xf32>, tensor<?xi32>) -> tensor<4xf32>
  %4 = "tfl.reshape"(%x, %c) : (tensor<4xf32>, tensor<1xi32>) -> tensor<4xi32>
  return %0, %1, %2, %3, %4 : tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xi32>
}
