// RUN: vtl-opt %s -split-input-file -vtl-legalize-tfl \
// RUN:   | FileCheck %s --check-prefixes=CHECK,MAIN
// RUN: vtl-opt %s -split-input-file -vtl-test-legalize-tfl-hand-written \
// RUN:   | FileCheck %s --check-prefixes=CHECK,HAND

// A loop whose regions end in vtl.yield: the regions move, whole, into a
// vtl.while with the same operands and results; the loop's attributes stay
// behind.
// CHECK-LABEL: func.func @while
// CHECK-NEXT: %[[W:.*]] = "vtl.while"(%arg0) ({
// CHECK-NEXT: ^bb0(%[[A:.*]]: tensor<i32>):
// CHECK-NEXT: %[[C:.*]] = "vtl.cwise"(%[[A]], %[[A]]) {{.*}}op_type = "LESS"
// CHECK-NEXT: vtl.yield %[[C]] : tensor<i1>
// CHECK-NEXT: }, {
// CHECK-NEXT: ^bb0(%[[B:.*]]: tensor<i32>):
// CHECK-NEXT: %[[S:.*]] = "vtl.cwise"(%[[B]], %[[B]]) {{.*}}op_type = "ADD"
// CHECK-NEXT: vtl.yield %[[S]] : tensor<i32>
// CHECK-NEXT: }) : (tensor<i32>) -> tensor<i32>
// CHECK-NEXT: return %[[W]]
func.func @while(%x: tensor<i32>) -> tensor<i32> {
  %0 = "tfl.while"(%x) ({
  ^bb0(%a: tensor<i32>):
    %c = "vtl.cwise"(%a, %a) {op_type = "LESS", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<i32>, tensor<i32>) -> tensor<i1>
    "vtl.yield"(%c) : (tensor<i1>) -> ()
  }, {
  ^bb0(%a: tensor<i32>):
    %s = "vtl.cwise"(%a, %a) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<i32>, tensor<i32>) -> tensor<i32>
    "vtl.yield"(%s) : (tensor<i32>) -> ()
  }) {is_stateless = true} : (tensor<i32>) -> tensor<i32>
  return %0 : tensor<i32>
}

// -----

// A body still ending in tfl.yield waits for the generated yield rule,
// which the hand-written patterns alone do not have.
// CHECK-LABEL: func.func @while_tfl_yield
// HAND: "tfl.while"
// HAND-NOT: vtl.while
func.func @while_tfl_yield(%x: tensor<i32>) -> tensor<i32> {
  %0 = "tfl.while"(%x) ({
  ^bb0(%a: tensor<i32>):
    %c = "vtl.cwise"(%a, %a) {op_type = "LESS", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<i32>, tensor<i32>) -> tensor<i1>
    "vtl.yield"(%c) : (tensor<i1>) -> ()
  }, {
  ^bb0(%a: tensor<i32>):
    "tfl.yield"(%a) : (tensor<i32>) -> ()
  }) : (tensor<i32>) -> tensor<i32>
  return %0 : tensor<i32>
}

// -----

// So does a condition still ending in tfl.yield under a body that is ready.
// CHECK-LABEL: func.func @while_cond_tfl_yield
// HAND: "tfl.while"
// HAND-NOT: vtl.while
func.func @while_cond_tfl_yield(%x: tensor<i32>) -> tensor<i32> {
  %0 = "tfl.while"(%x) ({
  ^bb0(%a: tensor<i32>):
    %c = "vtl.cwise"(%a, %a) {op_type = "LESS", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<i32>, tensor<i32>) -> tensor<i1>
    "tfl.yield"(%c) : (tensor<i1>) -> ()
  }, {
  ^bb0(%a: tensor<i32>):
    "vtl.yield"(%a) : (tensor<i32>) -> ()
  }) : (tensor<i32>) -> tensor<i32>
  return %0 : tensor<i32>
}

// -----

// A loop whose result type is not the type it carries stays tfl.
// CHECK-LABEL: func.func @while_result_disagrees
// CHECK: "tfl.while"
// CHECK-NOT: vtl.while
func.func @while_result_disagrees(%x: tensor<i32>) -> tensor<1xi32> {
  %0 = "tfl.while"(%x) ({
  ^bb0(%a: tensor<i32>):
    %c = "vtl.cwise"(%a, %a) {op_type = "LESS", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<i32>, tensor<i32>) -> tensor<i1>
    "vtl.yield"(%c) : (tensor<i1>) -> ()
  }, {
  ^bb0(%a: tensor<i32>):
    "vtl.yield"(%a) : (tensor<i32>) -> ()
  }) : (tensor<i32>) -> tensor<1xi32>
  return %0 : tensor<1xi32>
}

