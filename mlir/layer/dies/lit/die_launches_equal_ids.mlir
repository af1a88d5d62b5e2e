// Clusters of equal die ids keep their given order: both die-1 clusters move
// ahead of the die-2 operation, the first given (one, one_more) before the
// second (zero), although zero stood first in the block.
// RUN: vtl-opt %s -allow-unregistered-dialect -pass-pipeline='builtin.module(vtl-test-die-launches{die-ids=1,1,2})' | FileCheck %s

// CHECK-LABEL: func.func @equal_ids
// CHECK-NEXT: "vtl.device_launch"
// CHECK-NEXT: "test.one"
// CHECK-NEXT: "test.one_more"
// CHECK-NEXT: vtl.yield
// CHECK-NEXT: }) {device_type = "DIE", instance_id = 1 : i32}
// CHECK-NEXT: "vtl.device_launch"
// CHECK-NEXT: "test.zero"
// CHECK-NEXT: vtl.yield
// CHECK-NEXT: }) {device_type = "DIE", instance_id = 1 : i32}
// CHECK-NEXT: "vtl.device_launch"
// CHECK-NEXT: "test.last"
// CHECK-NEXT: vtl.yield
// CHECK-NEXT: }) {device_type = "DIE", instance_id = 2 : i32}
func.func @equal_ids(%in: tensor<4xi8>) -> (tensor<4xi8>, tensor<4xi8>, tensor<4xi8>) {
  %last = "test.last"(%in) {vtl_test_cluster = 2 : i32} : (tensor<4xi8>) -> tensor<4xi8>
  %zero = "test.zero"(%in) {vtl_test_cluster = 1 : i32} : (tensor<4xi8>) -> tensor<4xi8>
  %one = "test.one"(%in) {vtl_test_cluster = 0 : i32} : (tensor<4xi8>) -> tensor<4xi8>
  %one_more = "test.one_more"(%one) {vtl_test_cluster = 0 : i32} : (tensor<4xi8>) -> tensor<4xi8>
  return %one_more, %zero, %last : tensor<4xi8>, tensor<4xi8>, tensor<4xi8>
}
