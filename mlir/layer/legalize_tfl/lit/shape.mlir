// RUN: vtl-opt %s -split-input-file -vtl-legalize-tfl | FileCheck %s

// Softmax keeps its beta, input and types.
// CHECK-LABEL: func.func @softmax
// CHECK-NEXT: %[[R:.*]] = "vtl.classifier"(%arg0) {beta = 1.000000e+00 : f32, op_type = "SOFTMAX"} : (tensor<1x12x!quant.uniform<i8:f32, 5.000000e-01:-1>>) -> tensor<1x12x!quant.uniform<i8:f32, 3.906250e-03:-128>>
// CHECK-NEXT: return %[[R]]
func.func @softmax(%x: tensor<1x12x!quant.uniform<i8:f32, 0.5:-1>>) -> tensor<1x12x!quant.uniform<i8:f32, 0.00390625:-128>> {
  %0 = "tfl.softmax"(%x) {beta = 1.0 : f32} : (tensor<1x12x!quant.uniform<i8:f32, 0.5:-1>>) -> tensor<1x12x!quant.uniform<i8:f32, 0.00390625:-128>>
  return %0 : tensor<1x12x!quant.uniform<i8:f32, 0.00390625:-128>>
}

// -----

// A beta that is not a float is refused.
// CHECK-LABEL: func.func @softmax_integer_beta
// CHECK: "tfl.softmax"
// CHECK-NOT: vtl.classifier
func.func @softmax_integer_beta(%x: tensor<1x12xf32>) -> tensor<1x12xf32> {
  %0 = "tfl.softmax"(%x) {beta = 1 : i32} : (tensor<1x12xf32>) -> tensor<1x12xf32>
  return %0 : tensor<1x12xf32>
}

// -----

// "squeeze_dims" becomes 32-bit; absent or not an array, it is empty.
// CHECK-LABEL: func.func @squeeze
// CHECK: "vtl.pseudo_squeeze"(%arg0) {squeeze_dims = dense<[0, 2]> : tensor<2xi32>} : (tensor<1x3x1xf32>) -> tensor<3xf32>
// CHECK: "vtl.pseudo_squeeze"(%arg0) {squeeze_dims = dense<> : tensor<0xi32>} : (tensor<1x3x1xf32>) -> tensor<3xf32>
// CHECK: "vtl.pseudo_squeeze"(%arg0) {squeeze_dims = dense<> : tensor<0xi32>} : (tensor<1x3x1xf32>) -> tensor<3xf32>
// CHECK: "vtl.pseudo_squeeze"(%arg0) {squeeze_dims = dense<-1> : tensor<1xi32>} : (tensor<1x3x1xf32>) -> tensor<1x3xf32>
func.func @squeeze(%x: tensor<1x3x1xf32>) -> (tensor<3xf32>, tensor<3xf32>, tensor<3xf32>, tensor<1x3xf32>) {
  %0 = "tfl.squeeze"(%x) {squeeze_dims = [0, 2]} : (tensor<1x3x1xf32>) -> tensor<3xf32>
  %1 = "tfl.squeeze"(%x) : (tensor<1x3x1xf32>) -> tensor<3xf32>
  %2 = "tfl.squeeze"(%x) {squeeze_dims = "all"} : (tensor<1x3x1xf32>) -> tensor<3xf32>
  %3 = "tfl.squeeze"(%x) {squeeze_dims = [-1 : i8]} : (tensor<1x3x1xf32>) -> tensor<1x3xf32>
  return %0, %1, %2, %3 : tensor<3xf32>, tensor<3xf32>, tensor<3xf32>, tensor<1x3xf32>
}

// -----

// An array entry that is no integer names no axis: the squeeze stays.
// CHECK-LABEL: func.func @squeeze_string_entry
// CHECK: "tfl.squeeze"
func.func @squeeze_string_entry(%x: tensor<1x3xf32>) -> tensor<3xf32> {
  %0 = "tfl.squeeze"(%x) {squeeze_dims = ["0"]} : (tensor<1x3xf32>) -> tensor<3xf32>
  return %0 : tensor<3xf32>
}

