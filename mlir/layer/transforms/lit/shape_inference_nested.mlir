// A stopped walk in a called function fails the pass but not its caller's
// walk: @outer's branches disagree, which stops @outer each time it is
// inferred (twice per visit of the if, once per branch), while @main goes
// on to its second reshape in both of its sweeps. The messages are counted
// on standard error: each visit reports again.
// RUN: not vtl-opt %s -vtl-shape-inference=entry-function=main 2>&1 | FileCheck %s
// CHECK: error: 'func.func' op Inferred shapes for then branch and else branch don't match
// CHECK: error: 'func.func' op Inferred shapes for then branch and else branch don't match
// CHECK: error: Dynamic shape dims are more than two, cannot infer the shape.
// CHECK: error: 'func.func' op Inferred shapes for then branch and else branch don't match
// CHECK: error: 'func.func' op Inferred shapes for then branch and else branch don't match
// CHECK: error: Dynamic shape dims are more than two, cannot infer the shape.
// CHECK-NOT: error:
module {
func.func @main(%a: tensor<6xf32>) -> (tensor<?xf32>, tensor<?x?xf32>) {
  %k = "vtl.const"() {value = dense<true> : tensor<i1>} : () -> tensor<i1>
  %r = "vtl.reshape"(%a) : (tensor<6xf32>) -> tensor<?x3xf32>
  %0 = "vtl.functional_if"(%k, %r) {then_branch = @outer, else_branch = @outer} : (tensor<i1>, tensor<?x3xf32>) -> tensor<?xf32>
  %1 = "vtl.reshape"(%a) : (tensor<6xf32>) -> tensor<?x?xf32>
  return %0, %1 : tensor<?xf32>, tensor<?x?xf32>
}
func.func @outer(%a: tensor<?x3xf32>) -> tensor<?xf32> {
  %k = "vtl.const"() {value = dense<true> : tensor<i1>} : () -> tensor<i1>
  %0 = "vtl.functional_if"(%k, %a) {then_branch = @then, else_branch = @else} : (tensor<i1>, tensor<?x3xf32>) -> tensor<?xf32>
  return %0 : tensor<?xf32>
}
func.func @then(%a: tensor<?x3xf32>) -> tensor<?xf32> {
  %0 = "vtl.reshape"(%a) : (tensor<?x3xf32>) -> tensor<?xf32>
  return %0 : tensor<?xf32>
}
func.func @else(%a: tensor<?x3xf32>) -> tensor<?xf32> {
  %0 = "vtl.const"() {value = dense<1.0> : tensor<5xf32>} : () -> tensor<5xf32>
  %1 = "vtl.reshape"(%0) : (tensor<5xf32>) -> tensor<?xf32>
  return %1 : tensor<?xf32>
}
}
