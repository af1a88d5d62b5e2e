// Reshape optimisation: reshapes move above fully connected layers and
// non-broadcasting element-wise operations and merge into host inputs.
// RUN: vtl-opt %s -split-input-file -vtl-optimize-reshape=lower-all-functions | FileCheck %s

// The rows are reshaped before the layer; the last extent stays.
// CHECK-LABEL: func.func @above_fully_connected
// CHECK-NEXT: %[[R:.*]] = "vtl.reshape"(%arg0) : (tensor<6x8xf32>) -> tensor<2x3x8xf32>
// CHECK-NEXT: %[[F:.*]] = "vtl.fully_connected"(%[[R]], %arg1, %arg2) {activation_function = "RELU", cell_operation = "MAC"} : (tensor<2x3x8xf32>, tensor<4x1x1x8xf32>, none) -> tensor<2x3x4xf32>
// CHECK-NEXT: return %[[F]]
func.func @above_fully_connected(%a: tensor<6x8xf32>, %p: tensor<4x1x1x8xf32>, %b: none) -> tensor<2x3x4xf32> {
  %0 = "vtl.fully_connected"(%a, %p, %b) {activation_function = "RELU", cell_operation = "MAC"} : (tensor<6x8xf32>, tensor<4x1x1x8xf32>, none) -> tensor<6x4xf32>
  %1 = "vtl.reshape"(%0) : (tensor<6x4xf32>) -> tensor<2x3x4xf32>
  return %1 : tensor<2x3x4xf32>
}

// -----

// The last extents differ, or only a trailing 1 is dropped, or the split
// would need rank 5: nothing moves.
// CHECK-LABEL: func.func @kept
// CHECK-NEXT: "vtl.fully_connected"
// CHECK-NEXT: "vtl.reshape"(%{{.*}}) : (tensor<6x4xf32>) -> tensor<24xf32>
// CHECK-NEXT: "vtl.fully_connected"
// CHECK-NEXT: "vtl.reshape"(%{{.*}}) : (tensor<4x1xf32>) -> tensor<4xf32>
// CHECK-NEXT: "vtl.fully_connected"
// CHECK-NEXT: "vtl.reshape"(%{{.*}}) : (tensor<16x1xf32>) -> tensor<2x2x2x2xf32>
func.func @kept(%a: tensor<6x8xf32>, %p: tensor<4x1x1x8xf32>, %c: tensor<4x8xf32>, %d: tensor<16x8xf32>, %q: tensor<1x1x1x8xf32>, %b: none) -> (tensor<24xf32>, tensor<4xf32>, tensor<2x2x2x2xf32>) {
  %0 = "vtl.fully_connected"(%a, %p, %b) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<6x8xf32>, tensor<4x1x1x8xf32>, none) -> tensor<6x4xf32>
  %1 = "vtl.reshape"(%0) : (tensor<6x4xf32>) -> tensor<24xf32>
  %2 = "vtl.fully_connected"(%c, %q, %b) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<4x8xf32>, tensor<1x1x1x8xf32>, none) -> tensor<4x1xf32>
  %3 = "vtl.reshape"(%2) : (tensor<4x1xf32>) -> tensor<4xf32>
  %4 = "vtl.fully_connected"(%d, %q, %b) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<16x8xf32>, tensor<1x1x1x8xf32>, none) -> tensor<16x1xf32>
  %5 = "vtl.reshape"(%4) : (tensor<16x1xf32>) -> tensor<2x2x2x2xf32>
  return %1, %3, %5 : tensor<24xf32>, tensor<4xf32>, tensor<2x2x2x2xf32>
}

// -----

