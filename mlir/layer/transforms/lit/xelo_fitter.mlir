// The fitter: divisions become multiplications by a reciprocal.
// RUN: vtl-opt %s -split-input-file -vtl-xelo-fitter=lower-all-functions | FileCheck %s --check-prefix=RSQRT
// RUN: vtl-opt %s -split-input-file -vtl-xelo-fitter="lower-all-functions reciprocal-supported" | FileCheck %s --check-prefix=RECIPROCAL

// Without a reciprocal function, 1 / sqrt(b * b) is 1 / |b|: only a divisor
// known positive is rewritten; any other division stays, since a negative
// divisor would lose its sign (6 / -2 would give 3).
// RSQRT-LABEL: func.func @divide
// RSQRT-NEXT: "vtl.cwise"(%arg0, %arg1) {{.*}}op_type = "DIVIDE"
// RSQRT-NEXT: return
// With one: the divisor goes through a reciprocal rescaling.
// RECIPROCAL-LABEL: func.func @divide
// RECIPROCAL-NEXT: %[[N:.*]] = "vtl.const_none"() : () -> none
// RECIPROCAL-NEXT: %[[R:.*]] = "vtl.rescaling"(%arg1, %[[N]]) {activation_function = #vtl.activation_function<{name = "RECIPROCAL"}>, output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE"} : (tensor<1x4xf32>, none) -> tensor<1x4xf32>
// RECIPROCAL-NEXT: %[[M:.*]] = "vtl.cwise"(%arg0, %[[R]]) {activation_function = #vtl.activation_function<{name = "RELU"}>, op_type = "MULTIPLY"} : (tensor<3x4xf32>, tensor<1x4xf32>) -> tensor<3x4xf32>
// RECIPROCAL-NEXT: return %[[M]]
func.func @divide(%a: tensor<3x4xf32>, %b: tensor<1x4xf32>) -> tensor<3x4xf32> {
  %0 = "vtl.cwise"(%a, %b) {op_type = "DIVIDE", activation_function = #vtl.activation_function<{name = "RELU"}>} : (tensor<3x4xf32>, tensor<1x4xf32>) -> tensor<3x4xf32>
  return %0 : tensor<3x4xf32>
}

// -----

// A positive constant divisor (float, or quantized above its zero point):
// a * (1 / sqrt(b * b)), the division's activation on the product.
// RSQRT-LABEL: func.func @positive_divisor
// RSQRT-DAG: %[[C:.*]] = "vtl.generic_constant"() {value = dense<[-2, 1, 5, 9]>
// RSQRT-DAG: %[[B:.*]] = "vtl.generic_constant"() {value = dense<{{\[\[}}5.0
// RSQRT: %[[R:.*]] = "vtl.cwise"(%[[B]], %[[B]]) {activation_function = #vtl.activation_function<{name = "RECIPROCAL_SQRT"}>, op_type = "MULTIPLY"} : (tensor<1x4xf32>, tensor<1x4xf32>) -> tensor<1x4xf32>
// RSQRT-NEXT: "vtl.cwise"(%arg0, %[[R]]) {activation_function = #vtl.activation_function<{name = "RELU"}>, op_type = "MULTIPLY"}
// RSQRT-NEXT: %[[Q:.*]] = "vtl.cwise"(%[[C]], %[[C]]) {activation_function = #vtl.activation_function<{name = "RECIPROCAL_SQRT"}>, op_type = "MULTIPLY"}
// RSQRT-NEXT: "vtl.cwise"(%arg1, %[[Q]]) {{.*}}op_type = "MULTIPLY"
func.func @positive_divisor(%a: tensor<3x4xf32>, %q: tensor<4x!quant.uniform<i8:f32, 0.5:-3>>) -> (tensor<3x4xf32>, tensor<4x!quant.uniform<i8:f32, 0.5:-3>>) {
  %b = "vtl.generic_constant"() {value = dense<[[0.5, 2.0, 3.0, 4.0]]> : tensor<1x4xf32>} : () -> tensor<1x4xf32>
  %0 = "vtl.cwise"(%a, %b) {op_type = "DIVIDE", activation_function = #vtl.activation_function<{name = "RELU"}>} : (tensor<3x4xf32>, tensor<1x4xf32>) -> tensor<3x4xf32>
  %c = "vtl.generic_constant"() {value = dense<[-2, 1, 5, 9]> : tensor<4xi8>} : () -> tensor<4x!quant.uniform<i8:f32, 0.5:-3>>
  %1 = "vtl.cwise"(%q, %c) {op_type = "DIVIDE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4x!quant.uniform<i8:f32, 0.5:-3>>, tensor<4x!quant.uniform<i8:f32, 0.5:-3>>) -> tensor<4x!quant.uniform<i8:f32, 0.5:-3>>
  return %0, %1 : tensor<3x4xf32>, tensor<4x!quant.uniform<i8:f32, 0.5:-3>>
}

// -----

// A constant divisor holding zero or a negative number stays a division:
// -2 here, 0.0, and a quantized value at its zero point (0.0).
// RSQRT-LABEL: func.func @not_positive
// RSQRT-NOT: RECIPROCAL_SQRT
// RSQRT-COUNT-3: op_type = "DIVIDE"
// RSQRT-NOT: RECIPROCAL_SQRT
func.func @not_positive(%a: tensor<4xf32>, %q: tensor<4x!quant.uniform<i8:f32, 0.5:-3>>) -> (tensor<4xf32>, tensor<4x!quant.uniform<i8:f32, 0.5:-3>>, tensor<4xf32>) {
  %b = "vtl.generic_constant"() {value = dense<[1.0, -2.0, 3.0, 4.0]> : tensor<4xf32>} : () -> tensor<4xf32>
  %0 = "vtl.cwise"(%a, %b) {op_type = "DIVIDE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %z = "vtl.generic_constant"() {value = dense<[1.0, 0.0, 3.0, 4.0]> : tensor<4xf32>} : () -> tensor<4xf32>
  %2 = "vtl.cwise"(%a, %z) {op_type = "DIVIDE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %c = "vtl.generic_constant"() {value = dense<[-3, 1, 5, 9]> : tensor<4xi8>} : () -> tensor<4x!quant.uniform<i8:f32, 0.5:-3>>
  %1 = "vtl.cwise"(%q, %c) {op_type = "DIVIDE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4x!quant.uniform<i8:f32, 0.5:-3>>, tensor<4x!quant.uniform<i8:f32, 0.5:-3>>) -> tensor<4x!quant.uniform<i8:f32, 0.5:-3>>
  return %0, %1, %2 : tensor<4xf32>, tensor<4x!quant.uniform<i8:f32, 0.5:-3>>, tensor<4xf32>
}

// -----

// Unsigned storage is read unsigned: stored 129 to 255 lie above the zero
// point 128 and make a positive divisor; stored 128 (0.0) or 100 (-14.0)
// do not.
// RSQRT-LABEL: func.func @unsigned_storage
// RSQRT: %[[C:.*]] = "vtl.generic_constant"() {value = dense<[-127, -56, -1, -126]>
// RSQRT: %[[R:.*]] = "vtl.cwise"(%[[C]], %[[C]]) {activation_function = #vtl.activation_function<{name = "RECIPROCAL_SQRT"}>, op_type = "MULTIPLY"}
// RSQRT-NEXT: "vtl.cwise"(%arg0, %[[R]]) {{.*}}op_type = "MULTIPLY"
// RSQRT-COUNT-2: op_type = "DIVIDE"
// RSQRT-NOT: RECIPROCAL_SQRT
!u8 = tensor<4x!quant.uniform<u8:f32, 0.5:128>>
func.func @unsigned_storage(%q: !u8) -> (!u8, !u8, !u8) {
  %c = "vtl.generic_constant"() {value = dense<[129, 200, 255, 130]> : tensor<4xi8>} : () -> !u8
  %0 = "vtl.cwise"(%q, %c) {op_type = "DIVIDE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (!u8, !u8) -> !u8
  %z = "vtl.generic_constant"() {value = dense<[129, 128, 255, 130]> : tensor<4xi8>} : () -> !u8
  %1 = "vtl.cwise"(%q, %z) {op_type = "DIVIDE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (!u8, !u8) -> !u8
  %n = "vtl.generic_constant"() {value = dense<[129, 200, 100, 130]> : tensor<4xi8>} : () -> !u8
  %2 = "vtl.cwise"(%q, %n) {op_type = "DIVIDE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (!u8, !u8) -> !u8
  return %0, %1, %2 : !u8, !u8, !u8
}

// -----

// Other operations stay.
// RSQRT-LABEL: func.func @other
// RSQRT-NEXT: "vtl.cwise"(%arg0, %arg0) {{.*}}op_type = "ADD"
// RSQRT-NEXT: "vtl.cwise"(%arg0, %arg0) {{.*}}op_type = "SUBTRACT"
// RECIPROCAL-LABEL: func.func @other
// RECIPROCAL-NOT: "vtl.rescaling"
func.func @other(%a: tensor<4xf32>) -> (tensor<4xf32>, tensor<4xf32>) {
  %0 = "vtl.cwise"(%a, %a) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %1 = "vtl.cwise"(%a, %a) {op_type = "SUBTRACT", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  return %0, %1 : tensor<4xf32>, tensor<4xf32>
}
