// RUN: vtl-opt %s -allow-unregistered-dialect -canonicalize -split-input-file | FileCheck %s

// Arguments 0 and 2 pass through the body: one loop-carried value is left,
// and the passed values are read from outside.
// CHECK-LABEL: func.func @two_pass_through
// CHECK-SAME: (%[[A:.*]]: tensor<4xf32>, %[[B:.*]]: tensor<4xi32>, %[[C:.*]]: tensor<2xf32>)
// CHECK: %[[LOOP:.*]] = "vtl.while"(%[[B]]) ({
// CHECK-NEXT: ^bb0(%[[X:.*]]: tensor<4xi32>):
// CHECK-NEXT: "test.cond"(%[[A]], %[[X]], %[[C]])
// CHECK: }, {
// CHECK-NEXT: ^bb0(%[[Y:.*]]: tensor<4xi32>):
// CHECK-NEXT: %[[NEXT:.*]] = "test.step"(%[[A]], %[[Y]], %[[C]])
// CHECK-NEXT: vtl.yield %[[NEXT]] : tensor<4xi32>
// CHECK: }) : (tensor<4xi32>) -> tensor<4xi32>
// CHECK: return %[[A]], %[[LOOP]], %[[C]]
func.func @two_pass_through(%a: tensor<4xf32>, %b: tensor<4xi32>, %c: tensor<2xf32>) -> (tensor<4xf32>, tensor<4xi32>, tensor<2xf32>) {
  %0:3 = "vtl.while"(%a, %b, %c) ({
  ^bb0(%x: tensor<4xf32>, %y: tensor<4xi32>, %z: tensor<2xf32>):
    %k = "test.cond"(%x, %y, %z) : (tensor<4xf32>, tensor<4xi32>, tensor<2xf32>) -> tensor<i1>
    vtl.yield %k : tensor<i1>
  }, {
  ^bb0(%x: tensor<4xf32>, %y: tensor<4xi32>, %z: tensor<2xf32>):
    %n = "test.step"(%x, %y, %z) : (tensor<4xf32>, tensor<4xi32>, tensor<2xf32>) -> tensor<4xi32>
    vtl.yield %x, %n, %z : tensor<4xf32>, tensor<4xi32>, tensor<2xf32>
  }) : (tensor<4xf32>, tensor<4xi32>, tensor<2xf32>) -> (tensor<4xf32>, tensor<4xi32>, tensor<2xf32>)
  return %0#0, %0#1, %0#2 : tensor<4xf32>, tensor<4xi32>, tensor<2xf32>
}

// -----

// Every value passes through: a loop without operands or results is left.
// CHECK-LABEL: func.func @all_pass_through
// CHECK-SAME: (%[[A:.*]]: tensor<4xf32>)
// CHECK: "vtl.while"() ({
// CHECK-NEXT: "test.cond"(%[[A]])
// CHECK: }) : () -> ()
// CHECK: return %[[A]]
func.func @all_pass_through(%a: tensor<4xf32>) -> tensor<4xf32> {
  %0 = "vtl.while"(%a) ({
  ^bb0(%x: tensor<4xf32>):
    %k = "test.cond"(%x) : (tensor<4xf32>) -> tensor<i1>
    vtl.yield %k : tensor<i1>
  }, {
  ^bb0(%x: tensor<4xf32>):
    vtl.yield %x : tensor<4xf32>
  }) : (tensor<4xf32>) -> tensor<4xf32>
  return %0 : tensor<4xf32>
}

// -----

// Argument 1 yielded at position 0 (and 0 at 1) is not a pass-through.
// CHECK-LABEL: func.func @swapped
// CHECK: "vtl.while"(%{{.*}}, %{{.*}}) ({
// CHECK: vtl.yield %{{.*}}, %{{.*}} : tensor<4xf32>, tensor<4xf32>
// CHECK: }) : (tensor<4xf32>, tensor<4xf32>) -> (tensor<4xf32>, tensor<4xf32>)
func.func @swapped(%a: tensor<4xf32>, %b: tensor<4xf32>) -> (tensor<4xf32>, tensor<4xf32>) {
  %0:2 = "vtl.while"(%a, %b) ({
  ^bb0(%x: tensor<4xf32>, %y: tensor<4xf32>):
    %k = "test.cond"(%x) : (tensor<4xf32>) -> tensor<i1>
    vtl.yield %k : tensor<i1>
  }, {
  ^bb0(%x: tensor<4xf32>, %y: tensor<4xf32>):
    vtl.yield %y, %x : tensor<4xf32>, tensor<4xf32>
  }) : (tensor<4xf32>, tensor<4xf32>) -> (tensor<4xf32>, tensor<4xf32>)
  return %0#0, %0#1 : tensor<4xf32>, tensor<4xf32>
}
