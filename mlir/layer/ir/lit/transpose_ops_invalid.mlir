// RUN: vtl-opt %s -split-input-file -verify-diagnostics

func.func @valid(%a: tensor<2x3x4xf32>, %u: tensor<*xf32>) {
  %0 = "vtl.transpose"(%a) {permutation = dense<[2, 0, 1]> : tensor<3xi32>} : (tensor<2x3x4xf32>) -> tensor<4x2x3xf32>
  %1 = "vtl.transpose"(%a) {permutation = dense<[2, 0, 1]> : tensor<3xi32>} : (tensor<2x3x4xf32>) -> tensor<4x?x3xf32>
  // An unranked input is not checked against its entries.
  %2 = "vtl.transpose"(%u) {permutation = dense<[7, 7]> : tensor<2xi32>} : (tensor<*xf32>) -> tensor<*xf32>
  return
}

// -----

func.func @f(%a: tensor<2x3x4xf32>) {
  // expected-error@+1 {{'vtl.transpose' op permutation size is not equal to input tensor rank}}
  %0 = "vtl.transpose"(%a) {permutation = dense<[0, 1]> : tensor<2xi32>} : (tensor<2x3x4xf32>) -> tensor<2x3x4xf32>
  return
}

// -----

func.func @f(%a: tensor<2x3x4xf32>) {
  // expected-error@+1 {{'vtl.transpose' op permutation[1] cannot have duplicated axis 0}}
  %0 = "vtl.transpose"(%a) {permutation = dense<[0, 0, 1]> : tensor<3xi32>} : (tensor<2x3x4xf32>) -> tensor<2x3x4xf32>
  return
}

// -----

func.func @f(%a: tensor<2x3x4xf32>) {
  // expected-error@+1 {{'vtl.transpose' op permutation[1] has invalid axis 3}}
  %0 = "vtl.transpose"(%a) {permutation = dense<[0, 3, 1]> : tensor<3xi32>} : (tensor<2x3x4xf32>) -> tensor<2x3x4xf32>
  return
}

// -----

func.func @f(%a: tensor<2x3x4xf32>) {
  // expected-error@+1 {{'vtl.transpose' op permutation[0] has invalid axis -1}}
  %0 = "vtl.transpose"(%a) {permutation = dense<[-1, 0, 1]> : tensor<3xi32>} : (tensor<2x3x4xf32>) -> tensor<2x3x4xf32>
  return
}

// -----

func.func @f(%a: tensor<2x3x4xf32>) {
  // expected-error@+1 {{'vtl.transpose' op inferred output type 'tensor<4x2x3xf32>' and actual output type 'tensor<4x2x5xf32>' are not shape compatible.}}
  %0 = "vtl.transpose"(%a) {permutation = dense<[2, 0, 1]> : tensor<3xi32>} : (tensor<2x3x4xf32>) -> tensor<4x2x5xf32>
  return
}

// -----

func.func @f(%a: tensor<2x3x4xf32>) {
  // expected-error@+1 {{'vtl.transpose' op requires the same element type for all operands and results}}
  %0 = "vtl.transpose"(%a) {permutation = dense<[2, 0, 1]> : tensor<3xi32>} : (tensor<2x3x4xf32>) -> tensor<4x2x3xi8>
  return
}

// -----

func.func @f(%a: tensor<2x3x4xf32>) {
  // expected-error@+1 {{'vtl.transpose' op requires attribute 'permutation'}}
  %0 = "vtl.transpose"(%a) : (tensor<2x3x4xf32>) -> tensor<4x2x3xf32>
  return
}
