// RUN: vtl-opt %s -split-input-file -verify-diagnostics

func.func @missing_operand(%x: tensor<2xf32>) -> tensor<2xf32> {
  // expected-error @+1 {{'tfl.add' op expected 2 operands, but found 1}}
  %0 = "tfl.add"(%x) : (tensor<2xf32>) -> tensor<2xf32>
  return %0 : tensor<2xf32>
}

// -----

func.func @no_value_of_a_tensor() -> tensor<2xf32> {
  // expected-error @+1 {{'tfl.no_value' op result #0 must be none type}}
  %0 = "tfl.no_value"() {value} : () -> tensor<2xf32>
  return %0 : tensor<2xf32>
}

// -----

func.func @scalar_operand(%x: i32) -> tensor<2xf32> {
  // expected-error @+1 {{'tfl.abs' op operand #0 must be tensor of any type values or none type}}
  %0 = "tfl.abs"(%x) : (i32) -> tensor<2xf32>
  return %0 : tensor<2xf32>
}
