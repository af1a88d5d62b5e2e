// RUN: vtl-opt %s -loop-invariant-code-motion | FileCheck %s

// The reshape of a constant from outside leaves the loop; the one of the
// function's argument stays, block arguments never being invariant, and
// so does the one of the loop-carried value.
// CHECK-LABEL: func.func @hoist
// CHECK: %[[K:.*]] = "vtl.generic_constant"
// CHECK-NEXT: "vtl.reshape"(%[[K]])
// CHECK-NEXT: "vtl.while"
// CHECK: "vtl.reshape"(%arg0)
// CHECK-NEXT: "vtl.reshape"(%arg2)
// CHECK: vtl.yield
func.func @hoist(%a: tensor<4xi32>, %c: tensor<i1>) -> tensor<4xi32> {
  %k = "vtl.generic_constant"() {value = dense<1> : tensor<4xi32>} : () -> tensor<4xi32>
  %0 = "vtl.while"(%a) ({
  ^bb0(%x: tensor<4xi32>):
    vtl.yield %c : tensor<i1>
  }, {
  ^bb0(%x: tensor<4xi32>):
    %moved = "vtl.reshape"(%k) : (tensor<4xi32>) -> tensor<2x2xi32>
    %kept = "vtl.reshape"(%a) : (tensor<4xi32>) -> tensor<2x2xi32>
    %carried = "vtl.reshape"(%x) : (tensor<4xi32>) -> tensor<2x2xi32>
    vtl.yield %x : tensor<4xi32>
  }) : (tensor<4xi32>) -> tensor<4xi32>
  return %0 : tensor<4xi32>
}
