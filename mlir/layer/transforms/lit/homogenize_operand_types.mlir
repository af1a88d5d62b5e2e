// Operand-type homogenisation: the narrower quantized operand of an
// element-wise operation is widened to the other's storage width.
// RUN: vtl-opt %s -split-input-file -vtl-homogenize-operand-types=lower-all-functions | FileCheck %s

!q8 = !quant.uniform<u8:f32, 0.5:3>
!q16 = !quant.uniform<u16:f32, 0.25:7>
// The widened type keeps scale, zero point and the 8-bit range, in both
// operand orders; the operation keeps its kind and activation.
// CHECK-LABEL: func.func @widened
// CHECK-NEXT: %[[N:.*]] = "vtl.const_none"() : () -> none
// CHECK-NEXT: %[[W:.*]] = "vtl.rescaling"(%arg0, %[[N]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE"} : (tensor<4x!quant.uniform<u8:f32, 5.000000e-01:3>>, none) -> tensor<4x!quant.uniform<u16<0:255>:f32, 5.000000e-01:3>>
// CHECK-NEXT: "vtl.cwise"(%[[W]], %arg1) {activation_function = #vtl.activation_function<{name = "RELU"}>, op_type = "ADD"} : (tensor<4x!quant.uniform<u16<0:255>:f32, 5.000000e-01:3>>, tensor<4x!quant.uniform<u16:f32, 2.500000e-01:7>>) -> tensor<4x!quant.uniform<u16:f32, 2.500000e-01:7>>
// CHECK-NEXT: %[[N2:.*]] = "vtl.const_none"
// CHECK-NEXT: %[[W2:.*]] = "vtl.rescaling"(%arg0, %[[N2]])
// CHECK-NEXT: "vtl.cwise"(%arg1, %[[W2]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "SUBTRACT"}
func.func @widened(%a: tensor<4x!q8>, %b: tensor<4x!q16>) -> (tensor<4x!q16>, tensor<4x!q16>) {
  %0 = "vtl.cwise"(%a, %b) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "RELU"}>} : (tensor<4x!q8>, tensor<4x!q16>) -> tensor<4x!q16>
  %1 = "vtl.cwise"(%b, %a) {op_type = "SUBTRACT", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4x!q16>, tensor<4x!q8>) -> tensor<4x!q16>
  return %0, %1 : tensor<4x!q16>, tensor<4x!q16>
}

// -----

// A per-axis operand keeps its scales, zero points and dimension.
// CHECK-LABEL: func.func @per_axis
// CHECK: "vtl.rescaling"(%arg0, %{{.*}}) {{.*}} -> tensor<1x2x!quant.uniform<u16<0:255>:f32:1, {5.000000e-01:3,2.500000e-01:4}>>
func.func @per_axis(%a: tensor<1x2x!quant.uniform<u8:f32:1, {0.5:3, 0.25:4}>>, %b: tensor<1x2x!quant.uniform<u16:f32, 0.25:7>>) -> tensor<1x2x!quant.uniform<u16:f32, 0.25:7>> {
  %0 = "vtl.cwise"(%a, %b) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x2x!quant.uniform<u8:f32:1, {0.5:3, 0.25:4}>>, tensor<1x2x!quant.uniform<u16:f32, 0.25:7>>) -> tensor<1x2x!quant.uniform<u16:f32, 0.25:7>>
  return %0 : tensor<1x2x!quant.uniform<u16:f32, 0.25:7>>
}

// -----

// Equal widths or a float operand: nothing changes.
// CHECK-LABEL: func.func @kept
// CHECK-NOT: "vtl.rescaling"
!q8 = !quant.uniform<u8:f32, 0.5:3>
func.func @kept(%a: tensor<4x!q8>, %f: tensor<4xf32>) -> (tensor<4x!q8>, tensor<4xf32>) {
  %0 = "vtl.cwise"(%a, %a) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4x!q8>, tensor<4x!q8>) -> tensor<4x!q8>
  %1 = "vtl.cwise"(%f, %f) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  return %0, %1 : tensor<4x!q8>, tensor<4xf32>
}
