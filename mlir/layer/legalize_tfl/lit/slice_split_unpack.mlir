// RUN: vtl-opt %s -split-input-file -vtl-legalize-tfl 2>%t.err | FileCheck %s
// RUN: FileCheck %s --check-prefix=ERR < %t.err

// A slice with a run-time begin: per axis, the begin element as a scalar and
// a dynamic slice; the -1 size takes the whole extent 8.
// CHECK-LABEL: func.func @dynamic_slice
// CHECK-SAME: (%[[X:.*]]: tensor<1x8x8x3xf32>, %[[B:.*]]: tensor<4xi32>)
// CHECK-NEXT: %[[B0:.*]] = "vtl.slice"(%[[B]]) {in_begin = 0 : i32, in_size = 1 : i32, mode = 0 : i32} : (tensor<4xi32>) -> tensor<1xi32>
// CHECK-NEXT: %[[S0:.*]] = "vtl.reshape"(%[[B0]]) : (tensor<1xi32>) -> tensor<i32>
// CHECK-NEXT: %[[D0:.*]] = "vtl.dynamic_slice"(%[[X]], %[[S0]]) {mode = 0 : i32, slice_size = 1 : i32} : (tensor<1x8x8x3xf32>, tensor<i32>) -> tensor<1x8x8x3xf32>
// CHECK-NEXT: %[[B1:.*]] = "vtl.slice"(%[[B]]) {in_begin = 1 : i32, in_size = 1 : i32, mode = 0 : i32}
// CHECK-NEXT: %[[S1:.*]] = "vtl.reshape"(%[[B1]])
// CHECK-NEXT: %[[D1:.*]] = "vtl.dynamic_slice"(%[[D0]], %[[S1]]) {mode = 1 : i32, slice_size = 8 : i32} : (tensor<1x8x8x3xf32>, tensor<i32>) -> tensor<1x8x8x3xf32>
// CHECK-NEXT: %[[B2:.*]] = "vtl.slice"(%[[B]]) {in_begin = 2 : i32, in_size = 1 : i32, mode = 0 : i32}
// CHECK-NEXT: %[[S2:.*]] = "vtl.reshape"(%[[B2]])
// CHECK-NEXT: %[[D2:.*]] = "vtl.dynamic_slice"(%[[D1]], %[[S2]]) {mode = 2 : i32, slice_size = 4 : i32} : (tensor<1x8x8x3xf32>, tensor<i32>) -> tensor<1x8x4x3xf32>
// CHECK-NEXT: %[[B3:.*]] = "vtl.slice"(%[[B]]) {in_begin = 3 : i32, in_size = 1 : i32, mode = 0 : i32}
// CHECK-NEXT: %[[S3:.*]] = "vtl.reshape"(%[[B3]])
// CHECK-NEXT: %[[D3:.*]] = "vtl.dynamic_slice"(%[[D2]], %[[S3]]) {mode = 3 : i32, slice_size = 3 : i32} : (tensor<1x8x4x3xf32>, tensor<i32>) -> tensor<1x8x4x3xf32>
// CHECK-NEXT: return %[[D3]]
func.func @dynamic_slice(%x: tensor<1x8x8x3xf32>, %b: tensor<4xi32>) -> tensor<1x8x4x3xf32> {
  %s = "tfl.pseudo_const"() {value = dense<[1, -1, 4, 3]> : tensor<4xi32>} : () -> tensor<4xi32>
  %0 = "tfl.slice"(%x, %b, %s) : (tensor<1x8x8x3xf32>, tensor<4xi32>, tensor<4xi32>) -> tensor<1x8x4x3xf32>
  return %0 : tensor<1x8x4x3xf32>
}

// -----

