// RUN: vtl-opt %s -split-input-file -vtl-legalize-tfl -mlir-print-debuginfo -mlir-print-local-scope | FileCheck %s

// abs is relu(x) + relu(-x): two RELU rescalings of x's own type, scales []
// and [-1.0], each with its own vtl.const_none, added with the root's type.
// neg is one rescaling by -1 whatever the element type.
// CHECK-LABEL: func.func @abs_neg
// CHECK-NEXT: %[[N0:.*]] = "vtl.const_none"() : () -> none
// CHECK-NEXT: %[[P:.*]] = "vtl.rescaling"(%arg0, %[[N0]]) {activation_function = #vtl.activation_function<{name = "RELU"}>, output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE"} : (tensor<1x4x!quant.uniform<i8:f32, 5.000000e-01:-3>>, none) -> tensor<1x4x!quant.uniform<i8:f32, 5.000000e-01:-3>>
// CHECK-NEXT: %[[N1:.*]] = "vtl.const_none"() : () -> none
// CHECK-NEXT: %[[M:.*]] = "vtl.rescaling"(%arg0, %[[N1]]) {activation_function = #vtl.activation_function<{name = "RELU"}>, output_activation_per_z_out_scales = [-1.000000e+00 : f32], per_z_out_scales_padding = "NONE"} : (tensor<1x4x!quant.uniform<i8:f32, 5.000000e-01:-3>>, none) -> tensor<1x4x!quant.uniform<i8:f32, 5.000000e-01:-3>>
// CHECK-NEXT: %[[A:.*]] = "vtl.cwise"(%[[P]], %[[M]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "ADD"} : (tensor<1x4x!quant.uniform<i8:f32, 5.000000e-01:-3>>, tensor<1x4x!quant.uniform<i8:f32, 5.000000e-01:-3>>) -> tensor<1x4x!quant.uniform<i8:f32, 2.500000e-01:-3>>
// CHECK-NEXT: %[[N2:.*]] = "vtl.const_none"() : () -> none
// CHECK-NEXT: %[[G:.*]] = "vtl.rescaling"(%arg1, %[[N2]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, output_activation_per_z_out_scales = [-1.000000e+00 : f32], per_z_out_scales_padding = "NONE"} : (tensor<3xi32>, none) -> tensor<3xi32>
// CHECK-NEXT: return %[[A]], %[[G]]
func.func @abs_neg(%q: tensor<1x4x!quant.uniform<i8:f32, 0.5:-3>>, %i: tensor<3xi32>) -> (tensor<1x4x!quant.uniform<i8:f32, 0.25:-3>>, tensor<3xi32>) {
  %0 = "tfl.abs"(%q) : (tensor<1x4x!quant.uniform<i8:f32, 0.5:-3>>) -> tensor<1x4x!quant.uniform<i8:f32, 0.25:-3>>
  %1 = "tfl.neg"(%i) : (tensor<3xi32>) -> tensor<3xi32>
  return %0, %1 : tensor<1x4x!quant.uniform<i8:f32, 0.25:-3>>, tensor<3xi32>
}

// -----

// log(exp(x) + 1.0) is one SOFTPLUS rescaling of x at the fused location
// of the four operations; the add, exp and constant die with it.
// CHECK-LABEL: func.func @softplus
// CHECK-NEXT: %[[N:.*]] = "vtl.const_none"() : () -> none loc(fused["log", "exp", "one", "add"])
// CHECK-NEXT: %[[S:.*]] = "vtl.rescaling"(%arg0, %[[N]]) {activation_function = #vtl.activation_function<{name = "SOFTPLUS"}>, output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE"} : (tensor<*xf32>, none) -> tensor<2x3xf32> loc(fused["log", "exp", "one", "add"])
// CHECK-NEXT: return %[[S]]
func.func @softplus(%x: tensor<*xf32>) -> tensor<2x3xf32> {
  %one = arith.constant dense<1.0> : tensor<f32> loc("one")
  %e = "tfl.exp"(%x) : (tensor<*xf32>) -> tensor<2x3xf32> loc("exp")
  %s = "tfl.add"(%e, %one) {fused_activation_function = "NONE"} : (tensor<2x3xf32>, tensor<f32>) -> tensor<2x3xf32> loc("add")
  %0 = "tfl.log"(%s) : (tensor<2x3xf32>) -> tensor<2x3xf32> loc("log")
  return %0 : tensor<2x3xf32>
}

// -----

