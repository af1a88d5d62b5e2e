// Operations placed on the accelerator become XELO launches: in the
// function with one die, inside the die launches with several. No mark or
// cost estimate is left.
// RUN: vtl-opt %s -split-input-file -verify-diagnostics -vtl-form-xelo-clusters | FileCheck %s
// RUN: vtl-opt %s -split-input-file -verify-diagnostics -vtl-form-xelo-clusters=runtime-budget-in-us-per-cluster=50 | FileCheck %s --check-prefix=BUDGET
// RUN: vtl-opt %s -split-input-file -verify-diagnostics -vtl-form-xelo-clusters | FileCheck %s --check-prefix=GONE
// GONE-NOT: vtl_{{device_id|runtime_in_us|num_macs|parameter_size_bytes}}

// CHECK-LABEL: func.func @one_die
// CHECK-NEXT: %[[L:.*]] = "vtl.device_launch"() ({
// CHECK-NEXT: "vtl.cwise"
// CHECK-NEXT: "vtl.cwise"
// CHECK-NEXT: vtl.yield
// CHECK-NEXT: }) {device_type = "XELO", instance_id = 0 : i32}
// CHECK-NEXT: return %[[L]]
// Two operations of 40 us do not fit a budget of 50.
// BUDGET-LABEL: func.func @one_die
// BUDGET: device_type = "XELO"
// BUDGET-NEXT: "vtl.device_launch"
// BUDGET: device_type = "XELO"
// BUDGET-NEXT: return
func.func @one_die(%a: tensor<4xi8>) -> tensor<4xi8> {
  %0 = "vtl.cwise"(%a, %a) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>, vtl_runtime_in_us = 40.0 : f32, vtl_num_macs = 4 : i32, vtl_parameter_size_bytes = 0 : i32} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
  %1 = "vtl.cwise"(%0, %a) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>, vtl_runtime_in_us = 40.0 : f32} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
  return %1 : tensor<4xi8>
}

// -----

// The die launches' regions are clustered; the die launches stay, and the
// operation left to the die (an i32 addition) stays outside any XELO
// launch, its cost estimate gone too.
// CHECK-LABEL: func.func @two_dies
// CHECK-NEXT: %[[D0:.*]] = "vtl.device_launch"() ({
// CHECK-NEXT: %[[X0:.*]] = "vtl.device_launch"() ({
// CHECK-NEXT: "vtl.cwise"
// CHECK-NEXT: vtl.yield
// CHECK-NEXT: }) {device_type = "XELO", instance_id = 0 : i32}
// CHECK-NEXT: vtl.yield %[[X0]]
// CHECK-NEXT: }) {device_type = "DIE", instance_id = 0 : i32}
// CHECK-NEXT: "vtl.device_launch"() ({
// CHECK-NEXT: "vtl.device_launch"() ({
// CHECK-NEXT: "vtl.cwise"(%[[D0]], %[[D0]])
// CHECK-NEXT: vtl.yield
// CHECK-NEXT: }) {device_type = "XELO", instance_id = 0 : i32}
// CHECK-NEXT: "vtl.cwise"({{.*}}) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "ADD"} : (tensor<4xi32>
// CHECK-NEXT: vtl.yield
// CHECK-NEXT: }) {device_type = "DIE", instance_id = 1 : i32}
func.func @two_dies(%a: tensor<4xi8>, %b: tensor<4xi32>) -> (tensor<4xi8>, tensor<4xi32>) {
  %0 = "vtl.device_launch"() ({
    %x = "vtl.cwise"(%a, %a) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>, vtl_runtime_in_us = 4.0 : f32} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
    vtl.yield %x : tensor<4xi8>
  }) {device_type = "DIE", instance_id = 0 : i32} : () -> tensor<4xi8>
  %1:2 = "vtl.device_launch"() ({
    %y = "vtl.cwise"(%0, %0) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
    %z = "vtl.cwise"(%b, %b) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>, vtl_runtime_in_us = 9.0 : f32, vtl_num_macs = 4 : i32, vtl_parameter_size_bytes = 8 : i32} : (tensor<4xi32>, tensor<4xi32>) -> tensor<4xi32>
    vtl.yield %y, %z : tensor<4xi8>, tensor<4xi32>
  }) {device_type = "DIE", instance_id = 1 : i32} : () -> (tensor<4xi8>, tensor<4xi32>)
  return %1#0, %1#1 : tensor<4xi8>, tensor<4xi32>
}

// -----

// CHECK-LABEL: func.func private @declared
func.func private @declared(tensor<4xi8>) -> tensor<4xi8>

// -----

// A map that cannot be built: the marks are never set and the estimate
// stays.
// expected-error @+1 {{vtl-form-xelo-clusters pass failed.}}
func.func @bad(%a: tensor<4xi8>) -> tensor<4xi8> {
  %0 = "vtl.cwise"(%a, %a) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>, vtl_runtime_in_us = 4.0 : f32} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
  // expected-error @+1 {{'instance_id' is not zero for XELO launch. got 2}}
  %1 = "vtl.device_launch"() ({
    vtl.yield %0 : tensor<4xi8>
  }) {device_type = "XELO", instance_id = 2 : i32} : () -> tensor<4xi8>
  return %1 : tensor<4xi8>
}
