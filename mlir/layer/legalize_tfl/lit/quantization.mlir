// RUN: vtl-opt %s -split-input-file -vtl-legalize-tfl | FileCheck %s

// Quantize, requantize and dequantize each become a plain rescaling with
// its own vtl.const_none; the element types carry the conversion.
// CHECK-LABEL: func.func @conversions
// CHECK-NEXT: %[[N0:.*]] = "vtl.const_none"() : () -> none
// CHECK-NEXT: %[[Q:.*]] = "vtl.rescaling"(%arg0, %[[N0]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE"} : (tensor<2xf32>, none) -> tensor<2x!quant.uniform<i8:f32, 5.000000e-01>>
// CHECK-NEXT: %[[N1:.*]] = "vtl.const_none"() : () -> none
// CHECK-NEXT: %[[R:.*]] = "vtl.rescaling"(%arg1, %[[N1]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE"} : (tensor<2x!quant.uniform<u8:f32, 5.000000e-01:128>>, none) -> tensor<2x!quant.uniform<i8:f32, 5.000000e-01>>
// CHECK-NEXT: %[[N2:.*]] = "vtl.const_none"() : () -> none
// CHECK-NEXT: %[[W:.*]] = "vtl.rescaling"(%[[R]], %[[N2]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE"} : (tensor<2x!quant.uniform<i8:f32, 5.000000e-01>>, none) -> tensor<2x!quant.uniform<i16:f32, 2.500000e-01>>
// CHECK-NEXT: %[[N3:.*]] = "vtl.const_none"() : () -> none
// CHECK-NEXT: %[[D:.*]] = "vtl.rescaling"(%[[W]], %[[N3]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE"} : (tensor<2x!quant.uniform<i16:f32, 2.500000e-01>>, none) -> tensor<2xf32>
// CHECK-NEXT: return %[[Q]], %[[R]], %[[W]], %[[D]]
func.func @conversions(%f: tensor<2xf32>, %u: tensor<2x!quant.uniform<u8:f32, 0.5:128>>) -> (tensor<2x!quant.uniform<i8:f32, 0.5>>, tensor<2x!quant.uniform<i8:f32, 0.5>>, tensor<2x!quant.uniform<i16:f32, 0.25>>, tensor<2xf32>) {
  %0 = "tfl.quantize"(%f) {qtype = tensor<2x!quant.uniform<i8:f32, 0.5>>} : (tensor<2xf32>) -> tensor<2x!quant.uniform<i8:f32, 0.5>>
  %1 = "tfl.quantize"(%u) {qtype = tensor<2x!quant.uniform<i8:f32, 0.5>>} : (tensor<2x!quant.uniform<u8:f32, 0.5:128>>) -> tensor<2x!quant.uniform<i8:f32, 0.5>>
  %2 = "tfl.quantize"(%1) {qtype = tensor<2x!quant.uniform<i16:f32, 0.25>>} : (tensor<2x!quant.uniform<i8:f32, 0.5>>) -> tensor<2x!quant.uniform<i16:f32, 0.25>>
  %3 = "tfl.dequantize"(%2) : (tensor<2x!quant.uniform<i16:f32, 0.25>>) -> tensor<2xf32>
  return %0, %1, %2, %3 : tensor<2x!quant.uniform<i8:f32, 0.5>>, tensor<2x!quant.uniform<i8:f32, 0.5>>, tensor<2x!quant.uniform<i16:f32, 0.25>>, tensor<2xf32>
}

// -----

// Used conversions the rules do not cover stay: from f16, to 32-bit
// storage, to f16, and a quantize without its "qtype".
// CHECK-LABEL: func.func @kept
// CHECK-NEXT: "tfl.quantize"(%arg0)
// CHECK-NEXT: "tfl.quantize"(%arg1)
// CHECK-NEXT: "tfl.dequantize"(%arg2)
// CHECK-NEXT: "tfl.quantize"(%arg1) : (tensor<2xf32>)
// CHECK-NOT: vtl.
func.func @kept(%h: tensor<2xf16>, %f: tensor<2xf32>, %q: tensor<2x!quant.uniform<i8:f32, 0.5>>) -> (tensor<2x!quant.uniform<i8:f32, 0.5>>, tensor<2x!quant.uniform<i32:f32, 0.5>>, tensor<2xf16>, tensor<2x!quant.uniform<i8:f32, 0.5>>) {
  %0 = "tfl.quantize"(%h) {qtype = tensor<2x!quant.uniform<i8:f32, 0.5>>} : (tensor<2xf16>) -> tensor<2x!quant.uniform<i8:f32, 0.5>>
  %1 = "tfl.quantize"(%f) {qtype = tensor<2x!quant.uniform<i32:f32, 0.5>>} : (tensor<2xf32>) -> tensor<2x!quant.uniform<i32:f32, 0.5>>
  %2 = "tfl.dequantize"(%q) : (tensor<2x!quant.uniform<i8:f32, 0.5>>) -> tensor<2xf16>
  %3 = "tfl.quantize"(%f) : (tensor<2xf32>) -> tensor<2x!quant.uniform<i8:f32, 0.5>>
  return %0, %1, %2, %3 : tensor<2x!quant.uniform<i8:f32, 0.5>>, tensor<2x!quant.uniform<i32:f32, 0.5>>, tensor<2xf16>, tensor<2x!quant.uniform<i8:f32, 0.5>>
}

