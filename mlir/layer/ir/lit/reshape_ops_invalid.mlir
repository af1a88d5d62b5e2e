// RUN: vtl-opt %s -split-input-file -verify-diagnostics

func.func @valid(%a: tensor<2x3xf32>, %d: tensor<?x3xf32>, %s: tensor<1x2x1x3xf32>) {
  %0 = "vtl.reshape"(%a) : (tensor<2x3xf32>) -> tensor<3x2xf32>
  // Without two static shapes nothing is compared.
  %1 = "vtl.reshape"(%d) : (tensor<?x3xf32>) -> tensor<7xf32>
  %2 = "vtl.pseudo_expand_dims"(%a) {dims = dense<[0, 2]> : tensor<2xi32>} : (tensor<2x3xf32>) -> tensor<1x2x1x3xf32>
  %3 = "vtl.pseudo_squeeze"(%s) {squeeze_dims = dense<[]> : tensor<0xi32>} : (tensor<1x2x1x3xf32>) -> tensor<2x3xf32>
  return
}

// -----

func.func @f(%a: tensor<2x3xf32>) {
  // expected-error@+1 {{'vtl.reshape' op input and output has different number of elements}}
  %0 = "vtl.reshape"(%a) : (tensor<2x3xf32>) -> tensor<7xf32>
  return
}

// -----

func.func @f(%a: tensor<2x3xf32>) {
  // expected-error@+1 {{'vtl.reshape' op requires the same element type for all operands and results}}
  %0 = "vtl.reshape"(%a) : (tensor<2x3xf32>) -> tensor<6xi32>
  return
}

// -----

func.func @f(%a: tensor<2x3xf32>) {
  // expected-error@+1 {{'vtl.pseudo_expand_dims' op inferred output shape doesn't match op's output shape.}}
  %0 = "vtl.pseudo_expand_dims"(%a) {dims = dense<0> : tensor<1xi32>} : (tensor<2x3xf32>) -> tensor<2x1x3xf32>
  return
}

// -----

func.func @f(%a: tensor<2x3xf32>) {
  // expected-error@+1 {{Dimension is out of range.}}
  %0 = "vtl.pseudo_expand_dims"(%a) {dims = dense<3> : tensor<1xi32>} : (tensor<2x3xf32>) -> tensor<2x3x1xf32>
  return
}

// -----

func.func @f(%a: tensor<2x3xf32>) {
  // expected-error@+1 {{Dimension is repeated.}}
  %0 = "vtl.pseudo_expand_dims"(%a) {dims = dense<[0, 0]> : tensor<2xi32>} : (tensor<2x3xf32>) -> tensor<1x1x2x3xf32>
  return
}

// -----

func.func @f(%a: tensor<2x3xf32>) {
  // expected-error@+1 {{'vtl.pseudo_expand_dims' op requires attribute 'dims'}}
  %0 = "vtl.pseudo_expand_dims"(%a) : (tensor<2x3xf32>) -> tensor<1x2x3xf32>
  return
}

// -----

func.func @f(%s: tensor<1x2x1x3xf32>) {
  // expected-error@+1 {{Dimension is not one in squeezed dim.}}
  %0 = "vtl.pseudo_squeeze"(%s) {squeeze_dims = dense<1> : tensor<1xi32>} : (tensor<1x2x1x3xf32>) -> tensor<1x1x3xf32>
  return
}

// -----

func.func @f(%s: tensor<1x2x1x3xf32>) {
  // expected-error@+1 {{'vtl.pseudo_squeeze' op attribute 'squeeze_dims' failed to satisfy constraint: axes must be an 1D tensor of I32 elements}}
  %0 = "vtl.pseudo_squeeze"(%s) {squeeze_dims = dense<1> : tensor<1xi64>} : (tensor<1x2x1x3xf32>) -> tensor<2x1x3xf32>
  return
}

// -----

func.func @f(%a: tensor<2x12xf32>, %s: tensor<3xi32>) {
  // expected-error@+1 {{'vtl.pseudo_dynamic_reshape' op failed to verify that all of {input, output} have same element type}}
  %0 = "vtl.pseudo_dynamic_reshape"(%a, %s) : (tensor<2x12xf32>, tensor<3xi32>) -> tensor<2x4x3xi8>
  return
}

// -----

func.func @f(%a: tensor<2x12xf32>, %s: tensor<?xi32>) {
  // expected-error@+1 {{'vtl.pseudo_dynamic_reshape' op operand #1 must be statically shaped 0D/1D tensor of 32-bit signless integer values, but got 'tensor<?xi32>'}}
  %0 = "vtl.pseudo_dynamic_reshape"(%a, %s) : (tensor<2x12xf32>, tensor<?xi32>) -> tensor<2x4x3xf32>
  return
}
