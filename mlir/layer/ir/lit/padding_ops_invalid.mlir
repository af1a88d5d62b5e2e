// RUN: vtl-opt %s -split-input-file -verify-diagnostics

func.func @valid(%a: tensor<1x4x4x3xf32>, %p: tensor<4x2xi64>) {
  %0 = "vtl.zero_padding"(%a) {dimension = -1 : i32, pre_padding = 1 : i32, post_padding = 2 : i32} : (tensor<1x4x4x3xf32>) -> tensor<1x4x4x6xf32>
  %1 = "vtl.zero_padding"(%a) {dimension = 3 : ui32, pre_padding = 1 : i32, post_padding = 0 : i32} : (tensor<1x4x4x3xf32>) -> tensor<1x4x4x4xf32>
  // An out-of-range dimension fails only the inference, which the check skips.
  %2 = "vtl.zero_padding"(%a) {dimension = 4 : i32, pre_padding = 1 : i32, post_padding = 0 : i32} : (tensor<1x4x4x3xf32>) -> tensor<1x4x4x4xf32>
  %3 = "vtl.internal_padding"(%a) {output_shape = [
      {pattern = [[false, 0 : i32, 0 : i32]], pattern_repeat = 1 : i32},
      {pattern = [[false, 0 : i32, 3 : i32]], pattern_repeat = 1 : i32},
      {pattern = [[false, 0 : i32, 3 : i32], [true, 5 : i32, 5 : i32]], pattern_repeat = 2 : i32},
      {pattern = [[false, 0 : i32, 2 : i32]], pattern_repeat = 1 : i32}]} : (tensor<1x4x4x3xf32>) -> tensor<1x4x10x3xf32>
  %4 = "vtl.pseudo_dynamic_pad"(%a, %p) : (tensor<1x4x4x3xf32>, tensor<4x2xi64>) -> tensor<1x6x6x3xf32>
  return
}

// -----

func.func @f(%a: tensor<1x4x4x3xf32>) {
  // expected-error@+1 {{'vtl.zero_padding' op attribute 'pre_padding' failed to satisfy constraint: 32-bit signless integer attribute whose value is non-negative}}
  %0 = "vtl.zero_padding"(%a) {dimension = 3 : i32, pre_padding = -1 : i32, post_padding = 2 : i32} : (tensor<1x4x4x3xf32>) -> tensor<1x4x4x4xf32>
  return
}

// -----

func.func @f(%a: tensor<1x4x4x3xf32>) {
  // expected-error@+1 {{'vtl.zero_padding' op attribute 'dimension' failed to satisfy constraint: axis must be an I32 attribute}}
  %0 = "vtl.zero_padding"(%a) {dimension = 3 : i64, pre_padding = 1 : i32, post_padding = 2 : i32} : (tensor<1x4x4x3xf32>) -> tensor<1x4x4x6xf32>
  return
}

// -----

func.func @f(%a: tensor<1x4x4x3xf32>) {
  // expected-error@+1 {{'vtl.zero_padding' op result type 'tensor<1x4x4x5xf32>' mismatches from the inferred shape [1, 4, 4, 6]}}
  %0 = "vtl.zero_padding"(%a) {dimension = 3 : i32, pre_padding = 1 : i32, post_padding = 2 : i32} : (tensor<1x4x4x3xf32>) -> tensor<1x4x4x5xf32>
  return
}

// -----

func.func @f(%a: tensor<1x?x4x3xf32>) {
  // expected-error@+1 {{'vtl.zero_padding' op operand #0 must be statically shaped tensor of any type values, but got 'tensor<1x?x4x3xf32>'}}
  %0 = "vtl.zero_padding"(%a) {dimension = 3 : i32, pre_padding = 1 : i32, post_padding = 2 : i32} : (tensor<1x?x4x3xf32>) -> tensor<1x4x4x6xf32>
  return
}

// -----

func.func @f(%a: tensor<1x4x4x3xf32>) {
  // expected-error@+1 {{'vtl.internal_padding' op output_shape must has same length as output rank}}
  %0 = "vtl.internal_padding"(%a) {output_shape = [
      {pattern = [[false, 0 : i32, 0 : i32]], pattern_repeat = 1 : i32},
      {pattern = [[false, 0 : i32, 3 : i32]], pattern_repeat = 1 : i32},
      {pattern = [[false, 0 : i32, 3 : i32]], pattern_repeat = 1 : i32}]} : (tensor<1x4x4x3xf32>) -> tensor<1x4x4x3xf32>
  return
}

// -----

func.func @f(%a: tensor<1x4x4x3xf32>) {
  // expected-error@+1 {{'vtl.internal_padding' op attribute 'output_shape' failed to satisfy constraint: tensor shape}}
  %0 = "vtl.internal_padding"(%a) {output_shape = [{pattern = [[false, 3 : i32, 0 : i32]], pattern_repeat = 1 : i32}]} : (tensor<1x4x4x3xf32>) -> tensor<1x4x4x3xf32>
  return
}

// -----

func.func @f(%a: tensor<4x3xf32>) {
  // expected-error@+1 {{'vtl.internal_padding' op operand #0 must be 4D tensor of any type values, but got 'tensor<4x3xf32>'}}
  %0 = "vtl.internal_padding"(%a) {output_shape = []} : (tensor<4x3xf32>) -> tensor<4x3xf32>
  return
}

// -----

func.func @f(%a: tensor<1x4x4x3xf32>, %p: tensor<4x2xi16>) {
  // expected-error@+1 {{'vtl.pseudo_dynamic_pad' op operand #1 must be tensor of 32-bit signless integer or 64-bit signless integer values, but got 'tensor<4x2xi16>'}}
  %0 = "vtl.pseudo_dynamic_pad"(%a, %p) : (tensor<1x4x4x3xf32>, tensor<4x2xi16>) -> tensor<1x6x6x3xf32>
  return
}

// -----

func.func @f(%a: tensor<1x4x4x3xf32>, %p: tensor<4x2xi32>) {
  // expected-error@+1 {{'vtl.pseudo_dynamic_pad' op failed to verify that all of {input, output} have same element type}}
  %0 = "vtl.pseudo_dynamic_pad"(%a, %p) : (tensor<1x4x4x3xf32>, tensor<4x2xi32>) -> tensor<1x6x6x3xi8>
  return
}