// Not the composite: the constant first, 1.0 as rank 1, 2.0, a "RELU" add,
// f16 x. No log becomes a softplus (other rules may take them).
// CHECK-LABEL: func.func @not_softplus
// CHECK-NOT: SOFTPLUS
func.func @not_softplus(%x: tensor<2xf32>, %h: tensor<2xf16>) -> (tensor<2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<2xf16>) {
  %one = arith.constant dense<1.0> : tensor<f32>
  %one1 = arith.constant dense<1.0> : tensor<1xf32>
  %two = arith.constant dense<2.0> : tensor<f32>
  %oneh = arith.constant dense<1.0> : tensor<f32>
  %e = "tfl.exp"(%x) : (tensor<2xf32>) -> tensor<2xf32>
  %a0 = "tfl.add"(%one, %e) {fused_activation_function = "NONE"} : (tensor<f32>, tensor<2xf32>) -> tensor<2xf32>
  %a1 = "tfl.add"(%e, %one1) {fused_activation_function = "NONE"} : (tensor<2xf32>, tensor<1xf32>) -> tensor<2xf32>
  %a2 = "tfl.add"(%e, %two) {fused_activation_function = "NONE"} : (tensor<2xf32>, tensor<f32>) -> tensor<2xf32>
  %a3 = "tfl.add"(%e, %one) {fused_activation_function = "RELU"} : (tensor<2xf32>, tensor<f32>) -> tensor<2xf32>
  %eh = "tfl.exp"(%h) : (tensor<2xf16>) -> tensor<2xf16>
  %a4 = "tfl.add"(%eh, %oneh) {fused_activation_function = "NONE"} : (tensor<2xf16>, tensor<f32>) -> tensor<2xf16>
  %0 = "tfl.log"(%a0) : (tensor<2xf32>) -> tensor<2xf32>
  %1 = "tfl.log"(%a1) : (tensor<2xf32>) -> tensor<2xf32>
  %2 = "tfl.log"(%a2) : (tensor<2xf32>) -> tensor<2xf32>
  %3 = "tfl.log"(%a3) : (tensor<2xf32>) -> tensor<2xf32>
  %4 = "tfl.log"(%a4) : (tensor<2xf16>) -> tensor<2xf16>
  return %0, %1, %2, %3, %4 : tensor<2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<2xf16>
}

// -----

// Once the constant is a vtl.generic_constant the composite is gone.
// CHECK-LABEL: func.func @softplus_after_constants
// CHECK-NOT: SOFTPLUS
func.func @softplus_after_constants(%x: tensor<2xf32>) -> tensor<2xf32> {
  %one = "vtl.generic_constant"() {value = dense<1.0> : tensor<f32>} : () -> tensor<f32>
  %e = "tfl.exp"(%x) : (tensor<2xf32>) -> tensor<2xf32>
  %s = "tfl.add"(%e, %one) {fused_activation_function = "NONE"} : (tensor<2xf32>, tensor<f32>) -> tensor<2xf32>
  %0 = "tfl.log"(%s) : (tensor<2xf32>) -> tensor<2xf32>
  return %0 : tensor<2xf32>
}

// -----

// pow of f32, i32 or ui32 operands, alike or not, is vtl.cwise POW; a
// bf16 exponent is cast to f32 at its own location first, and the cast
// becomes a plain rescaling.
// CHECK-LABEL: func.func @pow
// CHECK-NEXT: "vtl.cwise"(%arg0, %arg1) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "POW"} : (tensor<2xi32>, tensor<2xi32>) -> tensor<2xi32>
// CHECK-NEXT: "vtl.cwise"(%arg2, %arg3) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "POW"} : (tensor<2xf32>, tensor<2xui32>) -> tensor<2xf32>
// CHECK-NEXT: %[[N:.*]] = "vtl.const_none"() : () -> none loc("function")
// CHECK-NEXT: %[[C:.*]] = "vtl.rescaling"(%arg4, %[[N]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE"} : (tensor<*xbf16>, none) -> tensor<*xf32> loc("function")
// CHECK-NEXT: "vtl.cwise"(%arg2, %[[C]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "POW"} : (tensor<2xf32>, tensor<*xf32>) -> tensor<2xf32> loc("bf16 pow")
func.func @pow(%i: tensor<2xi32>, %j: tensor<2xi32>, %f: tensor<2xf32>, %u: tensor<2xui32>, %b: tensor<*xbf16>) -> (tensor<2xi32>, tensor<2xf32>, tensor<2xf32>) {
  %0 = "tfl.pow"(%i, %j) : (tensor<2xi32>, tensor<2xi32>) -> tensor<2xi32>
  %1 = "tfl.pow"(%f, %u) : (tensor<2xf32>, tensor<2xui32>) -> tensor<2xf32>
  %2 = "tfl.pow"(%f, %b) : (tensor<2xf32>, tensor<*xbf16>) -> tensor<2xf32> loc("bf16 pow")
  return %0, %1, %2 : tensor<2xi32>, tensor<2xf32>, tensor<2xf32>
} loc("function")

// -----

// A bf16 base, 64-bit integers, f16 and none stay.
// CHECK-LABEL: func.func @pow_kept
// CHECK-COUNT-4: "tfl.pow"
// CHECK-NOT: vtl.
func.func @pow_kept(%b: tensor<2xbf16>, %f: tensor<2xf32>, %l: tensor<2xi64>, %h: tensor<2xf16>) -> (tensor<2xbf16>, tensor<2xi64>, tensor<2xf32>, none) {
  %0 = "tfl.pow"(%b, %f) : (tensor<2xbf16>, tensor<2xf32>) -> tensor<2xbf16>
  %1 = "tfl.pow"(%l, %l) : (tensor<2xi64>, tensor<2xi64>) -> tensor<2xi64>
  %2 = "tfl.pow"(%f, %h) : (tensor<2xf32>, tensor<2xf16>) -> tensor<2xf32>
  %3 = "tfl.pow"(%f, %f) : (tensor<2xf32>, tensor<2xf32>) -> none
  return %0, %1, %2, %3 : tensor<2xbf16>, tensor<2xi64>, tensor<2xf32>, none
}