// A reshape that reorders a unit-depth result is split so that its first
// part, keeping the 1, moves above the layer.
// CHECK-LABEL: func.func @split_unit_depth
// CHECK-NEXT: %[[R:.*]] = "vtl.reshape"(%arg0) : (tensor<1x4x8xf32>) -> tensor<2x2x8xf32>
// CHECK-NEXT: %[[F:.*]] = "vtl.fully_connected"(%[[R]], %arg1, %arg2) {{.*}} -> tensor<2x2x1xf32>
// CHECK-NEXT: %[[S:.*]] = "vtl.reshape"(%[[F]]) : (tensor<2x2x1xf32>) -> tensor<2x2xf32>
// CHECK-NEXT: return %[[S]]
func.func @split_unit_depth(%a: tensor<1x4x8xf32>, %q: tensor<1x1x1x8xf32>, %b: none) -> tensor<2x2xf32> {
  %0 = "vtl.fully_connected"(%a, %q, %b) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<1x4x8xf32>, tensor<1x1x1x8xf32>, none) -> tensor<1x4x1xf32>
  %1 = "vtl.reshape"(%0) : (tensor<1x4x1xf32>) -> tensor<2x2xf32>
  return %1 : tensor<2x2xf32>
}

// -----

// Through an element-wise operation onto both operands, and then into the
// host input, which keeps its host_data_type.
// CHECK-LABEL: func.func @above_cwise
// CHECK-NEXT: %[[C:.*]] = "vtl.const"() {value = dense<1> : tensor<6xi8>} : () -> tensor<6x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK-NEXT: %[[I:.*]] = "vtl.input"(%arg0) {host_data_type = !quant.uniform<i8:f32, 1.000000e+00>} : (tensor<6xi8>) -> tensor<2x3x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK-NEXT: %[[R:.*]] = "vtl.reshape"(%[[C]]) : (tensor<6x!quant.uniform<u8:f32, 1.000000e+00:128>>) -> tensor<2x3x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK-NEXT: %[[S:.*]] = "vtl.cwise"(%[[I]], %[[R]]) {{.*}} -> tensor<2x3x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK-NEXT: return %[[S]]
!q = !quant.uniform<u8:f32, 1.0:128>
func.func @above_cwise(%a: tensor<6xi8>) -> tensor<2x3x!q> {
  %0 = "vtl.input"(%a) {host_data_type = !quant.uniform<i8:f32, 1.0>} : (tensor<6xi8>) -> tensor<6x!q>
  %c = "vtl.const"() {value = dense<1> : tensor<6xi8>} : () -> tensor<6x!q>
  %1 = "vtl.cwise"(%0, %c) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<6x!q>, tensor<6x!q>) -> tensor<6x!q>
  %2 = "vtl.reshape"(%1) : (tensor<6x!q>) -> tensor<2x3x!q>
  return %2 : tensor<2x3x!q>
}

// -----

// A broadcasting operation, or one whose result has a second user, keeps
// the reshape below it; an input with two users stays.
// CHECK-LABEL: func.func @cwise_kept
// CHECK: %[[I:.*]] = "vtl.input"(%arg0) : (tensor<6xf32>) -> tensor<6xf32>
// CHECK: "vtl.cwise"(%[[I]], %{{.*}}) {{.*}} : (tensor<6xf32>, tensor<1xf32>) -> tensor<6xf32>
// CHECK: "vtl.reshape"(%{{.*}}) : (tensor<6xf32>) -> tensor<2x3xf32>
// CHECK: %[[T:.*]] = "vtl.cwise"
// CHECK: "vtl.reshape"(%[[T]]) : (tensor<6xf32>) -> tensor<3x2xf32>
func.func @cwise_kept(%a: tensor<6xf32>) -> (tensor<2x3xf32>, tensor<3x2xf32>, tensor<6xf32>) {
  %0 = "vtl.input"(%a) : (tensor<6xf32>) -> tensor<6xf32>
  %c = "vtl.const"() {value = dense<1.0> : tensor<1xf32>} : () -> tensor<1xf32>
  %1 = "vtl.cwise"(%0, %c) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<6xf32>, tensor<1xf32>) -> tensor<6xf32>
  %2 = "vtl.reshape"(%1) : (tensor<6xf32>) -> tensor<2x3xf32>
  %3 = "vtl.cwise"(%0, %0) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<6xf32>, tensor<6xf32>) -> tensor<6xf32>
  %4 = "vtl.reshape"(%3) : (tensor<6xf32>) -> tensor<3x2xf32>
  return %2, %4, %3 : tensor<2x3xf32>, tensor<3x2xf32>, tensor<6xf32>
}

