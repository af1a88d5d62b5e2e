// RUN: vtl-opt %s -split-input-file -verify-diagnostics

func.func @valid(%in: tensor<1x4x6x3xi8>, %dyn: tensor<?x4x6x3xi8>, %b: tensor<4x2x3x3xi8>, %x: tensor<1x2x2x8xi8>) {
  %0 = "vtl.space_to_depth"(%in) {block_size = 2 : i32} : (tensor<1x4x6x3xi8>) -> tensor<1x2x3x12xi8>
  // A dynamic result is not compared; a dynamic input fails the inference silently.
  %1 = "vtl.space_to_depth"(%in) {block_size = 2 : i32} : (tensor<1x4x6x3xi8>) -> tensor<1x2x3x?xi8>
  %2 = "vtl.space_to_depth"(%dyn) {block_size = 2 : i32} : (tensor<?x4x6x3xi8>) -> tensor<1x1x1x1xi8>
  %3 = "vtl.depth_to_space"(%0) {block_size = 2 : i32} : (tensor<1x2x3x12xi8>) -> tensor<1x4x6x3xi8>
  // Nothing relates the batch pair's result shape to its input.
  %4 = "vtl.space_to_batch"(%in) {block_size = dense<2> : tensor<2xi32>, padding_amount = dense<0> : tensor<2x2xi64>} : (tensor<1x4x6x3xi8>) -> tensor<9x9x9x9xi8>
  %5 = "vtl.batch_to_space"(%b) {block_size = dense<2> : tensor<2xi32>, crop_amount = dense<0> : tensor<2x2xi32>} : (tensor<4x2x3x3xi8>) -> tensor<1x4x6x3xi8>
  %6 = "vtl.interleave"(%x, %x) {mode = 3 : ui32} : (tensor<1x2x2x8xi8>, tensor<1x2x2x8xi8>) -> tensor<1x2x2x16xi8>
  return
}

// -----

func.func @f(%in: tensor<1x4x6x3xi8>) {
  // expected-error@+1 {{'vtl.space_to_depth' op result type 'tensor<1x2x3x10xi8>' mismatches from the inferred shape [1, 2, 3, 12]}}
  %0 = "vtl.space_to_depth"(%in) {block_size = 2 : i32} : (tensor<1x4x6x3xi8>) -> tensor<1x2x3x10xi8>
  return
}

// -----

func.func @f(%in: tensor<1x4x6x3xi8>) {
  // expected-error@+1 {{'vtl.depth_to_space' op attribute 'block_size' failed to satisfy constraint: 32-bit signless integer attribute whose value is positive}}
  %0 = "vtl.depth_to_space"(%in) {block_size = 0 : i32} : (tensor<1x4x6x3xi8>) -> tensor<1x8x12x0xi8>
  return
}

// -----

func.func @f(%in: tensor<1x4x6x3xi8>) {
  // expected-error@+1 {{'vtl.space_to_depth' op attribute 'block_size' failed to satisfy constraint: 32-bit signless integer attribute whose value is positive}}
  %0 = "vtl.space_to_depth"(%in) {block_size = 2 : i64} : (tensor<1x4x6x3xi8>) -> tensor<1x2x3x12xi8>
  return
}

// -----

func.func @f(%in: tensor<4x6xi8>) {
  // expected-error@+1 {{'vtl.space_to_depth' op operand #0 must be 3D/4D tensor of any type values, but got 'tensor<4x6xi8>'}}
  %0 = "vtl.space_to_depth"(%in) {block_size = 2 : i32} : (tensor<4x6xi8>) -> tensor<2x3x12xi8>
  return
}

// -----

func.func @f(%in: tensor<1x4x6x3xi8>) {
  // expected-error@+1 {{'vtl.space_to_depth' op requires the same element type for all operands and results}}
  %0 = "vtl.space_to_depth"(%in) {block_size = 2 : i32} : (tensor<1x4x6x3xi8>) -> tensor<1x2x3x12xi16>
  return
}