// A constant begin is the generated rule's case: no dynamic slice. A
// run-time size, a dynamic input, sizes that are not one per axis, a size
// of 0 or beyond the extent, and a begin of a width the slices do not take
// leave the slice tfl.
// CHECK-LABEL: func.func @slice_not_matched
// CHECK-NOT: vtl.dynamic_slice
// CHECK-COUNT-6: "tfl.slice"
// CHECK-NOT: vtl.dynamic_slice
func.func @slice_not_matched(%x: tensor<1x8x8x3xf32>, %b: tensor<4xi32>, %s: tensor<4xi32>, %d: tensor<?x8x8x3xf32>, %b16: tensor<4xi16>) -> (tensor<1x8x4x3xf32>, tensor<1x8x4x3xf32>, tensor<?x8x4x3xf32>, tensor<1x8x4x3xf32>, tensor<1x8x4x3xf32>, tensor<1x8x4x3xf32>, tensor<1x8x4x3xf32>) {
  %begin = "tfl.pseudo_const"() {value = dense<0> : tensor<4xi32>} : () -> tensor<4xi32>
  %size = "tfl.pseudo_const"() {value = dense<[1, -1, 4, 3]> : tensor<4xi32>} : () -> tensor<4xi32>
  %short = "tfl.pseudo_const"() {value = dense<[1, -1, 4]> : tensor<3xi32>} : () -> tensor<3xi32>
  %zero = "tfl.pseudo_const"() {value = dense<[1, 0, 4, 3]> : tensor<4xi32>} : () -> tensor<4xi32>
  %wide = "tfl.pseudo_const"() {value = dense<[1, 9, 4, 3]> : tensor<4xi32>} : () -> tensor<4xi32>
  %0 = "tfl.slice"(%x, %begin, %size) : (tensor<1x8x8x3xf32>, tensor<4xi32>, tensor<4xi32>) -> tensor<1x8x4x3xf32>
  %1 = "tfl.slice"(%x, %b, %s) : (tensor<1x8x8x3xf32>, tensor<4xi32>, tensor<4xi32>) -> tensor<1x8x4x3xf32>
  %2 = "tfl.slice"(%d, %b, %size) : (tensor<?x8x8x3xf32>, tensor<4xi32>, tensor<4xi32>) -> tensor<?x8x4x3xf32>
  %3 = "tfl.slice"(%x, %b, %short) : (tensor<1x8x8x3xf32>, tensor<4xi32>, tensor<3xi32>) -> tensor<1x8x4x3xf32>
  %4 = "tfl.slice"(%x, %b, %zero) : (tensor<1x8x8x3xf32>, tensor<4xi32>, tensor<4xi32>) -> tensor<1x8x4x3xf32>
  %5 = "tfl.slice"(%x, %b, %wide) : (tensor<1x8x8x3xf32>, tensor<4xi32>, tensor<4xi32>) -> tensor<1x8x4x3xf32>
  %6 = "tfl.slice"(%x, %b16, %size) : (tensor<1x8x8x3xf32>, tensor<4xi16>, tensor<4xi32>) -> tensor<1x8x4x3xf32>
  return %0, %1, %2, %3, %4, %5, %6 : tensor<1x8x4x3xf32>, tensor<1x8x4x3xf32>, tensor<?x8x4x3xf32>, tensor<1x8x4x3xf32>, tensor<1x8x4x3xf32>, tensor<1x8x4x3xf32>, tensor<1x8x4x3xf32>
}

// -----

