// RUN: vtl-opt %s -split-input-file -verify-diagnostics

func.func @valid(%a: tensor<1x4x4x3xf32>, %b: tensor<1x4x4x5xf32>, %c: tensor<2x3x4xf32>, %d: tensor<1x?x4x5xf32>, %u: tensor<*xf32>, %r: tensor<1x8x8x3xf32>) {
  %0 = "vtl.concatenation"(%a, %b) {mode = -1 : i32} : (tensor<1x4x4x3xf32>, tensor<1x4x4x5xf32>) -> tensor<1x4x4x8xf32>
  %1 = "vtl.concatenation"(%c, %c) {mode = -3 : i32} : (tensor<2x3x4xf32>, tensor<2x3x4xf32>) -> tensor<4x3x4xf32>
  // A dynamic size off the axis passes; an unranked input skips the check.
  %2 = "vtl.concatenation"(%a, %d) {mode = 3 : i32} : (tensor<1x4x4x3xf32>, tensor<1x?x4x5xf32>) -> tensor<1x4x4x8xf32>
  %3 = "vtl.concatenation"(%a, %u) {mode = 3 : i32} : (tensor<1x4x4x3xf32>, tensor<*xf32>) -> tensor<1x4x4x8xf32>
  // A dynamic size of the result, off the axis or along it, is no mismatch.
  %5 = "vtl.concatenation"(%a, %b) {mode = 3 : i32} : (tensor<1x4x4x3xf32>, tensor<1x4x4x5xf32>) -> tensor<1x?x4x?xf32>
  // Only the shapes are compared.
  %4 = "vtl.reverse"(%r) {dimensions = dense<[1, 2]> : tensor<2xi32>} : (tensor<1x8x8x3xf32>) -> tensor<1x8x8x3xi8>
  return
}

// -----

func.func @f(%a: tensor<1x4x4x3xf32>, %b: tensor<1x4x4x5xf32>) {
  // expected-error@+1 {{'vtl.concatenation' op invalid mode attribute (mode -4, output rank 4)}}
  %0 = "vtl.concatenation"(%a, %b) {mode = -4 : i32} : (tensor<1x4x4x3xf32>, tensor<1x4x4x5xf32>) -> tensor<2x4x4x3xf32>
  return
}

// -----

func.func @f(%a: tensor<1x1x4x4x3xf32>) {
  // expected-error@+1 {{'vtl.concatenation' op invalid mode attribute (mode 1, output rank 5)}}
  %0 = "vtl.concatenation"(%a, %a) {mode = 1 : i32} : (tensor<1x1x4x4x3xf32>, tensor<1x1x4x4x3xf32>) -> tensor<1x2x4x4x3xf32>
  return
}

// -----

func.func @f(%a: tensor<1x4x4x3xf32>, %b: tensor<1x2x4x5xf32>) {
  // expected-error@+1 {{'vtl.concatenation' op dimension size of dimension #1 of operand #1 must be equal to dimension size of dimension #1 of output, expected 4, got 2}}
  %0 = "vtl.concatenation"(%a, %b) {mode = 3 : i32} : (tensor<1x4x4x3xf32>, tensor<1x2x4x5xf32>) -> tensor<1x4x4x8xf32>
  return
}

// -----

func.func @f(%a: tensor<1x4x4x3xf32>, %b: tensor<1x4x4x5xf32>) {
  // expected-error@+1 {{'vtl.concatenation' op dimension size of dimension #3 of output must be equal to the sum of dimension sizes of dimension #3, expected 8, got 9}}
  %0 = "vtl.concatenation"(%a, %b) {mode = 3 : i32} : (tensor<1x4x4x3xf32>, tensor<1x4x4x5xf32>) -> tensor<1x4x4x9xf32>
  return
}

// -----

func.func @f(%a: tensor<1x4x4x3xf32>, %b: tensor<4x4x5xf32>) {
  // expected-error@+1 {{'vtl.concatenation' op rank of operand #1 must be equal to rank of output, expected 4, got 3}}
  %0 = "vtl.concatenation"(%a, %b) {mode = 3 : i32} : (tensor<1x4x4x3xf32>, tensor<4x4x5xf32>) -> tensor<1x4x4x8xf32>
  return
}

// -----

// The first input's dynamic size against another's known one.
func.func @f(%a: tensor<1x?x4x3xf32>, %b: tensor<1x4x4x5xf32>) {
  // expected-error@+1 {{operands don't have compatible shapes}}
  %0 = "vtl.concatenation"(%a, %b) {mode = 3 : i32} : (tensor<1x?x4x3xf32>, tensor<1x4x4x5xf32>) -> tensor<1x4x4x8xf32>
  return
}

// -----

func.func @f(%a: tensor<1x4xf32>, %b: tensor<1x4xi8>) {
  // expected-error@+1 {{'vtl.concatenation' op requires the same element type for all operands and results}}
  %0 = "vtl.concatenation"(%a, %b) {mode = 1 : i32} : (tensor<1x4xf32>, tensor<1x4xi8>) -> tensor<1x8xf32>
  return
}

// -----

func.func @f(%r: tensor<1x8x8x3xf32>) {
  // expected-error@+1 {{'vtl.reverse' op attribute 'dimensions' failed to satisfy constraint: axes must be an 1D tensor of I32 elements}}
  %0 = "vtl.reverse"(%r) {dimensions = dense<1> : tensor<1xi64>} : (tensor<1x8x8x3xf32>) -> tensor<1x8x8x3xf32>
  return
}

// -----

func.func @f(%r: tensor<1x8x8x3xf32>) {
  // expected-error@+1 {{'vtl.reverse' op failed to verify that input and output have compatible shapes}}
  %0 = "vtl.reverse"(%r) {dimensions = dense<1> : tensor<1xi32>} : (tensor<1x8x8x3xf32>) -> tensor<1x8x8x4xf32>
  return
}

// -----

func.func @f(%p: tensor<5x6xf16>, %i: tensor<2xi32>) {
  // expected-error@+1 {{'vtl.gather' op operand #0 must be tensor of 32-bit float or 8-bit unsigned integer or 8-bit signless integer or 32-bit signless integer or QI8 type or QUI8 type values, but got 'tensor<5x6xf16>'}}
  %0 = "vtl.gather"(%p, %i) {axis = 0 : i32} : (tensor<5x6xf16>, tensor<2xi32>) -> tensor<2x6xf16>
  return
}

// -----

func.func @f(%p: tensor<5x6xf32>, %i: tensor<2xi32>) {
  // expected-error@+1 {{'vtl.gather' op failed to verify that all of {params, output} have same element type}}
  %0 = "vtl.gather"(%p, %i) {axis = 0 : i32} : (tensor<5x6xf32>, tensor<2xi32>) -> tensor<2x6xi32>
  return
}
