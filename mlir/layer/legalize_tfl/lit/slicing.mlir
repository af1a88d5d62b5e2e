// RUN: vtl-opt %s -split-input-file -verify-diagnostics -vtl-legalize-tfl | FileCheck %s

// Empty begin, end and strides slice nothing: the input is reshaped to the
// result.
// CHECK-LABEL: func.func @empty_vectors
// CHECK-NEXT: %[[R:.*]] = "vtl.reshape"(%arg0) : (tensor<2x3xf32>) -> tensor<6xf32>
// CHECK-NEXT: return %[[R]]
func.func @empty_vectors(%x: tensor<2x3xf32>) -> tensor<6xf32> {
  %e = "vtl.generic_constant"() {value = dense<> : tensor<0xi32>} : () -> tensor<0xi32>
  %0 = "tfl.strided_slice"(%x, %e, %e, %e) {begin_mask = 0 : i32, end_mask = 0 : i32, ellipsis_mask = 0 : i32, new_axis_mask = 0 : i32, shrink_axis_mask = 0 : i32} : (tensor<2x3xf32>, tensor<0xi32>, tensor<0xi32>, tensor<0xi32>) -> tensor<6xf32>
  return %0 : tensor<6xf32>
}

// -----

// The batch axis taken whole gets no slice. [0:N, 1:3, 0:W, 0:C] slices
// axes 1, 2 and 3; the whole ones fold away, as does the reshape to the
// same type. [0:N, 1:3, 1:5, 0:1] with axis 3 shrunk keeps all three
// slices, modes 1, 2 and 3, and the reshape that drops axis 3. Vectors of
// two elements leave axes 2 and 3 whole.
// CHECK-LABEL: func.func @batch_whole
// CHECK-NEXT: %[[A:.*]] = "vtl.slice"(%arg0) {in_begin = 1 : i32, in_size = 2 : i32, mode = 1 : i32} : (tensor<2x5x6x3xf32>) -> tensor<2x2x6x3xf32>
// CHECK-NEXT: %[[B1:.*]] = "vtl.slice"(%arg0) {in_begin = 1 : i32, in_size = 2 : i32, mode = 1 : i32} : (tensor<2x5x6x3xf32>) -> tensor<2x2x6x3xf32>
// CHECK-NEXT: %[[B2:.*]] = "vtl.slice"(%[[B1]]) {in_begin = 1 : i32, in_size = 4 : i32, mode = 2 : i32} : (tensor<2x2x6x3xf32>) -> tensor<2x2x4x3xf32>
// CHECK-NEXT: %[[B3:.*]] = "vtl.slice"(%[[B2]]) {in_begin = 0 : i32, in_size = 1 : i32, mode = 3 : i32} : (tensor<2x2x4x3xf32>) -> tensor<2x2x4x1xf32>
// CHECK-NEXT: %[[B:.*]] = "vtl.reshape"(%[[B3]]) : (tensor<2x2x4x1xf32>) -> tensor<2x2x4xf32>
// CHECK-NEXT: %[[C:.*]] = "vtl.slice"(%arg0) {in_begin = 1 : i32, in_size = 2 : i32, mode = 1 : i32} : (tensor<2x5x6x3xf32>) -> tensor<2x2x6x3xf32>
// CHECK-NEXT: return %[[A]], %[[B]], %[[C]]
func.func @batch_whole(%x: tensor<2x5x6x3xf32>) -> (tensor<2x2x6x3xf32>, tensor<2x2x4xf32>, tensor<2x2x6x3xf32>) {
  %b = "vtl.generic_constant"() {value = dense<[0, 1, 0, 0]> : tensor<4xi32>} : () -> tensor<4xi32>
  %e = "vtl.generic_constant"() {value = dense<[2, 3, 6, 3]> : tensor<4xi32>} : () -> tensor<4xi32>
  %s = "vtl.generic_constant"() {value = dense<1> : tensor<4xi32>} : () -> tensor<4xi32>
  %0 = "tfl.strided_slice"(%x, %b, %e, %s) {begin_mask = 0 : i32, end_mask = 0 : i32, ellipsis_mask = 0 : i32, new_axis_mask = 0 : i32, shrink_axis_mask = 0 : i32} : (tensor<2x5x6x3xf32>, tensor<4xi32>, tensor<4xi32>, tensor<4xi32>) -> tensor<2x2x6x3xf32>
  %b2 = "vtl.generic_constant"() {value = dense<[0, 1, 1, 0]> : tensor<4xi32>} : () -> tensor<4xi32>
  %e2 = "vtl.generic_constant"() {value = dense<[2, 3, 5, 0]> : tensor<4xi32>} : () -> tensor<4xi32>
  %1 = "tfl.strided_slice"(%x, %b2, %e2, %s) {begin_mask = 0 : i32, end_mask = 0 : i32, ellipsis_mask = 0 : i32, new_axis_mask = 0 : i32, shrink_axis_mask = 8 : i32} : (tensor<2x5x6x3xf32>, tensor<4xi32>, tensor<4xi32>, tensor<4xi32>) -> tensor<2x2x4xf32>
  %b3 = "vtl.generic_constant"() {value = dense<[0, 1]> : tensor<2xi32>} : () -> tensor<2xi32>
  %e3 = "vtl.generic_constant"() {value = dense<[2, 3]> : tensor<2xi32>} : () -> tensor<2xi32>
  %s3 = "vtl.generic_constant"() {value = dense<1> : tensor<2xi32>} : () -> tensor<2xi32>
  %2 = "tfl.strided_slice"(%x, %b3, %e3, %s3) {begin_mask = 0 : i32, end_mask = 0 : i32, ellipsis_mask = 0 : i32, new_axis_mask = 0 : i32, shrink_axis_mask = 0 : i32} : (tensor<2x5x6x3xf32>, tensor<2xi32>, tensor<2xi32>, tensor<2xi32>) -> tensor<2x2x6x3xf32>
  return %0, %1, %2 : tensor<2x2x6x3xf32>, tensor<2x2x4xf32>, tensor<2x2x6x3xf32>
}

