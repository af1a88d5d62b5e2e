// Slice optimisation: a one-element dynamic slice of a reversed tensor
// along the reversed axis reads the unreversed one at 9 - begin.
// RUN: vtl-opt %s -split-input-file -vtl-optimize-slice=lower-all-functions | FileCheck %s

// CHECK-LABEL: func.func @folded
// CHECK-NEXT: %[[N:.*]] = "vtl.generic_constant"() {value = dense<9> : tensor<i32>} : () -> tensor<i32>
// CHECK-NEXT: %[[B:.*]] = "vtl.cwise"(%[[N]], %arg1) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "SUBTRACT"} : (tensor<i32>, tensor<i32>) -> tensor<i32>
// CHECK-NEXT: %[[S:.*]] = "vtl.dynamic_slice"(%arg0, %[[B]]) {mode = -2 : i32, slice_size = 1 : i32} : (tensor<1x10x4xf32>, tensor<i32>) -> tensor<1x1x4xf32>
// CHECK-NEXT: return %[[S]]
func.func @folded(%a: tensor<1x10x4xf32>, %b: tensor<i32>) -> tensor<1x1x4xf32> {
  %0 = "vtl.reverse"(%a) {dimensions = dense<1> : tensor<1xi32>} : (tensor<1x10x4xf32>) -> tensor<1x10x4xf32>
  %1 = "vtl.dynamic_slice"(%0, %b) {mode = -2 : i32, slice_size = 1 : i32} : (tensor<1x10x4xf32>, tensor<i32>) -> tensor<1x1x4xf32>
  return %1 : tensor<1x1x4xf32>
}

// -----

// Left alone: a wider window (it would come out unreversed), two reversed
// axes, a second user of the reverse, another axis, a dynamic extent.
// CHECK-LABEL: func.func @kept
// CHECK-NOT: "vtl.generic_constant"
// CHECK-COUNT-5: "vtl.reverse"
func.func @kept(%a: tensor<1x10x4xf32>, %d: tensor<1x?x4xf32>, %b: tensor<i32>) -> (tensor<1x2x4xf32>, tensor<1x1x4xf32>, tensor<1x1x4xf32>, tensor<1x10x4xf32>, tensor<1x10x1xf32>, tensor<1x1x4xf32>) {
  %0 = "vtl.reverse"(%a) {dimensions = dense<1> : tensor<1xi32>} : (tensor<1x10x4xf32>) -> tensor<1x10x4xf32>
  %1 = "vtl.dynamic_slice"(%0, %b) {mode = 1 : i32, slice_size = 2 : i32} : (tensor<1x10x4xf32>, tensor<i32>) -> tensor<1x2x4xf32>
  %2 = "vtl.reverse"(%a) {dimensions = dense<[1, 2]> : tensor<2xi32>} : (tensor<1x10x4xf32>) -> tensor<1x10x4xf32>
  %3 = "vtl.dynamic_slice"(%2, %b) {mode = 1 : i32, slice_size = 1 : i32} : (tensor<1x10x4xf32>, tensor<i32>) -> tensor<1x1x4xf32>
  %4 = "vtl.reverse"(%a) {dimensions = dense<1> : tensor<1xi32>} : (tensor<1x10x4xf32>) -> tensor<1x10x4xf32>
  %5 = "vtl.dynamic_slice"(%4, %b) {mode = 1 : i32, slice_size = 1 : i32} : (tensor<1x10x4xf32>, tensor<i32>) -> tensor<1x1x4xf32>
  %6 = "vtl.reverse"(%a) {dimensions = dense<1> : tensor<1xi32>} : (tensor<1x10x4xf32>) -> tensor<1x10x4xf32>
  %7 = "vtl.dynamic_slice"(%6, %b) {mode = 2 : i32, slice_size = 1 : i32} : (tensor<1x10x4xf32>, tensor<i32>) -> tensor<1x10x1xf32>
  %8 = "vtl.reverse"(%d) {dimensions = dense<1> : tensor<1xi32>} : (tensor<1x?x4xf32>) -> tensor<1x?x4xf32>
  %9 = "vtl.dynamic_slice"(%8, %b) {mode = 1 : i32, slice_size = 1 : i32} : (tensor<1x?x4xf32>, tensor<i32>) -> tensor<1x1x4xf32>
  return %1, %3, %5, %4, %7, %9 : tensor<1x2x4xf32>, tensor<1x1x4xf32>, tensor<1x1x4xf32>, tensor<1x10x4xf32>, tensor<1x10x1xf32>, tensor<1x1x4xf32>
}

// -----

// An axis below minus the rank names no axis, on the reverse and the slice
// alike: nothing is folded.
// CHECK-LABEL: func.func @axis_out_of_range
// CHECK-NOT: "vtl.generic_constant"
// CHECK: "vtl.reverse"
func.func @axis_out_of_range(%a: tensor<1x10x4xf32>, %b: tensor<i32>) -> tensor<1x10x4xf32> {
  %0 = "vtl.reverse"(%a) {dimensions = dense<-4> : tensor<1xi32>} : (tensor<1x10x4xf32>) -> tensor<1x10x4xf32>
  %1 = "vtl.dynamic_slice"(%0, %b) {mode = -4 : i32, slice_size = 1 : i32} : (tensor<1x10x4xf32>, tensor<i32>) -> tensor<1x10x4xf32>
  return %1 : tensor<1x10x4xf32>
}
