// Constants go where they are used, and no XELO launch result fills two
// places of one terminator.
// RUN: vtl-opt %s -split-input-file -verify-diagnostics -allow-unregistered-dialect -vtl-optimize-device-launch-region | FileCheck %s

// A parameter used only in one launch, twice, moves to its start, uncopied.
// CHECK-LABEL: func.func @moved
// CHECK-NEXT: "vtl.device_launch"() ({
// CHECK-NEXT: %[[P:[0-9]+]] = "vtl.parameter"
// CHECK-NEXT: %[[X:[0-9]+]] = "vtl.cwise"(%arg0, %[[P]])
// CHECK-NEXT: "vtl.cwise"(%[[X]], %[[P]])
// CHECK-NOT: vtl.parameter
func.func @moved(%a: tensor<4xi8>) -> tensor<4xi8> {
  %p = "vtl.parameter"() {value = dense<1> : tensor<4xi8>} : () -> tensor<4xi8>
  %0 = "vtl.device_launch"() ({
    %x = "vtl.cwise"(%a, %p) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
    %y = "vtl.cwise"(%x, %p) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
    vtl.yield %y : tensor<4xi8>
  }) {device_type = "XELO", instance_id = 0 : i32} : () -> tensor<4xi8>
  return %0 : tensor<4xi8>
}

// -----

// Used in two launches: a copy before each user, the original erased; an
// unused constant is erased too.
// CHECK-LABEL: func.func @copied
// CHECK-NEXT: "vtl.device_launch"() ({
// CHECK-NEXT: %[[C0:[0-9]+]] = "vtl.generic_constant"
// CHECK-NEXT: "vtl.cwise"(%arg0, %[[C0]])
// CHECK: "vtl.device_launch"() ({
// CHECK-NEXT: %[[C1:[0-9]+]] = "vtl.generic_constant"
// CHECK-NEXT: "vtl.cwise"(%{{.*}}, %[[C1]])
// CHECK-NOT: vtl.generic_constant
// CHECK: return
func.func @copied(%a: tensor<4xi8>) -> tensor<4xi8> {
  %unused = "vtl.generic_constant"() {value = dense<7> : tensor<4xi8>} : () -> tensor<4xi8>
  %c = "vtl.generic_constant"() {value = dense<1> : tensor<4xi8>} : () -> tensor<4xi8>
  %0 = "vtl.device_launch"() ({
    %x = "vtl.cwise"(%a, %c) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
    vtl.yield %x : tensor<4xi8>
  }) {device_type = "XELO", instance_id = 0 : i32} : () -> tensor<4xi8>
  %1 = "vtl.device_launch"() ({
    %y = "vtl.cwise"(%0, %c) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
    vtl.yield %y : tensor<4xi8>
  }) {device_type = "XELO", instance_id = 0 : i32} : () -> tensor<4xi8>
  return %1 : tensor<4xi8>
}

// -----

// Used in a die launch and in a XELO launch inside it: the XELO use gets a
// copy, the die use keeps the parameter. A none constant is copied into the
// die region all the same.
// CHECK-LABEL: func.func @nested
// CHECK-NEXT: %[[P:[0-9]+]] = "vtl.parameter"
// CHECK-NEXT: "vtl.device_launch"() ({
// CHECK-NEXT: "vtl.device_launch"() ({
// CHECK-NEXT: %[[Q:[0-9]+]] = "vtl.parameter"
// CHECK-NEXT: "vtl.cwise"(%arg0, %[[Q]])
// CHECK: %[[N:[0-9]+]] = "vtl.const_none"
// CHECK-NEXT: "test.die_op"(%[[P]], %[[N]],
// CHECK-NOT: vtl.const_none
func.func @nested(%a: tensor<4xi8>) -> tensor<4xi8> {
  %p = "vtl.parameter"() {value = dense<1> : tensor<4xi8>} : () -> tensor<4xi8>
  %n = "vtl.const_none"() : () -> none
  %0 = "vtl.device_launch"() ({
    %1 = "vtl.device_launch"() ({
      %x = "vtl.cwise"(%a, %p) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
      vtl.yield %x : tensor<4xi8>
    }) {device_type = "XELO", instance_id = 0 : i32} : () -> tensor<4xi8>
    %y = "test.die_op"(%p, %n, %1) : (tensor<4xi8>, none, tensor<4xi8>) -> tensor<4xi8>
    vtl.yield %y : tensor<4xi8>
  }) {device_type = "DIE", instance_id = 0 : i32} : () -> tensor<4xi8>
  return %0 : tensor<4xi8>
}

// -----