// -----

// Two reshapes in a row after an input both merge into it.
// CHECK-LABEL: func.func @input_chain
// CHECK-NEXT: %[[I:.*]] = "vtl.input"(%arg0) : (tensor<6xf32>) -> tensor<3x2xf32>
// CHECK-NEXT: return %[[I]]
func.func @input_chain(%a: tensor<6xf32>) -> tensor<3x2xf32> {
  %0 = "vtl.input"(%a) : (tensor<6xf32>) -> tensor<6xf32>
  %1 = "vtl.reshape"(%0) : (tensor<6xf32>) -> tensor<2x3xf32>
  %2 = "vtl.reshape"(%1) : (tensor<2x3xf32>) -> tensor<3x2xf32>
  return %2 : tensor<3x2xf32>
}

// -----

// The move above an element-wise operation, condition by condition, each
// case otherwise movable: a second reader of its result keeps the reshape
// below it; so does an input read twice, as both operands, though inputs
// qualify. One operand that qualifies is enough, on either side,
// and the result of a reshape qualifies too.
// CHECK-LABEL: func.func @cwise_conditions
// CHECK: %[[A:.*]] = "vtl.cwise"(%{{.*}}, %{{.*}}) {{.*}} -> tensor<6xf32>
// CHECK-NEXT: "vtl.reshape"(%[[A]]) : (tensor<6xf32>) -> tensor<2x3xf32>
// CHECK: %[[J:.*]] = "vtl.input"(%arg1) : (tensor<6xf32>) -> tensor<6xf32>
// CHECK-NEXT: %[[B:.*]] = "vtl.cwise"(%[[J]], %[[J]]) {{.*}} -> tensor<6xf32>
// CHECK-NEXT: "vtl.reshape"(%[[B]]) : (tensor<6xf32>) -> tensor<2x3xf32>
// CHECK: %[[R:.*]] = "vtl.rescaling"(%arg2, %{{.*}}) {{.*}} -> tensor<6xf32>
// CHECK-DAG: %[[RR:.*]] = "vtl.reshape"(%[[R]]) : (tensor<6xf32>) -> tensor<3x2xf32>
// CHECK-DAG: %[[RC:.*]] = "vtl.reshape"(%{{.*}}) : (tensor<6xf32>) -> tensor<3x2xf32>
// CHECK: "vtl.cwise"(%[[RR]], %[[RC]]) {{.*}} -> tensor<3x2xf32>
// CHECK: %[[S:.*]] = "vtl.rescaling"(%arg3, %{{.*}}) {{.*}} -> tensor<6xf32>
// CHECK-DAG: %[[SS:.*]] = "vtl.reshape"(%[[S]]) : (tensor<6xf32>) -> tensor<1x6xf32>
// CHECK-DAG: %[[SR:.*]] = "vtl.reshape"(%{{.*}}) : (tensor<6xf32>) -> tensor<1x6xf32>
// CHECK: "vtl.cwise"(%[[SR]], %[[SS]]) {{.*}} -> tensor<1x6xf32>
func.func @cwise_conditions(%a: tensor<6xf32>, %b: tensor<6xf32>, %d: tensor<6xf32>, %e: tensor<6xf32>, %f: tensor<2x3xf32>) -> (tensor<2x3xf32>, tensor<6xf32>, tensor<2x3xf32>, tensor<3x2xf32>, tensor<1x6xf32>) {
  %n = "vtl.const_none"() : () -> none
  %i = "vtl.input"(%a) : (tensor<6xf32>) -> tensor<6xf32>
  %k = "vtl.const"() {value = dense<1.0> : tensor<6xf32>} : () -> tensor<6xf32>
  %0 = "vtl.cwise"(%i, %k) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<6xf32>, tensor<6xf32>) -> tensor<6xf32>
  %1 = "vtl.reshape"(%0) : (tensor<6xf32>) -> tensor<2x3xf32>
  %j = "vtl.input"(%b) : (tensor<6xf32>) -> tensor<6xf32>
  %2 = "vtl.cwise"(%j, %j) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<6xf32>, tensor<6xf32>) -> tensor<6xf32>
  %3 = "vtl.reshape"(%2) : (tensor<6xf32>) -> tensor<2x3xf32>
  %r = "vtl.rescaling"(%d, %n) {output_activation_per_z_out_scales = [2.0 : f32], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<6xf32>, none) -> tensor<6xf32>
  %k2 = "vtl.const"() {value = dense<2.0> : tensor<6xf32>} : () -> tensor<6xf32>
  %4 = "vtl.cwise"(%r, %k2) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<6xf32>, tensor<6xf32>) -> tensor<6xf32>
  %5 = "vtl.reshape"(%4) : (tensor<6xf32>) -> tensor<3x2xf32>
  %s = "vtl.rescaling"(%e, %n) {output_activation_per_z_out_scales = [2.0 : f32], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<6xf32>, none) -> tensor<6xf32>
  %t = "vtl.reshape"(%f) : (tensor<2x3xf32>) -> tensor<6xf32>
  %6 = "vtl.cwise"(%t, %s) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<6xf32>, tensor<6xf32>) -> tensor<6xf32>
  %7 = "vtl.reshape"(%6) : (tensor<6xf32>) -> tensor<1x6xf32>
  return %1, %0, %3, %5, %7 : tensor<2x3xf32>, tensor<6xf32>, tensor<2x3xf32>, tensor<3x2xf32>, tensor<1x6xf32>
}

