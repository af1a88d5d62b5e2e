// RUN: vtl-opt %s -canonicalize | FileCheck %s

// No padding leaves the type, and the operation folds away.
// CHECK-LABEL: func @no_padding
// CHECK-SAME: (%[[A:.*]]: tensor<1x4x4x3xf32>)
// CHECK: %[[P:.*]] = "vtl.zero_padding"(%[[A]]) {dimension = 1 : i32, post_padding = 1 : i32, pre_padding = 0 : i32}
// CHECK: return %[[A]], %[[P]]
func.func @no_padding(%a: tensor<1x4x4x3xf32>) -> (tensor<1x4x4x3xf32>, tensor<1x5x4x3xf32>) {
  %0 = "vtl.zero_padding"(%a) {dimension = 7 : i32, pre_padding = 0 : i32, post_padding = 0 : i32} : (tensor<1x4x4x3xf32>) -> tensor<1x4x4x3xf32>
  %1 = "vtl.zero_padding"(%a) {dimension = 1 : i32, pre_padding = 0 : i32, post_padding = 1 : i32} : (tensor<1x4x4x3xf32>) -> tensor<1x5x4x3xf32>
  return %0, %1 : tensor<1x4x4x3xf32>, tensor<1x5x4x3xf32>
}
