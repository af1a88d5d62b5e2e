// RUN: vtl-opt %s -split-input-file -verify-diagnostics

func.func @then(%x: tensor<4xf32>) -> tensor<4xf32> {
  return %x : tensor<4xf32>
}
func.func @none() -> tensor<4xf32> {
  %0 = "vtl.generic_constant"() {value = dense<1.0> : tensor<4xf32>} : () -> tensor<4xf32>
  return %0 : tensor<4xf32>
}
func.func private @cond(tensor<4xf32>) -> i1
func.func private @body(tensor<?xf32>) -> tensor<4xf32>
func.func @valid(%c: tensor<i1>, %a: tensor<4xf32>, %d: tensor<?xf32>) {
  %0 = "vtl.functional_if"(%c, %a) {then_branch = @then, else_branch = @then} : (tensor<i1>, tensor<4xf32>) -> tensor<4xf32>
  %1 = "vtl.functional_if"(%c) {then_branch = @none, else_branch = @none} : (tensor<i1>) -> tensor<4xf32>
  // Compatible shapes pass the loop's check; the condition is not a tensor.
  %2 = "vtl.functional_while"(%d) {cond = @cond, body = @body} : (tensor<?xf32>) -> tensor<?xf32>
  return
}

// -----

module {
  module @inner {
    func.func @then() { return }
  }
  func.func @f(%c: tensor<i1>) {
    // expected-error@+1 {{'vtl.functional_if' op attribute 'then_branch' failed to satisfy constraint: flat symbol reference attribute}}
    "vtl.functional_if"(%c) {then_branch = @inner::@then, else_branch = @f} : (tensor<i1>) -> ()
    return
  }
}

// -----

func.func @f(%c: tensor<i1>) {
  // expected-error@+1 {{'vtl.functional_if' op requires attribute 'else_branch'}}
  "vtl.functional_if"(%c) {then_branch = @f} : (tensor<i1>) -> ()
  return
}

// -----

func.func @f(%c: tensor<i1>) {
  // Only the first undefined name is reported.
  // expected-error@+1 {{'vtl.functional_if' op then_branch refers to an undefined function : missing_then}}
  "vtl.functional_if"(%c) {then_branch = @missing_then, else_branch = @missing_else} : (tensor<i1>) -> ()
  return
}

// -----

module @m {
  module @not_a_function {}
  func.func @f(%c: tensor<i1>) {
    // expected-error@+1 {{'vtl.functional_if' op else_branch refers to an undefined function : not_a_function}}
    "vtl.functional_if"(%c) {then_branch = @f, else_branch = @not_a_function} : (tensor<i1>) -> ()
    return
  }
}

// -----

func.func @one(%x: tensor<4xf32>) { return }
func.func @f(%c: tensor<i1>, %a: tensor<4xf32>) {
  // expected-error@+1 {{branches should have 2 inputs}}
  "vtl.functional_if"(%c, %a, %a) {then_branch = @one, else_branch = @one} : (tensor<i1>, tensor<4xf32>, tensor<4xf32>) -> ()
  return
}

// -----

func.func @static(%x: tensor<4xf32>) { return }
func.func @f(%c: tensor<i1>, %a: tensor<?xf32>) {
  // Exact comparison: a compatible shape does not pass.
  // expected-error@+1 {{then branch input type tensor<4xf32> is incompatible with operand type tensor<?xf32> at index 0}}
  "vtl.functional_if"(%c, %a) {then_branch = @static, else_branch = @static} : (tensor<i1>, tensor<?xf32>) -> ()
  return
}

// -----

func.func @then() -> tensor<4xf32> {
  %0 = "vtl.generic_constant"() {value = dense<1.0> : tensor<4xf32>} : () -> tensor<4xf32>
  return %0 : tensor<4xf32>
}
func.func @else() -> tensor<4xi8> {
  %0 = "vtl.generic_constant"() {value = dense<1> : tensor<4xi8>} : () -> tensor<4xi8>
  return %0 : tensor<4xi8>
}
func.func @f(%c: tensor<i1>) {
  // expected-error@+1 {{else branch result type tensor<4xi8> is incompatible with op result type tensor<4xf32> at index 0}}
  %0 = "vtl.functional_if"(%c) {then_branch = @then, else_branch = @else} : (tensor<i1>) -> tensor<4xf32>
  return
}

// -----

func.func @then() { return }
func.func @f(%c: tensor<i1>) {
  // expected-error@+1 {{branches should have 1 results}}
  %0 = "vtl.functional_if"(%c) {then_branch = @then, else_branch = @then} : (tensor<i1>) -> tensor<4xf32>
  return
}

// -----

func.func @f() {
  // expected-error@+1 {{'vtl.functional_if' op expected 1 or more operands, but found 0}}
  "vtl.functional_if"() {then_branch = @f, else_branch = @f} : () -> ()
  return
}

// -----