// -----

// Begin -1 with the end mask on an axis of 5 is [4:5]; the end mask wins
// over the shrink mask ([2:5], the axis kept); the shrink mask alone takes
// one element at the begin and the reshape drops the axis. i64 vectors
// are read as well.
// CHECK-LABEL: func.func @masks
// CHECK-NEXT: %[[A:.*]] = "vtl.slice"(%arg0) {in_begin = 4 : i32, in_size = 1 : i32, mode = 1 : i32} : (tensor<4x5xf32>) -> tensor<4x1xf32>
// CHECK-NEXT: %[[B:.*]] = "vtl.slice"(%arg0) {in_begin = 2 : i32, in_size = 3 : i32, mode = 1 : i32} : (tensor<4x5xf32>) -> tensor<4x3xf32>
// CHECK-NEXT: %[[C1:.*]] = "vtl.slice"(%arg0) {in_begin = 2 : i32, in_size = 1 : i32, mode = 1 : i32} : (tensor<4x5xf32>) -> tensor<4x1xf32>
// CHECK-NEXT: %[[C:.*]] = "vtl.reshape"(%[[C1]]) : (tensor<4x1xf32>) -> tensor<4xf32>
// CHECK-NEXT: return %[[A]], %[[B]], %[[C]]
func.func @masks(%x: tensor<4x5xf32>) -> (tensor<4x1xf32>, tensor<4x3xf32>, tensor<4xf32>) {
  %b = "vtl.generic_constant"() {value = dense<[0, -1]> : tensor<2xi32>} : () -> tensor<2xi32>
  %e = "vtl.generic_constant"() {value = dense<[4, 0]> : tensor<2xi32>} : () -> tensor<2xi32>
  %s = "vtl.generic_constant"() {value = dense<1> : tensor<2xi32>} : () -> tensor<2xi32>
  %0 = "tfl.strided_slice"(%x, %b, %e, %s) {begin_mask = 0 : i32, end_mask = 2 : i32, ellipsis_mask = 0 : i32, new_axis_mask = 0 : i32, shrink_axis_mask = 0 : i32} : (tensor<4x5xf32>, tensor<2xi32>, tensor<2xi32>, tensor<2xi32>) -> tensor<4x1xf32>
  %b1 = "vtl.generic_constant"() {value = dense<[0, 2]> : tensor<2xi64>} : () -> tensor<2xi64>
  %e1 = "vtl.generic_constant"() {value = dense<[4, 3]> : tensor<2xi64>} : () -> tensor<2xi64>
  %1 = "tfl.strided_slice"(%x, %b1, %e1, %s) {begin_mask = 0 : i32, end_mask = 2 : i32, ellipsis_mask = 0 : i32, new_axis_mask = 0 : i32, shrink_axis_mask = 2 : i32} : (tensor<4x5xf32>, tensor<2xi64>, tensor<2xi64>, tensor<2xi32>) -> tensor<4x3xf32>
  %2 = "tfl.strided_slice"(%x, %b1, %e1, %s) {begin_mask = 0 : i32, end_mask = 0 : i32, ellipsis_mask = 0 : i32, new_axis_mask = 0 : i32, shrink_axis_mask = 2 : i32} : (tensor<4x5xf32>, tensor<2xi64>, tensor<2xi64>, tensor<2xi32>) -> tensor<4xf32>
  return %0, %1, %2 : tensor<4x1xf32>, tensor<4x3xf32>, tensor<4xf32>
}

