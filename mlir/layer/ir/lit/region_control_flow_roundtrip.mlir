// RUN: vtl-opt %s | FileCheck %s
// RUN: vtl-opt %s | vtl-opt | FileCheck %s

// CHECK-LABEL: func.func @yields
func.func @yields(%c: tensor<i1>, %a: tensor<4xf32>) {
  // CHECK: "vtl.if"(%{{.*}}) ({
  // CHECK-NEXT: vtl.yield{{$}}
  // CHECK-NEXT: }, {
  // CHECK-NEXT: vtl.yield %{{.*}}, %{{.*}} : tensor<i1>, tensor<4xf32>
  "vtl.if"(%c) ({
    vtl.yield
  }, {
    vtl.yield %c, %a : tensor<i1>, tensor<4xf32>
  }) : (tensor<i1>) -> ()
  return
}
