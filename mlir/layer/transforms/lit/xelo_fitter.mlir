// The fitter: divisions become multiplications by a reciprocal.
// RUN: vtl-opt %s -split-input-file -vtl-xelo-fitter=lower-all-functions | FileCheck %s --check-prefix=RSQRT
// RUN: vtl-opt %s -split-input-file -vtl-xelo-fitter="lower-all-functions reciprocal-supported" | FileCheck %s --check-prefix=RECIPROCAL

// Without a reciprocal function: a / (1 / sqrt(b * b)), which is a / |b|.
// RSQRT-LABEL: func.func @divide
// RSQRT-NEXT: %[[R:.*]] = "vtl.cwise"(%arg1, %arg1) {activation_function = #vtl.activation_function<{name = "RECIPROCAL_SQRT"}>, op_type = "MULTIPLY"} : (tensor<1x4xf32>, tensor<1x4xf32>) -> tensor<1x4xf32>
// RSQRT-NEXT: %[[M:.*]] = "vtl.cwise"(%arg0, %[[R]]) {activation_function = #vtl.activation_function<{name = "RELU"}>, op_type = "MULTIPLY"} : (tensor<3x4xf32>, tensor<1x4xf32>) -> tensor<3x4xf32>
// RSQRT-NEXT: return %[[M]]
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
