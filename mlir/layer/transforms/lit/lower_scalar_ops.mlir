// One-element integer arithmetic becomes vtl.scalar; one-element integer
// constants that only feed scalar work become IDENTITY immediates.
// RUN: vtl-opt %s -split-input-file -allow-unregistered-dialect -vtl-lower-scalar-ops=lower-all-functions | FileCheck %s

// CHECK-LABEL: func.func @add_and_less
// CHECK-NEXT: %[[A:.*]] = "vtl.scalar"(%arg0, %arg1) {op_type = "ADD"}
// CHECK-NEXT: %[[L:.*]] = "vtl.scalar"(%[[A]], %arg1) {op_type = "LESS"}
// CHECK-NEXT: return %[[L]]
func.func @add_and_less(%a: tensor<1xi32>, %b: tensor<1xi32>) -> tensor<1xi1> {
  %0 = "vtl.cwise"(%a, %b) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1xi32>, tensor<1xi32>) -> tensor<1xi32>
  %1 = "vtl.cwise"(%0, %b) {op_type = "LESS", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1xi32>, tensor<1xi32>) -> tensor<1xi1>
  return %1 : tensor<1xi1>
}

// -----

// An activation, a second element, a kind with no scalar form, or float
// values keep the element-wise operation.
// CHECK-LABEL: func.func @kept
// CHECK-NOT: vtl.scalar
func.func @kept(%a: tensor<1xi32>, %b: tensor<2xi32>, %f: tensor<1xf32>) -> (tensor<1xi32>, tensor<2xi32>, tensor<1xi1>, tensor<1xf32>) {
  %0 = "vtl.cwise"(%a, %a) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "RELU"}>} : (tensor<1xi32>, tensor<1xi32>) -> tensor<1xi32>
  %1 = "vtl.cwise"(%b, %b) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<2xi32>, tensor<2xi32>) -> tensor<2xi32>
  %2 = "vtl.cwise"(%a, %a) {op_type = "GREATER", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1xi32>, tensor<1xi32>) -> tensor<1xi1>
  %3 = "vtl.cwise"(%f, %f) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1xf32>, tensor<1xf32>) -> tensor<1xf32>
  return %0, %1, %2, %3 : tensor<1xi32>, tensor<2xi32>, tensor<1xi1>, tensor<1xf32>
}

// -----

// A constant that an element-wise operation reads qualifies once that
// operation is a scalar, in the same run. ui8 255 stays 255, i8 -1 stays -1.
// CHECK-LABEL: func.func @immediates
// CHECK-DAG: %[[C:.*]] = "vtl.scalar"() {immediate = 7 : i32, op_type = "IDENTITY"} : () -> tensor<1xi32>
// CHECK-DAG: %[[U:.*]] = "vtl.scalar"() {immediate = 255 : i32, op_type = "IDENTITY"} : () -> tensor<1xui8>
// CHECK-DAG: %[[S:.*]] = "vtl.scalar"() {immediate = -1 : i32, op_type = "IDENTITY"} : () -> tensor<1xi8>
// CHECK-DAG: "vtl.scalar"(%arg0, %[[C]]) {op_type = "SUBTRACT"}
// CHECK-DAG: "vtl.scalar"(%[[U]], %[[U]]) {op_type = "ADD"}
// CHECK-DAG: "vtl.scalar"(%[[S]], %[[S]]) {op_type = "ADD"}
// CHECK-NOT: vtl.generic_constant
func.func @immediates(%a: tensor<1xi32>) -> (tensor<1xi32>, tensor<1xui8>, tensor<1xi8>) {
  %c = "vtl.generic_constant"() {value = dense<7> : tensor<1xi32>} : () -> tensor<1xi32>
  %0 = "vtl.cwise"(%a, %c) {op_type = "SUBTRACT", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1xi32>, tensor<1xi32>) -> tensor<1xi32>
  %u = "vtl.generic_constant"() {value = dense<255> : tensor<1xui8>} : () -> tensor<1xui8>
  %1 = "vtl.scalar"(%u, %u) {op_type = "ADD"} : (tensor<1xui8>, tensor<1xui8>) -> tensor<1xui8>
  %s = "vtl.generic_constant"() {value = dense<-1> : tensor<1xi8>} : () -> tensor<1xi8>
  %2 = "vtl.scalar"(%s, %s) {op_type = "ADD"} : (tensor<1xi8>, tensor<1xi8>) -> tensor<1xi8>
  return %0, %1, %2 : tensor<1xi32>, tensor<1xui8>, tensor<1xi8>
}

