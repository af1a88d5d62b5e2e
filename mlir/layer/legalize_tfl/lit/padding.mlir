// RUN: vtl-opt %s -split-input-file -vtl-legalize-tfl 2>%t.err | FileCheck %s
// RUN: FileCheck %s --check-prefix=ERR < %t.err

// Amounts [[0, 0], [1, 1], [2, 2], [0, 0]] on [1, 5, 5, 3] pad the
// innermost dimension first: 3 by nothing (which folds away), then 2 to
// [1, 5, 9, 3], then 1 to [1, 7, 9, 3], all at the pad's location.
// CHECK-LABEL: func.func @chain
// CHECK-NEXT: %[[D2:.*]] = "vtl.zero_padding"(%arg0) {dimension = 2 : i32, post_padding = 2 : i32, pre_padding = 2 : i32} : (tensor<1x5x5x3xi8>) -> tensor<1x5x9x3xi8>
// CHECK-NEXT: %[[D1:.*]] = "vtl.zero_padding"(%[[D2]]) {dimension = 1 : i32, post_padding = 1 : i32, pre_padding = 1 : i32} : (tensor<1x5x9x3xi8>) -> tensor<1x7x9x3xi8>
// CHECK-NEXT: return %[[D1]]
func.func @chain(%x: tensor<1x5x5x3xi8>) -> tensor<1x7x9x3xi8> {
  %p = "vtl.generic_constant"() {value = dense<[[0, 0], [1, 1], [2, 2], [0, 0]]> : tensor<4x2xi32>} : () -> tensor<4x2xi32>
  %0 = "tfl.pad"(%x, %p) : (tensor<1x5x5x3xi8>, tensor<4x2xi32>) -> tensor<1x7x9x3xi8>
  return %0 : tensor<1x7x9x3xi8>
}

// -----

// Two rows pad dimension 1, then 0; amounts [0, 2] replace the pad by its
// input; amounts that are no constant leave vtl.pseudo_dynamic_pad.
// CHECK-LABEL: func.func @two_rows_none_and_dynamic
// CHECK-NEXT: %[[D1:.*]] = "vtl.zero_padding"(%arg0) {dimension = 1 : i32, post_padding = 4 : i32, pre_padding = 3 : i32} : (tensor<2x3xf32>) -> tensor<2x10xf32>
// CHECK-NEXT: %[[D0:.*]] = "vtl.zero_padding"(%[[D1]]) {dimension = 0 : i32, post_padding = 2 : i32, pre_padding = 1 : i32} : (tensor<2x10xf32>) -> tensor<5x10xf32>
// CHECK-NEXT: %[[DYN:.*]] = "vtl.pseudo_dynamic_pad"(%arg0, %arg1) : (tensor<2x3xf32>, tensor<2x2xi32>) -> tensor<5x10xf32>
// CHECK-NEXT: return %[[D0]], %arg0, %[[DYN]]
func.func @two_rows_none_and_dynamic(%x: tensor<2x3xf32>, %amounts: tensor<2x2xi32>) -> (tensor<5x10xf32>, tensor<2x3xf32>, tensor<5x10xf32>) {
  %p = "vtl.generic_constant"() {value = dense<[[1, 2], [3, 4]]> : tensor<2x2xi32>} : () -> tensor<2x2xi32>
  %e = "vtl.generic_constant"() {value = dense<> : tensor<0x2xi32>} : () -> tensor<0x2xi32>
  %0 = "tfl.pad"(%x, %p) : (tensor<2x3xf32>, tensor<2x2xi32>) -> tensor<5x10xf32>
  %1 = "tfl.pad"(%x, %e) : (tensor<2x3xf32>, tensor<0x2xi32>) -> tensor<2x3xf32>
  %2 = "tfl.pad"(%x, %amounts) : (tensor<2x3xf32>, tensor<2x2xi32>) -> tensor<5x10xf32>
  return %0, %1, %2 : tensor<5x10xf32>, tensor<2x3xf32>, tensor<5x10xf32>
}

// -----