// -----

// Strides [1, -1] with both mask bits of axis 1 set reverse axis 1; the
// positive slice takes everything and folds away. Stride -2 over 7
// elements selects 6, 4, 2, 0: the positive slice is [0:7:2], which stays
// a strided slice, then reversed. With [1:-1:-1, 4:1:-2] and axis 0's end
// mask, both axes are reversed: [0:2:1, 2:5:2].
// CHECK-LABEL: func.func @negative_strides
// CHECK-DAG: %[[S2:.*]] = "vtl.generic_constant"() {value = dense<[1, 2]> : tensor<2xi32>}
// CHECK-DAG: %[[E2:.*]] = "vtl.generic_constant"() {value = dense<[2, 5]> : tensor<2xi32>}
// CHECK-DAG: %[[B2:.*]] = "vtl.generic_constant"() {value = dense<[0, 2]> : tensor<2xi32>}
// CHECK-DAG: %[[S1:.*]] = "vtl.generic_constant"() {value = dense<2> : tensor<1xi32>}
// CHECK-DAG: %[[E1:.*]] = "vtl.generic_constant"() {value = dense<7> : tensor<1xi32>}
// CHECK-DAG: %[[B1:.*]] = "vtl.generic_constant"() {value = dense<0> : tensor<1xi32>}
// CHECK: %[[A:.*]] = "vtl.reverse"(%arg0) {dimensions = dense<1> : tensor<1xi32>} : (tensor<2x5xf32>) -> tensor<2x5xf32>
// CHECK-NEXT: %[[P1:.*]] = "tfl.strided_slice"(%arg1, %[[B1]], %[[E1]], %[[S1]]) {begin_mask = 0 : i32, ellipsis_mask = 0 : i32, end_mask = 0 : i32, new_axis_mask = 0 : i32, shrink_axis_mask = 0 : i32} : (tensor<7xf32>, tensor<1xi32>, tensor<1xi32>, tensor<1xi32>) -> tensor<4xf32>
// CHECK-NEXT: %[[B:.*]] = "vtl.reverse"(%[[P1]]) {dimensions = dense<0> : tensor<1xi32>} : (tensor<4xf32>) -> tensor<4xf32>
// CHECK-NEXT: %[[P2:.*]] = "tfl.strided_slice"(%arg0, %[[B2]], %[[E2]], %[[S2]]) {begin_mask = 0 : i32, ellipsis_mask = 0 : i32, end_mask = 0 : i32, new_axis_mask = 0 : i32, shrink_axis_mask = 0 : i32}
// CHECK-NEXT: %[[C:.*]] = "vtl.reverse"(%[[P2]]) {dimensions = dense<[0, 1]> : tensor<2xi32>} : (tensor<2x2xf32>) -> tensor<2x2xf32>
// CHECK-NEXT: return %[[A]], %[[B]], %[[C]]
func.func @negative_strides(%x: tensor<2x5xf32>, %y: tensor<7xf32>) -> (tensor<2x5xf32>, tensor<4xf32>, tensor<2x2xf32>) {
  %b = "vtl.generic_constant"() {value = dense<0> : tensor<2xi32>} : () -> tensor<2xi32>
  %e = "vtl.generic_constant"() {value = dense<[2, 0]> : tensor<2xi32>} : () -> tensor<2xi32>
  %s = "vtl.generic_constant"() {value = dense<[1, -1]> : tensor<2xi32>} : () -> tensor<2xi32>
  %0 = "tfl.strided_slice"(%x, %b, %e, %s) {begin_mask = 2 : i32, end_mask = 2 : i32, ellipsis_mask = 0 : i32, new_axis_mask = 0 : i32, shrink_axis_mask = 0 : i32} : (tensor<2x5xf32>, tensor<2xi32>, tensor<2xi32>, tensor<2xi32>) -> tensor<2x5xf32>
  %b1 = "vtl.generic_constant"() {value = dense<0> : tensor<1xi32>} : () -> tensor<1xi32>
  %s1 = "vtl.generic_constant"() {value = dense<-2> : tensor<1xi32>} : () -> tensor<1xi32>
  %1 = "tfl.strided_slice"(%y, %b1, %b1, %s1) {begin_mask = 1 : i32, end_mask = 1 : i32, ellipsis_mask = 0 : i32, new_axis_mask = 0 : i32, shrink_axis_mask = 0 : i32} : (tensor<7xf32>, tensor<1xi32>, tensor<1xi32>, tensor<1xi32>) -> tensor<4xf32>
  %b2 = "vtl.generic_constant"() {value = dense<[1, 4]> : tensor<2xi32>} : () -> tensor<2xi32>
  %e2 = "vtl.generic_constant"() {value = dense<[0, 1]> : tensor<2xi32>} : () -> tensor<2xi32>
  %s2 = "vtl.generic_constant"() {value = dense<[-1, -2]> : tensor<2xi32>} : () -> tensor<2xi32>
  %2 = "tfl.strided_slice"(%x, %b2, %e2, %s2) {begin_mask = 0 : i32, end_mask = 1 : i32, ellipsis_mask = 0 : i32, new_axis_mask = 0 : i32, shrink_axis_mask = 0 : i32} : (tensor<2x5xf32>, tensor<2xi32>, tensor<2xi32>, tensor<2xi32>) -> tensor<2x2xf32>
  return %0, %1, %2 : tensor<2x5xf32>, tensor<4xf32>, tensor<2x2xf32>
}

