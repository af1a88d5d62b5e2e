// RUN: vtl-opt %s -split-input-file -vtl-legalize-tfl -mlir-print-debuginfo | FileCheck %s

// [4, 2, 2, 3] with block [2, 2] and crops [[0, 0], [0, 0]]: one
// vtl.batch_to_space carrying the constants' very values, at the fused
// location of the root and both constants; likewise space_to_batch, whose
// 64-bit constants go on unchanged.
// CHECK-LABEL: func.func @direct
// CHECK: "vtl.batch_to_space"(%arg0) {block_size = dense<2> : tensor<2xi32>, crop_amount = dense<0> : tensor<2x2xi32>} : (tensor<4x2x2x3xf32>) -> tensor<1x4x4x3xf32> loc(#[[FUSED:.*]])
// CHECK: "vtl.space_to_batch"(%arg1) {block_size = dense<[2, 1]> : tensor<2xi64>, padding_amount = dense<{{\[}}[0, 1], [0, 0]]> : tensor<2x2xi64>} : (tensor<1x3x2x3xf32>) -> tensor<2x2x2x3xf32>
// CHECK-NOT: tfl.
// CHECK: #[[FUSED]] = loc(fused[#{{.*}}, #{{.*}}, #{{.*}}])
func.func @direct(%x: tensor<4x2x2x3xf32>, %y: tensor<1x3x2x3xf32>) -> (tensor<1x4x4x3xf32>, tensor<2x2x2x3xf32>) {
  %b = "vtl.generic_constant"() {value = dense<2> : tensor<2xi32>} : () -> tensor<2xi32> loc("block")
  %c = "vtl.generic_constant"() {value = dense<0> : tensor<2x2xi32>} : () -> tensor<2x2xi32> loc("crops")
  %0 = "tfl.batch_to_space_nd"(%x, %b, %c) : (tensor<4x2x2x3xf32>, tensor<2xi32>, tensor<2x2xi32>) -> tensor<1x4x4x3xf32> loc("b2s")
  %b64 = "vtl.generic_constant"() {value = dense<[2, 1]> : tensor<2xi64>} : () -> tensor<2xi64>
  %p64 = "vtl.generic_constant"() {value = dense<[[0, 1], [0, 0]]> : tensor<2x2xi64>} : () -> tensor<2x2xi64>
  %1 = "tfl.space_to_batch_nd"(%y, %b64, %p64) : (tensor<1x3x2x3xf32>, tensor<2xi64>, tensor<2x2xi64>) -> tensor<2x2x2x3xf32>
  return %0, %1 : tensor<1x4x4x3xf32>, tensor<2x2x2x3xf32>
}

// -----

// [2, 4, 3] with block [2] and crops [[0, 1]]: reshape to [2, 1, 4, 3],
// batch_to_space with block [1, 2] and crops [[0, 0], [0, 1]] to
// [1, 1, 7, 3], reshape to [1, 7, 3], all at the root's own location.
// CHECK-LABEL: func.func @batch_to_space_3d
// CHECK-NEXT: %[[R:.*]] = "vtl.reshape"(%arg0) : (tensor<2x4x3xf32>) -> tensor<2x1x4x3xf32> loc(#[[LOC:.*]])
// CHECK-NEXT: %[[B:.*]] = "vtl.batch_to_space"(%[[R]]) {block_size = dense<[1, 2]> : tensor<2xi32>, crop_amount = dense<{{\[}}[0, 0], [0, 1]]> : tensor<2x2xi32>} : (tensor<2x1x4x3xf32>) -> tensor<1x1x7x3xf32> loc(#[[LOC]])
// CHECK-NEXT: %[[O:.*]] = "vtl.reshape"(%[[B]]) : (tensor<1x1x7x3xf32>) -> tensor<1x7x3xf32> loc(#[[LOC]])
// CHECK-NEXT: return %[[O]]
// CHECK: #[[LOC]] = loc("b2s")
func.func @batch_to_space_3d(%x: tensor<2x4x3xf32>) -> tensor<1x7x3xf32> {
  %b = "vtl.generic_constant"() {value = dense<2> : tensor<1xi32>} : () -> tensor<1xi32>
  %c = "vtl.generic_constant"() {value = dense<[[0, 1]]> : tensor<1x2xi32>} : () -> tensor<1x2xi32>
  %0 = "tfl.batch_to_space_nd"(%x, %b, %c) : (tensor<2x4x3xf32>, tensor<1xi32>, tensor<1x2xi32>) -> tensor<1x7x3xf32> loc("b2s")
  return %0 : tensor<1x7x3xf32>
}

