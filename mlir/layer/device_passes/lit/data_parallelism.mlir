// The program is replicated n times: "main" and the die functions take and
// return each value n times, XELO launches run their function n times.
// RUN: vtl-opt %s -split-input-file -verify-diagnostics -vtl-data-parallelism=num-data-parallelisms=2 | FileCheck %s
// RUN: vtl-opt %s -split-input-file -verify-diagnostics -vtl-data-parallelism=num-data-parallelisms=1 | FileCheck %s --check-prefix=SAME
// RUN: vtl-opt %s -split-input-file -verify-diagnostics -vtl-data-parallelism=num-data-parallelisms=0 | FileCheck %s --check-prefix=SAME
// RUN: not vtl-opt %s -split-input-file -pass-pipeline='builtin.module(vtl-data-parallelism{num-data-parallelisms=2},vtl-data-parallelism{num-data-parallelisms=2})' 2>&1 | FileCheck %s --check-prefix=TWICE

// Host operations are cloned per replica; the die function is rebuilt with
// replicated inputs and results, its XELO launch runs twice; the entry
// names are dropped; a repeated return value is replicated in place. The
// rebuilt functions go to the module's end, callee first.
// CHECK-LABEL: module
// CHECK: func.func @die0(%[[Y0:.*]]: tensor<4xi8>, %[[Y1:.*]]: tensor<4xi8>) -> (tensor<4xi8>, tensor<4xi8>) {
// CHECK-NEXT: %[[L:.*]]:2 = "vtl.device_launch_func"(%[[Y0]], %[[Y1]]) {device_type = "XELO", func = @x, instance_id = 0 : i32, num_data_parallelisms = 2 : i32}
// CHECK-NEXT: return %[[L]]#0, %[[L]]#1
// CHECK: func.func @main(%[[X0:.*]]: tensor<4xi8>, %[[X1:.*]]: tensor<4xi8>) -> (tensor<4xi8>, tensor<4xi8>, tensor<4xi8>, tensor<4xi8>) {
// CHECK-NEXT: %[[A0:.*]] = "vtl.cwise"(%[[X0]], %[[X0]])
// CHECK-NEXT: %[[A1:.*]] = "vtl.cwise"(%[[X1]], %[[X1]])
// CHECK-NEXT: %[[D:.*]]:2 = "vtl.device_launch_func"(%[[A0]], %[[A1]]) {device_type = "DIE", func = @die0, instance_id = 0 : i32, num_data_parallelisms = 1 : i32} : (tensor<4xi8>, tensor<4xi8>) -> (tensor<4xi8>, tensor<4xi8>)
// CHECK-NEXT: return %[[D]]#0, %[[D]]#1, %[[D]]#0, %[[D]]#1
// SAME-LABEL: module
// SAME: func.func @main(%{{.*}}: tensor<4xi8>) -> (tensor<4xi8>, tensor<4xi8>) attributes {tf.entry_function
// SAME: func.func private @die0
// TWICE: error: Device launch func op has invalid num_data_parallelisms: 2
// TWICE: error: vtl-data-parallelism pass failed.
func.func @main(%x: tensor<4xi8>) -> (tensor<4xi8>, tensor<4xi8>) attributes {tf.entry_function = {inputs = "x", outputs = "y,z"}} {
  %a = "vtl.cwise"(%x, %x) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
  %d = "vtl.device_launch_func"(%a) {device_type = "DIE", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @die0} : (tensor<4xi8>) -> tensor<4xi8>
  return %d, %d : tensor<4xi8>, tensor<4xi8>
}
func.func private @x(tensor<4xi8>) -> tensor<4xi8> attributes {vtl.codegen = "model_compiler"}
func.func private @die0(%y: tensor<4xi8>) -> tensor<4xi8> {
  %0 = "vtl.device_launch_func"(%y) {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @x} : (tensor<4xi8>) -> tensor<4xi8>
  return %0 : tensor<4xi8>
}

// -----

// Two values of one type keep their places: each value's copies come
// together, replica 0 first, in the arguments, the launch's operands and
// results, and the return.
// CHECK-LABEL: module
// CHECK: func.func @main(%[[X0:[^:]*]]: tensor<4xi8>, %[[X1:[^:]*]]: tensor<4xi8>, %[[Y0:[^:]*]]: tensor<4xi8>, %[[Y1:[^:]*]]: tensor<4xi8>, %[[Z0:[^:]*]]: tensor<2xi8>, %[[Z1:[^:]*]]: tensor<2xi8>) -> (tensor<4xi8>, tensor<4xi8>, tensor<4xi8>, tensor<4xi8>, tensor<2xi8>, tensor<2xi8>) {
// CHECK-NEXT: %[[L:.*]]:4 = "vtl.device_launch_func"(%[[X0]], %[[X1]], %[[Y0]], %[[Y1]]) {{.*}} num_data_parallelisms = 2 : i32} : (tensor<4xi8>, tensor<4xi8>, tensor<4xi8>, tensor<4xi8>) -> (tensor<4xi8>, tensor<4xi8>, tensor<4xi8>, tensor<4xi8>)
// CHECK-NEXT: %[[S0:.*]] = "vtl.cwise"(%[[L]]#2, %[[L]]#0)
// CHECK-NEXT: %[[S1:.*]] = "vtl.cwise"(%[[L]]#3, %[[L]]#1)
// CHECK-NEXT: return %[[S0]], %[[S1]], %[[L]]#0, %[[L]]#1, %[[Z0]], %[[Z1]]
func.func @main(%x: tensor<4xi8>, %y: tensor<4xi8>, %z: tensor<2xi8>) -> (tensor<4xi8>, tensor<4xi8>, tensor<2xi8>) {
  %l:2 = "vtl.device_launch_func"(%x, %y) {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @x} : (tensor<4xi8>, tensor<4xi8>) -> (tensor<4xi8>, tensor<4xi8>)
  %s = "vtl.cwise"(%l#1, %l#0) {op_type = "SUBTRACT", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
  return %s, %l#0, %z : tensor<4xi8>, tensor<4xi8>, tensor<2xi8>
}
func.func private @x(tensor<4xi8>, tensor<4xi8>) -> (tensor<4xi8>, tensor<4xi8>) attributes {vtl.codegen = "model_compiler"}

// -----

// Without "main" nothing changes.
// CHECK-LABEL: module
// CHECK: func.func @other(%{{.*}}: tensor<4xi8>) -> tensor<4xi8>
func.func @other(%x: tensor<4xi8>) -> tensor<4xi8> {
  return %x : tensor<4xi8>
}
