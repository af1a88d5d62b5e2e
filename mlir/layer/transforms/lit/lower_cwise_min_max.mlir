// MINIMUM and MAXIMUM become clamping rescalings against a constant bound,
// or a clamped difference followed by a sum between two tensors.
// RUN: vtl-opt %s -split-input-file -verify-diagnostics -vtl-cwise-minmax=lower-all-functions | FileCheck %s
// RUN: vtl-opt %s -split-input-file -verify-diagnostics -vtl-cwise-minmax=lower-all-functions -mlir-print-debuginfo -mlir-print-local-scope | FileCheck %s --check-prefix=LOC

// CHECK-LABEL: func.func @minimum_of_constant
// CHECK: %[[N:.*]] = "vtl.const_none"()
// CHECK-NEXT: %[[R:.*]] = "vtl.rescaling"(%arg0, %[[N]]) {activation_function = #vtl.activation_function<{clamp_max = 6.000000e+00 : f64, clamp_min = 0xFFF0000000000000 : f64, function_name = "min", name = "CLAMP"}>, output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE"}
// CHECK-NEXT: return %[[R]]
func.func @minimum_of_constant(%x: tensor<1x2x2x4xf32>) -> tensor<1x2x2x4xf32> {
  %c = "vtl.const"() {value = dense<6.0> : tensor<1x1x1x1xf32>} : () -> tensor<1x1x1x1xf32>
  %0 = "vtl.cwise"(%x, %c) {op_type = "MINIMUM", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x2x2x4xf32>, tensor<1x1x1x1xf32>) -> tensor<1x2x2x4xf32>
  return %0 : tensor<1x2x2x4xf32>
}

// -----

