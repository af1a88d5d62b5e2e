// RUN: vtl-opt %s -split-input-file -vtl-legalize-tfl | FileCheck %s

// ln x = ln 2 * (log2 of the exponent + log2 of the significand); every
// value but the last has x's type, the last scales by ln 2 (0x3F317218).
// CHECK-LABEL: func.func @log
// CHECK-NEXT: %[[N:.*]] = "vtl.const_none"() : () -> none
// CHECK-NEXT: %[[E:.*]] = "vtl.rescaling"(%arg0, %[[N]]) {activation_function = #vtl.activation_function<{name = "LOG2_EXPONENT"}>, output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", preprocessing_function = "EXTRACT_EXPONENT"} : (tensor<1x4x4x8xf32>, none) -> tensor<1x4x4x8xf32>
// CHECK-NEXT: %[[S:.*]] = "vtl.rescaling"(%arg0, %[[N]]) {activation_function = #vtl.activation_function<{name = "LOG2_SIGNIFICAND"}>, output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", preprocessing_function = "COPY_SIGNIFICAND"} : (tensor<1x4x4x8xf32>, none) -> tensor<1x4x4x8xf32>
// CHECK-NEXT: %[[A:.*]] = "vtl.cwise"(%[[E]], %[[S]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "ADD"} : (tensor<1x4x4x8xf32>, tensor<1x4x4x8xf32>) -> tensor<1x4x4x8xf32>
// CHECK-NEXT: %[[R:.*]] = "vtl.rescaling"(%[[A]], %[[N]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, output_activation_per_z_out_scales = [0.693147182 : f32], per_z_out_scales_padding = "NONE"} : (tensor<1x4x4x8xf32>, none) -> tensor<1x4x4x8xf32>
// CHECK-NEXT: return %[[R]]
func.func @log(%x: tensor<1x4x4x8xf32>) -> tensor<1x4x4x8xf32> {
  %0 = "tfl.log"(%x) : (tensor<1x4x4x8xf32>) -> tensor<1x4x4x8xf32>
  return %0 : tensor<1x4x4x8xf32>
}

// -----

// A 16-bit float is taken apart the same way; an 8-bit quantized tensor
// is not.
// CHECK-LABEL: func.func @log_types
// CHECK: "vtl.rescaling"(%arg0, %{{.*}}) {{.*}}preprocessing_function = "EXTRACT_EXPONENT"} : (tensor<4xf16>, none) -> tensor<4xf16>
// CHECK: "tfl.log"(%arg1)
func.func @log_types(%h: tensor<4xf16>, %q: tensor<4x!quant.uniform<i8:f32, 0.5>>) -> (tensor<4xf16>, tensor<4x!quant.uniform<i8:f32, 0.5>>) {
  %0 = "tfl.log"(%h) : (tensor<4xf16>) -> tensor<4xf16>
  %1 = "tfl.log"(%q) : (tensor<4x!quant.uniform<i8:f32, 0.5>>) -> tensor<4x!quant.uniform<i8:f32, 0.5>>
  return %0, %1 : tensor<4xf16>, tensor<4x!quant.uniform<i8:f32, 0.5>>
}

// -----

