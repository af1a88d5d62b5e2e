// RUN: vtl-opt %s | vtl-opt | FileCheck %s
// RUN: vtl-opt -canonicalize %s | FileCheck %s --check-prefix=CANON

// Attributes are only read by the rules: absent ones and ones of another
// kind verify.
// CHECK-LABEL: func @loose_attributes
func.func @loose_attributes(%x: tensor<1x4x4x2xf32>, %w: tensor<3x1x1x2xf32>) -> (tensor<1x4x4x3xf32>, tensor<1x4x4x3xf32>) {
  %none = "tfl.no_value"() {value} : () -> none
  // CHECK: "tfl.conv_2d"(%{{.*}}, %{{.*}}, %{{.*}}) {padding = 7 : i64, stride_h = "one"}
  %0 = "tfl.conv_2d"(%x, %w, %none) {padding = 7 : i64, stride_h = "one"} : (tensor<1x4x4x2xf32>, tensor<3x1x1x2xf32>, none) -> tensor<1x4x4x3xf32>
  // CHECK: "tfl.conv_2d"(%{{.*}}, %{{.*}}, %{{.*}}) : (
  %1 = "tfl.conv_2d"(%x, %w, %none) : (tensor<1x4x4x2xf32>, tensor<3x1x1x2xf32>, none) -> tensor<1x4x4x3xf32>
  return %0, %1 : tensor<1x4x4x3xf32>, tensor<1x4x4x3xf32>
}

// Absent defaulted attributes stay absent in the text.
// CHECK-LABEL: func @defaults_stay_absent
// CHECK: "tfl.squeeze"(%{{.*}}) : (
// CHECK: "tfl.batch_matmul"(%{{.*}}, %{{.*}}) : (
func.func @defaults_stay_absent(%x: tensor<1x2x1xf32>, %y: tensor<2x2xf32>) -> (tensor<2xf32>, tensor<2x2xf32>) {
  %0 = "tfl.squeeze"(%x) : (tensor<1x2x1xf32>) -> tensor<2xf32>
  %1 = "tfl.batch_matmul"(%y, %y) : (tensor<2x2xf32>, tensor<2x2xf32>) -> tensor<2x2xf32>
  return %0, %1 : tensor<2xf32>, tensor<2x2xf32>
}

// Unused pure operations are erased; an unused quantize or dequantize
// stays for the rules that remove it, and so do custom operators.
// CANON-LABEL: func @unused
// CANON-NOT: tfl.add
// CANON-NOT: tfl.pseudo_const
// CANON: "tfl.quantize"
// CANON: "tfl.dequantize"
// CANON: "tfl.custom"
// CANON-NOT: tfl.add
func.func @unused(%x: tensor<2xf32>) {
  %c = "tfl.pseudo_const"() {value = dense<1.0> : tensor<2xf32>} : () -> tensor<2xf32>
  %0 = "tfl.add"(%x, %c) {fused_activation_function = "NONE"} : (tensor<2xf32>, tensor<2xf32>) -> tensor<2xf32>
  %1 = "tfl.quantize"(%x) {qtype = tensor<2x!quant.uniform<i8:f32, 0.5>>} : (tensor<2xf32>) -> tensor<2x!quant.uniform<i8:f32, 0.5>>
  %2 = "tfl.dequantize"(%1) : (tensor<2x!quant.uniform<i8:f32, 0.5>>) -> tensor<2xf32>
  %3 = "tfl.dequantize"(%1) : (tensor<2x!quant.uniform<i8:f32, 0.5>>) -> tensor<2xf32>
  %4 = "tfl.custom"(%x) {custom_code = "X", custom_option = "\00"} : (tensor<2xf32>) -> tensor<2xf32>
  return
}

// Constants are constant-like: equal ones merge.
// CANON-LABEL: func @constants_merge
// CANON-COUNT-1: "tfl.pseudo_qconst"
// CANON-NOT: "tfl.pseudo_qconst"
func.func @constants_merge() -> (tensor<2x!quant.uniform<i8:f32, 0.5>>, tensor<2x!quant.uniform<i8:f32, 0.5>>) {
  %0 = "tfl.pseudo_qconst"() {qtype = tensor<2x!quant.uniform<i8:f32, 0.5>>, value = dense<[1, 2]> : tensor<2xi8>} : () -> tensor<2x!quant.uniform<i8:f32, 0.5>>
  %1 = "tfl.pseudo_qconst"() {qtype = tensor<2x!quant.uniform<i8:f32, 0.5>>, value = dense<[1, 2]> : tensor<2xi8>} : () -> tensor<2x!quant.uniform<i8:f32, 0.5>>
  return %0, %1 : tensor<2x!quant.uniform<i8:f32, 0.5>>, tensor<2x!quant.uniform<i8:f32, 0.5>>
}

// A loop and its terminator; statistics without their optional attributes.
// CHECK-LABEL: func @loop_and_stats
// CHECK: "tfl.while"
// CHECK: "tfl.yield"
// CHECK: "tfl.quant_stats"(%{{.*}}) {layerStats = dense<[-1.000000e+00, 1.000000e+00]> : tensor<2xf32>}
func.func @loop_and_stats(%x: tensor<i32>, %f: tensor<2xf32>) -> (tensor<i32>, tensor<2xf32>) {
  %0 = "tfl.while"(%x) ({
  ^bb0(%a: tensor<i32>):
    %c = "tfl.pseudo_const"() {value = dense<true> : tensor<i1>} : () -> tensor<i1>
    "tfl.yield"(%c) : (tensor<i1>) -> ()
  }, {
  ^bb0(%a: tensor<i32>):
    "tfl.yield"(%a) : (tensor<i32>) -> ()
  }) : (tensor<i32>) -> tensor<i32>
  %1 = "tfl.quant_stats"(%f) {layerStats = dense<[-1.0, 1.0]> : tensor<2xf32>} : (tensor<2xf32>) -> tensor<2xf32>
  return %0, %1 : tensor<i32>, tensor<2xf32>
}
