// vtl-optimize's rewrites of scalar, concatenation, matrix, multinomial and
// comparison operations.
// RUN: vtl-opt %s -split-input-file -vtl-optimize | FileCheck %s

// An immediate constant folds into the scalar; the ordered kinds take it
// only as their second operand.
// CHECK-LABEL: func.func @immediates
// CHECK-DAG: %[[C1:.*]] = "vtl.scalar"() {immediate = 3 : i32, op_type = "IDENTITY"}
// CHECK-DAG: "vtl.scalar"(%arg0) {immediate = 3 : i32, op_type = "ADD"}
// CHECK-DAG: "vtl.scalar"(%arg0) {immediate = 5 : i32, op_type = "ADD"}
// CHECK-DAG: "vtl.scalar"(%[[C1]], %arg0) {op_type = "SUBTRACT"}
// CHECK-DAG: "vtl.scalar"(%arg0) {immediate = 3 : i32, op_type = "SUBTRACT"}
// CHECK-DAG: "vtl.scalar"(%[[C1]]) {immediate = 5 : i32, op_type = "SUBTRACT"}
// CHECK-DAG: "vtl.scalar"(%[[C2:.*]]) {immediate = 3 : i32, op_type = "MULTIPLY"}
// CHECK-DAG: %[[C2]] = "vtl.scalar"() {immediate = 5 : i32, op_type = "IDENTITY"}
// CHECK-DAG: "vtl.scalar"(%[[C1]], %arg0) {op_type = "DIVIDE"}
// CHECK-DAG: "vtl.scalar"(%[[C1]], %arg0) {op_type = "LESS"}
func.func @immediates(%x: tensor<1xi32>) -> (tensor<1xi32>, tensor<1xi32>, tensor<1xi32>, tensor<1xi32>, tensor<1xi32>, tensor<1xi32>, tensor<1xi32>, tensor<1xi32>) {
  %c1 = "vtl.scalar"() {immediate = 3 : i32, op_type = "IDENTITY"} : () -> tensor<1xi32>
  %c2 = "vtl.scalar"() {immediate = 5 : i32, op_type = "IDENTITY"} : () -> tensor<1xi32>
  %0 = "vtl.scalar"(%x, %c1) {op_type = "ADD"} : (tensor<1xi32>, tensor<1xi32>) -> tensor<1xi32>
  %1 = "vtl.scalar"(%c2, %x) {op_type = "ADD"} : (tensor<1xi32>, tensor<1xi32>) -> tensor<1xi32>
  %2 = "vtl.scalar"(%c1, %x) {op_type = "SUBTRACT"} : (tensor<1xi32>, tensor<1xi32>) -> tensor<1xi32>
  %3 = "vtl.scalar"(%x, %c1) {op_type = "SUBTRACT"} : (tensor<1xi32>, tensor<1xi32>) -> tensor<1xi32>
  %4 = "vtl.scalar"(%c1, %c2) {op_type = "SUBTRACT"} : (tensor<1xi32>, tensor<1xi32>) -> tensor<1xi32>
  %5 = "vtl.scalar"(%c1, %c2) {op_type = "MULTIPLY"} : (tensor<1xi32>, tensor<1xi32>) -> tensor<1xi32>
  %6 = "vtl.scalar"(%c1, %x) {op_type = "DIVIDE"} : (tensor<1xi32>, tensor<1xi32>) -> tensor<1xi32>
  %7 = "vtl.scalar"(%c1, %x) {op_type = "LESS"} : (tensor<1xi32>, tensor<1xi32>) -> tensor<1xi32>
  return %0, %1, %2, %3, %4, %5, %6, %7 : tensor<1xi32>, tensor<1xi32>, tensor<1xi32>, tensor<1xi32>, tensor<1xi32>, tensor<1xi32>, tensor<1xi32>, tensor<1xi32>
}

// -----