// -----

// A body that yields another type than the loop carries stays tfl.
// CHECK-LABEL: func.func @while_types_disagree
// CHECK: "tfl.while"
// CHECK-NOT: vtl.while
func.func @while_types_disagree(%x: tensor<i32>) -> tensor<i32> {
  %0 = "tfl.while"(%x) ({
  ^bb0(%a: tensor<i32>):
    %c = "vtl.cwise"(%a, %a) {op_type = "LESS", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<i32>, tensor<i32>) -> tensor<i1>
    "vtl.yield"(%c) : (tensor<i1>) -> ()
  }, {
  ^bb0(%a: tensor<i32>):
    %c = "vtl.cwise"(%a, %a) {op_type = "LESS", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<i32>, tensor<i32>) -> tensor<i1>
    "vtl.yield"(%c) : (tensor<i1>) -> ()
  }) : (tensor<i32>) -> tensor<i32>
  return %0 : tensor<i32>
}

// -----

// add_n of three floats: ((a + b) + c), the first sum the second's lhs.
// CHECK-LABEL: func.func @add_n
// CHECK-NEXT: %[[S0:.*]] = "vtl.cwise"(%arg0, %arg1) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "ADD"} : (tensor<2x3xf32>, tensor<2x3xf32>) -> tensor<2x3xf32>
// CHECK-NEXT: %[[S1:.*]] = "vtl.cwise"(%[[S0]], %arg2) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "ADD"} : (tensor<2x3xf32>, tensor<2x3xf32>) -> tensor<2x3xf32>
// CHECK-NEXT: return %[[S1]]
func.func @add_n(%a: tensor<2x3xf32>, %b: tensor<2x3xf32>, %c: tensor<2x3xf32>) -> tensor<2x3xf32> {
  %0 = "tfl.add_n"(%a, %b, %c) : (tensor<2x3xf32>, tensor<2x3xf32>, tensor<2x3xf32>) -> tensor<2x3xf32>
  return %0 : tensor<2x3xf32>
}

// -----

// One input, 8-bit quantized inputs, inputs of different shapes, and f32
// inputs summed into f16 stay.
// CHECK-LABEL: func.func @add_n_not_matched
// CHECK-COUNT-4: "tfl.add_n"
// CHECK-NOT: vtl.cwise
func.func @add_n_not_matched(%a: tensor<2x3xf32>, %q: tensor<2x3x!quant.uniform<i8:f32, 0.5>>, %r: tensor<1x3xf32>) -> (tensor<2x3xf32>, tensor<2x3x!quant.uniform<i8:f32, 0.5>>, tensor<2x3xf32>, tensor<2x3xf16>) {
  %0 = "tfl.add_n"(%a) : (tensor<2x3xf32>) -> tensor<2x3xf32>
  %1 = "tfl.add_n"(%q, %q) : (tensor<2x3x!quant.uniform<i8:f32, 0.5>>, tensor<2x3x!quant.uniform<i8:f32, 0.5>>) -> tensor<2x3x!quant.uniform<i8:f32, 0.5>>
  %2 = "tfl.add_n"(%a, %r) : (tensor<2x3xf32>, tensor<1x3xf32>) -> tensor<2x3xf32>
  %3 = "tfl.add_n"(%a, %a) : (tensor<2x3xf32>, tensor<2x3xf32>) -> tensor<2x3xf16>
  return %0, %1, %2, %3 : tensor<2x3xf32>, tensor<2x3x!quant.uniform<i8:f32, 0.5>>, tensor<2x3xf32>, tensor<2x3xf16>
}

// -----

// A [1, 1, 16] float slope: one rescaling whose activation scales negative
// inputs by the 16 slopes.
// CHECK-LABEL: func.func @prelu
// CHECK-NEXT: %[[N:.*]] = "vtl.const_none"() : () -> none
// CHECK-NEXT: %[[R:.*]] = "vtl.rescaling"(%arg0, %[[N]]) {activation_function = #vtl.activation_function<{name = "NONE", per_z_out_scales = [2.500000e-01 : f32, 5.000000e-01 : f32, 7.500000e-01 : f32, 1.000000e+00 : f32, {{.*}}, 4.000000e+00 : f32], scale_pred = "LT_ZERO"}>, output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE"} : (tensor<1x4x4x16xf32>, none) -> tensor<1x4x4x16xf32>
// CHECK-NEXT: return %[[R]]
func.func @prelu(%x: tensor<1x4x4x16xf32>) -> tensor<1x4x4x16xf32> {
  %a = "vtl.generic_constant"() {value = dense<[[[0.25, 0.50, 0.75, 1.00, 1.25, 1.50, 1.75, 2.00, 2.25, 2.50, 2.75, 3.00, 3.25, 3.50, 3.75, 4.00]]]> : tensor<1x1x16xf32>} : () -> tensor<1x1x16xf32>
  %0 = "tfl.prelu"(%x, %a) : (tensor<1x4x4x16xf32>, tensor<1x1x16xf32>) -> tensor<1x4x4x16xf32>
  return %0 : tensor<1x4x4x16xf32>
}

