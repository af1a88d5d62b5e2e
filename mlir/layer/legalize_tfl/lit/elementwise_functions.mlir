// RUN: vtl-opt %s -split-input-file -vtl-legalize-tfl | FileCheck %s
// MLIR prints a float as the shortest decimal that reads back as the same
// f32, so the constants below pin their bit patterns: pi/2 0x3FC90FDB,
// 1/(2pi) 0x3E22F983, 2pi 0x40C90FDB and e 0x402DF854.

// cos(x) is sin(x + pi/2); sin(x) is SIN(2pi * frac(x / 2pi)). The first
// rescaling has no preprocessing attribute at all.
// CHECK-LABEL: func.func @cos
// CHECK-NEXT: %[[H:.*]] = "vtl.generic_constant"() {value = dense<1.57079637> : tensor<f32>} : () -> tensor<f32>
// CHECK-NEXT: %[[A:.*]] = "vtl.cwise"(%arg0, %[[H]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "ADD"} : (tensor<2x3xf32>, tensor<f32>) -> tensor<2x3xf32>
// CHECK-NEXT: %[[N0:.*]] = "vtl.const_none"() : () -> none
// CHECK-NEXT: %[[R:.*]] = "vtl.rescaling"(%[[A]], %[[N0]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, output_activation_per_z_out_scales = [0.159154937 : f32], per_z_out_scales_padding = "NONE"} : (tensor<2x3xf32>, none) -> tensor<2x3xf32>
// CHECK-NEXT: %[[N1:.*]] = "vtl.const_none"() : () -> none
// CHECK-NEXT: %[[S:.*]] = "vtl.rescaling"(%[[R]], %[[N1]]) {activation_function = #vtl.activation_function<{name = "SIN"}>, output_activation_per_z_out_scales = [6.28318548 : f32], per_z_out_scales_padding = "NONE", preprocessing_function = "FRACTIONAL_PART"} : (tensor<2x3xf32>, none) -> tensor<2x3xf32>
// CHECK-NEXT: return %[[S]]
func.func @cos(%x: tensor<2x3xf32>) -> tensor<2x3xf32> {
  %0 = "tfl.cos"(%x) : (tensor<2x3xf32>) -> tensor<2x3xf32>
  return %0 : tensor<2x3xf32>
}

// -----

// An unranked f32 sine.
// CHECK-LABEL: func.func @sin
// CHECK: output_activation_per_z_out_scales = [0.159154937 : f32]
// CHECK: output_activation_per_z_out_scales = [6.28318548 : f32]
func.func @sin(%x: tensor<*xf32>) -> tensor<*xf32> {
  %0 = "tfl.sin"(%x) : (tensor<*xf32>) -> tensor<*xf32>
  return %0 : tensor<*xf32>
}

// -----

// exp(x) is pow(e, x), the base a rank-0 f32 e whatever x's type (the
// driver folds the two equal constants into one); the pow of f32 then
// becomes vtl.cwise POW, which the pow decomposition turns into
// 2^(x log2 e) from its fractional and integral parts; the f16 one stays.
// CHECK-LABEL: func.func @exp
// CHECK-NEXT: %[[E:.*]] = "vtl.generic_constant"() {value = dense<2.71828175> : tensor<f32>} : () -> tensor<f32>
// CHECK-NEXT: %[[L:.*]] = "vtl.generic_constant"() {value = dense<1.44269502> : tensor<f32>} : () -> tensor<f32>
// CHECK: %[[M:.*]] = "vtl.cwise"(%arg0, %[[L]]) {{.*}}op_type = "MULTIPLY"
// CHECK: preprocessing_function = "FRACTIONAL_PART"
// CHECK: preprocessing_function = "INTEGRAL_PART"
// CHECK: preprocessing_function = "LOAD_EXPONENT"
// CHECK: %[[P:.*]] = "vtl.cwise"({{.*}}) {{.*}}op_type = "MULTIPLY"
// CHECK-NEXT: %[[Q:.*]] = "tfl.pow"(%[[E]], %arg1) : (tensor<f32>, tensor<4xf16>) -> tensor<4xf16>
// CHECK-NEXT: return %[[P]], %[[Q]]
func.func @exp(%x: tensor<4xf32>, %h: tensor<4xf16>) -> (tensor<4xf32>, tensor<4xf16>) {
  %0 = "tfl.exp"(%x) : (tensor<4xf32>) -> tensor<4xf32>
  %1 = "tfl.exp"(%h) : (tensor<4xf16>) -> tensor<4xf16>
  return %0, %1 : tensor<4xf32>, tensor<4xf16>
}