// -----

// Unused ones go: those the legalizing rules take (they win the tie, and
// their rescaling is dead) and, by the removal rules, the f16 ones and the
// 32-bit quantize, whatever the types.
// CHECK-LABEL: func.func @unused
// CHECK-NEXT: return
func.func @unused(%h: tensor<2xf16>, %f: tensor<2xf32>, %q: tensor<2x!quant.uniform<i8:f32, 0.5>>) {
  %0 = "tfl.quantize"(%f) {qtype = tensor<2x!quant.uniform<i8:f32, 0.5>>} : (tensor<2xf32>) -> tensor<2x!quant.uniform<i8:f32, 0.5>>
  %1 = "tfl.dequantize"(%q) : (tensor<2x!quant.uniform<i8:f32, 0.5>>) -> tensor<2xf32>
  %2 = "tfl.quantize"(%h) {qtype = tensor<2x!quant.uniform<i8:f32, 0.5>>} : (tensor<2xf16>) -> tensor<2x!quant.uniform<i8:f32, 0.5>>
  %3 = "tfl.dequantize"(%q) : (tensor<2x!quant.uniform<i8:f32, 0.5>>) -> tensor<2xf16>
  %4 = "tfl.quantize"(%f) {qtype = tensor<2x!quant.uniform<i32:f32, 0.5>>} : (tensor<2xf32>) -> tensor<2x!quant.uniform<i32:f32, 0.5>>
  return
}

// -----

// Statistics with "layerStats" elements go, whatever "axisStats" and
// "axis" are and whatever uses the result; without "layerStats", or with
// one that is no elements attribute, they stay. A result of another type
// than the input's stays too: the input cannot take its place.
// CHECK-LABEL: func.func @stats
// CHECK-NEXT: %[[A:.*]] = "tfl.quant_stats"(%arg0) {axisStats = dense<0.000000e+00> : tensor<1x2xf32>} : (tensor<2xf32>) -> tensor<2xf32>
// CHECK-NEXT: %[[B:.*]] = "tfl.quant_stats"(%arg0) {layerStats = [0.000000e+00 : f32, 1.000000e+00 : f32]}
// CHECK-NEXT: %[[C:.*]] = "tfl.quant_stats"(%arg0) {layerStats = dense<[0.000000e+00, 1.000000e+00]> : tensor<2xf32>} : (tensor<2xf32>) -> tensor<*xf32>
// CHECK-NEXT: return %arg0, %arg0, %[[A]], %[[B]], %[[C]]
func.func @stats(%x: tensor<2xf32>) -> (tensor<2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<*xf32>) {
  %0 = "tfl.quant_stats"(%x) {layerStats = dense<[0.0, 1.0]> : tensor<2xf32>} : (tensor<2xf32>) -> tensor<2xf32>
  %1 = "tfl.quant_stats"(%x) {layerStats = dense<[0.0, 1.0]> : tensor<2xf32>, axisStats = "none", axis = 1.5 : f32} : (tensor<2xf32>) -> tensor<2xf32>
  %2 = "tfl.quant_stats"(%x) {axisStats = dense<0.0> : tensor<1x2xf32>} : (tensor<2xf32>) -> tensor<2xf32>
  %3 = "tfl.quant_stats"(%x) {layerStats = [0.0 : f32, 1.0 : f32]} : (tensor<2xf32>) -> tensor<2xf32>
  %4 = "tfl.quant_stats"(%x) {layerStats = dense<[0.0, 1.0]> : tensor<2xf32>} : (tensor<2xf32>) -> tensor<*xf32>
  return %0, %1, %2, %3, %4 : tensor<2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<*xf32>
}