// -----

// The axis constant is converted first, then expand_dims reads it. A 64-bit
// -1 and an 8-bit -1 both become a 32-bit -1; a 32-bit axis is passed on as
// it is.
// CHECK-LABEL: func.func @expand_dims
// CHECK: "vtl.pseudo_expand_dims"(%arg0) {dims = dense<-1> : tensor<1xi32>} : (tensor<3xf32>) -> tensor<3x1xf32>
// CHECK: "vtl.pseudo_expand_dims"(%arg0) {dims = dense<-1> : tensor<i32>} : (tensor<3xf32>) -> tensor<3x1xf32>
// CHECK: "vtl.pseudo_expand_dims"(%arg0) {dims = dense<0> : tensor<1xi32>} : (tensor<3xf32>) -> tensor<1x3xf32>
// CHECK-NOT: tfl.
func.func @expand_dims(%x: tensor<3xf32>) -> (tensor<3x1xf32>, tensor<3x1xf32>, tensor<1x3xf32>) {
  %c0 = "tfl.pseudo_const"() {value = dense<-1> : tensor<1xi64>} : () -> tensor<1xi64>
  %c1 = "tfl.pseudo_const"() {value = dense<-1> : tensor<i8>} : () -> tensor<i8>
  %c2 = "tfl.pseudo_const"() {value = dense<0> : tensor<1xi32>} : () -> tensor<1xi32>
  %0 = "tfl.expand_dims"(%x, %c0) : (tensor<3xf32>, tensor<1xi64>) -> tensor<3x1xf32>
  %1 = "tfl.expand_dims"(%x, %c1) : (tensor<3xf32>, tensor<i8>) -> tensor<3x1xf32>
  %2 = "tfl.expand_dims"(%x, %c2) : (tensor<3xf32>, tensor<1xi32>) -> tensor<1x3xf32>
  return %0, %1, %2 : tensor<3x1xf32>, tensor<3x1xf32>, tensor<1x3xf32>
}

// -----

// Axes of rank 2, of floats or from a function argument are refused.
// CHECK-LABEL: func.func @expand_dims_refused
// CHECK-COUNT-3: "tfl.expand_dims"
// CHECK-NOT: vtl.pseudo_expand_dims
func.func @expand_dims_refused(%x: tensor<3xf32>, %axis: tensor<1xi32>) -> (tensor<3x1xf32>, tensor<3x1xf32>, tensor<3x1xf32>) {
  %c0 = "tfl.pseudo_const"() {value = dense<1> : tensor<1x1xi32>} : () -> tensor<1x1xi32>
  %c1 = "tfl.pseudo_const"() {value = dense<1.0> : tensor<1xf32>} : () -> tensor<1xf32>
  %0 = "tfl.expand_dims"(%x, %c0) : (tensor<3xf32>, tensor<1x1xi32>) -> tensor<3x1xf32>
  %1 = "tfl.expand_dims"(%x, %c1) : (tensor<3xf32>, tensor<1xf32>) -> tensor<3x1xf32>
  %2 = "tfl.expand_dims"(%x, %axis) : (tensor<3xf32>, tensor<1xi32>) -> tensor<3x1xf32>
  return %0, %1, %2 : tensor<3x1xf32>, tensor<3x1xf32>, tensor<3x1xf32>
}

// -----

// An axis of signed integers is no signless axis: expand_dims stays.
// CHECK-LABEL: func.func @signed_axis
// CHECK: "tfl.expand_dims"
// CHECK-NOT: vtl.pseudo_expand_dims
func.func @signed_axis(%x: tensor<3xf32>) -> tensor<3x1xf32> {
  %a = "vtl.generic_constant"() {value = dense<-1> : tensor<1xsi32>} : () -> tensor<1xsi32>
  %0 = "tfl.expand_dims"(%x, %a) : (tensor<3xf32>, tensor<1xsi32>) -> tensor<3x1xf32>
  return %0 : tensor<3x1xf32>
}
