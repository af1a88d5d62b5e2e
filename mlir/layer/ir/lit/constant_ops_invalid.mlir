// RUN: vtl-opt %s -split-input-file -verify-diagnostics

func.func @f() {
  // expected-error@+1 {{'vtl.generic_constant' op requires attribute 'value'}}
  %0 = "vtl.generic_constant"() : () -> tensor<2xf32>
  return
}

// -----

func.func @f() {
  // expected-error@+1 {{'vtl.const' op attribute 'value' failed to satisfy constraint: constant vector/tensor attribute}}
  %0 = "vtl.const"() {value = 1.0 : f32} : () -> tensor<2xf32>
  return
}

// -----

func.func @f() {
  // expected-error@+1 {{'vtl.const' op result #0 must be tensor of any type values, but got 'f32'}}
  %0 = "vtl.const"() {value = dense<1.0> : tensor<2xf32>} : () -> f32
  return
}

// -----

func.func @f() {
  // expected-error@+1 {{'vtl.const' op result and attribute shapes don't match}}
  %0 = "vtl.const"() {value = dense<1.0> : tensor<2x3xf32>} : () -> tensor<3x2xf32>
  return
}

// -----

func.func @f() {
  // expected-error@+1 {{'vtl.const' op result type doesn't match element type}}
  %0 = "vtl.const"() {value = dense<1.0> : tensor<2xf32>} : () -> tensor<2xf16>
  return
}

// -----

func.func @f() {
  // expected-error@+1 {{'vtl.parameter' op attribute element type doesn't match result's quantized storage type}}
  %0 = "vtl.parameter"() {value = dense<1.0> : tensor<2xf32>} : () -> tensor<2x!quant.uniform<i8:f32, 0.5>>
  return
}

// -----

func.func @f() {
  // expected-error@+1 {{'vtl.parameter' op per axis quantization is only supported for axis 0}}
  %0 = "vtl.parameter"() {value = dense<1> : tensor<1x1x1x2xi8>} : () -> tensor<1x1x1x2x!quant.uniform<i8:f32:3, {0.5, 0.25}>>
  return
}

// -----

func.func @f() {
  // expected-error@+1 {{'vtl.bias_parameter' op expect 1d tensor.}}
  %0 = "vtl.bias_parameter"() {value = dense<1> : tensor<2x2xi32>} : () -> tensor<2x2xi32>
  return
}

// -----

func.func @f() {
  // expected-error@+1 {{'vtl.bias_parameter' op expect 1d tensor.}}
  %0 = "vtl.bias_parameter"() {value = dense<1> : tensor<2xi32>} : () -> tensor<*xi32>
  return
}

// -----

func.func @f() {
  // expected-error@+1 {{'vtl.sparse_parameter' op requires attribute 'block_size'}}
  %0 = "vtl.sparse_parameter"() {value = dense<1> : tensor<2xi8>, nonzero_map = dense<1> : tensor<1xi8>, num_bits_in_nonzero_map = 8 : i32} : () -> tensor<2xi8>
  return
}

// -----

func.func @f() {
  // expected-error@+1 {{'vtl.sparse_parameter' op attribute 'num_bits_in_nonzero_map' failed to satisfy constraint: 32-bit signless integer attribute}}
  %0 = "vtl.sparse_parameter"() {value = dense<1> : tensor<2xi8>, block_size = 4 : i32, nonzero_map = dense<1> : tensor<1xi8>, num_bits_in_nonzero_map = 8 : ui32} : () -> tensor<2xi8>
  return
}

// -----

func.func @f() {
  // expected-error@+1 {{'vtl.external_const' op attribute 'attr_type' failed to satisfy constraint: any type attribute}}
  %0 = "vtl.external_const"() {buffer_index = 0 : i32, attr_type = 1 : i32} : () -> tensor<2xi8>
  return
}

// -----

func.func @f() {
  // expected-error@+1 {{'vtl.const_none' op result #0 must be none type, but got 'tensor<2xi8>'}}
  %0 = "vtl.const_none"() : () -> tensor<2xi8>
  return
}

// -----

func.func @f() {
  // expected-error@+1 {{has no custom assembly form}}
  %0 = vtl.const_none
  return
}

// -----

func.func @f() {
  // expected-error@+1 {{'vtl.bias_parameter' op per axis quantization is only supported for axis 0}}
  %0 = "vtl.bias_parameter"() {value = dense<1> : tensor<2xi32>} : () -> tensor<2x!quant.uniform<i32:f32:1, {0.5, 0.5}>>
  return
}

// -----

func.func @f() {
  // expected-error@+1 {{'vtl.sparse_parameter' op result and attribute shapes don't match}}
  %0 = "vtl.sparse_parameter"() {value = dense<1> : tensor<3xi8>, block_size = 4 : i32, nonzero_map = dense<1> : tensor<1xi8>, num_bits_in_nonzero_map = 8 : i32} : () -> tensor<2xi8>
  return
}