// (a, a) from a launch of two results: a third result for the repetition.
// CHECK-LABEL: func.func @twice
// CHECK-NEXT: %[[L:[0-9]+]]:3 = "vtl.device_launch"() ({
// CHECK: vtl.yield %[[X:[0-9]+]], %{{.*}}, %[[X]] :
// CHECK: return %[[L]]#0, %[[L]]#2, %[[L]]#1
func.func @twice(%a: tensor<4xi8>) -> (tensor<4xi8>, tensor<4xi8>, tensor<4xi8>) {
  %0:2 = "vtl.device_launch"() ({
    %x = "vtl.cwise"(%a, %a) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
    %y = "vtl.cwise"(%x, %a) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
    vtl.yield %x, %y : tensor<4xi8>, tensor<4xi8>
  }) {device_type = "XELO", instance_id = 0 : i32} : () -> (tensor<4xi8>, tensor<4xi8>)
  return %0#0, %0#0, %0#1 : tensor<4xi8>, tensor<4xi8>, tensor<4xi8>
}

// -----

// (a, a, a): two rewrites, three distinct results. A yield inside a die
// launch is split the same way; a repeated argument is left alone.
// CHECK-LABEL: func.func @thrice
// CHECK-NEXT: "vtl.device_launch"() ({
// CHECK-NEXT: %[[L:[0-9]+]]:3 = "vtl.device_launch"() ({
// CHECK: vtl.yield %[[X:[0-9]+]], %[[X]], %[[X]] :
// CHECK: vtl.yield %[[L]]#0, %[[L]]#1, %[[L]]#2 :
// CHECK: return %{{.*}}#0, %{{.*}}#1, %{{.*}}#2, %arg0, %arg0
func.func @thrice(%a: tensor<4xi8>) -> (tensor<4xi8>, tensor<4xi8>, tensor<4xi8>, tensor<4xi8>, tensor<4xi8>) {
  %d:3 = "vtl.device_launch"() ({
    %0 = "vtl.device_launch"() ({
      %x = "vtl.cwise"(%a, %a) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
      vtl.yield %x : tensor<4xi8>
    }) {device_type = "XELO", instance_id = 0 : i32} : () -> tensor<4xi8>
    vtl.yield %0, %0, %0 : tensor<4xi8>, tensor<4xi8>, tensor<4xi8>
  }) {device_type = "DIE", instance_id = 0 : i32} : () -> (tensor<4xi8>, tensor<4xi8>, tensor<4xi8>)
  return %d#0, %d#1, %d#2, %a, %a : tensor<4xi8>, tensor<4xi8>, tensor<4xi8>, tensor<4xi8>, tensor<4xi8>
}

// -----

// A parameter only the host reads stays where it is; a bias parameter used
// in one launch moves there like any parameter; a die launch's result may
// fill two places of the return.
// CHECK-LABEL: func.func @kept
// CHECK-NEXT: %[[H:[0-9]+]] = "vtl.cwise"(%arg0, %arg0)
// CHECK-NEXT: %[[P:[0-9]+]] = "vtl.parameter"
// CHECK-NEXT: "vtl.cwise"(%[[H]], %[[P]])
// CHECK-NEXT: %[[D:[0-9]+]] = "vtl.device_launch"() ({
// CHECK-NEXT: %[[B:[0-9]+]] = "vtl.bias_parameter"
// CHECK-NEXT: "vtl.cwise"(%arg1, %[[B]])
// CHECK: }) {device_type = "DIE", instance_id = 1 : i32} : () -> tensor<4xi32>
// CHECK-NEXT: return %{{[0-9]+}}, %[[D]], %[[D]] :
func.func @kept(%a: tensor<4xi8>, %i: tensor<4xi32>) -> (tensor<4xi8>, tensor<4xi32>, tensor<4xi32>) {
  %h = "vtl.cwise"(%a, %a) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
  %p = "vtl.parameter"() {value = dense<1> : tensor<4xi8>} : () -> tensor<4xi8>
  %q = "vtl.cwise"(%h, %p) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
  %b = "vtl.bias_parameter"() {value = dense<2> : tensor<4xi32>} : () -> tensor<4xi32>
  %d = "vtl.device_launch"() ({
    %x = "vtl.cwise"(%i, %b) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi32>, tensor<4xi32>) -> tensor<4xi32>
    vtl.yield %x : tensor<4xi32>
  }) {device_type = "DIE", instance_id = 1 : i32} : () -> tensor<4xi32>
  return %q, %d, %d : tensor<4xi8>, tensor<4xi32>, tensor<4xi32>
}
