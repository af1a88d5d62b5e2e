// Host edges first, then loop-invariant code motion: the loop body's
// parameter and constant leave the loop, what reads the body's arguments
// stays, and the lowering then flattens the loop as usual.
// RUN: vtl-opt %s -allow-unregistered-dialect -pass-pipeline='builtin.module(func.func(vtl-add-input-output-ops{lower-all-functions=true}, loop-invariant-code-motion, vtl-lower-control-flow{lower-all-functions=true}))' | FileCheck %s

// CHECK-LABEL: func.func @hoisted
// CHECK-NEXT: %[[IN:.*]] = "vtl.input"(%arg0)
// CHECK-NEXT: %[[C:.*]] = "vtl.input"(%arg1)
// CHECK-DAG: %[[P:.*]] = "vtl.parameter"()
// CHECK-DAG: %[[K:.*]] = "vtl.const"()
// CHECK-NEXT: vtl.jump ^bb1(%[[IN]] : tensor<1x1x1x4xi8>)
// CHECK-NEXT: ^bb1(%[[X:.*]]: tensor<1x1x1x4xi8>):
// CHECK-NEXT: vtl.branch %[[C]] : tensor<i1>, ^bb2(%[[X]] : tensor<1x1x1x4xi8>), ^bb3(%[[X]] : tensor<1x1x1x4xi8>)
// CHECK-NEXT: ^bb2(%[[B:.*]]: tensor<1x1x1x4xi8>):
// CHECK-NEXT: %[[S:.*]] = "vtl.cwise"(%[[B]], %[[P]])
// CHECK-NEXT: %[[T:.*]] = "vtl.cwise"(%[[S]], %[[K]])
// CHECK-NEXT: vtl.jump ^bb1(%[[T]] : tensor<1x1x1x4xi8>)
// CHECK-NEXT: ^bb3(%[[R:.*]]: tensor<1x1x1x4xi8>):
// CHECK-NEXT: %[[O:.*]] = "vtl.output"(%[[R]])
// CHECK-NEXT: return %[[O]]
func.func @hoisted(%a: tensor<1x1x1x4xi8>, %c: tensor<i1>) -> tensor<1x1x1x4xi8> {
  %0 = "vtl.while"(%a) ({
  ^bb0(%x: tensor<1x1x1x4xi8>):
    vtl.yield %c : tensor<i1>
  }, {
  ^bb0(%x: tensor<1x1x1x4xi8>):
    %p = "vtl.parameter"() {value = dense<1> : tensor<1x1x1x4xi8>} : () -> tensor<1x1x1x4xi8>
    %k = "vtl.const"() {value = dense<2> : tensor<1x1x1x4xi8>} : () -> tensor<1x1x1x4xi8>
    %s = "vtl.cwise"(%x, %p) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x1x1x4xi8>, tensor<1x1x1x4xi8>) -> tensor<1x1x1x4xi8>
    %t = "vtl.cwise"(%s, %k) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x1x1x4xi8>, tensor<1x1x1x4xi8>) -> tensor<1x1x1x4xi8>
    vtl.yield %t : tensor<1x1x1x4xi8>
  }) : (tensor<1x1x1x4xi8>) -> tensor<1x1x1x4xi8>
  return %0 : tensor<1x1x1x4xi8>
}