// Trailing zeros are zero padding, the axis kept as written.
// CHECK-LABEL: func.func @zero_concatenation
// CHECK-DAG: "vtl.zero_padding"(%arg0) {dimension = -1 : i32, post_padding = 8 : i32, pre_padding = 0 : i32} : (tensor<1x4x4x8xf32>) -> tensor<1x4x4x16xf32>
// CHECK-DAG: %[[J:.*]] = "vtl.concatenation"(%arg0, %arg0) {mode = -1 : i32} : (tensor<1x4x4x8xf32>, tensor<1x4x4x8xf32>) -> tensor<1x4x4x16xf32>
// CHECK-DAG: "vtl.zero_padding"(%[[J]]) {dimension = -1 : i32, post_padding = 8 : i32, pre_padding = 0 : i32} : (tensor<1x4x4x16xf32>) -> tensor<1x4x4x24xf32>
// CHECK-DAG: "vtl.zero_padding"(%arg1) {dimension = 3 : i32, post_padding = 2 : i32, pre_padding = 0 : i32}
func.func @zero_concatenation(%x: tensor<1x4x4x8xf32>, %q: tensor<1x4x4x2x!quant.uniform<u8:f32, 0.1:7>>) -> (tensor<1x4x4x16xf32>, tensor<1x4x4x24xf32>, tensor<1x4x4x4x!quant.uniform<u8:f32, 0.1:7>>) {
  %z = "vtl.generic_constant"() {value = dense<0.0> : tensor<1x4x4x8xf32>} : () -> tensor<1x4x4x8xf32>
  %0 = "vtl.concatenation"(%x, %z) {mode = -1 : i32} : (tensor<1x4x4x8xf32>, tensor<1x4x4x8xf32>) -> tensor<1x4x4x16xf32>
  %1 = "vtl.concatenation"(%x, %x, %z) {mode = -1 : i32} : (tensor<1x4x4x8xf32>, tensor<1x4x4x8xf32>, tensor<1x4x4x8xf32>) -> tensor<1x4x4x24xf32>
  %qz = "vtl.generic_constant"() {value = dense<7> : tensor<1x4x4x2xi8>} : () -> tensor<1x4x4x2x!quant.uniform<u8:f32, 0.1:7>>
  %2 = "vtl.concatenation"(%q, %qz) {mode = 3 : i32} : (tensor<1x4x4x2x!quant.uniform<u8:f32, 0.1:7>>, tensor<1x4x4x2x!quant.uniform<u8:f32, 0.1:7>>) -> tensor<1x4x4x4x!quant.uniform<u8:f32, 0.1:7>>
  return %0, %1, %2 : tensor<1x4x4x16xf32>, tensor<1x4x4x24xf32>, tensor<1x4x4x4x!quant.uniform<u8:f32, 0.1:7>>
}

// -----

// Zeros first, or a constant with one non-zero value, stay concatenations.
// CHECK-LABEL: func.func @not_zero_padding
// CHECK-NOT: vtl.zero_padding
func.func @not_zero_padding(%x: tensor<1x1x1x2xf32>) -> (tensor<1x1x1x4xf32>, tensor<1x1x1x4xf32>) {
  %z = "vtl.generic_constant"() {value = dense<0.0> : tensor<1x1x1x2xf32>} : () -> tensor<1x1x1x2xf32>
  %o = "vtl.generic_constant"() {value = dense<[[[[0.0, 1.0]]]]> : tensor<1x1x1x2xf32>} : () -> tensor<1x1x1x2xf32>
  %0 = "vtl.concatenation"(%z, %x) {mode = 3 : i32} : (tensor<1x1x1x2xf32>, tensor<1x1x1x2xf32>) -> tensor<1x1x1x4xf32>
  %1 = "vtl.concatenation"(%x, %o) {mode = 3 : i32} : (tensor<1x1x1x2xf32>, tensor<1x1x1x2xf32>) -> tensor<1x1x1x4xf32>
  return %0, %1 : tensor<1x1x1x4xf32>, tensor<1x1x1x4xf32>
}

// -----

// The transpose moves into the rhs flag.
// CHECK-LABEL: func.func @transpose_into_matrix_multiply
// CHECK-NEXT: %[[T:.*]] = "vtl.transpose"(%arg1) {permutation = dense<[0, 2, 1]> : tensor<3xi32>}
// CHECK-NEXT: %[[U:.*]] = "vtl.transpose"(%[[T]]) {permutation = dense<[0, 2, 1]> : tensor<3xi32>}
// CHECK-NEXT: "vtl.matrix_multiply"(%arg0, %[[U]]) {transpose_rhs = true}
func.func @transpose_into_matrix_multiply(%a: tensor<1x2x3xf32>, %b: tensor<1x4x3xf32>) -> tensor<1x2x4xf32> {
  %t = "vtl.transpose"(%b) {permutation = dense<[0, 2, 1]> : tensor<3xi32>} : (tensor<1x4x3xf32>) -> tensor<1x3x4xf32>
  %0 = "vtl.matrix_multiply"(%a, %t) : (tensor<1x2x3xf32>, tensor<1x3x4xf32>) -> tensor<1x2x4xf32>
  return %0 : tensor<1x2x4xf32>
}