// x^y for a [1, 1, 1, 8] base and a [1, 4, 4, 8] exponent: log2 x, then the
// product, the fractional and the biased integral part and the final
// product on the broadcast shape; only the final product keeps the POW's
// activation.
// CHECK-LABEL: func.func @pow
// CHECK-NEXT: %[[N:.*]] = "vtl.const_none"() : () -> none
// CHECK-NEXT: %[[E:.*]] = "vtl.rescaling"(%arg0, %[[N]]) {activation_function = #vtl.activation_function<{name = "LOG2_EXPONENT"}>, {{.*}}preprocessing_function = "EXTRACT_EXPONENT"} : (tensor<1x1x1x8xf32>, none) -> tensor<1x1x1x8xf32>
// CHECK-NEXT: %[[S:.*]] = "vtl.rescaling"(%arg0, %[[N]]) {activation_function = #vtl.activation_function<{name = "LOG2_SIGNIFICAND"}>, {{.*}}preprocessing_function = "COPY_SIGNIFICAND"} : (tensor<1x1x1x8xf32>, none) -> tensor<1x1x1x8xf32>
// CHECK-NEXT: %[[L:.*]] = "vtl.cwise"(%[[E]], %[[S]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "ADD"} : (tensor<1x1x1x8xf32>, tensor<1x1x1x8xf32>) -> tensor<1x1x1x8xf32>
// CHECK-NEXT: %[[P:.*]] = "vtl.cwise"(%arg1, %[[L]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "MULTIPLY"} : (tensor<1x4x4x8xf32>, tensor<1x1x1x8xf32>) -> tensor<1x4x4x8xf32>
// CHECK-NEXT: %[[F:.*]] = "vtl.rescaling"(%[[P]], %[[N]]) {activation_function = #vtl.activation_function<{name = "TWO_TO_FRACTIONAL_X"}>, output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", preprocessing_function = "FRACTIONAL_PART"} : (tensor<1x4x4x8xf32>, none) -> tensor<1x4x4x8xf32>
// CHECK-NEXT: %[[I:.*]] = "vtl.rescaling"(%[[P]], %[[N]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", preprocessing_function = "INTEGRAL_PART"} : (tensor<1x4x4x8xf32>, none) -> tensor<1x4x4x8x!quant.uniform<u8:f32, 1.000000e+00:127>>
// CHECK-NEXT: %[[X:.*]] = "vtl.rescaling"(%[[I]], %[[N]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", preprocessing_function = "LOAD_EXPONENT"} : (tensor<1x4x4x8x!quant.uniform<u8:f32, 1.000000e+00:127>>, none) -> tensor<1x4x4x8xf32>
// CHECK-NEXT: %[[R:.*]] = "vtl.cwise"(%[[F]], %[[X]]) {activation_function = #vtl.activation_function<{name = "RELU"}>, op_type = "MULTIPLY"} : (tensor<1x4x4x8xf32>, tensor<1x4x4x8xf32>) -> tensor<1x4x4x8xf32>
// CHECK-NEXT: return %[[R]]
func.func @pow(%x: tensor<1x1x1x8xf32>, %y: tensor<1x4x4x8xf32>) -> tensor<1x4x4x8xf32> {
  %0 = "vtl.cwise"(%x, %y) {op_type = "POW", activation_function = #vtl.activation_function<{name = "RELU"}>} : (tensor<1x1x1x8xf32>, tensor<1x4x4x8xf32>) -> tensor<1x4x4x8xf32>
  return %0 : tensor<1x4x4x8xf32>
}

// -----

// A constant base has its log2 folded: 2.0 gives 1.0 in its shape, and in
// the element-wise case 0.0 gives minus infinity.
// CHECK-LABEL: func.func @pow_constant_base
// CHECK-DAG: %[[ONE:.*]] = "vtl.generic_constant"() {value = dense<1.000000e+00> : tensor<1x4xf32>} : () -> tensor<1x4xf32>
// CHECK-DAG: %[[LOGS:.*]] = "vtl.generic_constant"() {value = dense<{{\[\[}}1.000000e+00, 0xFF800000, 3.000000e+00, 0.000000e+00]]> : tensor<1x4xf32>} : () -> tensor<1x4xf32>
// CHECK-NOT: EXTRACT_EXPONENT
// CHECK: "vtl.cwise"(%arg0, %[[ONE]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "MULTIPLY"}
// CHECK-NOT: EXTRACT_EXPONENT
// CHECK: "vtl.cwise"(%arg0, %[[LOGS]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "MULTIPLY"}
// CHECK-NOT: EXTRACT_EXPONENT
func.func @pow_constant_base(%y: tensor<1x4xf32>) -> (tensor<1x4xf32>, tensor<1x4xf32>) {
  %two = "vtl.generic_constant"() {value = dense<2.0> : tensor<1x4xf32>} : () -> tensor<1x4xf32>
  %bases = "vtl.generic_constant"() {value = dense<[[2.0, 0.0, 8.0, 1.0]]> : tensor<1x4xf32>} : () -> tensor<1x4xf32>
  %0 = "vtl.cwise"(%two, %y) {op_type = "POW", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x4xf32>, tensor<1x4xf32>) -> tensor<1x4xf32>
  %1 = "vtl.cwise"(%bases, %y) {op_type = "POW", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x4xf32>, tensor<1x4xf32>) -> tensor<1x4xf32>
  return %0, %1 : tensor<1x4xf32>, tensor<1x4xf32>
}

// -----

// A constant base with a negative or NaN element would give NaN silently:
// it is not decomposed. Neither is a POW of integers, one with an f16
// exponent, nor another op_type.
// CHECK-LABEL: func.func @pow_not_matched
// CHECK-COUNT-4: op_type = "POW"
// CHECK: op_type = "ADD"
// CHECK-NOT: EXTRACT_EXPONENT
// CHECK-NOT: FRACTIONAL_PART
func.func @pow_not_matched(%y: tensor<2xf32>, %i: tensor<2xi32>, %h: tensor<2xf16>) -> (tensor<2xf32>, tensor<2xf32>, tensor<2xi32>, tensor<2xf32>, tensor<2xf32>) {
  %negative = "vtl.generic_constant"() {value = dense<[2.0, -2.0]> : tensor<2xf32>} : () -> tensor<2xf32>
  %nan = "vtl.generic_constant"() {value = dense<[2.0, 0x7FC00000]> : tensor<2xf32>} : () -> tensor<2xf32>
  %0 = "vtl.cwise"(%negative, %y) {op_type = "POW", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<2xf32>, tensor<2xf32>) -> tensor<2xf32>
  %1 = "vtl.cwise"(%nan, %y) {op_type = "POW", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<2xf32>, tensor<2xf32>) -> tensor<2xf32>
  %2 = "vtl.cwise"(%i, %i) {op_type = "POW", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<2xi32>, tensor<2xi32>) -> tensor<2xi32>
  %h_exponent = "vtl.cwise"(%y, %h) {op_type = "POW", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<2xf32>, tensor<2xf16>) -> tensor<2xf32>
  %3 = "vtl.cwise"(%y, %y) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<2xf32>, tensor<2xf32>) -> tensor<2xf32>
  return %0, %1, %2, %3, %h_exponent : tensor<2xf32>, tensor<2xf32>, tensor<2xi32>, tensor<2xf32>, tensor<2xf32>
}
