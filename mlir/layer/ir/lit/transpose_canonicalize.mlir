// RUN: vtl-opt %s -split-input-file -canonicalize | FileCheck %s

// [1, 2, 0] then [2, 0, 1] is the identity: both vanish.
// CHECK-LABEL: func @inverse_pair
// CHECK-SAME: (%[[X:.*]]: tensor<2x3x4xf32>)
// CHECK-NEXT: return %[[X]]
func.func @inverse_pair(%x: tensor<2x3x4xf32>) -> tensor<2x3x4xf32> {
  %0 = "vtl.transpose"(%x) {permutation = dense<[1, 2, 0]> : tensor<3xi32>} : (tensor<2x3x4xf32>) -> tensor<3x4x2xf32>
  %1 = "vtl.transpose"(%0) {permutation = dense<[2, 0, 1]> : tensor<3xi32>} : (tensor<3x4x2xf32>) -> tensor<2x3x4xf32>
  return %1 : tensor<2x3x4xf32>
}

// -----

// CHECK-LABEL: func @merged
// CHECK-SAME: (%[[X:.*]]: tensor<2x3x4xf32>)
// CHECK-NEXT: %[[T:.*]] = "vtl.transpose"(%[[X]]) {permutation = dense<[2, 1, 0]> : tensor<3xi32>} : (tensor<2x3x4xf32>) -> tensor<4x3x2xf32>
// CHECK-NEXT: return %[[T]]
func.func @merged(%x: tensor<2x3x4xf32>) -> tensor<4x3x2xf32> {
  %0 = "vtl.transpose"(%x) {permutation = dense<[1, 0, 2]> : tensor<3xi32>} : (tensor<2x3x4xf32>) -> tensor<3x2x4xf32>
  %1 = "vtl.transpose"(%0) {permutation = dense<[2, 0, 1]> : tensor<3xi32>} : (tensor<3x2x4xf32>) -> tensor<4x3x2xf32>
  return %1 : tensor<4x3x2xf32>
}

// -----

// CHECK-LABEL: func @one_element
// CHECK-SAME: (%[[X:.*]]: tensor<1x1xf32>)
// CHECK-NEXT: return %[[X]]
func.func @one_element(%x: tensor<1x1xf32>) -> tensor<1x1xf32> {
  %0 = "vtl.transpose"(%x) {permutation = dense<[1, 0]> : tensor<2xi32>} : (tensor<1x1xf32>) -> tensor<1x1xf32>
  return %0 : tensor<1x1xf32>
}

// -----

// Out-of-range entries of an unranked pair are left alone, not fatal.
// CHECK-LABEL: func @declines
// CHECK-COUNT-2: "vtl.transpose"
func.func @declines(%x: tensor<*xf32>) -> tensor<*xf32> {
  %0 = "vtl.transpose"(%x) {permutation = dense<[5, 0]> : tensor<2xi32>} : (tensor<*xf32>) -> tensor<*xf32>
  %1 = "vtl.transpose"(%0) {permutation = dense<[1, 0, 2]> : tensor<3xi32>} : (tensor<*xf32>) -> tensor<*xf32>
  return %1 : tensor<*xf32>
}