// -----

// A shrunk axis with a negative stride holds its one element and is not
// reversed; the reversed axis is numbered in the result, where it is 0.
// CHECK-LABEL: func.func @shrunk_negative
// CHECK-NEXT: %[[S:.*]] = "vtl.slice"(%arg0) {in_begin = 2 : i32, in_size = 1 : i32, mode = 0 : i32} : (tensor<3x5xf32>) -> tensor<1x5xf32>
// CHECK-NEXT: %[[R:.*]] = "vtl.reshape"(%[[S]]) : (tensor<1x5xf32>) -> tensor<5xf32>
// CHECK-NEXT: %[[V:.*]] = "vtl.reverse"(%[[R]]) {dimensions = dense<0> : tensor<1xi32>} : (tensor<5xf32>) -> tensor<5xf32>
// CHECK-NEXT: return %[[V]]
func.func @shrunk_negative(%x: tensor<3x5xf32>) -> tensor<5xf32> {
  %b = "vtl.generic_constant"() {value = dense<[2, 0]> : tensor<2xi32>} : () -> tensor<2xi32>
  %e = "vtl.generic_constant"() {value = dense<[0, 0]> : tensor<2xi32>} : () -> tensor<2xi32>
  %s = "vtl.generic_constant"() {value = dense<[-1, -1]> : tensor<2xi32>} : () -> tensor<2xi32>
  %0 = "tfl.strided_slice"(%x, %b, %e, %s) {begin_mask = 2 : i32, end_mask = 2 : i32, ellipsis_mask = 0 : i32, new_axis_mask = 0 : i32, shrink_axis_mask = 1 : i32} : (tensor<3x5xf32>, tensor<2xi32>, tensor<2xi32>, tensor<2xi32>) -> tensor<5xf32>
  return %0 : tensor<5xf32>
}

// -----

