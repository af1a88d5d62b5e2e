// RUN: vtl-opt %s -split-input-file -vtl-legalize-tfl | FileCheck %s

// A split into one piece becomes a one-result vtl.pseudo_split, which is
// removed: its use takes the input. Three pieces stay a vtl.pseudo_split.
// CHECK-LABEL: func.func @split
// CHECK-NEXT: %[[D:.*]] = "vtl.generic_constant"() {value = dense<1> : tensor<i32>}
// CHECK-NEXT: %[[S:.*]]:3 = "vtl.pseudo_split"(%[[D]], %arg0) {num_splits = 3 : i32} : (tensor<i32>, tensor<4x6xf32>) -> (tensor<4x2xf32>, tensor<4x2xf32>, tensor<4x2xf32>)
// CHECK-NEXT: return %arg0, %[[S]]#1
func.func @split(%x: tensor<4x6xf32>) -> (tensor<4x6xf32>, tensor<4x2xf32>) {
  %d = "tfl.pseudo_const"() {value = dense<1> : tensor<i32>} : () -> tensor<i32>
  %0 = "tfl.split"(%d, %x) {num_splits = 1 : i32} : (tensor<i32>, tensor<4x6xf32>) -> tensor<4x6xf32>
  %1:3 = "tfl.split"(%d, %x) {num_splits = 3 : i32} : (tensor<i32>, tensor<4x6xf32>) -> (tensor<4x2xf32>, tensor<4x2xf32>, tensor<4x2xf32>)
  return %0, %1#1 : tensor<4x6xf32>, tensor<4x2xf32>
}

// -----

// The split element types are removed: f32, i16, i32, i64 and 8-bit
// quantized, signed or not; i8 that is not quantized and f16 stay, as does
// a rank-1 split_dim.
// CHECK-LABEL: func.func @element_types
// CHECK-NOT: "vtl.pseudo_split"(%{{.*}}, %arg{{[0-5]}})
// CHECK: %[[A:.*]] = "vtl.pseudo_split"(%{{.*}}, %arg6) {num_splits = 1 : i32} : (tensor<i32>, tensor<4xi8>) -> tensor<4xi8>
// CHECK-NEXT: %[[B:.*]] = "vtl.pseudo_split"(%{{.*}}, %arg7) {num_splits = 1 : i32} : (tensor<i32>, tensor<4xf16>) -> tensor<4xf16>
// CHECK-NEXT: %[[C:.*]] = "vtl.pseudo_split"(%{{.*}}, %arg0) {num_splits = 1 : i32} : (tensor<1xi32>, tensor<4xf32>) -> tensor<4xf32>
// CHECK-NEXT: return %arg0, %arg1, %arg2, %arg3, %arg4, %arg5, %[[A]], %[[B]], %[[C]]
func.func @element_types(%f: tensor<4xf32>, %a: tensor<4xi16>, %b: tensor<4xi32>, %c: tensor<4xi64>, %q: tensor<4x!quant.uniform<i8:f32, 0.5>>, %u: tensor<4x!quant.uniform<u8:f32, 0.5>>, %i: tensor<4xi8>, %h: tensor<4xf16>) -> (tensor<4xf32>, tensor<4xi16>, tensor<4xi32>, tensor<4xi64>, tensor<4x!quant.uniform<i8:f32, 0.5>>, tensor<4x!quant.uniform<u8:f32, 0.5>>, tensor<4xi8>, tensor<4xf16>, tensor<4xf32>) {
  %d = "vtl.generic_constant"() {value = dense<0> : tensor<i32>} : () -> tensor<i32>
  %d1 = "vtl.generic_constant"() {value = dense<0> : tensor<1xi32>} : () -> tensor<1xi32>
  %0 = "tfl.split"(%d, %f) {num_splits = 1 : i32} : (tensor<i32>, tensor<4xf32>) -> tensor<4xf32>
  %1 = "tfl.split"(%d, %a) {num_splits = 1 : i32} : (tensor<i32>, tensor<4xi16>) -> tensor<4xi16>
  %2 = "tfl.split"(%d, %b) {num_splits = 1 : i32} : (tensor<i32>, tensor<4xi32>) -> tensor<4xi32>
  %3 = "tfl.split"(%d, %c) {num_splits = 1 : i32} : (tensor<i32>, tensor<4xi64>) -> tensor<4xi64>
  %4 = "tfl.split"(%d, %q) {num_splits = 1 : i32} : (tensor<i32>, tensor<4x!quant.uniform<i8:f32, 0.5>>) -> tensor<4x!quant.uniform<i8:f32, 0.5>>
  %5 = "tfl.split"(%d, %u) {num_splits = 1 : i32} : (tensor<i32>, tensor<4x!quant.uniform<u8:f32, 0.5>>) -> tensor<4x!quant.uniform<u8:f32, 0.5>>
  %6 = "tfl.split"(%d, %i) {num_splits = 1 : i32} : (tensor<i32>, tensor<4xi8>) -> tensor<4xi8>
  %7 = "tfl.split"(%d, %h) {num_splits = 1 : i32} : (tensor<i32>, tensor<4xf16>) -> tensor<4xf16>
  %8 = "tfl.split"(%d1, %f) {num_splits = 1 : i32} : (tensor<1xi32>, tensor<4xf32>) -> tensor<4xf32>
  return %0, %1, %2, %3, %4, %5, %6, %7, %8 : tensor<4xf32>, tensor<4xi16>, tensor<4xi32>, tensor<4xi64>, tensor<4x!quant.uniform<i8:f32, 0.5>>, tensor<4x!quant.uniform<u8:f32, 0.5>>, tensor<4xi8>, tensor<4xf16>, tensor<4xf32>
}