// -----

// An input read by a reshape and by another operation keeps its type.
// CHECK-LABEL: func.func @input_two_readers
// CHECK: %[[I:.*]] = "vtl.input"(%arg0) : (tensor<6xf32>) -> tensor<6xf32>
// CHECK: "vtl.reshape"(%[[I]]) : (tensor<6xf32>) -> tensor<2x3xf32>
func.func @input_two_readers(%a: tensor<6xf32>) -> (tensor<2x3xf32>, tensor<6xf32>) {
  %0 = "vtl.input"(%a) : (tensor<6xf32>) -> tensor<6xf32>
  %1 = "vtl.reshape"(%0) : (tensor<6xf32>) -> tensor<2x3xf32>
  return %1, %0 : tensor<2x3xf32>, tensor<6xf32>
}

// -----

// A generic constant qualifies an operand as well.
// CHECK-LABEL: func.func @generic_constant_operand
// CHECK: %[[G:.*]] = "vtl.generic_constant"() {value = dense<2.000000e+00> : tensor<2x3xf32>}
// CHECK: %[[R:.*]] = "vtl.reshape"(%{{.*}}) : (tensor<6xf32>) -> tensor<2x3xf32>
// CHECK-NEXT: "vtl.cwise"(%[[R]], %[[G]]) {{.*}} -> tensor<2x3xf32>
func.func @generic_constant_operand(%d: tensor<6xf32>) -> tensor<2x3xf32> {
  %n = "vtl.const_none"() : () -> none
  %r = "vtl.rescaling"(%d, %n) {output_activation_per_z_out_scales = [2.0 : f32], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<6xf32>, none) -> tensor<6xf32>
  %g = "vtl.generic_constant"() {value = dense<2.0> : tensor<6xf32>} : () -> tensor<6xf32>
  %0 = "vtl.cwise"(%r, %g) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<6xf32>, tensor<6xf32>) -> tensor<6xf32>
  %1 = "vtl.reshape"(%0) : (tensor<6xf32>) -> tensor<2x3xf32>
  return %1 : tensor<2x3xf32>
}