// split_v on axis -1 into [2, -1, 3] of 10: the -1 takes the rest, 5; the
// mode stays -1.
// CHECK-LABEL: func.func @split_v
// CHECK-NEXT: %[[P0:.*]] = "vtl.slice"(%arg0) {in_begin = 0 : i32, in_size = 2 : i32, mode = -1 : i32} : (tensor<1x4x4x10xf32>) -> tensor<1x4x4x2xf32>
// CHECK-NEXT: %[[P1:.*]] = "vtl.slice"(%arg0) {in_begin = 2 : i32, in_size = 5 : i32, mode = -1 : i32} : (tensor<1x4x4x10xf32>) -> tensor<1x4x4x5xf32>
// CHECK-NEXT: %[[P2:.*]] = "vtl.slice"(%arg0) {in_begin = 7 : i32, in_size = 3 : i32, mode = -1 : i32} : (tensor<1x4x4x10xf32>) -> tensor<1x4x4x3xf32>
// CHECK-NEXT: return %[[P0]], %[[P1]], %[[P2]]
func.func @split_v(%x: tensor<1x4x4x10xf32>) -> (tensor<1x4x4x2xf32>, tensor<1x4x4x5xf32>, tensor<1x4x4x3xf32>) {
  %sizes = "tfl.pseudo_const"() {value = dense<[2, -1, 3]> : tensor<3xi32>} : () -> tensor<3xi32>
  %axis = "tfl.pseudo_const"() {value = dense<-1> : tensor<i32>} : () -> tensor<i32>
  %0:3 = "tfl.split_v"(%x, %sizes, %axis) {num_splits = 3 : i32} : (tensor<1x4x4x10xf32>, tensor<3xi32>, tensor<i32>) -> (tensor<1x4x4x2xf32>, tensor<1x4x4x5xf32>, tensor<1x4x4x3xf32>)
  return %0#0, %0#1, %0#2 : tensor<1x4x4x2xf32>, tensor<1x4x4x5xf32>, tensor<1x4x4x3xf32>
}

// -----

// Axis 4 of a four-dimensional value is reported on the axis constant and
// the split stays.
// ERR: error: 'vtl.generic_constant' op can't canonicalize split axis (axis 4, input rank 4).
// CHECK-LABEL: func.func @split_v_bad_axis
// CHECK: "tfl.split_v"
// CHECK-NOT: vtl.slice
func.func @split_v_bad_axis(%x: tensor<1x4x4x10xf32>) -> (tensor<1x4x4x2xf32>, tensor<1x4x4x8xf32>) {
  %sizes = "tfl.pseudo_const"() {value = dense<[2, -1]> : tensor<2xi32>} : () -> tensor<2xi32>
  %axis = "tfl.pseudo_const"() {value = dense<4> : tensor<i32>} : () -> tensor<i32>
  %0:2 = "tfl.split_v"(%x, %sizes, %axis) {num_splits = 2 : i32} : (tensor<1x4x4x10xf32>, tensor<2xi32>, tensor<i32>) -> (tensor<1x4x4x2xf32>, tensor<1x4x4x8xf32>)
  return %0#0, %0#1 : tensor<1x4x4x2xf32>, tensor<1x4x4x8xf32>
}

// -----