// -----

// split_v into one piece is removed even with sizes computed at run time;
// two pieces are left to the hand-written rule.
// CHECK-LABEL: func.func @split_v
// CHECK-NEXT: %[[V:.*]]:2 = "tfl.split_v"
// CHECK-NEXT: return %arg0, %[[V]]#0
func.func @split_v(%x: tensor<4x6xf32>, %sizes: tensor<1xi32>, %sizes2: tensor<2xi32>, %d: tensor<i32>) -> (tensor<4x6xf32>, tensor<4x2xf32>) {
  %0 = "tfl.split_v"(%x, %sizes, %d) {num_splits = 1 : i32} : (tensor<4x6xf32>, tensor<1xi32>, tensor<i32>) -> tensor<4x6xf32>
  %1:2 = "tfl.split_v"(%x, %sizes2, %d) {num_splits = 2 : i32} : (tensor<4x6xf32>, tensor<2xi32>, tensor<i32>) -> (tensor<4x2xf32>, tensor<4x4xf32>)
  return %0, %1#0 : tensor<4x6xf32>, tensor<4x2xf32>
}

// -----

// Counts and axes from the model that vtl.pseudo_split would refuse leave
// tfl.split: a count of 0 or -1, a count that is not i32, one that differs
// from the results, an axis out of range, an axis the count does not
// divide, a split_dim that is not i32, and pieces of the wrong shape.
// CHECK-LABEL: func.func @refused
// CHECK-NOT: vtl.pseudo_split
// CHECK-COUNT-8: "tfl.split"
// CHECK-NOT: vtl.pseudo_split
// CHECK: return
func.func @refused(%x: tensor<4x6xf32>) -> (tensor<4x6xf32>, tensor<4x6xf32>, tensor<4x6xf32>, tensor<4x2xf32>, tensor<4x6xf32>, tensor<4x1xf32>, tensor<4x6xf32>, tensor<4x3xf32>) {
  %d = "vtl.generic_constant"() {value = dense<1> : tensor<i32>} : () -> tensor<i32>
  %far = "vtl.generic_constant"() {value = dense<2> : tensor<i32>} : () -> tensor<i32>
  %d64 = "vtl.generic_constant"() {value = dense<1> : tensor<i64>} : () -> tensor<i64>
  %0 = "tfl.split"(%d, %x) {num_splits = 0 : i32} : (tensor<i32>, tensor<4x6xf32>) -> tensor<4x6xf32>
  %1 = "tfl.split"(%d, %x) {num_splits = -1 : i32} : (tensor<i32>, tensor<4x6xf32>) -> tensor<4x6xf32>
  %2 = "tfl.split"(%d, %x) {num_splits = 1 : i64} : (tensor<i32>, tensor<4x6xf32>) -> tensor<4x6xf32>
  %3:2 = "tfl.split"(%d, %x) {num_splits = 3 : i32} : (tensor<i32>, tensor<4x6xf32>) -> (tensor<4x2xf32>, tensor<4x2xf32>)
  %4 = "tfl.split"(%far, %x) {num_splits = 1 : i32} : (tensor<i32>, tensor<4x6xf32>) -> tensor<4x6xf32>
  %5:4 = "tfl.split"(%d, %x) {num_splits = 4 : i32} : (tensor<i32>, tensor<4x6xf32>) -> (tensor<4x1xf32>, tensor<4x1xf32>, tensor<4x1xf32>, tensor<4x1xf32>)
  %6 = "tfl.split"(%d64, %x) {num_splits = 1 : i32} : (tensor<i64>, tensor<4x6xf32>) -> tensor<4x6xf32>
  %7:2 = "tfl.split"(%d, %x) {num_splits = 2 : i32} : (tensor<i32>, tensor<4x6xf32>) -> (tensor<4x3xf32>, tensor<2x3xf32>)
  return %0, %1, %2, %3#0, %4, %5#0, %6, %7#0 : tensor<4x6xf32>, tensor<4x6xf32>, tensor<4x6xf32>, tensor<4x2xf32>, tensor<4x6xf32>, tensor<4x1xf32>, tensor<4x6xf32>, tensor<4x3xf32>
}