// Refused, vtl.pseudo_dynamic_pad left: batch padding, i64 amounts, sparse
// amounts, a negative amount, and a chain whose type is not the pad's.
// CHECK-LABEL: func.func @refused_constants
// CHECK-NOT: vtl.zero_padding
// CHECK-COUNT-5: "vtl.pseudo_dynamic_pad"
// CHECK-NOT: vtl.zero_padding
func.func @refused_constants(%x: tensor<1x5x5x3xi8>) -> (tensor<2x5x5x3xi8>, tensor<1x7x5x3xi8>, tensor<1x7x5x3xi8>, tensor<1x4x5x3xi8>, tensor<1x9x5x3xi8>) {
  %batch = "vtl.generic_constant"() {value = dense<[[1, 0], [0, 0], [0, 0], [0, 0]]> : tensor<4x2xi32>} : () -> tensor<4x2xi32>
  %wide = "vtl.generic_constant"() {value = dense<[[0, 0], [1, 1], [0, 0], [0, 0]]> : tensor<4x2xi64>} : () -> tensor<4x2xi64>
  %sparse = "vtl.generic_constant"() {value = sparse<[[1, 0], [1, 1]], [1, 1]> : tensor<4x2xi32>} : () -> tensor<4x2xi32>
  %negative = "vtl.generic_constant"() {value = dense<[[0, 0], [-1, 0], [0, 0], [0, 0]]> : tensor<4x2xi32>} : () -> tensor<4x2xi32>
  %wrong = "vtl.generic_constant"() {value = dense<[[0, 0], [1, 1], [0, 0], [0, 0]]> : tensor<4x2xi32>} : () -> tensor<4x2xi32>
  %0 = "tfl.pad"(%x, %batch) : (tensor<1x5x5x3xi8>, tensor<4x2xi32>) -> tensor<2x5x5x3xi8>
  %1 = "tfl.pad"(%x, %wide) : (tensor<1x5x5x3xi8>, tensor<4x2xi64>) -> tensor<1x7x5x3xi8>
  %2 = "tfl.pad"(%x, %sparse) : (tensor<1x5x5x3xi8>, tensor<4x2xi32>) -> tensor<1x7x5x3xi8>
  %3 = "tfl.pad"(%x, %negative) : (tensor<1x5x5x3xi8>, tensor<4x2xi32>) -> tensor<1x4x5x3xi8>
  %4 = "tfl.pad"(%x, %wrong) : (tensor<1x5x5x3xi8>, tensor<4x2xi32>) -> tensor<1x9x5x3xi8>
  return %0, %1, %2, %3, %4 : tensor<2x5x5x3xi8>, tensor<1x7x5x3xi8>, tensor<1x7x5x3xi8>, tensor<1x4x5x3xi8>, tensor<1x9x5x3xi8>
}

// -----

// A padding whose type cannot be inferred (a dimension beyond the input's
// rank, or a dynamic input) reports it at the pad, and nothing is built;
// the pass still succeeds.
// ERR: error: Shape inference for ZeroPadding failed.
// ERR: error: Shape inference for ZeroPadding failed.
// CHECK-LABEL: func.func @not_inferable
// CHECK-NOT: vtl.zero_padding
// CHECK-COUNT-2: "vtl.pseudo_dynamic_pad"
// CHECK-NOT: vtl.zero_padding
func.func @not_inferable(%x: tensor<5x3xf32>, %d: tensor<?x3xf32>) -> (tensor<5x3xf32>, tensor<?x5xf32>) {
  %p = "vtl.generic_constant"() {value = dense<[[0, 0], [0, 0], [1, 1]]> : tensor<3x2xi32>} : () -> tensor<3x2xi32>
  %q = "vtl.generic_constant"() {value = dense<[[0, 0], [1, 1]]> : tensor<2x2xi32>} : () -> tensor<2x2xi32>
  %0 = "tfl.pad"(%x, %p) : (tensor<5x3xf32>, tensor<3x2xi32>) -> tensor<5x3xf32>
  %1 = "tfl.pad"(%d, %q) : (tensor<?x3xf32>, tensor<2x2xi32>) -> tensor<?x5xf32>
  return %0, %1 : tensor<5x3xf32>, tensor<?x5xf32>
}

// -----

// A tfl.pad that vtl.pseudo_dynamic_pad could not hold stays tfl: i16
// amounts, or a result of another element type.
// CHECK-LABEL: func.func @refused_pads
// CHECK-NOT: vtl.pseudo_dynamic_pad
// CHECK-COUNT-2: "tfl.pad"
func.func @refused_pads(%x: tensor<2x3xf32>, %a16: tensor<2x2xi16>, %a: tensor<2x2xi32>) -> (tensor<4x5xf32>, tensor<4x5xi8>) {
  %0 = "tfl.pad"(%x, %a16) : (tensor<2x3xf32>, tensor<2x2xi16>) -> tensor<4x5xf32>
  %1 = "tfl.pad"(%x, %a) : (tensor<2x3xf32>, tensor<2x2xi32>) -> tensor<4x5xi8>
  return %0, %1 : tensor<4x5xf32>, tensor<4x5xi8>
}

// -----

// No amounts on a dynamic input would replace the pad by a value of
// another type: the pseudo operation stays.
// CHECK-LABEL: func.func @empty_amounts_dynamic
// CHECK: "vtl.pseudo_dynamic_pad"(%arg0, %{{.*}}) : (tensor<?x3xf32>, tensor<0x2xi32>) -> tensor<2x3xf32>
func.func @empty_amounts_dynamic(%d: tensor<?x3xf32>) -> tensor<2x3xf32> {
  %p = "vtl.generic_constant"() {value = dense<0> : tensor<0x2xi32>} : () -> tensor<0x2xi32>
  %0 = "tfl.pad"(%d, %p) : (tensor<?x3xf32>, tensor<0x2xi32>) -> tensor<2x3xf32>
  return %0 : tensor<2x3xf32>
}

// -----

// A negative amount after the data is refused as one before it is, though
// the two cancel in the result's shape.
// CHECK-LABEL: func.func @negative_post
// CHECK-NOT: vtl.zero_padding
// CHECK: "vtl.pseudo_dynamic_pad"
func.func @negative_post(%x: tensor<1x4x4x3xf32>) -> tensor<1x4x4x3xf32> {
  %p = "tfl.pseudo_const"() {value = dense<[[0, 0], [0, 0], [1, -1], [0, 0]]> : tensor<4x2xi32>} : () -> tensor<4x2xi32>
  %0 = "tfl.pad"(%x, %p) : (tensor<1x4x4x3xf32>, tensor<4x2xi32>) -> tensor<1x4x4x3xf32>
  return %0 : tensor<1x4x4x3xf32>
}