// -----

// Only the begin operand of a dynamic slice is scalar work; an i64 constant
// never becomes an immediate.
// CHECK-LABEL: func.func @slice_operands
// CHECK-DAG: %[[B:.*]] = "vtl.scalar"() {immediate = 2 : i32, op_type = "IDENTITY"} : () -> tensor<1xi32>
// CHECK-DAG: %[[IN:.*]] = "vtl.generic_constant"() {value = dense<3> : tensor<1xi32>}
// CHECK-DAG: %[[L:.*]] = "vtl.generic_constant"() {value = dense<1> : tensor<1xi64>}
// CHECK-DAG: "vtl.dynamic_slice"(%arg0, %[[B]])
// CHECK-DAG: "vtl.dynamic_slice"(%[[IN]], %[[B]])
// CHECK-DAG: "vtl.dynamic_slice"(%arg0, %[[L]])
func.func @slice_operands(%x: tensor<8xi32>) -> (tensor<2xi32>, tensor<1xi32>, tensor<2xi32>) {
  %b = "vtl.generic_constant"() {value = dense<2> : tensor<1xi32>} : () -> tensor<1xi32>
  %in = "vtl.generic_constant"() {value = dense<3> : tensor<1xi32>} : () -> tensor<1xi32>
  %l = "vtl.generic_constant"() {value = dense<1> : tensor<1xi64>} : () -> tensor<1xi64>
  %0 = "vtl.dynamic_slice"(%x, %b) {mode = 0 : i32, slice_size = 2 : i32} : (tensor<8xi32>, tensor<1xi32>) -> tensor<2xi32>
  %1 = "vtl.dynamic_slice"(%in, %b) {mode = 0 : i32, slice_size = 1 : i32} : (tensor<1xi32>, tensor<1xi32>) -> tensor<1xi32>
  %2 = "vtl.dynamic_slice"(%x, %l) {mode = 0 : i32, slice_size = 2 : i32} : (tensor<8xi32>, tensor<1xi64>) -> tensor<2xi32>
  return %0, %1, %2 : tensor<2xi32>, tensor<1xi32>, tensor<2xi32>
}

// -----

// A constant of two elements has no one value to carry, though only scalar
// work reads it.
// CHECK-LABEL: func.func @two_elements
// CHECK: "vtl.generic_constant"() {value = dense<[5, 6]> : tensor<2xi32>}
// CHECK-NOT: IDENTITY
func.func @two_elements() -> tensor<2xi32> {
  %c = "vtl.generic_constant"() {value = dense<[5, 6]> : tensor<2xi32>} : () -> tensor<2xi32>
  %0 = "vtl.scalar"(%c) {immediate = 1 : i32, op_type = "ADD"} : (tensor<2xi32>) -> tensor<2xi32>
  return %0 : tensor<2xi32>
}

// -----

// A loop-carried constant is an immediate when the cond and the body use
// it only in scalar work.
// CHECK-LABEL: func.func @while_scalar
// CHECK: %[[I:.*]] = "vtl.scalar"() {immediate = 0 : i32, op_type = "IDENTITY"}
// CHECK: "vtl.while"(%[[I]])
func.func @while_scalar() -> tensor<1xi32> {
  %i = "vtl.generic_constant"() {value = dense<0> : tensor<1xi32>} : () -> tensor<1xi32>
  %0 = "vtl.while"(%i) ({
  ^bb0(%c: tensor<1xi32>):
    %t = "vtl.scalar"(%c) {immediate = 4 : i32, op_type = "LESS"} : (tensor<1xi32>) -> tensor<1xi1>
    vtl.yield %t : tensor<1xi1>
  }, {
  ^bb0(%c: tensor<1xi32>):
    %n = "vtl.scalar"(%c) {immediate = 1 : i32, op_type = "ADD"} : (tensor<1xi32>) -> tensor<1xi32>
    vtl.yield %n : tensor<1xi32>
  }) : (tensor<1xi32>) -> tensor<1xi32>
  return %0 : tensor<1xi32>
}