// -----

// sin and cos of anything but f32 stay, and so does a cos whose result is
// not of x's type (the sum and the sine keep x's).
// CHECK-LABEL: func.func @kept
// CHECK-NEXT: "tfl.sin"(%arg0)
// CHECK-NEXT: "tfl.sin"(%arg1)
// CHECK-NEXT: "tfl.cos"(%arg2)
// CHECK-NEXT: "tfl.cos"(%arg3)
// CHECK-NEXT: return
func.func @kept(%h: tensor<2xf16>, %q: tensor<2x!quant.uniform<i8:f32, 0.5>>, %b: tensor<2xbf16>, %x: tensor<2xf32>) -> (tensor<2xf16>, tensor<2x!quant.uniform<i8:f32, 0.5>>, tensor<2xbf16>, tensor<*xf32>) {
  %0 = "tfl.sin"(%h) : (tensor<2xf16>) -> tensor<2xf16>
  %1 = "tfl.sin"(%q) : (tensor<2x!quant.uniform<i8:f32, 0.5>>) -> tensor<2x!quant.uniform<i8:f32, 0.5>>
  %2 = "tfl.cos"(%b) : (tensor<2xbf16>) -> tensor<2xbf16>
  %3 = "tfl.cos"(%x) : (tensor<2xf32>) -> tensor<*xf32>
  return %0, %1, %2, %3 : tensor<2xf16>, tensor<2x!quant.uniform<i8:f32, 0.5>>, tensor<2xbf16>, tensor<*xf32>
}

// -----

// select with a boolean condition is vtl.select; any other condition stays.
// CHECK-LABEL: func.func @select
// CHECK-NEXT: %[[S:.*]] = "vtl.select"(%arg0, %arg2, %arg3) : (tensor<*xi1>, tensor<2xf32>, tensor<2xf32>) -> tensor<2xf32>
// CHECK-NEXT: %[[T:.*]] = "tfl.select"(%arg1, %arg2, %arg3)
// CHECK-NEXT: return %[[S]], %[[T]]
func.func @select(%c: tensor<*xi1>, %i: tensor<2xi8>, %x: tensor<2xf32>, %y: tensor<2xf32>) -> (tensor<2xf32>, tensor<2xf32>) {
  %0 = "tfl.select"(%c, %x, %y) : (tensor<*xi1>, tensor<2xf32>, tensor<2xf32>) -> tensor<2xf32>
  %1 = "tfl.select"(%i, %x, %y) : (tensor<2xi8>, tensor<2xf32>, tensor<2xf32>) -> tensor<2xf32>
  return %0, %1 : tensor<2xf32>, tensor<2xf32>
}

// -----

// log_softmax of f32 is the log of a softmax of beta 1.0, which becomes a
// classifier; of another element type it stays.
// CHECK-LABEL: func.func @log_softmax
// CHECK-NEXT: %[[S:.*]] = "vtl.classifier"(%arg0) {beta = 1.000000e+00 : f32, op_type = "SOFTMAX"} : (tensor<1x4xf32>) -> tensor<1x4xf32>
// CHECK-NOT: tfl.log_softmax"(%arg0
// CHECK: "tfl.log_softmax"(%arg1)
// CHECK-NOT: tfl.log_softmax
func.func @log_softmax(%x: tensor<1x4xf32>, %h: tensor<1x4xf16>) -> (tensor<1x4xf32>, tensor<1x4xf16>) {
  %0 = "tfl.log_softmax"(%x) : (tensor<1x4xf32>) -> tensor<1x4xf32>
  %1 = "tfl.log_softmax"(%h) : (tensor<1x4xf16>) -> tensor<1x4xf16>
  return %0, %1 : tensor<1x4xf32>, tensor<1x4xf16>
}
