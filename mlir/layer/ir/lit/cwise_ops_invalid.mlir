// RUN: vtl-opt %s -split-input-file -verify-diagnostics

func.func @f(%a: tensor<4xf32>, %b: tensor<4xf32>) {
  // expected-error@+1 {{'vtl.cwise' op requires attribute 'op_type'}}
  %0 = "vtl.cwise"(%a, %b) {activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  return
}

// -----

func.func @f(%a: tensor<4xf32>, %b: tensor<4xf32>) {
  // expected-error@+1 {{'vtl.cwise' op attribute 'op_type' failed to satisfy constraint: element-wise op type}}
  %0 = "vtl.cwise"(%a, %b) {op_type = "add", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  return
}

// -----

func.func @f(%a: tensor<4xf32>, %b: tensor<4xf32>) {
  // expected-error@+1 {{'vtl.cwise' op requires attribute 'activation_function'}}
  %0 = "vtl.cwise"(%a, %b) {op_type = "ADD"} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  return
}

// -----

func.func @f(%a: tensor<4xf32>, %b: f32) {
  // expected-error@+1 {{'vtl.cwise' op operand #1 must be tensor of any type values, but got 'f32'}}
  %0 = "vtl.cwise"(%a, %b) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xf32>, f32) -> tensor<4xf32>
  return
}

// -----

func.func @f(%a: tensor<3xf32>, %b: tensor<4xf32>) {
  // expected-error@+1 {{'vtl.cwise' op operands don't have broadcast-compatible shapes}}
  %0 = "vtl.cwise"(%a, %b) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<3xf32>, tensor<4xf32>) -> tensor<4xf32>
  return
}

// -----

func.func @f(%a: tensor<2x3x4x5x6xf32>, %b: tensor<1x3x4x5x6xf32>) {
  // expected-error@+1 {{'vtl.cwise' op cannot broadcast on dimension higher than 5D}}
  %0 = "vtl.cwise"(%a, %b) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<2x3x4x5x6xf32>, tensor<1x3x4x5x6xf32>) -> tensor<2x3x4x5x6xf32>
  return
}

// -----

// Equal outer products pass the rule; the standard broadcast then fails.
func.func @f(%a: tensor<2x3x1x4x5x6xf32>, %b: tensor<3x2x1x4x5x6xf32>) {
  // expected-error@+1 {{'vtl.cwise' op operands don't have broadcast-compatible shapes}}
  %0 = "vtl.cwise"(%a, %b) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<2x3x1x4x5x6xf32>, tensor<3x2x1x4x5x6xf32>) -> tensor<3x3x1x4x5x6xf32>
  return
}