// -----

// Space to batch on [1, 6, 2] with a 32-bit block [3] and 64-bit paddings
// [[1, 2]]: block [1, 3] and paddings [[0, 0], [1, 2]], each new attribute
// of its own constant's width.
// CHECK-LABEL: func.func @space_to_batch_3d
// CHECK: "vtl.reshape"(%arg0) : (tensor<1x6x2xf32>) -> tensor<1x1x6x2xf32>
// CHECK: "vtl.space_to_batch"(%{{.*}}) {block_size = dense<[1, 3]> : tensor<2xi32>, padding_amount = dense<{{\[}}[0, 0], [1, 2]]> : tensor<2x2xi64>} : (tensor<1x1x6x2xf32>) -> tensor<3x1x3x2xf32>
// CHECK: "vtl.reshape"(%{{.*}}) : (tensor<3x1x3x2xf32>) -> tensor<3x3x2xf32>
// CHECK-NOT: tfl.
func.func @space_to_batch_3d(%x: tensor<1x6x2xf32>) -> tensor<3x3x2xf32> {
  %b = "vtl.generic_constant"() {value = dense<3> : tensor<1xi32>} : () -> tensor<1xi32>
  %p = "vtl.generic_constant"() {value = dense<[[1, 2]]> : tensor<1x2xi64>} : () -> tensor<1x2xi64>
  %0 = "tfl.space_to_batch_nd"(%x, %b, %p) : (tensor<1x6x2xf32>, tensor<1xi32>, tensor<1x2xi64>) -> tensor<3x3x2xf32>
  return %0 : tensor<3x3x2xf32>
}

// -----

// The block size of space_to_depth and depth_to_space goes on unchanged.
// CHECK-LABEL: func.func @space_depth
// CHECK: "vtl.space_to_depth"(%arg0) {block_size = 2 : i32} : (tensor<1x4x4x3xf32>) -> tensor<1x2x2x12xf32>
// CHECK: "vtl.depth_to_space"(%arg1) {block_size = 2 : i32} : (tensor<1x2x2x12xf32>) -> tensor<1x4x4x3xf32>
// CHECK-NOT: tfl.
func.func @space_depth(%x: tensor<1x4x4x3xf32>, %y: tensor<1x2x2x12xf32>) -> (tensor<1x2x2x12xf32>, tensor<1x4x4x3xf32>) {
  %0 = "tfl.space_to_depth"(%x) {block_size = 2 : i32} : (tensor<1x4x4x3xf32>) -> tensor<1x2x2x12xf32>
  %1 = "tfl.depth_to_space"(%y) {block_size = 2 : i32} : (tensor<1x2x2x12xf32>) -> tensor<1x4x4x3xf32>
  return %0, %1 : tensor<1x2x2x12xf32>, tensor<1x4x4x3xf32>
}

// -----