// -----

func.func @f(%in: tensor<1x4x6x3xi8>) {
  // expected-error@+1 {{'vtl.space_to_batch' op attribute 'block_size' failed to satisfy constraint: block size}}
  %0 = "vtl.space_to_batch"(%in) {block_size = dense<2> : tensor<3xi32>, padding_amount = dense<0> : tensor<2x2xi32>} : (tensor<1x4x6x3xi8>) -> tensor<4x2x3x3xi8>
  return
}

// -----

func.func @f(%in: tensor<1x4x6x3xi8>) {
  // expected-error@+1 {{'vtl.space_to_batch' op attribute 'padding_amount' failed to satisfy constraint: padding amount}}
  %0 = "vtl.space_to_batch"(%in) {block_size = dense<2> : tensor<2xi32>, padding_amount = dense<0> : tensor<2x3xi32>} : (tensor<1x4x6x3xi8>) -> tensor<4x2x3x3xi8>
  return
}

// -----

func.func @f(%in: tensor<1x4x6x3xi8>) {
  // expected-error@+1 {{'vtl.space_to_batch' op attribute 'padding_amount' failed to satisfy constraint: padding amount}}
  %0 = "vtl.space_to_batch"(%in) {block_size = dense<2> : tensor<2xi32>, padding_amount = dense<0> : tensor<4xi32>} : (tensor<1x4x6x3xi8>) -> tensor<4x2x3x3xi8>
  return
}

// -----

func.func @f(%in: tensor<4x6x3xi8>) {
  // expected-error@+1 {{'vtl.space_to_batch' op operand #0 must be 4D tensor of any type values, but got 'tensor<4x6x3xi8>'}}
  %0 = "vtl.space_to_batch"(%in) {block_size = dense<2> : tensor<2xi32>, padding_amount = dense<0> : tensor<2x2xi32>} : (tensor<4x6x3xi8>) -> tensor<4x2x3x3xi8>
  return
}

// -----

func.func @f(%in: tensor<4x2x3x3xi8>) {
  // expected-error@+1 {{'vtl.batch_to_space' op requires attribute 'crop_amount'}}
  %0 = "vtl.batch_to_space"(%in) {block_size = dense<2> : tensor<2xi32>} : (tensor<4x2x3x3xi8>) -> tensor<1x4x6x3xi8>
  return
}

// -----

func.func @f(%a: tensor<1x2x2x8xi8>, %b: tensor<1x2x2x4xi8>) {
  // expected-error@+1 {{'vtl.interleave' op requires the same shape for all operands}}
  %0 = "vtl.interleave"(%a, %b) {mode = 3 : i32} : (tensor<1x2x2x8xi8>, tensor<1x2x2x4xi8>) -> tensor<1x2x2x12xi8>
  return
}

// -----

func.func @f(%a: tensor<1x?x2x8xi8>) {
  // expected-error@+1 {{'vtl.interleave' op operand #0 must be variadic of statically shaped tensor of any type values, but got 'tensor<1x?x2x8xi8>'}}
  %0 = "vtl.interleave"(%a, %a) {mode = 3 : i32} : (tensor<1x?x2x8xi8>, tensor<1x?x2x8xi8>) -> tensor<1x2x2x16xi8>
  return
}

// -----

func.func @f() {
  // expected-error@+1 {{'vtl.interleave' op expected 1 or more operands, but found 0}}
  %0 = "vtl.interleave"() {mode = 3 : i32} : () -> tensor<1x2x2x16xi8>
  return
}

// -----

func.func @f(%a: tensor<1x2x2x8xi8>) {
  // expected-error@+1 {{'vtl.interleave' op attribute 'mode' failed to satisfy constraint: axis must be an I32 attribute}}
  %0 = "vtl.interleave"(%a) {mode = 3 : i64} : (tensor<1x2x2x8xi8>) -> tensor<1x2x2x8xi8>
  return
}
