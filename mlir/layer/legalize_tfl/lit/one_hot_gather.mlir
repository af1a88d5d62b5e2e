// RUN: vtl-opt %s -split-input-file -verify-diagnostics -vtl-legalize-tfl | FileCheck %s

// one_hot keeps its four operands, its axis and its type.
// CHECK-LABEL: func.func @one_hot
// CHECK-NEXT: %[[R:.*]] = "vtl.one_hot"(%arg0, %arg1, %arg2, %arg3) {axis = -1 : i32} : (tensor<4xi32>, tensor<i32>, tensor<f32>, tensor<f32>) -> tensor<4x3xf32>
// CHECK-NEXT: return %[[R]]
func.func @one_hot(%i: tensor<4xi32>, %d: tensor<i32>, %on: tensor<f32>, %off: tensor<f32>) -> tensor<4x3xf32> {
  %0 = "tfl.one_hot"(%i, %d, %on, %off) {axis = -1 : i32} : (tensor<4xi32>, tensor<i32>, tensor<f32>, tensor<f32>) -> tensor<4x3xf32>
  return %0 : tensor<4x3xf32>
}

// -----

// Without an integer axis it stays.
// CHECK-LABEL: func.func @one_hot_kept
// CHECK-COUNT-2: "tfl.one_hot"
func.func @one_hot_kept(%i: tensor<4xi32>, %d: tensor<i32>, %on: tensor<f32>, %off: tensor<f32>) -> (tensor<4x3xf32>, tensor<4x3xf32>) {
  %0 = "tfl.one_hot"(%i, %d, %on, %off) : (tensor<4xi32>, tensor<i32>, tensor<f32>, tensor<f32>) -> tensor<4x3xf32>
  %1 = "tfl.one_hot"(%i, %d, %on, %off) {axis = "last"} : (tensor<4xi32>, tensor<i32>, tensor<f32>, tensor<f32>) -> tensor<4x3xf32>
  return %0, %1 : tensor<4x3xf32>, tensor<4x3xf32>
}

// -----

// An axis of another integer width is passed on as it is, and vtl.one_hot's
// verifier names it.
func.func @one_hot_wide_axis(%i: tensor<4xi32>, %d: tensor<i32>, %on: tensor<f32>, %off: tensor<f32>) -> tensor<4x3xf32> {
  // expected-error @+1 {{'vtl.one_hot' op attribute 'axis' failed to satisfy constraint: 32-bit signless integer attribute}}
  %0 = "tfl.one_hot"(%i, %d, %on, %off) {axis = -1 : i64} : (tensor<4xi32>, tensor<i32>, tensor<f32>, tensor<f32>) -> tensor<4x3xf32>
  return %0 : tensor<4x3xf32>
}

// -----

// Gathers of f32, ui8, i8, i32 and 8-bit quantized params, signed or
// unsigned storage, with i32 indices, keep their axis; "batch_dims" 0 is
// no batch at all.
// CHECK-LABEL: func.func @gather
// CHECK-NEXT: "vtl.gather"(%arg0, %arg5) {axis = 1 : i32} : (tensor<2x3xf32>, tensor<2xi32>) -> tensor<2x2xf32>
// CHECK-NEXT: "vtl.gather"(%arg1, %arg5) {axis = 0 : i32} : (tensor<3xui8>, tensor<2xi32>) -> tensor<2xui8>
// CHECK-NEXT: "vtl.gather"(%arg2, %arg5) {axis = 0 : i32} : (tensor<3xi8>, tensor<2xi32>) -> tensor<2xi8>
// CHECK-NEXT: "vtl.gather"(%arg3, %arg5) {axis = 0 : i32} : (tensor<*xi32>, tensor<2xi32>) -> tensor<*xi32>
// CHECK-NEXT: "vtl.gather"(%arg4, %arg5) {axis = 0 : i32} : (tensor<3x!quant.uniform<u8:f32, 5.000000e-01:128>>, tensor<2xi32>) -> tensor<2x!quant.uniform<u8:f32, 5.000000e-01:128>>
// CHECK-NEXT: "vtl.gather"(%arg6, %arg5) {axis = 0 : i32} : (tensor<3x!quant.uniform<i8:f32, 5.000000e-01>>, tensor<2xi32>) -> tensor<2x!quant.uniform<i8:f32, 5.000000e-01>>
// CHECK-NEXT: return
func.func @gather(%f: tensor<2x3xf32>, %u: tensor<3xui8>, %c: tensor<3xi8>, %i: tensor<*xi32>, %qu: tensor<3x!quant.uniform<u8:f32, 0.5:128>>, %idx: tensor<2xi32>, %qi: tensor<3x!quant.uniform<i8:f32, 0.5>>) -> (tensor<2x2xf32>, tensor<2xui8>, tensor<2xi8>, tensor<*xi32>, tensor<2x!quant.uniform<u8:f32, 0.5:128>>, tensor<2x!quant.uniform<i8:f32, 0.5>>) {
  %0 = "tfl.gather"(%f, %idx) {axis = 1 : i32, batch_dims = 0 : i32} : (tensor<2x3xf32>, tensor<2xi32>) -> tensor<2x2xf32>
  %1 = "tfl.gather"(%u, %idx) {axis = 0 : i32} : (tensor<3xui8>, tensor<2xi32>) -> tensor<2xui8>
  %2 = "tfl.gather"(%c, %idx) {axis = 0 : i32} : (tensor<3xi8>, tensor<2xi32>) -> tensor<2xi8>
  %3 = "tfl.gather"(%i, %idx) {axis = 0 : i32} : (tensor<*xi32>, tensor<2xi32>) -> tensor<*xi32>
  %4 = "tfl.gather"(%qu, %idx) {axis = 0 : i32} : (tensor<3x!quant.uniform<u8:f32, 0.5:128>>, tensor<2xi32>) -> tensor<2x!quant.uniform<u8:f32, 0.5:128>>
  %5 = "tfl.gather"(%qi, %idx) {axis = 0 : i32} : (tensor<3x!quant.uniform<i8:f32, 0.5>>, tensor<2xi32>) -> tensor<2x!quant.uniform<i8:f32, 0.5>>
  return %0, %1, %2, %3, %4, %5 : tensor<2x2xf32>, tensor<2xui8>, tensor<2xi8>, tensor<*xi32>, tensor<2x!quant.uniform<u8:f32, 0.5:128>>, tensor<2x!quant.uniform<i8:f32, 0.5>>
}

