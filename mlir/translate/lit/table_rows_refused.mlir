// RUN: vtl-opt %s -split-input-file -verify-diagnostics -vtl-test-legalize-vtl-conversion

// expected-error@+1 {{'builtin.module' op legalize-vtl pass failed.}}
module {
func.func @relu(%a: tensor<4xi8>) -> tensor<4xi8> {
  // expected-error@+1 {{failed to legalize operation 'vtl.cwise'}}
  %0 = "vtl.cwise"(%a, %a) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "RELU"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
  return %0 : tensor<4xi8>
}
}

// -----

// expected-error@+1 {{'builtin.module' op legalize-vtl pass failed.}}
module {
func.func @divide(%a: tensor<4xi8>) -> tensor<4xi8> {
  // expected-error@+1 {{failed to legalize operation 'vtl.cwise'}}
  %0 = "vtl.cwise"(%a, %a) {op_type = "DIVIDE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
  return %0 : tensor<4xi8>
}
}

// -----

// expected-error@+1 {{'builtin.module' op legalize-vtl pass failed.}}
module {
func.func @logical_or(%a: tensor<4xi1>) -> tensor<4xi1> {
  // expected-error@+1 {{failed to legalize operation 'vtl.cwise'}}
  %0 = "vtl.cwise"(%a, %a) {op_type = "LOGICAL_OR", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi1>, tensor<4xi1>) -> tensor<4xi1>
  return %0 : tensor<4xi1>
}
}
