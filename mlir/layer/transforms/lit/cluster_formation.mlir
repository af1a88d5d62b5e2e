// Runs of operations with one device id become device launches, nested
// launches first; control-flow regions are left alone.
// RUN: vtl-opt %s -split-input-file -allow-unregistered-dialect -vtl-cluster-formation | FileCheck %s
// RUN: vtl-opt %s -split-input-file -allow-unregistered-dialect -vtl-cluster-formation=device-type=XELO | FileCheck %s --check-prefix=XELO
// RUN: vtl-opt %s -split-input-file -allow-unregistered-dialect -vtl-cluster-formation=runtime-budget-in-us-per-cluster=50 | FileCheck %s --check-prefix=BUDGET
// RUN: not vtl-opt %s -allow-unregistered-dialect -vtl-cluster-formation=device-type=GPU 2>&1 | FileCheck %s --check-prefix=BAD

// BAD: for the --device-type option: Cannot find option named 'GPU'!

// CHECK-LABEL: func.func @three
// CHECK-NEXT: %[[L:.*]] = "vtl.device_launch"() ({
// CHECK-NEXT: "test.a"
// CHECK-NEXT: "test.b"
// CHECK-NEXT: %[[C:.*]] = "test.c"
// CHECK-NEXT: vtl.yield %[[C]]
// CHECK-NEXT: }) {device_type = "DIE", instance_id = 0 : i32}
// CHECK-NEXT: return %[[L]]
// XELO-LABEL: func.func @three
// XELO: device_type = "XELO", instance_id = 0 : i32
func.func @three(%in: tensor<4xi8>) -> tensor<4xi8> {
  %a = "test.a"(%in) {vtl_device_id = 0 : i32} : (tensor<4xi8>) -> tensor<4xi8>
  %b = "test.b"(%a) {vtl_device_id = 0 : i32} : (tensor<4xi8>) -> tensor<4xi8>
  %c = "test.c"(%b) {vtl_device_id = 0 : i32} : (tensor<4xi8>) -> tensor<4xi8>
  return %c : tensor<4xi8>
}

// -----

// The launch's own body is clustered into a nested launch; then the
// function's block, where the marked op after it becomes a launch too.
// CHECK-LABEL: func.func @nested
// CHECK-NEXT: "vtl.device_launch"() ({
// CHECK-NEXT: "vtl.device_launch"() ({
// CHECK-NEXT: "test.inner"
// CHECK-NEXT: vtl.yield
// CHECK-NEXT: }) {device_type = "DIE", instance_id = 1 : i32}
// CHECK-NEXT: vtl.yield
// CHECK-NEXT: }) {device_type = "DIE", instance_id = 7 : i32}
// CHECK-NEXT: "vtl.device_launch"() ({
// CHECK-NEXT: "test.after"
// CHECK: instance_id = 2 : i32
func.func @nested(%in: tensor<4xi8>) -> tensor<4xi8> {
  %0 = "vtl.device_launch"() ({
    %x = "test.inner"(%in) {vtl_device_id = 1 : i32} : (tensor<4xi8>) -> tensor<4xi8>
    vtl.yield %x : tensor<4xi8>
  }) {device_type = "DIE", instance_id = 7 : i32} : () -> tensor<4xi8>
  %1 = "test.after"(%0) {vtl_device_id = 2 : i32} : (tensor<4xi8>) -> tensor<4xi8>
  return %1 : tensor<4xi8>
}

// -----

// Inside a loop the marks stay and nothing is launched.
// CHECK-LABEL: func.func @loop
// CHECK-NOT: vtl.device_launch
// CHECK: "test.body"(%{{.*}}) {vtl_device_id = 0 : i32}
// CHECK-NOT: vtl.device_launch
func.func @loop(%a: tensor<4xi8>, %c: tensor<i1>) -> tensor<4xi8> {
  %0 = "vtl.while"(%a) ({
  ^bb0(%x: tensor<4xi8>):
    vtl.yield %c : tensor<i1>
  }, {
  ^bb0(%x: tensor<4xi8>):
    %y = "test.body"(%x) {vtl_device_id = 0 : i32} : (tensor<4xi8>) -> tensor<4xi8>
    vtl.yield %y : tensor<4xi8>
  }) : (tensor<4xi8>) -> tensor<4xi8>
  return %0 : tensor<4xi8>
}

// -----

// Two operations of 40 us share one launch under the default budget and
// take one each under a budget of 50.
// CHECK-LABEL: func.func @budget
// CHECK-COUNT-1: "vtl.device_launch"
// CHECK-NOT: "vtl.device_launch"
// CHECK: return
// BUDGET-LABEL: func.func @budget
// BUDGET: "vtl.device_launch"
// BUDGET-NEXT: "test.a"
// BUDGET-NEXT: vtl.yield
// BUDGET: "vtl.device_launch"
// BUDGET-NEXT: "test.b"
// BUDGET-NEXT: vtl.yield
func.func @budget(%in: tensor<4xi8>) -> tensor<4xi8> {
  %a = "test.a"(%in) {vtl_device_id = 0 : i32, vtl_runtime_in_us = 40.0 : f32} : (tensor<4xi8>) -> tensor<4xi8>
  %b = "test.b"(%a) {vtl_device_id = 0 : i32, vtl_runtime_in_us = 40.0 : f32} : (tensor<4xi8>) -> tensor<4xi8>
  return %b : tensor<4xi8>
}
