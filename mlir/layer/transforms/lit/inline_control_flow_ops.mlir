// Functional control flow becomes region control flow holding copies of
// the named functions' bodies.
// RUN: vtl-opt %s -split-input-file -allow-unregistered-dialect -vtl-inline-control-flow-ops | FileCheck %s

// The branch copies read the if's inputs and take no arguments; the
// functions stay for symbol elimination.
// CHECK-LABEL: func.func @if
// CHECK-NEXT: %[[R:.*]] = "vtl.if"(%arg0) ({
// CHECK-NEXT: %[[T:.*]] = "vtl.cwise"(%arg1, %arg2) {{.*}}"ADD"
// CHECK-NEXT: vtl.yield %[[T]]
// CHECK-NEXT: }, {
// CHECK-NEXT: %[[E:.*]] = "vtl.cwise"(%arg2, %arg1) {{.*}}"SUBTRACT"
// CHECK-NEXT: vtl.yield %[[E]]
// CHECK-NEXT: })
// CHECK-NEXT: return %[[R]]
// CHECK: func.func private @then
// CHECK: func.func private @else
func.func @if(%c: tensor<i1>, %a: tensor<4xi8>, %b: tensor<4xi8>) -> tensor<4xi8> {
  %0 = "vtl.functional_if"(%c, %a, %b) {then_branch = @then, else_branch = @else} : (tensor<i1>, tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
  return %0 : tensor<4xi8>
}
func.func private @then(%x: tensor<4xi8>, %y: tensor<4xi8>) -> tensor<4xi8> {
  %0 = "vtl.cwise"(%x, %y) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
  return %0 : tensor<4xi8>
}
func.func private @else(%x: tensor<4xi8>, %y: tensor<4xi8>) -> tensor<4xi8> {
  %0 = "vtl.cwise"(%y, %x) {op_type = "SUBTRACT", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
  return %0 : tensor<4xi8>
}

// -----

// A while keeps the functions' arguments as its blocks' arguments; a
// while in the body function ends inside the body region, with no
// functional operation left.
// CHECK-LABEL: func.func @nested
// CHECK-NEXT: "vtl.while"(%arg0) ({
// CHECK-NEXT: ^bb0(%[[X:.*]]: tensor<4xi8>):
// CHECK-NEXT: %[[C:.*]] = "test.cond"(%[[X]])
// CHECK-NEXT: vtl.yield %[[C]]
// CHECK-NEXT: }, {
// CHECK-NEXT: ^bb0(%[[Y:.*]]: tensor<4xi8>):
// CHECK-NEXT: "vtl.while"(%[[Y]]) ({
// CHECK-NEXT: ^bb0(%[[Z:.*]]: tensor<4xi8>):
// CHECK: }, {
// CHECK: vtl.yield
// CHECK: vtl.yield
// CHECK-NOT: vtl.functional
func.func @nested(%a: tensor<4xi8>) -> tensor<4xi8> {
  %0 = "vtl.functional_while"(%a) {cond = @cond, body = @outer_body} : (tensor<4xi8>) -> tensor<4xi8>
  return %0 : tensor<4xi8>
}
func.func private @cond(%x: tensor<4xi8>) -> tensor<i1> {
  %0 = "test.cond"(%x) : (tensor<4xi8>) -> tensor<i1>
  return %0 : tensor<i1>
}
func.func private @outer_body(%x: tensor<4xi8>) -> tensor<4xi8> {
  %0 = "vtl.functional_while"(%x) {cond = @cond, body = @inner_body} : (tensor<4xi8>) -> tensor<4xi8>
  return %0 : tensor<4xi8>
}
func.func private @inner_body(%x: tensor<4xi8>) -> tensor<4xi8> {
  %0 = "vtl.cwise"(%x, %x) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
  return %0 : tensor<4xi8>
}

// -----

// A loop of two values carries both, in order.
// CHECK-LABEL: func.func @two_values
// CHECK-NEXT: "vtl.while"(%arg0, %arg1) ({
// CHECK-NEXT: ^bb0(%[[X:.*]]: tensor<4xi8>, %[[Y:.*]]: tensor<2xi8>):
// CHECK: }) : (tensor<4xi8>, tensor<2xi8>) -> (tensor<4xi8>, tensor<2xi8>)
func.func @two_values(%a: tensor<4xi8>, %b: tensor<2xi8>) -> tensor<2xi8> {
  %0:2 = "vtl.functional_while"(%a, %b) {cond = @cond_of_two, body = @body_of_two} : (tensor<4xi8>, tensor<2xi8>) -> (tensor<4xi8>, tensor<2xi8>)
  return %0#1 : tensor<2xi8>
}
func.func private @cond_of_two(%x: tensor<4xi8>, %y: tensor<2xi8>) -> tensor<i1> {
  %0 = "test.cond"(%x, %y) : (tensor<4xi8>, tensor<2xi8>) -> tensor<i1>
  return %0 : tensor<i1>
}
func.func private @body_of_two(%x: tensor<4xi8>, %y: tensor<2xi8>) -> (tensor<4xi8>, tensor<2xi8>) {
  return %x, %y : tensor<4xi8>, tensor<2xi8>
}