// -----

// A quantized slope is dequantized: (14 - 10) * 0.5 = 2.0, (10 - 10) * 0.5
// = 0.0.
// CHECK-LABEL: func.func @prelu_quantized_slope
// CHECK: per_z_out_scales = [2.000000e+00 : f32, 0.000000e+00 : f32], scale_pred = "LT_ZERO"
// Unsigned storage reads as unsigned: (200 - 128) * 0.5 = 36.0 from the
// byte stored as -56, and (128 - 128) * 0.5 = 0.0.
// CHECK: per_z_out_scales = [3.600000e+01 : f32, 0.000000e+00 : f32], scale_pred = "LT_ZERO"
func.func @prelu_quantized_slope(%x: tensor<1x4x4x2xf32>) -> (tensor<1x4x4x2xf32>, tensor<1x4x4x2xf32>) {
  %a = "vtl.generic_constant"() {value = dense<[14, 10]> : tensor<2xi8>} : () -> tensor<2x!quant.uniform<i8:f32, 0.5:10>>
  %0 = "tfl.prelu"(%x, %a) : (tensor<1x4x4x2xf32>, tensor<2x!quant.uniform<i8:f32, 0.5:10>>) -> tensor<1x4x4x2xf32>
  %u = "vtl.generic_constant"() {value = dense<[-56, -128]> : tensor<2xi8>} : () -> tensor<2x!quant.uniform<u8:f32, 0.5:128>>
  %1 = "tfl.prelu"(%x, %u) : (tensor<1x4x4x2xf32>, tensor<2x!quant.uniform<u8:f32, 0.5:128>>) -> tensor<1x4x4x2xf32>
  return %0, %1 : tensor<1x4x4x2xf32>, tensor<1x4x4x2xf32>
}

// -----

// A [2, 16] slope, a slope computed at run time, a slope count that is
// neither 1 nor the channel count, an i32 slope, a dynamic input, and a
// [2, 8] slope that has as many slopes as channels but not in one row stay.
// CHECK-LABEL: func.func @prelu_not_matched
// CHECK-COUNT-6: "tfl.prelu"
// CHECK-NOT: vtl.rescaling
func.func @prelu_not_matched(%x: tensor<1x4x4x16xf32>, %s: tensor<16xf32>, %d: tensor<?x4x4x16xf32>) -> (tensor<1x4x4x16xf32>, tensor<1x4x4x16xf32>, tensor<1x4x4x16xf32>, tensor<1x4x4x16xf32>, tensor<?x4x4x16xf32>, tensor<1x4x4x16xf32>) {
  %rows = "vtl.generic_constant"() {value = dense<0.5> : tensor<2x16xf32>} : () -> tensor<2x16xf32>
  %eight = "vtl.generic_constant"() {value = dense<0.5> : tensor<8xf32>} : () -> tensor<8xf32>
  %int = "vtl.generic_constant"() {value = dense<1> : tensor<16xi32>} : () -> tensor<16xi32>
  %ok = "vtl.generic_constant"() {value = dense<0.5> : tensor<16xf32>} : () -> tensor<16xf32>
  %0 = "tfl.prelu"(%x, %rows) : (tensor<1x4x4x16xf32>, tensor<2x16xf32>) -> tensor<1x4x4x16xf32>
  %1 = "tfl.prelu"(%x, %s) : (tensor<1x4x4x16xf32>, tensor<16xf32>) -> tensor<1x4x4x16xf32>
  %2 = "tfl.prelu"(%x, %eight) : (tensor<1x4x4x16xf32>, tensor<8xf32>) -> tensor<1x4x4x16xf32>
  %3 = "tfl.prelu"(%x, %int) : (tensor<1x4x4x16xf32>, tensor<16xi32>) -> tensor<1x4x4x16xf32>
  %4 = "tfl.prelu"(%d, %ok) : (tensor<?x4x4x16xf32>, tensor<16xf32>) -> tensor<?x4x4x16xf32>
  %split = "vtl.generic_constant"() {value = dense<0.5> : tensor<2x8xf32>} : () -> tensor<2x8xf32>
  %5 = "tfl.prelu"(%x, %split) : (tensor<1x4x4x16xf32>, tensor<2x8xf32>) -> tensor<1x4x4x16xf32>
  return %0, %1, %2, %3, %4, %5 : tensor<1x4x4x16xf32>, tensor<1x4x4x16xf32>, tensor<1x4x4x16xf32>, tensor<1x4x4x16xf32>, tensor<?x4x4x16xf32>, tensor<1x4x4x16xf32>
}