// Sizes computed at run time, fewer sizes or results than num_splits, two
// -1 sizes, sizes past the extent, and a dynamic value leave split_v tfl.
// CHECK-LABEL: func.func @split_v_not_matched
// CHECK-COUNT-6: "tfl.split_v"
// CHECK-NOT: vtl.slice
func.func @split_v_not_matched(%x: tensor<1x4x4x10xf32>, %s: tensor<2xi32>, %d: tensor<1x4x4x?xf32>) -> (tensor<1x4x4x2xf32>, tensor<1x4x4x2xf32>, tensor<1x4x4x2xf32>, tensor<1x4x4x2xf32>, tensor<1x4x4x2xf32>, tensor<1x4x4x2xf32>) {
  %axis = "tfl.pseudo_const"() {value = dense<3> : tensor<i32>} : () -> tensor<i32>
  %two = "tfl.pseudo_const"() {value = dense<[2, -1]> : tensor<2xi32>} : () -> tensor<2xi32>
  %rests = "tfl.pseudo_const"() {value = dense<[-1, -1]> : tensor<2xi32>} : () -> tensor<2xi32>
  %past = "tfl.pseudo_const"() {value = dense<[2, 9]> : tensor<2xi32>} : () -> tensor<2xi32>
  %0:2 = "tfl.split_v"(%x, %s, %axis) {num_splits = 2 : i32} : (tensor<1x4x4x10xf32>, tensor<2xi32>, tensor<i32>) -> (tensor<1x4x4x2xf32>, tensor<1x4x4x8xf32>)
  %1:3 = "tfl.split_v"(%x, %two, %axis) {num_splits = 3 : i32} : (tensor<1x4x4x10xf32>, tensor<2xi32>, tensor<i32>) -> (tensor<1x4x4x2xf32>, tensor<1x4x4x4xf32>, tensor<1x4x4x4xf32>)
  %2:2 = "tfl.split_v"(%x, %rests, %axis) {num_splits = 2 : i32} : (tensor<1x4x4x10xf32>, tensor<2xi32>, tensor<i32>) -> (tensor<1x4x4x2xf32>, tensor<1x4x4x8xf32>)
  %3:2 = "tfl.split_v"(%x, %past, %axis) {num_splits = 2 : i32} : (tensor<1x4x4x10xf32>, tensor<2xi32>, tensor<i32>) -> (tensor<1x4x4x2xf32>, tensor<1x4x4x9xf32>)
  %4:2 = "tfl.split_v"(%d, %two, %axis) {num_splits = 2 : i32} : (tensor<1x4x4x?xf32>, tensor<2xi32>, tensor<i32>) -> (tensor<1x4x4x2xf32>, tensor<1x4x4x?xf32>)
  %5 = "tfl.split_v"(%x, %two, %axis) {num_splits = 2 : i32} : (tensor<1x4x4x10xf32>, tensor<2xi32>, tensor<i32>) -> tensor<1x4x4x2xf32>
  return %0#0, %1#0, %2#0, %3#0, %4#0, %5 : tensor<1x4x4x2xf32>, tensor<1x4x4x2xf32>, tensor<1x4x4x2xf32>, tensor<1x4x4x2xf32>, tensor<1x4x4x2xf32>, tensor<1x4x4x2xf32>
}

// -----

// unpack of two along axis 1: slices of extent 1 at 0 and 1, each reshaped
// to the result type without the axis.
// CHECK-LABEL: func.func @unpack
// CHECK-NEXT: %[[A:.*]] = "vtl.slice"(%arg0) {in_begin = 0 : i32, in_size = 1 : i32, mode = 1 : i32} : (tensor<1x2x5xf32>) -> tensor<1x1x5xf32>
// CHECK-NEXT: %[[RA:.*]] = "vtl.reshape"(%[[A]]) : (tensor<1x1x5xf32>) -> tensor<1x5xf32>
// CHECK-NEXT: %[[B:.*]] = "vtl.slice"(%arg0) {in_begin = 1 : i32, in_size = 1 : i32, mode = 1 : i32} : (tensor<1x2x5xf32>) -> tensor<1x1x5xf32>
// CHECK-NEXT: %[[RB:.*]] = "vtl.reshape"(%[[B]]) : (tensor<1x1x5xf32>) -> tensor<1x5xf32>
// CHECK-NEXT: return %[[RA]], %[[RB]]
func.func @unpack(%x: tensor<1x2x5xf32>) -> (tensor<1x5xf32>, tensor<1x5xf32>) {
  %0:2 = "tfl.unpack"(%x) {num = 2 : i32, axis = 1 : i32} : (tensor<1x2x5xf32>) -> (tensor<1x5xf32>, tensor<1x5xf32>)
  return %0#0, %0#1 : tensor<1x5xf32>, tensor<1x5xf32>
}

// -----

// A negative axis is kept as it is.
// CHECK-LABEL: func.func @unpack_negative_axis
// CHECK-NEXT: "vtl.slice"(%arg0) {in_begin = 0 : i32, in_size = 1 : i32, mode = -1 : i32} : (tensor<3x2xf32>) -> tensor<3x1xf32>
// CHECK-NEXT: "vtl.reshape"
// CHECK-NEXT: "vtl.slice"(%arg0) {in_begin = 1 : i32, in_size = 1 : i32, mode = -1 : i32}
func.func @unpack_negative_axis(%x: tensor<3x2xf32>) -> (tensor<3xf32>, tensor<3xf32>) {
  %0:2 = "tfl.unpack"(%x) {num = 2 : i32, axis = -1 : i32} : (tensor<3x2xf32>) -> (tensor<3xf32>, tensor<3xf32>)
  return %0#0, %0#1 : tensor<3xf32>, tensor<3xf32>
}