// -----

// The types the rule refuses: i64 indices, f16, 16-bit quantized, i16 and
// i64 params; and a gather over batch dimensions, which vtl.gather has
// not, or without an integer axis.
// CHECK-LABEL: func.func @gather_kept
// CHECK-COUNT-8: "tfl.gather"
// CHECK-NOT: vtl.gather
func.func @gather_kept(%f: tensor<3xf32>, %l: tensor<2xi64>, %h: tensor<3xf16>, %q: tensor<3x!quant.uniform<i16:f32, 0.5>>, %s: tensor<3xi16>, %w: tensor<3xi64>, %idx: tensor<2xi32>, %m: tensor<2x3xf32>, %mi: tensor<2x1xi32>) -> (tensor<2xf32>, tensor<2xf16>, tensor<2x!quant.uniform<i16:f32, 0.5>>, tensor<2xi16>, tensor<2xi64>, tensor<2x1xf32>, tensor<2xf32>, tensor<2xf32>) {
  %0 = "tfl.gather"(%f, %l) {axis = 0 : i32} : (tensor<3xf32>, tensor<2xi64>) -> tensor<2xf32>
  %1 = "tfl.gather"(%h, %idx) {axis = 0 : i32} : (tensor<3xf16>, tensor<2xi32>) -> tensor<2xf16>
  %2 = "tfl.gather"(%q, %idx) {axis = 0 : i32} : (tensor<3x!quant.uniform<i16:f32, 0.5>>, tensor<2xi32>) -> tensor<2x!quant.uniform<i16:f32, 0.5>>
  %3 = "tfl.gather"(%s, %idx) {axis = 0 : i32} : (tensor<3xi16>, tensor<2xi32>) -> tensor<2xi16>
  %4 = "tfl.gather"(%w, %idx) {axis = 0 : i32} : (tensor<3xi64>, tensor<2xi32>) -> tensor<2xi64>
  %5 = "tfl.gather"(%m, %mi) {axis = 1 : i32, batch_dims = 1 : i32} : (tensor<2x3xf32>, tensor<2x1xi32>) -> tensor<2x1xf32>
  %6 = "tfl.gather"(%f, %idx) : (tensor<3xf32>, tensor<2xi32>) -> tensor<2xf32>
  %7 = "tfl.gather"(%f, %idx) {axis = 0.0 : f32} : (tensor<3xf32>, tensor<2xi32>) -> tensor<2xf32>
  return %0, %1, %2, %3, %4, %5, %6, %7 : tensor<2xf32>, tensor<2xf16>, tensor<2x!quant.uniform<i16:f32, 0.5>>, tensor<2xi16>, tensor<2xi64>, tensor<2x1xf32>, tensor<2xf32>, tensor<2xf32>
}
