// Shape inference of the entry function through reshapes and the functions
// that functional if and while call.
// RUN: vtl-opt %s -split-input-file -verify-diagnostics -vtl-shape-inference=entry-function=main | FileCheck %s

// A reshape's one dynamic extent is resolved from the element count; with
// two it keeps its type, and the pass goes on.
// CHECK-LABEL: func.func @main
// CHECK-SAME: -> (tensor<4x6xf32>, tensor<?x?xf32>)
// CHECK: "vtl.reshape"(%arg0) : (tensor<2x3x4xf32>) -> tensor<4x6xf32>
// CHECK: "vtl.reshape"(%arg0) : (tensor<2x3x4xf32>) -> tensor<?x?xf32>
func.func @main(%a: tensor<2x3x4xf32>) -> (tensor<?x6xf32>, tensor<?x?xf32>) {
  %0 = "vtl.reshape"(%a) : (tensor<2x3x4xf32>) -> tensor<?x6xf32>
  // expected-error@+1 {{Dynamic shape dims are more than two, cannot infer the shape.}}
  %1 = "vtl.reshape"(%a) : (tensor<2x3x4xf32>) -> tensor<?x?xf32>
  return %0, %1 : tensor<?x6xf32>, tensor<?x?xf32>
}

// -----

// Branches and bodies are inferred from the operands; the results of the
// if and the while follow them.
// CHECK-LABEL: func.func @main
// CHECK-SAME: (%arg0: tensor<i1>, %arg1: tensor<6xf32>) -> (tensor<6xf32>, tensor<2x3xf32>)
// CHECK: %[[R:.*]] = "vtl.reshape"(%arg1) : (tensor<6xf32>) -> tensor<2x3xf32>
// CHECK: "vtl.functional_if"(%arg0, %[[R]]) {{.*}} : (tensor<i1>, tensor<2x3xf32>) -> tensor<6xf32>
// CHECK: "vtl.functional_while"(%[[R]]) {{.*}} : (tensor<2x3xf32>) -> tensor<2x3xf32>
// CHECK: func.func @then(%arg0: tensor<2x3xf32>) -> tensor<6xf32>
// CHECK: func.func @else(%arg0: tensor<2x3xf32>) -> tensor<6xf32>
// CHECK: func.func @cond(%arg0: tensor<2x3xf32>) -> tensor<i1>
// CHECK: func.func @body(%arg0: tensor<2x3xf32>) -> tensor<2x3xf32>
func.func @main(%c: tensor<i1>, %a: tensor<6xf32>) -> (tensor<?xf32>, tensor<?x3xf32>) {
  %r = "vtl.reshape"(%a) : (tensor<6xf32>) -> tensor<?x3xf32>
  %0 = "vtl.functional_if"(%c, %r) {then_branch = @then, else_branch = @else} : (tensor<i1>, tensor<?x3xf32>) -> tensor<?xf32>
  %1 = "vtl.functional_while"(%r) {cond = @cond, body = @body} : (tensor<?x3xf32>) -> tensor<?x3xf32>
  return %0, %1 : tensor<?xf32>, tensor<?x3xf32>
}
func.func @then(%a: tensor<?x3xf32>) -> tensor<?xf32> {
  %0 = "vtl.reshape"(%a) : (tensor<?x3xf32>) -> tensor<?xf32>
  return %0 : tensor<?xf32>
}
func.func @else(%a: tensor<?x3xf32>) -> tensor<?xf32> {
  %0 = "vtl.reshape"(%a) : (tensor<?x3xf32>) -> tensor<?xf32>
  return %0 : tensor<?xf32>
}
func.func @cond(%a: tensor<?x3xf32>) -> tensor<i1> {
  %0 = "vtl.const"() {value = dense<true> : tensor<i1>} : () -> tensor<i1>
  return %0 : tensor<i1>
}
func.func @body(%a: tensor<?x3xf32>) -> tensor<?x3xf32> {
  %0 = "vtl.reshape"(%a) : (tensor<?x3xf32>) -> tensor<?x3xf32>
  return %0 : tensor<?x3xf32>
}

// -----

// Branches that infer different results stop the pass; the entry function
// keeps its type.
// expected-error@+1 {{vtl-shape-inference failed}}
module {
// expected-error@+1 {{'func.func' op Inferred shapes for then branch and else branch don't match}}
func.func @main(%c: tensor<i1>, %a: tensor<6xf32>) -> tensor<?xf32> {
  %r = "vtl.reshape"(%a) : (tensor<6xf32>) -> tensor<?x3xf32>
  %0 = "vtl.functional_if"(%c, %r) {then_branch = @then, else_branch = @else} : (tensor<i1>, tensor<?x3xf32>) -> tensor<?xf32>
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

// -----

// Functions that call each other in a cycle are refused by name: the walk
// of the function holding the call stops, which fails the pass, while the
// entry function's own walk goes on and succeeds.
module {
func.func @main(%a: tensor<4xf32>) -> tensor<4xf32> {
  %0 = "vtl.functional_while"(%a) {cond = @cond, body = @body} : (tensor<4xf32>) -> tensor<4xf32>
  return %0 : tensor<4xf32>
}
func.func @cond(%a: tensor<4xf32>) -> tensor<i1> {
  %0 = "vtl.const"() {value = dense<true> : tensor<i1>} : () -> tensor<i1>
  return %0 : tensor<i1>
}
func.func @body(%a: tensor<4xf32>) -> tensor<4xf32> {
  // expected-error@+1 {{'vtl.functional_while' op calls @body while its shapes are being inferred: the functions call each other in a cycle}}
  %0 = "vtl.functional_while"(%a) {cond = @cond, body = @body} : (tensor<4xf32>) -> tensor<4xf32>
  return %0 : tensor<4xf32>
}
}

// -----

// An entry function or a branch without a body is refused by name.
// expected-error@+1 {{vtl-shape-inference failed}}
module {
// expected-error@+1 {{cannot infer the shapes of entry function @main: it has no body}}
func.func private @main(%a: tensor<4xf32>) -> tensor<4xf32>
}

// -----

// expected-error@+1 {{vtl-shape-inference failed}}
module {
func.func @main(%c: tensor<i1>, %a: tensor<4xf32>) -> tensor<4xf32> {
  %0 = "vtl.functional_if"(%c, %a) {then_branch = @else, else_branch = @else} : (tensor<i1>, tensor<4xf32>) -> tensor<4xf32>
  return %0 : tensor<4xf32>
}
// expected-error@+1 {{cannot infer the shapes of function @else: it has no body}}
func.func private @else(%a: tensor<4xf32>) -> tensor<4xf32>
}

// -----

// A reshape of an input of unknown size has no count to resolve its
// dynamic extent from, and keeps it.
// CHECK-LABEL: func.func @main
// CHECK: "vtl.reshape"(%arg0) : (tensor<?x4xf32>) -> tensor<?xf32>
func.func @main(%x: tensor<?x4xf32>) -> tensor<?xf32> {
  %0 = "vtl.reshape"(%x) : (tensor<?x4xf32>) -> tensor<?xf32>
  return %0 : tensor<?xf32>
}