// -----

// A tensor use in the body or in the cond keeps it a constant.
// CHECK-LABEL: func.func @while_tensor_use
// CHECK: "vtl.generic_constant"() {value = dense<0> : tensor<1xi32>}
// CHECK-NOT: IDENTITY
// CHECK-LABEL: func.func @while_cond_tensor_use
// CHECK: "vtl.generic_constant"() {value = dense<0> : tensor<1xi32>}
// CHECK-NOT: IDENTITY
func.func @while_tensor_use(%x: tensor<1xi32>) -> tensor<1xi32> {
  %i = "vtl.generic_constant"() {value = dense<0> : tensor<1xi32>} : () -> tensor<1xi32>
  %0 = "vtl.while"(%i) ({
  ^bb0(%c: tensor<1xi32>):
    %t = "vtl.scalar"(%c) {immediate = 4 : i32, op_type = "LESS"} : (tensor<1xi32>) -> tensor<1xi1>
    vtl.yield %t : tensor<1xi1>
  }, {
  ^bb0(%c: tensor<1xi32>):
    %n = "vtl.scalar"(%c) {immediate = 1 : i32, op_type = "ADD"} : (tensor<1xi32>) -> tensor<1xi32>
    %m = "vtl.reshape"(%c) : (tensor<1xi32>) -> tensor<1x1xi32>
    "test.sink"(%m) : (tensor<1x1xi32>) -> ()
    vtl.yield %n : tensor<1xi32>
  }) : (tensor<1xi32>) -> tensor<1xi32>
  return %0 : tensor<1xi32>
}

func.func @while_cond_tensor_use(%x: tensor<1xi32>) -> tensor<1xi32> {
  %i = "vtl.generic_constant"() {value = dense<0> : tensor<1xi32>} : () -> tensor<1xi32>
  %0 = "vtl.while"(%i) ({
  ^bb0(%c: tensor<1xi32>):
    %t = "vtl.scalar"(%c) {immediate = 4 : i32, op_type = "LESS"} : (tensor<1xi32>) -> tensor<1xi1>
    %m = "vtl.reshape"(%c) : (tensor<1xi32>) -> tensor<1x1xi32>
    "test.sink"(%m) : (tensor<1x1xi32>) -> ()
    vtl.yield %t : tensor<1xi1>
  }, {
  ^bb0(%c: tensor<1xi32>):
    %n = "vtl.scalar"(%c) {immediate = 1 : i32, op_type = "ADD"} : (tensor<1xi32>) -> tensor<1xi32>
    vtl.yield %n : tensor<1xi32>
  }) : (tensor<1xi32>) -> tensor<1xi32>
  return %0 : tensor<1xi32>
}


// -----

// Of a dynamic update slice only the begin is scalar work, not the update.
// CHECK-LABEL: func.func @update_slice_operands
// CHECK-DAG: %[[B:.*]] = "vtl.scalar"() {immediate = 2 : i32, op_type = "IDENTITY"} : () -> tensor<1xi32>
// CHECK-DAG: %[[U:.*]] = "vtl.generic_constant"() {value = dense<3> : tensor<1xi32>}
// CHECK-DAG: "vtl.dynamic_update_slice"(%arg0, %[[U]], %[[B]])
func.func @update_slice_operands(%x: tensor<8xi32>) -> tensor<8xi32> {
  %b = "vtl.generic_constant"() {value = dense<2> : tensor<1xi32>} : () -> tensor<1xi32>
  %u = "vtl.generic_constant"() {value = dense<3> : tensor<1xi32>} : () -> tensor<1xi32>
  %0 = "vtl.dynamic_update_slice"(%x, %u, %b) {mode = 0 : i32} : (tensor<8xi32>, tensor<1xi32>, tensor<1xi32>) -> tensor<8xi32>
  return %0 : tensor<8xi32>
}