// -----

// leaky_relu 0.2 is a PReLU with the one slope 0.2.
// CHECK-LABEL: func.func @leaky_relu
// CHECK-NEXT: %[[N:.*]] = "vtl.const_none"() : () -> none
// CHECK-NEXT: %[[R:.*]] = "vtl.rescaling"(%arg0, %[[N]]) {activation_function = #vtl.activation_function<{name = "NONE", per_z_out_scales = [2.000000e-01 : f32], scale_pred = "LT_ZERO"}>, output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE"} : (tensor<1x4xf32>, none) -> tensor<1x4xf32>
// CHECK-NEXT: return %[[R]]
func.func @leaky_relu(%x: tensor<1x4xf32>) -> tensor<1x4xf32> {
  %0 = "tfl.leaky_relu"(%x) {alpha = 2.000000e-01 : f32} : (tensor<1x4xf32>) -> tensor<1x4xf32>
  return %0 : tensor<1x4xf32>
}

// -----

// Without an f32 alpha there is no slope: the op stays, with no alpha or
// with an f64 one.
// CHECK-LABEL: func.func @leaky_relu_no_alpha
// CHECK-COUNT-2: "tfl.leaky_relu"
// CHECK-NOT: tfl.prelu
func.func @leaky_relu_no_alpha(%x: tensor<1x4xf32>) -> (tensor<1x4xf32>, tensor<1x4xf32>) {
  %0 = "tfl.leaky_relu"(%x) : (tensor<1x4xf32>) -> tensor<1x4xf32>
  %1 = "tfl.leaky_relu"(%x) {alpha = 2.000000e-01 : f64} : (tensor<1x4xf32>) -> tensor<1x4xf32>
  return %0, %1 : tensor<1x4xf32>, tensor<1x4xf32>
}

// -----

// A quantized log-softmax runs in float: dequantize, float log-softmax,
// quantize back to exactly the root's type. (With the generated rules the
// three are rewritten further.)
// CHECK-LABEL: func.func @log_softmax_quantized
// HAND-NEXT: %[[D:.*]] = "tfl.dequantize"(%arg0) : (tensor<1x10x!quant.uniform<i8:f32, 1.000000e-01:-128>>) -> tensor<1x10xf32>
// HAND-NEXT: %[[L:.*]] = "tfl.log_softmax"(%[[D]]) : (tensor<1x10xf32>) -> tensor<1x10xf32>
// HAND-NEXT: %[[Q:.*]] = "tfl.quantize"(%[[L]]) {qtype = tensor<1x10x!quant.uniform<i8:f32, 6.250000e-02:127>>} : (tensor<1x10xf32>) -> tensor<1x10x!quant.uniform<i8:f32, 6.250000e-02:127>>
// HAND-NEXT: return %[[Q]]
// MAIN-NOT: "tfl.log_softmax"(%arg0)
func.func @log_softmax_quantized(%x: tensor<1x10x!quant.uniform<i8:f32, 0.1:-128>>) -> tensor<1x10x!quant.uniform<i8:f32, 0.0625:127>> {
  %0 = "tfl.log_softmax"(%x) : (tensor<1x10x!quant.uniform<i8:f32, 0.1:-128>>) -> tensor<1x10x!quant.uniform<i8:f32, 0.0625:127>>
  return %0 : tensor<1x10x!quant.uniform<i8:f32, 0.0625:127>>
}

// -----

// A float output, or one quantized per axis, is not this pattern's.
// CHECK-LABEL: func.func @log_softmax_not_matched
// HAND-COUNT-2: "tfl.log_softmax"(%arg
// HAND-NOT: tfl.quantize
func.func @log_softmax_not_matched(%x: tensor<1x10xf32>, %q: tensor<1x10x!quant.uniform<i8:f32:1, {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}>>) -> (tensor<1x10xf32>, tensor<1x10x!quant.uniform<i8:f32:1, {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}>>) {
  %0 = "tfl.log_softmax"(%x) : (tensor<1x10xf32>) -> tensor<1x10xf32>
  %1 = "tfl.log_softmax"(%q) : (tensor<1x10x!quant.uniform<i8:f32:1, {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}>>) -> tensor<1x10x!quant.uniform<i8:f32:1, {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}>>
  return %0, %1 : tensor<1x10xf32>, tensor<1x10x!quant.uniform<i8:f32:1, {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}>>
}