func.func @f(%c: i1) {
  // expected-error@+1 {{'vtl.functional_if' op operand #0 must be tensor of any type values, but got 'i1'}}
  "vtl.functional_if"(%c) {then_branch = @f, else_branch = @f} : (i1) -> ()
  return
}

// -----

func.func @f(%a: tensor<4xf32>) {
  // Neither is defined: the cond message.
  // expected-error@+1 {{'vtl.functional_while' op cond refers to an undefined function : c}}
  %0 = "vtl.functional_while"(%a) {cond = @c, body = @b} : (tensor<4xf32>) -> tensor<4xf32>
  return
}

// -----

func.func @c(%x: tensor<4xf32>) -> tensor<i1> {
  %0 = "vtl.generic_constant"() {value = dense<true> : tensor<i1>} : () -> tensor<i1>
  return %0 : tensor<i1>
}
func.func @f(%a: tensor<4xf32>) {
  // expected-error@+1 {{'vtl.functional_while' op body refers to an undefined function : b}}
  %0 = "vtl.functional_while"(%a) {cond = @c, body = @b} : (tensor<4xf32>) -> tensor<4xf32>
  return
}

// -----

func.func @c(%x: tensor<4xf32>) -> (tensor<i1>, tensor<i1>) {
  %0 = "vtl.generic_constant"() {value = dense<true> : tensor<i1>} : () -> tensor<i1>
  return %0, %0 : tensor<i1>, tensor<i1>
}
func.func @b(%x: tensor<4xf32>) -> tensor<4xf32> {
  return %x : tensor<4xf32>
}
func.func @f(%a: tensor<4xf32>) {
  // expected-error@+1 {{'vtl.functional_while' op requires cond function to have exactly one result}}
  %0 = "vtl.functional_while"(%a) {cond = @c, body = @b} : (tensor<4xf32>) -> tensor<4xf32>
  return
}

// -----

func.func @c(%x: tensor<4xf32>, %y: tensor<4xf32>) -> tensor<i1> {
  %0 = "vtl.generic_constant"() {value = dense<true> : tensor<i1>} : () -> tensor<i1>
  return %0 : tensor<i1>
}
func.func @b(%x: tensor<4xf32>, %y: tensor<4xf32>) -> (tensor<4xf32>, tensor<4xf32>, tensor<4xf32>) {
  return %x, %y, %y : tensor<4xf32>, tensor<4xf32>, tensor<4xf32>
}
func.func @f(%a: tensor<4xf32>) {
  // The body's results come before the loop's own results.
  // expected-error@+1 {{'vtl.functional_while' op requires the number of operands to be equal to the number of body function results. Found 2 and 3 respectively}}
  %0 = "vtl.functional_while"(%a, %a) {cond = @c, body = @b} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  return
}

// -----

func.func @c(%x: tensor<4xi8>) -> tensor<i1> {
  %0 = "vtl.generic_constant"() {value = dense<true> : tensor<i1>} : () -> tensor<i1>
  return %0 : tensor<i1>
}
func.func @b(%x: tensor<4xf32>) -> tensor<4xf32> {
  return %x : tensor<4xf32>
}
func.func @f(%a: tensor<4xf32>) {
  // expected-error@+1 {{'vtl.functional_while' op operand type tensor<4xf32> is incompatible with cond function input type tensor<4xi8> at index 0}}
  %0 = "vtl.functional_while"(%a) {cond = @c, body = @b} : (tensor<4xf32>) -> tensor<4xf32>
  return
}

// -----

func.func @f(%a: tensor<4xf32>) {
  // expected-error@+1 {{'vtl.functional_while' op attribute 'body' failed to satisfy constraint: flat symbol reference attribute}}
  %0 = "vtl.functional_while"(%a) {cond = @f, body = "f"} : (tensor<4xf32>) -> tensor<4xf32>
  return
}

// -----

// The else branch alone has the wrong number of inputs.
func.func @one(%x: tensor<4xf32>) { return }
func.func @two(%x: tensor<4xf32>, %y: tensor<4xf32>) { return }
func.func @f(%c: tensor<i1>, %a: tensor<4xf32>) {
  // expected-error@+1 {{branches should have 1 inputs}}
  "vtl.functional_if"(%c, %a) {then_branch = @one, else_branch = @two} : (tensor<i1>, tensor<4xf32>) -> ()
  return
}

// -----

// The else branch alone has the wrong number of results.
func.func @then() -> tensor<4xf32> {
  %0 = "vtl.generic_constant"() {value = dense<1.0> : tensor<4xf32>} : () -> tensor<4xf32>
  return %0 : tensor<4xf32>
}
func.func @else() { return }
func.func @f(%c: tensor<i1>) {
  // expected-error@+1 {{branches should have 1 results}}
  %0 = "vtl.functional_if"(%c) {then_branch = @then, else_branch = @else} : (tensor<i1>) -> tensor<4xf32>
  return
}