// -----

// A shared transpose that does not swap the last two axes, or a product
// already transposed, is left.
// CHECK-LABEL: func.func @transpose_kept
// CHECK-COUNT-1: "vtl.transpose"
// CHECK-NOT: "vtl.transpose"
// CHECK-NOT: transpose_rhs = true} : (tensor<3x4x1xf32>
func.func @transpose_kept(%a: tensor<3x1x2xf32>, %b: tensor<1x3x2xf32>, %c: tensor<3x2x1xf32>, %e: tensor<3x4x1xf32>) -> (tensor<3x1x1xf32>, tensor<3x1x2xf32>, tensor<3x1x2xf32>, tensor<3x4x2xf32>) {
  %t = "vtl.transpose"(%b) {permutation = dense<[1, 0, 2]> : tensor<3xi32>} : (tensor<1x3x2xf32>) -> tensor<3x1x2xf32>
  %0 = "vtl.matrix_multiply"(%a, %c) : (tensor<3x1x2xf32>, tensor<3x2x1xf32>) -> tensor<3x1x1xf32>
  %1 = "vtl.matrix_multiply"(%a, %t) {transpose_rhs = true} : (tensor<3x1x2xf32>, tensor<3x1x2xf32>) -> tensor<3x1x1xf32>
  %2 = "vtl.matrix_multiply"(%e, %t) : (tensor<3x4x1xf32>, tensor<3x1x2xf32>) -> tensor<3x4x2xf32>
  return %0, %t, %t, %2 : tensor<3x1x1xf32>, tensor<3x1x2xf32>, tensor<3x1x2xf32>, tensor<3x4x2xf32>
}

// -----

// A shared transpose of the last two axes still moves into the flag.
// CHECK-LABEL: func.func @transpose_shared_swap
// CHECK-NEXT: %[[T:.*]] = "vtl.transpose"(%arg1) {permutation = dense<[0, 2, 1]> : tensor<3xi32>}
// CHECK-NEXT: %[[U:.*]] = "vtl.transpose"(%[[T]]) {permutation = dense<[0, 2, 1]> : tensor<3xi32>}
// CHECK-NEXT: "vtl.matrix_multiply"(%arg0, %[[U]]) {transpose_rhs = true}
func.func @transpose_shared_swap(%a: tensor<1x2x3xf32>, %b: tensor<1x4x3xf32>) -> (tensor<1x2x4xf32>, tensor<1x3x4xf32>) {
  %t = "vtl.transpose"(%b) {permutation = dense<[0, 2, 1]> : tensor<3xi32>} : (tensor<1x4x3xf32>) -> tensor<1x3x4xf32>
  %0 = "vtl.matrix_multiply"(%a, %t) : (tensor<1x2x3xf32>, tensor<1x3x4xf32>) -> tensor<1x2x4xf32>
  return %0, %t : tensor<1x2x4xf32>, tensor<1x3x4xf32>
}

// -----

// A splat zero bias is dropped; a tiny or varying one stays.
// CHECK-LABEL: func.func @fully_connected_bias
// CHECK-DAG: %[[N:.*]] = "vtl.const_none"()
// CHECK-DAG: %[[T:.*]] = "vtl.generic_constant"() {value = dense<1.000000e-30> : tensor<2xf32>}
// CHECK-DAG: %[[V:.*]] = "vtl.generic_constant"() {value = dense<[0.000000e+00, -0.000000e+00]> : tensor<2xf32>}
// CHECK-DAG: "vtl.fully_connected"(%arg0, %arg1, %[[N]]) {activation_function = "RELU", cell_operation = "MAC"}
// CHECK-DAG: "vtl.fully_connected"(%arg0, %arg1, %[[T]]) {activation_function = "NONE"
// CHECK-DAG: "vtl.fully_connected"(%arg0, %arg1, %[[V]]) {activation_function = "NONE"
func.func @fully_connected_bias(%x: tensor<1x8xf32>, %w: tensor<2x1x1x8xf32>) -> (tensor<1x2xf32>, tensor<1x2xf32>, tensor<1x2xf32>) {
  %z = "vtl.generic_constant"() {value = dense<0.0> : tensor<2xf32>} : () -> tensor<2xf32>
  %t = "vtl.generic_constant"() {value = dense<1.0e-30> : tensor<2xf32>} : () -> tensor<2xf32>
  %v = "vtl.generic_constant"() {value = dense<[0.0, -0.0]> : tensor<2xf32>} : () -> tensor<2xf32>
  %0 = "vtl.fully_connected"(%x, %w, %z) {activation_function = "RELU", cell_operation = "MAC"} : (tensor<1x8xf32>, tensor<2x1x1x8xf32>, tensor<2xf32>) -> tensor<1x2xf32>
  %1 = "vtl.fully_connected"(%x, %w, %t) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<1x8xf32>, tensor<2x1x1x8xf32>, tensor<2xf32>) -> tensor<1x2xf32>
  %2 = "vtl.fully_connected"(%x, %w, %v) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<1x8xf32>, tensor<2x1x1x8xf32>, tensor<2xf32>) -> tensor<1x2xf32>
  return %0, %1, %2 : tensor<1x2xf32>, tensor<1x2xf32>, tensor<1x2xf32>
}

