// The die-launch test pass refuses clusters launch creation cannot take.
// RUN: not vtl-opt %s -allow-unregistered-dialect -split-input-file -pass-pipeline='builtin.module(vtl-test-die-launches{die-ids=0})' 2>&1 | FileCheck %s

// CHECK: cluster operations must be non-terminators of one block
func.func @marked_return(%in: tensor<4xi8>) -> tensor<4xi8> {
  "func.return"(%in) {vtl_test_cluster = 0 : i32} : (tensor<4xi8>) -> ()
}

// -----

// CHECK: cluster 1 has no die id
func.func @unknown_cluster(%in: tensor<4xi8>) -> tensor<4xi8> {
  %a = "test.a"(%in) {vtl_test_cluster = 1 : i32} : (tensor<4xi8>) -> tensor<4xi8>
  return %a : tensor<4xi8>
}
