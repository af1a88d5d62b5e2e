// The last case fails verification, so vtl-opt exits non-zero.
// RUN: not vtl-opt %s -split-input-file -vtl-legalize-tfl 2>%t.err | FileCheck %s
// RUN: FileCheck %s --check-prefix=ERR < %t.err

// tfl admits none-typed values where the vtl operations take tensors: no
// rule takes them, and nothing crashes.
// CHECK-LABEL: func.func @none_values
// CHECK-DAG: "tfl.pseudo_const"() {value = dense<0> : tensor<1xi32>} : () -> none
// CHECK-DAG: "tfl.pseudo_qconst"
// CHECK: "tfl.relu"
// CHECK: "tfl.add"
// CHECK: "tfl.squared_difference"
// CHECK: "tfl.square"
// CHECK: "tfl.reduce_max"
// CHECK: "tfl.reduce_min"
// CHECK: "tfl.squeeze"
// CHECK: "tfl.expand_dims"
// CHECK: "tfl.softmax"
func.func @none_values(%f: tensor<4xf32>) -> (none, none, none, none, none, none, none, none, none, none, none) {
  %n = "tfl.no_value"() {value} : () -> none
  %axes = "tfl.pseudo_const"() {value = dense<0> : tensor<1xi32>} : () -> tensor<1xi32>
  %0 = "tfl.relu"(%n) : (none) -> none
  %1 = "tfl.add"(%n, %n) {fused_activation_function = "NONE"} : (none, none) -> none
  %2 = "tfl.squared_difference"(%f, %f) : (tensor<4xf32>, tensor<4xf32>) -> none
  %3 = "tfl.square"(%n) : (none) -> none
  %4 = "tfl.reduce_max"(%n, %axes) {keep_dims = false} : (none, tensor<1xi32>) -> none
  %5 = "tfl.reduce_min"(%f, %axes) {keep_dims = false} : (tensor<4xf32>, tensor<1xi32>) -> none
  %6 = "tfl.squeeze"(%n) : (none) -> none
  %7 = "tfl.expand_dims"(%n, %axes) : (none, tensor<1xi32>) -> none
  %8 = "tfl.softmax"(%n) {beta = 1.0 : f32} : (none) -> none
  %9 = "tfl.pseudo_const"() {value = dense<0> : tensor<1xi32>} : () -> none
  %10 = "tfl.pseudo_qconst"() {qtype = i8, value = dense<0> : tensor<1xi8>} : () -> none
  return %0, %1, %2, %3, %4, %5, %6, %7, %8, %9, %10 : none, none, none, none, none, none, none, none, none, none, none
}

// -----

// Axes that no 32-bit integer holds are truncated as written, and the
// rewrite succeeds; an axis beyond the rank of a kept-dims reduction is
// left to later passes.
// CHECK-LABEL: func.func @wide_values
// CHECK: "vtl.pseudo_squeeze"(%arg0) {squeeze_dims = dense<1> : tensor<1xi32>}
// CHECK: "vtl.pseudo_expand_dims"(%arg0) {dims = dense<0> : tensor<1xi32>}
func.func @wide_values(%x: tensor<4x1xf32>) -> (tensor<4xf32>, tensor<1x4x1xf32>) {
  %big = "tfl.pseudo_const"() {value = dense<4294967296> : tensor<1xi64>} : () -> tensor<1xi64>
  %0 = "tfl.squeeze"(%x) {squeeze_dims = [4294967297 : i64]} : (tensor<4x1xf32>) -> tensor<4xf32>
  %1 = "tfl.expand_dims"(%x, %big) : (tensor<4x1xf32>, tensor<1xi64>) -> tensor<1x4x1xf32>
  return %0, %1 : tensor<4xf32>, tensor<1x4x1xf32>
}

// -----

// A softmax beta of another float width is passed on, and the classifier's
// verifier names it.
// ERR: 'vtl.classifier' op attribute 'beta' failed to satisfy constraint: 32-bit float attribute
func.func @wide_beta(%x: tensor<1x4xf32>) -> tensor<1x4xf32> {
  %0 = "tfl.softmax"(%x) {beta = 1.0 : f64} : (tensor<1x4xf32>) -> tensor<1x4xf32>
  return %0 : tensor<1x4xf32>
}

// -----

// Squeeze and expand_dims axes outside the input's rank, or a squeezed
// dimension that is not 1, leave the op tfl: the pseudo reshapes would not
// verify.
// CHECK-LABEL: func.func @axes_out_of_range
// CHECK: "tfl.squeeze"
// CHECK: "tfl.squeeze"
// CHECK: "tfl.expand_dims"
// CHECK-NOT: vtl.pseudo
func.func @axes_out_of_range(%x: tensor<4x1xf32>) -> (tensor<4xf32>, tensor<1xf32>, tensor<4x1x1xf32>) {
  %seven = "tfl.pseudo_const"() {value = dense<7> : tensor<1xi32>} : () -> tensor<1xi32>
  %0 = "tfl.squeeze"(%x) {squeeze_dims = [5]} : (tensor<4x1xf32>) -> tensor<4xf32>
  %1 = "tfl.squeeze"(%x) {squeeze_dims = [0]} : (tensor<4x1xf32>) -> tensor<1xf32>
  %2 = "tfl.expand_dims"(%x, %seven) : (tensor<4x1xf32>, tensor<1xi32>) -> tensor<4x1x1xf32>
  return %0, %1, %2 : tensor<4xf32>, tensor<1xf32>, tensor<4x1x1xf32>
}