// A slice becomes a unit-stride strided slice with i32 ends (size -1 runs
// to the end of the axis), which then becomes slices. Size 0 gives a
// strided slice with an empty axis, which stays.
// CHECK-LABEL: func.func @slice
// CHECK: %[[A1:.*]] = "vtl.slice"(%arg0) {in_begin = 1 : i32, in_size = 2 : i32, mode = 0 : i32} : (tensor<3x5xf32>) -> tensor<2x5xf32>
// CHECK-NEXT: %[[A:.*]] = "vtl.slice"(%[[A1]]) {in_begin = 1 : i32, in_size = 4 : i32, mode = 1 : i32} : (tensor<2x5xf32>) -> tensor<2x4xf32>
// CHECK-NEXT: %[[B:.*]] = "tfl.strided_slice"
// CHECK-NEXT: return %[[A]], %[[B]]
func.func @slice(%x: tensor<3x5xf32>) -> (tensor<2x4xf32>, tensor<1x0xf32>) {
  %b = "tfl.pseudo_const"() {value = dense<[1, 1]> : tensor<2xi64>} : () -> tensor<2xi64>
  %s = "tfl.pseudo_const"() {value = dense<[2, -1]> : tensor<2xi64>} : () -> tensor<2xi64>
  %0 = "tfl.slice"(%x, %b, %s) : (tensor<3x5xf32>, tensor<2xi64>, tensor<2xi64>) -> tensor<2x4xf32>
  %z = "tfl.pseudo_const"() {value = dense<[1, 0]> : tensor<2xi32>} : () -> tensor<2xi32>
  %1 = "tfl.slice"(%x, %z, %z) : (tensor<3x5xf32>, tensor<2xi32>, tensor<2xi32>) -> tensor<1x0xf32>
  return %0, %1 : tensor<2x4xf32>, tensor<1x0xf32>
}

// -----

// A cut of the batch axis is told once and the slice stays tfl.
// CHECK-LABEL: func.func @batch_cut
// CHECK-NOT: vtl.slice
// CHECK: %[[R:.*]] = "tfl.strided_slice"
// CHECK-NEXT: return %[[R]]
func.func @batch_cut(%x: tensor<2x5x6x3xf32>) -> tensor<1x5x6x3xf32> {
  %b = "tfl.pseudo_const"() {value = dense<[1]> : tensor<1xi32>} : () -> tensor<1xi32>
  %e = "tfl.pseudo_const"() {value = dense<[2]> : tensor<1xi32>} : () -> tensor<1xi32>
  %s = "tfl.pseudo_const"() {value = dense<1> : tensor<1xi32>} : () -> tensor<1xi32>
  // expected-error @+1 {{'tfl.strided_slice' op  cannot legalize because it has slice on batch dim.}}
  %0 = "tfl.strided_slice"(%x, %b, %e, %s) {begin_mask = 0 : i32, end_mask = 0 : i32, ellipsis_mask = 0 : i32, new_axis_mask = 0 : i32, shrink_axis_mask = 0 : i32} : (tensor<2x5x6x3xf32>, tensor<1xi32>, tensor<1xi32>, tensor<1xi32>) -> tensor<1x5x6x3xf32>
  return %0 : tensor<1x5x6x3xf32>
}

// -----