// Refused, the operation left tfl: a float block; a block or crops that
// are no vtl.generic_constant; a block of neither [2] nor [1]; 3-D crops
// other than [1, 2] or sparse; a 3-D form on a 4-D input; a direct form on
// a 5-D input; a block size that is no integer or a 2-D input.
// CHECK-LABEL: func.func @refused
// CHECK-NOT: "vtl.{{batch|space|depth|reshape}}
// CHECK-COUNT-8: "tfl.batch_to_space_nd"
// CHECK-COUNT-2: "tfl.space_to_depth"
// CHECK-NOT: "vtl.{{batch|space|depth|reshape}}
func.func @refused(%x: tensor<4x2x2x3xf32>, %x3: tensor<2x4x3xf32>, %x5: tensor<4x2x2x3x1xf32>, %x2: tensor<4x4xf32>, %block: tensor<2xi32>) -> (tensor<1x4x4x3xf32>, tensor<1x4x4x3xf32>, tensor<1x4x4x3xf32>, tensor<1x7x3xf32>, tensor<1x7x3xf32>, tensor<1x4x4x3xf32>, tensor<1x4x4x3x1xf32>, tensor<1x7x3xf32>, tensor<1x2x2x12xf32>, tensor<2x2xf32>) {
  %bf = "vtl.generic_constant"() {value = dense<2.0> : tensor<2xf32>} : () -> tensor<2xf32>
  %b = "vtl.generic_constant"() {value = dense<2> : tensor<2xi32>} : () -> tensor<2xi32>
  %b3 = "vtl.generic_constant"() {value = dense<2> : tensor<3xi32>} : () -> tensor<3xi32>
  %b1 = "vtl.generic_constant"() {value = dense<2> : tensor<1xi32>} : () -> tensor<1xi32>
  %c = "vtl.generic_constant"() {value = dense<0> : tensor<2x2xi32>} : () -> tensor<2x2xi32>
  %c1 = "vtl.generic_constant"() {value = dense<0> : tensor<1x1xi32>} : () -> tensor<1x1xi32>
  %cs = "vtl.generic_constant"() {value = sparse<[[0, 1]], [1]> : tensor<1x2xi32>} : () -> tensor<1x2xi32>
  %c12 = "vtl.generic_constant"() {value = dense<0> : tensor<1x2xi32>} : () -> tensor<1x2xi32>
  %0 = "tfl.batch_to_space_nd"(%x, %bf, %c) : (tensor<4x2x2x3xf32>, tensor<2xf32>, tensor<2x2xi32>) -> tensor<1x4x4x3xf32>
  %1 = "tfl.batch_to_space_nd"(%x, %block, %c) : (tensor<4x2x2x3xf32>, tensor<2xi32>, tensor<2x2xi32>) -> tensor<1x4x4x3xf32>
  %2 = "tfl.batch_to_space_nd"(%x, %b3, %c) : (tensor<4x2x2x3xf32>, tensor<3xi32>, tensor<2x2xi32>) -> tensor<1x4x4x3xf32>
  %3 = "tfl.batch_to_space_nd"(%x3, %b1, %c1) : (tensor<2x4x3xf32>, tensor<1xi32>, tensor<1x1xi32>) -> tensor<1x7x3xf32>
  %4 = "tfl.batch_to_space_nd"(%x3, %b1, %cs) : (tensor<2x4x3xf32>, tensor<1xi32>, tensor<1x2xi32>) -> tensor<1x7x3xf32>
  %5 = "tfl.batch_to_space_nd"(%x, %b1, %c12) : (tensor<4x2x2x3xf32>, tensor<1xi32>, tensor<1x2xi32>) -> tensor<1x4x4x3xf32>
  %6 = "tfl.batch_to_space_nd"(%x5, %b, %c) : (tensor<4x2x2x3x1xf32>, tensor<2xi32>, tensor<2x2xi32>) -> tensor<1x4x4x3x1xf32>
  %7 = "tfl.batch_to_space_nd"(%x3, %b1, %c) : (tensor<2x4x3xf32>, tensor<1xi32>, tensor<2x2xi32>) -> tensor<1x7x3xf32>
  %8 = "tfl.space_to_depth"(%x) {block_size = "2"} : (tensor<4x2x2x3xf32>) -> tensor<1x2x2x12xf32>
  %9 = "tfl.space_to_depth"(%x2) {block_size = 2 : i32} : (tensor<4x4xf32>) -> tensor<2x2xf32>
  return %0, %1, %2, %3, %4, %5, %6, %7, %8, %9 : tensor<1x4x4x3xf32>, tensor<1x4x4x3xf32>, tensor<1x4x4x3xf32>, tensor<1x7x3xf32>, tensor<1x7x3xf32>, tensor<1x4x4x3xf32>, tensor<1x4x4x3x1xf32>, tensor<1x7x3xf32>, tensor<1x2x2x12xf32>, tensor<2x2xf32>
}

