// RUN: vtl-opt %s -inline | FileCheck %s

// A callee of two blocks joined by a jump inlines and still verifies.
func.func private @callee(%a: tensor<4xf32>) -> tensor<4xf32> {
  vtl.jump ^next(%a : tensor<4xf32>)
^next(%x: tensor<4xf32>):
  return %x : tensor<4xf32>
}

// CHECK-LABEL: func.func @caller
// CHECK-NOT: call
// CHECK: vtl.jump ^bb1(%arg0 : tensor<4xf32>)
// CHECK: ^bb1(%[[X:.*]]: tensor<4xf32>):
// CHECK: return %[[X]]
func.func @caller(%a: tensor<4xf32>) -> tensor<4xf32> {
  %0 = func.call @callee(%a) : (tensor<4xf32>) -> tensor<4xf32>
  return %0 : tensor<4xf32>
}