// -----

// Rank 5, a dynamic dimension, an axis outside [-rank, rank), num against
// the results or past the extent, and no num at all leave unpack tfl.
// CHECK-LABEL: func.func @unpack_not_matched
// CHECK-COUNT-6: "tfl.unpack"
// CHECK-NOT: vtl.slice
func.func @unpack_not_matched(%r5: tensor<1x2x1x1x5xf32>, %d: tensor<?x2x5xf32>, %x: tensor<1x2x5xf32>) -> (tensor<1x1x1x5xf32>, tensor<?x5xf32>, tensor<1x5xf32>, tensor<1x5xf32>, tensor<1x5xf32>, tensor<1x5xf32>) {
  %0:2 = "tfl.unpack"(%r5) {num = 2 : i32, axis = 1 : i32} : (tensor<1x2x1x1x5xf32>) -> (tensor<1x1x1x5xf32>, tensor<1x1x1x5xf32>)
  %1:2 = "tfl.unpack"(%d) {num = 2 : i32, axis = 1 : i32} : (tensor<?x2x5xf32>) -> (tensor<?x5xf32>, tensor<?x5xf32>)
  %2:2 = "tfl.unpack"(%x) {num = 2 : i32, axis = 3 : i32} : (tensor<1x2x5xf32>) -> (tensor<1x5xf32>, tensor<1x5xf32>)
  %3:2 = "tfl.unpack"(%x) {num = 3 : i32, axis = 1 : i32} : (tensor<1x2x5xf32>) -> (tensor<1x5xf32>, tensor<1x5xf32>)
  %4:3 = "tfl.unpack"(%x) {num = 3 : i32, axis = 1 : i32} : (tensor<1x2x5xf32>) -> (tensor<1x5xf32>, tensor<1x5xf32>, tensor<1x5xf32>)
  %5:2 = "tfl.unpack"(%x) {axis = 1 : i32} : (tensor<1x2x5xf32>) -> (tensor<1x5xf32>, tensor<1x5xf32>)
  return %0#0, %1#0, %2#0, %3#0, %4#0, %5#0 : tensor<1x1x1x5xf32>, tensor<?x5xf32>, tensor<1x5xf32>, tensor<1x5xf32>, tensor<1x5xf32>, tensor<1x5xf32>
}

// -----

// A size past its extent stays tfl even where the result type agrees with
// it, and so does an unpack whose results change the element type.
// CHECK-LABEL: func.func @past_extent_and_other_element
// CHECK: "tfl.slice"
// CHECK: "tfl.unpack"
// CHECK-NOT: vtl.
func.func @past_extent_and_other_element(%x: tensor<1x8x8x3xf32>, %b: tensor<4xi32>, %u: tensor<1x2x4xf32>) -> (tensor<1x9x4x3xf32>, tensor<1x4xf16>) {
  %wide = "tfl.pseudo_const"() {value = dense<[1, 9, 4, 3]> : tensor<4xi32>} : () -> tensor<4xi32>
  %0 = "tfl.slice"(%x, %b, %wide) : (tensor<1x8x8x3xf32>, tensor<4xi32>, tensor<4xi32>) -> tensor<1x9x4x3xf32>
  %1:2 = "tfl.unpack"(%u) {num = 2 : i32, axis = 1 : i32} : (tensor<1x2x4xf32>) -> (tensor<1x4xf16>, tensor<1x4xf16>)
  return %0, %1#0 : tensor<1x9x4x3xf32>, tensor<1x4xf16>
}