// -----

// Amounts of shape [4] rather than [2, 2], an unranked input and a block
// size that is no integer attribute leave the operations tfl.
// CHECK-LABEL: func.func @refused_forms
// CHECK: "tfl.batch_to_space_nd"
// CHECK: "tfl.space_to_batch_nd"
// CHECK: "tfl.batch_to_space_nd"
// CHECK: "tfl.depth_to_space"
// CHECK-NOT: "vtl.
func.func @refused_forms(%x: tensor<4x2x2x3xf32>, %y: tensor<1x4x4x3xf32>, %u: tensor<*xf32>, %z: tensor<1x2x3x12xf32>) -> (tensor<1x4x4x3xf32>, tensor<4x2x2x3xf32>, tensor<1x4x4x3xf32>, tensor<1x4x6x3xf32>) {
  %blk = "vtl.generic_constant"() {value = dense<2> : tensor<2xi32>} : () -> tensor<2xi32>
  %c = "vtl.generic_constant"() {value = dense<0> : tensor<4xi32>} : () -> tensor<4xi32>
  %0 = "tfl.batch_to_space_nd"(%x, %blk, %c) : (tensor<4x2x2x3xf32>, tensor<2xi32>, tensor<4xi32>) -> tensor<1x4x4x3xf32>
  %1 = "tfl.space_to_batch_nd"(%y, %blk, %c) : (tensor<1x4x4x3xf32>, tensor<2xi32>, tensor<4xi32>) -> tensor<4x2x2x3xf32>
  %c2 = "vtl.generic_constant"() {value = dense<0> : tensor<2x2xi32>} : () -> tensor<2x2xi32>
  %2 = "tfl.batch_to_space_nd"(%u, %blk, %c2) : (tensor<*xf32>, tensor<2xi32>, tensor<2x2xi32>) -> tensor<1x4x4x3xf32>
  %3 = "tfl.depth_to_space"(%z) {block_size = 2.0 : f32} : (tensor<1x2x3x12xf32>) -> tensor<1x4x6x3xf32>
  return %0, %1, %2, %3 : tensor<1x4x4x3xf32>, tensor<4x2x2x3xf32>, tensor<1x4x4x3xf32>, tensor<1x4x6x3xf32>
}

// -----

// A three-dimensional input with a block of two entries, or with a result
// of no rank, is neither form: the operations stay.
// CHECK-LABEL: func.func @b2s_3d
// CHECK-COUNT-2: "tfl.batch_to_space_nd"
// CHECK-NOT: "vtl.batch_to_space"
func.func @b2s_3d(%x: tensor<2x4x3xf32>, %u: tensor<2x4x3xf32>) -> (tensor<1x7x3xf32>, tensor<*xf32>) {
  %blk = "vtl.generic_constant"() {value = dense<2> : tensor<2xi32>} : () -> tensor<2xi32>
  %c = "vtl.generic_constant"() {value = dense<[[0, 1]]> : tensor<1x2xi32>} : () -> tensor<1x2xi32>
  %0 = "tfl.batch_to_space_nd"(%x, %blk, %c) : (tensor<2x4x3xf32>, tensor<2xi32>, tensor<1x2xi32>) -> tensor<1x7x3xf32>
  %b1 = "vtl.generic_constant"() {value = dense<2> : tensor<1xi32>} : () -> tensor<1xi32>
  %1 = "tfl.batch_to_space_nd"(%u, %b1, %c) : (tensor<2x4x3xf32>, tensor<1xi32>, tensor<1x2xi32>) -> tensor<*xf32>
  return %0, %1 : tensor<1x7x3xf32>, tensor<*xf32>
}
