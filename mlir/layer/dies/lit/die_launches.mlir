// Die launches from given clusters: die order, constants first, and the
// results replacing the values outside.
// RUN: vtl-opt %s -allow-unregistered-dialect -pass-pipeline='builtin.module(vtl-test-die-launches{die-ids=1,0})' | FileCheck %s
// RUN: not vtl-opt %s -allow-unregistered-dialect -pass-pipeline='builtin.module(vtl-test-die-launches{device-type=GPU die-ids=1,0})' 2>&1 | FileCheck %s --check-prefix=BAD

// Clusters of dies 1 and 0, given in that order, the die-0 operation after
// the die-1 ones and not reading them: the die-0 launch comes first. The
// parameter moves to the block's start, out of both launches.
// CHECK-LABEL: func.func @dies
// CHECK-NEXT: %[[P:.*]] = "vtl.parameter"()
// CHECK-NEXT: %[[Z:.*]] = "vtl.device_launch"() ({
// CHECK-NEXT: %[[ZV:.*]] = "test.zero"(%arg0, %[[P]])
// CHECK-NEXT: vtl.yield %[[ZV]] : tensor<4xi8>
// CHECK-NEXT: }) {device_type = "DIE", instance_id = 0 : i32} : () -> tensor<4xi8>
// CHECK-NEXT: %[[O:.*]] = "vtl.device_launch"() ({
// CHECK-NEXT: %[[OV:.*]] = "test.one"(%arg0)
// CHECK-NEXT: %[[OM:.*]] = "test.one_more"(%[[OV]])
// CHECK-NEXT: vtl.yield %[[OM]] : tensor<4xi8>
// CHECK-NEXT: }) {device_type = "DIE", instance_id = 1 : i32} : () -> tensor<4xi8>
// CHECK-NEXT: return %[[O]], %[[Z]]

// BAD: unknown device type 'GPU'
func.func @dies(%in: tensor<4xi8>) -> (tensor<4xi8>, tensor<4xi8>) {
  %one = "test.one"(%in) {vtl_test_cluster = 0 : i32} : (tensor<4xi8>) -> tensor<4xi8>
  %one_more = "test.one_more"(%one) {vtl_test_cluster = 0 : i32} : (tensor<4xi8>) -> tensor<4xi8>
  %p = "vtl.parameter"() {value = dense<1> : tensor<4xi8>} : () -> tensor<4xi8>
  %zero = "test.zero"(%in, %p) {vtl_test_cluster = 1 : i32} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
  return %one_more, %zero : tensor<4xi8>, tensor<4xi8>
}