// The operation's own activation follows in a second rescaling; a constant
// on the left is found as well.
// CHECK-LABEL: func.func @maximum_of_constant_with_relu
// CHECK: %[[N:.*]] = "vtl.const_none"()
// CHECK-NEXT: %[[R:.*]] = "vtl.rescaling"(%arg0, %[[N]]) {activation_function = #vtl.activation_function<{clamp_max = 0x7FF0000000000000 : f64, clamp_min = -1.500000e+00 : f64, function_name = "max", name = "CLAMP"}>
// CHECK-NEXT: %[[S:.*]] = "vtl.rescaling"(%[[R]], %[[N]]) {activation_function = #vtl.activation_function<{name = "RELU"}>
// CHECK-NEXT: return %[[S]]
func.func @maximum_of_constant_with_relu(%x: tensor<1x2x2x4xf32>) -> tensor<1x2x2x4xf32> {
  %c = "vtl.const"() {value = dense<-1.5> : tensor<1x1x1x1xf32>} : () -> tensor<1x1x1x1xf32>
  %0 = "vtl.cwise"(%c, %x) {op_type = "MAXIMUM", activation_function = #vtl.activation_function<{name = "RELU"}>} : (tensor<1x1x1x1xf32>, tensor<1x2x2x4xf32>) -> tensor<1x2x2x4xf32>
  return %0 : tensor<1x2x2x4xf32>
}

// -----

// A quantized bound is the stored value dequantized: (10 - 2) * 0.5.
// CHECK-LABEL: func.func @quantized_bound
// CHECK: clamp_max = 4.000000e+00 : f64
func.func @quantized_bound(%x: tensor<1x2x2x4x!quant.uniform<i8:f32, 0.5:2>>) -> tensor<1x2x2x4x!quant.uniform<i8:f32, 0.5:2>> {
  %c = "vtl.const"() {value = dense<10> : tensor<1x1x1x1xi8>} : () -> tensor<1x1x1x1x!quant.uniform<i8:f32, 0.5:2>>
  %0 = "vtl.cwise"(%x, %c) {op_type = "MINIMUM", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x2x2x4x!quant.uniform<i8:f32, 0.5:2>>, tensor<1x1x1x1x!quant.uniform<i8:f32, 0.5:2>>) -> tensor<1x2x2x4x!quant.uniform<i8:f32, 0.5:2>>
  return %0 : tensor<1x2x2x4x!quant.uniform<i8:f32, 0.5:2>>
}

// -----

// An unsigned bound is read unsigned: (200 - 128) * 0.5, not (-56 - 128) * 0.5.
// CHECK-LABEL: func.func @unsigned_bound
// CHECK: clamp_max = 0x7FF0000000000000 : f64, clamp_min = 3.600000e+01 : f64
func.func @unsigned_bound(%x: tensor<1x2x2x4x!quant.uniform<u8:f32, 0.5:128>>) -> tensor<1x2x2x4x!quant.uniform<u8:f32, 0.5:128>> {
  %c = "vtl.const"() {value = dense<200> : tensor<1x1x1x1xi8>} : () -> tensor<1x1x1x1x!quant.uniform<u8:f32, 0.5:128>>
  %0 = "vtl.cwise"(%c, %x) {op_type = "MAXIMUM", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x1x1x1x!quant.uniform<u8:f32, 0.5:128>>, tensor<1x2x2x4x!quant.uniform<u8:f32, 0.5:128>>) -> tensor<1x2x2x4x!quant.uniform<u8:f32, 0.5:128>>
  return %0 : tensor<1x2x2x4x!quant.uniform<u8:f32, 0.5:128>>
}

// -----

// A bfloat16 minimum is a clamp too. Its bias is built where the variable
// operand is, the clamp where the minimum was.
// CHECK-LABEL: func.func @bf16_bound
// CHECK: "vtl.rescaling"{{.*}}clamp_max = 2.500000e+00 : f64{{.*}} -> tensor<1x2x2x4xbf16>
// LOC-LABEL: func.func @bf16_bound
// LOC-NEXT: "vtl.const_none"() : () -> none loc("x")
// LOC-NEXT: "vtl.rescaling"{{.*}} loc("min")
func.func @bf16_bound(%x: tensor<1x2x2x4xbf16> loc("x")) -> tensor<1x2x2x4xbf16> {
  %c = "vtl.const"() {value = dense<2.5> : tensor<1x1x1x1xbf16>} : () -> tensor<1x1x1x1xbf16>
  %0 = "vtl.cwise"(%x, %c) {op_type = "MINIMUM", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x2x2x4xbf16>, tensor<1x1x1x1xbf16>) -> tensor<1x2x2x4xbf16> loc("min")
  return %0 : tensor<1x2x2x4xbf16>
}

// -----

// max(a, b) = b - min(b - a, 0); min(a, b) = a + min(b - a, 0).
// CHECK-LABEL: func.func @two_tensors
// CHECK-NEXT: %[[D:.*]] = "vtl.cwise"(%arg1, %arg0) {activation_function = #vtl.activation_function<{name = "CLAMP_POSITIVE_TO_ZERO"}>, op_type = "SUBTRACT"}
// CHECK-NEXT: %[[MAX:.*]] = "vtl.cwise"(%arg1, %[[D]]) {activation_function = #vtl.activation_function<{name = "RELU"}>, op_type = "SUBTRACT"}
// CHECK-NEXT: %[[E:.*]] = "vtl.cwise"(%arg1, %arg0) {activation_function = #vtl.activation_function<{name = "CLAMP_POSITIVE_TO_ZERO"}>, op_type = "SUBTRACT"}
// CHECK-NEXT: %[[MIN:.*]] = "vtl.cwise"(%arg0, %[[E]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "ADD"}
// CHECK-NEXT: return %[[MAX]], %[[MIN]]
func.func @two_tensors(%a: tensor<1x2x2x4xf32>, %b: tensor<1x2x2x4xf32>) -> (tensor<1x2x2x4xf32>, tensor<1x2x2x4xf32>) {
  %0 = "vtl.cwise"(%a, %b) {op_type = "MAXIMUM", activation_function = #vtl.activation_function<{name = "RELU"}>} : (tensor<1x2x2x4xf32>, tensor<1x2x2x4xf32>) -> tensor<1x2x2x4xf32>
  %1 = "vtl.cwise"(%a, %b) {op_type = "MINIMUM", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x2x2x4xf32>, tensor<1x2x2x4xf32>) -> tensor<1x2x2x4xf32>
  return %0, %1 : tensor<1x2x2x4xf32>, tensor<1x2x2x4xf32>
}

// -----

// The quantized difference takes the parameters of its real range, the
// zero point's top bit toggled for signed storage: b - a in [0, 510] has
// zero point 0, so 128; in [-200, 55] it has 200, so 72.
// CHECK-LABEL: func.func @quantized_difference
// CHECK: "vtl.cwise"(%arg1, %arg0) {{.*}} -> tensor<1x1x1x4x!quant.uniform<i8:f32, 2.000000e+00:128>>
// CHECK: "vtl.cwise"(%arg3, %arg2) {{.*}} -> tensor<1x1x1x4x!quant.uniform<i8:f32, 1.000000e+00:72>>
func.func @quantized_difference(%a: tensor<1x1x1x4x!quant.uniform<i8:f32, 1.0:127>>, %b: tensor<1x1x1x4x!quant.uniform<i8:f32, 1.0:-128>>, %c: tensor<1x1x1x4x!quant.uniform<i8:f32, 0.5:-128>>, %d: tensor<1x1x1x4x!quant.uniform<i8:f32, 0.5:17>>) -> (tensor<1x1x1x4x!quant.uniform<i8:f32, 0.1>>, tensor<1x1x1x4x!quant.uniform<i8:f32, 0.1>>) {
  %0 = "vtl.cwise"(%a, %b) {op_type = "MAXIMUM", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x1x1x4x!quant.uniform<i8:f32, 1.0:127>>, tensor<1x1x1x4x!quant.uniform<i8:f32, 1.0:-128>>) -> tensor<1x1x1x4x!quant.uniform<i8:f32, 0.1>>
  %1 = "vtl.cwise"(%c, %d) {op_type = "MAXIMUM", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x1x1x4x!quant.uniform<i8:f32, 0.5:-128>>, tensor<1x1x1x4x!quant.uniform<i8:f32, 0.5:17>>) -> tensor<1x1x1x4x!quant.uniform<i8:f32, 0.1>>
  return %0, %1 : tensor<1x1x1x4x!quant.uniform<i8:f32, 0.1>>, tensor<1x1x1x4x!quant.uniform<i8:f32, 0.1>>
}

// -----

// A difference whose range lies on one side of zero cannot be quantized
// for the clamp; 32-bit storage neither. Both stay.
// CHECK-LABEL: func.func @quantized_declined
// CHECK-COUNT-2: op_type = "MAXIMUM"
func.func @quantized_declined(%a: tensor<1x1x1x4x!quant.uniform<i8:f32, 1.0:127>>, %b: tensor<1x1x1x4x!quant.uniform<i8:f32, 1.0:-200>>, %c: tensor<1x1x1x4x!quant.uniform<i32:f32, 1.0>>) -> (tensor<1x1x1x4x!quant.uniform<i8:f32, 0.1>>, tensor<1x1x1x4x!quant.uniform<i32:f32, 1.0>>) {
  %0 = "vtl.cwise"(%b, %a) {op_type = "MAXIMUM", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x1x1x4x!quant.uniform<i8:f32, 1.0:-200>>, tensor<1x1x1x4x!quant.uniform<i8:f32, 1.0:127>>) -> tensor<1x1x1x4x!quant.uniform<i8:f32, 0.1>>
  %1 = "vtl.cwise"(%c, %c) {op_type = "MAXIMUM", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x1x1x4x!quant.uniform<i32:f32, 1.0>>, tensor<1x1x1x4x!quant.uniform<i32:f32, 1.0>>) -> tensor<1x1x1x4x!quant.uniform<i32:f32, 1.0>>
  return %0, %1 : tensor<1x1x1x4x!quant.uniform<i8:f32, 0.1>>, tensor<1x1x1x4x!quant.uniform<i32:f32, 1.0>>
}

// -----

// A difference quantized without any value below zero would leave the clamp
// only zero: b - a in [-1.27, 2551.28] has scale 10.01 and zero point 0,
// and d - c in [0, 510] has no negative part at all. Both stay, as do a
// minimum against the lowest value the result holds and a maximum against
// the highest, which are that value everywhere.
// CHECK-LABEL: func.func @quantized_without_negative_difference
// CHECK-NOT: CLAMP_POSITIVE_TO_ZERO
// CHECK: op_type = "MINIMUM"
// CHECK-NOT: CLAMP_POSITIVE_TO_ZERO
// CHECK: op_type = "MAXIMUM"
// CHECK-NOT: CLAMP_POSITIVE_TO_ZERO
// CHECK: return
func.func @quantized_without_negative_difference(%a: tensor<1x1x1x4x!quant.uniform<u8:f32, 0.01:128>>, %b: tensor<1x1x1x4x!quant.uniform<u8:f32, 10.0>>, %c: tensor<1x1x1x4x!quant.uniform<u8:f32, 1.0:255>>, %d: tensor<1x1x1x4x!quant.uniform<u8:f32, 1.0>>) -> (tensor<1x1x1x4x!quant.uniform<u8:f32, 0.01:128>>, tensor<1x1x1x4x!quant.uniform<u8:f32, 1.0>>) {
  %0 = "vtl.cwise"(%a, %b) {op_type = "MINIMUM", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x1x1x4x!quant.uniform<u8:f32, 0.01:128>>, tensor<1x1x1x4x!quant.uniform<u8:f32, 10.0>>) -> tensor<1x1x1x4x!quant.uniform<u8:f32, 0.01:128>>
  %1 = "vtl.cwise"(%c, %d) {op_type = "MAXIMUM", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x1x1x4x!quant.uniform<u8:f32, 1.0:255>>, tensor<1x1x1x4x!quant.uniform<u8:f32, 1.0>>) -> tensor<1x1x1x4x!quant.uniform<u8:f32, 1.0>>
  return %0, %1 : tensor<1x1x1x4x!quant.uniform<u8:f32, 0.01:128>>, tensor<1x1x1x4x!quant.uniform<u8:f32, 1.0>>
}

// -----

// CHECK-LABEL: func.func @bound_at_the_end_of_the_range
// CHECK-NOT: vtl.rescaling
// CHECK: op_type = "MINIMUM"
// CHECK-NOT: vtl.rescaling
// CHECK: op_type = "MAXIMUM"
// CHECK-NOT: vtl.rescaling
// CHECK: return
func.func @bound_at_the_end_of_the_range(%x: tensor<1x2x2x4x!quant.uniform<u8:f32, 0.5:2>>) -> (tensor<1x2x2x4x!quant.uniform<u8:f32, 0.5:2>>, tensor<1x2x2x4x!quant.uniform<u8:f32, 0.5:2>>) {
  %lowest = "vtl.const"() {value = dense<0> : tensor<1x1x1x1xi8>} : () -> tensor<1x1x1x1x!quant.uniform<u8:f32, 0.5:2>>
  %highest = "vtl.const"() {value = dense<-1> : tensor<1x1x1x1xi8>} : () -> tensor<1x1x1x1x!quant.uniform<u8:f32, 0.5:2>>
  %0 = "vtl.cwise"(%x, %lowest) {op_type = "MINIMUM", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x2x2x4x!quant.uniform<u8:f32, 0.5:2>>, tensor<1x1x1x1x!quant.uniform<u8:f32, 0.5:2>>) -> tensor<1x2x2x4x!quant.uniform<u8:f32, 0.5:2>>
  %1 = "vtl.cwise"(%highest, %x) {op_type = "MAXIMUM", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x1x1x1x!quant.uniform<u8:f32, 0.5:2>>, tensor<1x2x2x4x!quant.uniform<u8:f32, 0.5:2>>) -> tensor<1x2x2x4x!quant.uniform<u8:f32, 0.5:2>>
  return %0, %1 : tensor<1x2x2x4x!quant.uniform<u8:f32, 0.5:2>>, tensor<1x2x2x4x!quant.uniform<u8:f32, 0.5:2>>
}

// -----

// Integers, and shapes not known, stay without a message.
// CHECK-LABEL: func.func @left_alone
// CHECK-COUNT-2: op_type = "MINIMUM"
func.func @left_alone(%i: tensor<1x2x2x4xi32>, %u: tensor<?x2x2x4xf32>) -> (tensor<1x2x2x4xi32>, tensor<?x2x2x4xf32>) {
  %0 = "vtl.cwise"(%i, %i) {op_type = "MINIMUM", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x2x2x4xi32>, tensor<1x2x2x4xi32>) -> tensor<1x2x2x4xi32>
  %1 = "vtl.cwise"(%u, %u) {op_type = "MINIMUM", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<?x2x2x4xf32>, tensor<?x2x2x4xf32>) -> tensor<?x2x2x4xf32>
  return %0, %1 : tensor<1x2x2x4xi32>, tensor<?x2x2x4xf32>
}

// -----

// CHECK-LABEL: func.func @rank_three
// CHECK: op_type = "MINIMUM"
func.func @rank_three(%a: tensor<2x2x4xf32>) -> tensor<2x2x4xf32> {
  // expected-error @+1 {{'vtl.cwise' op does not have normalized rank.}}
  %0 = "vtl.cwise"(%a, %a) {op_type = "MINIMUM", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<2x2x4xf32>, tensor<2x2x4xf32>) -> tensor<2x2x4xf32>
  return %0 : tensor<2x2x4xf32>
}