// Left as they are: an ellipsis or a new axis, a stride of 2 with no
// negative one, rank 5, and a begin computed at run time.
// CHECK-LABEL: func.func @unmatched
// CHECK-NOT: vtl.slice
// CHECK-COUNT-5: "tfl.strided_slice"
// CHECK-NOT: vtl.
// CHECK: return
func.func @unmatched(%x: tensor<4x5xf32>, %y: tensor<1x2x3x4x5xf32>, %d: tensor<2xi32>) -> (tensor<4x5xf32>, tensor<1x4x5xf32>, tensor<2x5xf32>, tensor<1x2x3x4x5xf32>, tensor<4x5xf32>) {
  %b = "vtl.generic_constant"() {value = dense<0> : tensor<2xi32>} : () -> tensor<2xi32>
  %e = "vtl.generic_constant"() {value = dense<[4, 5]> : tensor<2xi32>} : () -> tensor<2xi32>
  %s = "vtl.generic_constant"() {value = dense<1> : tensor<2xi32>} : () -> tensor<2xi32>
  %s2 = "vtl.generic_constant"() {value = dense<[2, 1]> : tensor<2xi32>} : () -> tensor<2xi32>
  %0 = "tfl.strided_slice"(%x, %b, %e, %s) {begin_mask = 0 : i32, end_mask = 0 : i32, ellipsis_mask = 1 : i32, new_axis_mask = 0 : i32, shrink_axis_mask = 0 : i32} : (tensor<4x5xf32>, tensor<2xi32>, tensor<2xi32>, tensor<2xi32>) -> tensor<4x5xf32>
  %1 = "tfl.strided_slice"(%x, %b, %e, %s) {begin_mask = 0 : i32, end_mask = 0 : i32, ellipsis_mask = 0 : i32, new_axis_mask = 1 : i32, shrink_axis_mask = 0 : i32} : (tensor<4x5xf32>, tensor<2xi32>, tensor<2xi32>, tensor<2xi32>) -> tensor<1x4x5xf32>
  %2 = "tfl.strided_slice"(%x, %b, %e, %s2) {begin_mask = 0 : i32, end_mask = 0 : i32, ellipsis_mask = 0 : i32, new_axis_mask = 0 : i32, shrink_axis_mask = 0 : i32} : (tensor<4x5xf32>, tensor<2xi32>, tensor<2xi32>, tensor<2xi32>) -> tensor<2x5xf32>
  %e5 = "vtl.generic_constant"() {value = dense<[1, 2, 3, 4, 5]> : tensor<5xi32>} : () -> tensor<5xi32>
  %b5 = "vtl.generic_constant"() {value = dense<0> : tensor<5xi32>} : () -> tensor<5xi32>
  %s5 = "vtl.generic_constant"() {value = dense<1> : tensor<5xi32>} : () -> tensor<5xi32>
  %3 = "tfl.strided_slice"(%y, %b5, %e5, %s5) {begin_mask = 0 : i32, end_mask = 0 : i32, ellipsis_mask = 0 : i32, new_axis_mask = 0 : i32, shrink_axis_mask = 0 : i32} : (tensor<1x2x3x4x5xf32>, tensor<5xi32>, tensor<5xi32>, tensor<5xi32>) -> tensor<1x2x3x4x5xf32>
  %4 = "tfl.strided_slice"(%x, %d, %e, %s) {begin_mask = 0 : i32, end_mask = 0 : i32, ellipsis_mask = 0 : i32, new_axis_mask = 0 : i32, shrink_axis_mask = 0 : i32} : (tensor<4x5xf32>, tensor<2xi32>, tensor<2xi32>, tensor<2xi32>) -> tensor<4x5xf32>
  return %0, %1, %2, %3, %4 : tensor<4x5xf32>, tensor<1x4x5xf32>, tensor<2x5xf32>, tensor<1x2x3x4x5xf32>, tensor<4x5xf32>
}

// -----

