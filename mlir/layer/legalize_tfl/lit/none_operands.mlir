// RUN: vtl-opt %s -vtl-legalize-tfl | FileCheck %s

// tfl admits none-typed values where the vtl operations take tensors: the
// conversion, function, gather, reverse, matmul and reshape rules take
// none of them, and nothing crashes. The quantize and statistics with a
// used result are not removed either.
// CHECK-LABEL: func.func @none_values
// CHECK: "tfl.quantize"
// CHECK: "tfl.dequantize"
// CHECK: "tfl.quant_stats"
// CHECK: "tfl.cast"
// CHECK: "tfl.abs"
// CHECK: "tfl.neg"
// CHECK: "tfl.pow"
// CHECK: "tfl.one_hot"
// CHECK: "tfl.gather"
// CHECK: "tfl.select"
// CHECK: "tfl.sin"
// CHECK: "tfl.cos"
// CHECK: "tfl.log_softmax"
// CHECK: "tfl.reverse_v2"
// CHECK: "tfl.batch_matmul"
// CHECK: "tfl.reshape"
// CHECK: "tfl.reshape"
// CHECK-NOT: vtl.
func.func @none_values(%f: tensor<4xf32>, %i: tensor<4xi32>, %b: tensor<4xi1>) -> (none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none) {
  %n = "tfl.no_value"() {value} : () -> none
  %s = "vtl.generic_constant"() {value = dense<4> : tensor<1xi32>} : () -> tensor<1xi32>
  %0 = "tfl.quantize"(%n) {qtype = tensor<4x!quant.uniform<i8:f32, 0.5>>} : (none) -> none
  %1 = "tfl.dequantize"(%n) : (none) -> none
  %2 = "tfl.quant_stats"(%f) {layerStats = dense<[0.0, 1.0]> : tensor<2xf32>} : (tensor<4xf32>) -> none
  %3 = "tfl.cast"(%n) : (none) -> none
  %4 = "tfl.abs"(%n) : (none) -> none
  %5 = "tfl.neg"(%f) : (tensor<4xf32>) -> none
  %6 = "tfl.pow"(%f, %n) : (tensor<4xf32>, none) -> none
  %7 = "tfl.one_hot"(%i, %n, %f, %f) {axis = -1 : i32} : (tensor<4xi32>, none, tensor<4xf32>, tensor<4xf32>) -> none
  %8 = "tfl.gather"(%f, %i) {axis = 0 : i32} : (tensor<4xf32>, tensor<4xi32>) -> none
  %9 = "tfl.select"(%b, %n, %f) : (tensor<4xi1>, none, tensor<4xf32>) -> none
  %10 = "tfl.sin"(%f) : (tensor<4xf32>) -> none
  %11 = "tfl.cos"(%f) : (tensor<4xf32>) -> none
  %12 = "tfl.log_softmax"(%f) : (tensor<4xf32>) -> none
  %13 = "tfl.reverse_v2"(%n, %s) : (none, tensor<1xi32>) -> none
  %14 = "tfl.batch_matmul"(%n, %n) : (none, none) -> none
  %15 = "tfl.reshape"(%n, %s) : (none, tensor<1xi32>) -> none
  %16 = "tfl.reshape"(%f, %s) : (tensor<4xf32>, tensor<1xi32>) -> none
  return %0, %1, %2, %3, %4, %5, %6, %7, %8, %9, %10, %11, %12, %13, %14, %15, %16 : none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none
}