// -----

// A 16-bit float input of a multinomial, f16 or bf16, is rescaled to f32.
// CHECK-LABEL: func.func @multinomial
// CHECK: %[[R:.*]] = "vtl.rescaling"(%arg0, %{{.*}}) {{.*}} : (tensor<1x4xf16>, none) -> tensor<1x4xf32>
// CHECK: "vtl.multinomial"(%[[R]], %arg1) {is_normalized = false}
// CHECK: "vtl.multinomial"(%arg2, %arg1) {is_normalized = true}
// CHECK: %[[B:.*]] = "vtl.rescaling"(%arg3, %{{.*}}) {{.*}} : (tensor<1x4xbf16>, none) -> tensor<1x4xf32>
// CHECK: "vtl.multinomial"(%[[B]], %arg1) {is_normalized = false}
func.func @multinomial(%x: tensor<1x4xf16>, %r: tensor<1x1xf32>, %y: tensor<1x4xf32>, %z: tensor<1x4xbf16>) -> (tensor<1x1xi32>, tensor<1x1xi32>, tensor<1x1xi32>) {
  %0 = "vtl.multinomial"(%x, %r) {is_normalized = false} : (tensor<1x4xf16>, tensor<1x1xf32>) -> tensor<1x1xi32>
  %1 = "vtl.multinomial"(%y, %r) {is_normalized = true} : (tensor<1x4xf32>, tensor<1x1xf32>) -> tensor<1x1xi32>
  %2 = "vtl.multinomial"(%z, %r) {is_normalized = false} : (tensor<1x4xbf16>, tensor<1x1xf32>) -> tensor<1x1xi32>
  return %0, %1, %2 : tensor<1x1xi32>, tensor<1x1xi32>, tensor<1x1xi32>
}

// -----

// Integers f32 holds exactly are compared in f32.
// CHECK-LABEL: func.func @compare_in_float
// CHECK-DAG: %[[K:.*]] = "vtl.generic_constant"() {value = dense<[1.000000e+00, 2.000000e+00, 3.000000e+00]> : tensor<3xf32>}
// CHECK-DAG: %[[X:.*]] = "vtl.rescaling"(%arg0, %{{.*}}) {{{.*}}preprocessing_function = "INTEGRAL_PART"} : (tensor<3xf32>, none) -> tensor<3xf32>
// CHECK-DAG: "vtl.cwise"(%[[X]], %[[K]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "LESS"} : (tensor<3xf32>, tensor<3xf32>) -> tensor<3xi1>
func.func @compare_in_float(%x: tensor<3xf32>) -> tensor<3xi1> {
  %c = "vtl.cast"(%x) : (tensor<3xf32>) -> tensor<3xi32>
  %k = "vtl.generic_constant"() {value = dense<[1, 2, 3]> : tensor<3xi32>} : () -> tensor<3xi32>
  %0 = "vtl.cwise"(%c, %k) {op_type = "LESS", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<3xi32>, tensor<3xi32>) -> tensor<3xi1>
  return %0 : tensor<3xi1>
}

// -----