// Model values out of range leave the op tfl, reporting nothing: slices
// with short vectors, a begin before or past the axis, a size past its end;
// strided slices with an empty axis, an input axis of size 0, a result of
// the wrong size, a zero stride beside a negative one, a reversal under an
// ellipsis, and a reversed end that does not fit the end's i8 elements.
// CHECK-LABEL: func.func @refused
// CHECK-NOT: vtl.slice
// CHECK-NOT: vtl.reverse
// CHECK-NOT: vtl.reshape
// CHECK-COUNT-4: "tfl.slice"
// CHECK-COUNT-6: "tfl.strided_slice"
// CHECK-NEXT: return
func.func @refused(%x: tensor<3x5xf32>, %z: tensor<0x5xf32>, %w: tensor<200xf32>) -> (tensor<3x5xf32>, tensor<1x5xf32>, tensor<3x1xf32>, tensor<1x5xf32>, tensor<0x5xf32>, tensor<1x5xf32>, tensor<2x4xf32>, tensor<3x5xf32>, tensor<3x5xf32>, tensor<200xf32>) {
  %b1 = "vtl.generic_constant"() {value = dense<0> : tensor<1xi32>} : () -> tensor<1xi32>
  %b2 = "vtl.generic_constant"() {value = dense<[-1, 0]> : tensor<2xi32>} : () -> tensor<2xi32>
  %b3 = "vtl.generic_constant"() {value = dense<[0, 5]> : tensor<2xi32>} : () -> tensor<2xi32>
  %s3 = "vtl.generic_constant"() {value = dense<[3, 1]> : tensor<2xi32>} : () -> tensor<2xi32>
  %b4 = "vtl.generic_constant"() {value = dense<[1, 0]> : tensor<2xi32>} : () -> tensor<2xi32>
  %s4 = "vtl.generic_constant"() {value = dense<[3, 5]> : tensor<2xi32>} : () -> tensor<2xi32>
  %0 = "tfl.slice"(%x, %b1, %b1) : (tensor<3x5xf32>, tensor<1xi32>, tensor<1xi32>) -> tensor<3x5xf32>
  %1 = "tfl.slice"(%x, %b2, %s4) : (tensor<3x5xf32>, tensor<2xi32>, tensor<2xi32>) -> tensor<1x5xf32>
  %2 = "tfl.slice"(%x, %b3, %s3) : (tensor<3x5xf32>, tensor<2xi32>, tensor<2xi32>) -> tensor<3x1xf32>
  %3 = "tfl.slice"(%x, %b4, %s4) : (tensor<3x5xf32>, tensor<2xi32>, tensor<2xi32>) -> tensor<1x5xf32>
  %one = "vtl.generic_constant"() {value = dense<1> : tensor<2xi32>} : () -> tensor<2xi32>
  %e = "vtl.generic_constant"() {value = dense<[1, 5]> : tensor<2xi32>} : () -> tensor<2xi32>
  %4 = "tfl.strided_slice"(%z, %b4, %e, %one) {begin_mask = 0 : i32, end_mask = 0 : i32, ellipsis_mask = 0 : i32, new_axis_mask = 0 : i32, shrink_axis_mask = 0 : i32} : (tensor<0x5xf32>, tensor<2xi32>, tensor<2xi32>, tensor<2xi32>) -> tensor<0x5xf32>
  %5 = "tfl.strided_slice"(%x, %b4, %b4, %one) {begin_mask = 0 : i32, end_mask = 0 : i32, ellipsis_mask = 0 : i32, new_axis_mask = 0 : i32, shrink_axis_mask = 0 : i32} : (tensor<3x5xf32>, tensor<2xi32>, tensor<2xi32>, tensor<2xi32>) -> tensor<1x5xf32>
  %6 = "tfl.strided_slice"(%x, %b4, %s4, %one) {begin_mask = 0 : i32, end_mask = 0 : i32, ellipsis_mask = 0 : i32, new_axis_mask = 0 : i32, shrink_axis_mask = 0 : i32} : (tensor<3x5xf32>, tensor<2xi32>, tensor<2xi32>, tensor<2xi32>) -> tensor<2x4xf32>
  %zs = "vtl.generic_constant"() {value = dense<[0, -1]> : tensor<2xi32>} : () -> tensor<2xi32>
  %7 = "tfl.strided_slice"(%x, %b4, %s4, %zs) {begin_mask = 3 : i32, end_mask = 3 : i32, ellipsis_mask = 0 : i32, new_axis_mask = 0 : i32, shrink_axis_mask = 0 : i32} : (tensor<3x5xf32>, tensor<2xi32>, tensor<2xi32>, tensor<2xi32>) -> tensor<3x5xf32>
  %ns = "vtl.generic_constant"() {value = dense<[1, -1]> : tensor<2xi32>} : () -> tensor<2xi32>
  %8 = "tfl.strided_slice"(%x, %b4, %s4, %ns) {begin_mask = 3 : i32, end_mask = 3 : i32, ellipsis_mask = 1 : i32, new_axis_mask = 0 : i32, shrink_axis_mask = 0 : i32} : (tensor<3x5xf32>, tensor<2xi32>, tensor<2xi32>, tensor<2xi32>) -> tensor<3x5xf32>
  %i8 = "vtl.generic_constant"() {value = dense<0> : tensor<1xi8>} : () -> tensor<1xi8>
  %m1 = "vtl.generic_constant"() {value = dense<-1> : tensor<1xi8>} : () -> tensor<1xi8>
  %9 = "tfl.strided_slice"(%w, %i8, %i8, %m1) {begin_mask = 1 : i32, end_mask = 1 : i32, ellipsis_mask = 0 : i32, new_axis_mask = 0 : i32, shrink_axis_mask = 0 : i32} : (tensor<200xf32>, tensor<1xi8>, tensor<1xi8>, tensor<1xi8>) -> tensor<200xf32>
  return %0, %1, %2, %3, %4, %5, %6, %7, %8, %9 : tensor<3x5xf32>, tensor<1x5xf32>, tensor<3x1xf32>, tensor<1x5xf32>, tensor<0x5xf32>, tensor<1x5xf32>, tensor<2x4xf32>, tensor<3x5xf32>, tensor<3x5xf32>, tensor<200xf32>
}