// Every other comparison moves to f32 too.
// CHECK-LABEL: func.func @compare_kinds
// CHECK: "vtl.cwise"({{.*}}op_type = "EQUAL"} : (tensor<3xf32>, tensor<3xf32>) -> tensor<3xi1>
// CHECK: "vtl.cwise"({{.*}}op_type = "NOT_EQUAL"} : (tensor<3xf32>, tensor<3xf32>) -> tensor<3xi1>
// CHECK: "vtl.cwise"({{.*}}op_type = "LESS_EQUAL"} : (tensor<3xf32>, tensor<3xf32>) -> tensor<3xi1>
// CHECK: "vtl.cwise"({{.*}}op_type = "GREATER_EQUAL"} : (tensor<3xf32>, tensor<3xf32>) -> tensor<3xi1>
// CHECK: "vtl.cwise"({{.*}}op_type = "GREATER"} : (tensor<3xf32>, tensor<3xf32>) -> tensor<3xi1>
func.func @compare_kinds(%x: tensor<3xf32>) -> (tensor<3xi1>, tensor<3xi1>, tensor<3xi1>, tensor<3xi1>, tensor<3xi1>) {
  %k = "vtl.generic_constant"() {value = dense<[1, 2, 3]> : tensor<3xi32>} : () -> tensor<3xi32>
  %c0 = "vtl.cast"(%x) : (tensor<3xf32>) -> tensor<3xi32>
  %0 = "vtl.cwise"(%c0, %k) {op_type = "EQUAL", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<3xi32>, tensor<3xi32>) -> tensor<3xi1>
  %c1 = "vtl.cast"(%x) : (tensor<3xf32>) -> tensor<3xi32>
  %1 = "vtl.cwise"(%c1, %k) {op_type = "NOT_EQUAL", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<3xi32>, tensor<3xi32>) -> tensor<3xi1>
  %c2 = "vtl.cast"(%x) : (tensor<3xf32>) -> tensor<3xi32>
  %2 = "vtl.cwise"(%c2, %k) {op_type = "LESS_EQUAL", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<3xi32>, tensor<3xi32>) -> tensor<3xi1>
  %c3 = "vtl.cast"(%x) : (tensor<3xf32>) -> tensor<3xi32>
  %3 = "vtl.cwise"(%c3, %k) {op_type = "GREATER_EQUAL", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<3xi32>, tensor<3xi32>) -> tensor<3xi1>
  %c4 = "vtl.cast"(%x) : (tensor<3xf32>) -> tensor<3xi32>
  %4 = "vtl.cwise"(%c4, %k) {op_type = "GREATER", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<3xi32>, tensor<3xi32>) -> tensor<3xi1>
  return %0, %1, %2, %3, %4 : tensor<3xi1>, tensor<3xi1>, tensor<3xi1>, tensor<3xi1>, tensor<3xi1>
}

// -----

// 16777217 is not exact in f32; a cast with a second user, and an ADD,
// are not comparisons to move, nor are 16-bit integers.
// CHECK-LABEL: func.func @compare_kept
// CHECK-NOT: vtl.rescaling
// CHECK: op_type = "LESS"} : (tensor<3xi16>, tensor<3xi16>) -> tensor<3xi1>
func.func @compare_kept(%x: tensor<3xf32>) -> (tensor<3xi1>, tensor<3xi1>, tensor<3xi32>, tensor<3xi32>, tensor<3xi1>) {
  %c = "vtl.cast"(%x) : (tensor<3xf32>) -> tensor<3xi32>
  %k = "vtl.generic_constant"() {value = dense<[1, 2, 16777217]> : tensor<3xi32>} : () -> tensor<3xi32>
  %0 = "vtl.cwise"(%c, %k) {op_type = "LESS", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<3xi32>, tensor<3xi32>) -> tensor<3xi1>
  %d = "vtl.cast"(%x) : (tensor<3xf32>) -> tensor<3xi32>
  %s = "vtl.generic_constant"() {value = dense<[1, 2, 3]> : tensor<3xi32>} : () -> tensor<3xi32>
  %1 = "vtl.cwise"(%d, %s) {op_type = "EQUAL", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<3xi32>, tensor<3xi32>) -> tensor<3xi1>
  %e = "vtl.cast"(%x) : (tensor<3xf32>) -> tensor<3xi32>
  %2 = "vtl.cwise"(%e, %s) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<3xi32>, tensor<3xi32>) -> tensor<3xi32>
  %k16 = "vtl.generic_constant"() {value = dense<[1, 2, 3]> : tensor<3xi16>} : () -> tensor<3xi16>
  %j16 = "vtl.generic_constant"() {value = dense<[3, 2, 1]> : tensor<3xi16>} : () -> tensor<3xi16>
  %3 = "vtl.cwise"(%k16, %j16) {op_type = "LESS", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<3xi16>, tensor<3xi16>) -> tensor<3xi1>
  return %0, %1, %d, %2, %3 : tensor<3xi1>, tensor<3xi1>, tensor<3xi32>, tensor<3xi32>, tensor<3xi1>
}
