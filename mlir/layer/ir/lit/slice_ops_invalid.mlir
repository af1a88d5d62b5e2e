// RUN: vtl-opt %s -split-input-file -verify-diagnostics

func.func @valid(%a: tensor<1x8x8x16xf32>, %b: tensor<1xi64>, %c: tensor<1x10x4xf32>, %u: tensor<1x2x4xf32>, %i: tensor<2x6xf32>, %d: tensor<1xi32>) {
  %0 = "vtl.slice"(%a) {mode = 3 : i32, in_begin = 4 : i32, in_size = 8 : i32} : (tensor<1x8x8x16xf32>) -> tensor<1x8x8x8xf32>
  // An unsigned 32-bit mode passes the axis constraint.
  %1 = "vtl.slice"(%a) {mode = 3 : ui32, in_begin = 4 : i32, in_size = 8 : i32} : (tensor<1x8x8x16xf32>) -> tensor<1x8x8x8xf32>
  // The axis range is not verified.
  %2 = "vtl.dynamic_slice"(%c, %b) {mode = 7 : i32, slice_size = 3 : i32} : (tensor<1x10x4xf32>, tensor<1xi64>) -> tensor<1x3x4xf32>
  %3 = "vtl.dynamic_update_slice"(%c, %u, %d) {mode = 1 : i32} : (tensor<1x10x4xf32>, tensor<1x2x4xf32>, tensor<1xi32>) -> tensor<1x10x4xf32>
  %4 = "vtl.indexed_slice"(%i) {mode = 1 : i32, in_size = 6 : i32} : (tensor<2x6xf32>) -> tensor<2x6xf32>
  %5:2 = "vtl.pseudo_split"(%d, %c) {num_splits = 2 : i32} : (tensor<1xi32>, tensor<1x10x4xf32>) -> (tensor<1x10x4xf32>, tensor<1x7x4xf32>)
  return
}

// -----

func.func @f(%a: tensor<1x8x8x16xf32>) {
  // expected-error@+1 {{expect slice range included in input shape}}
  %0 = "vtl.slice"(%a) {mode = 3 : i32, in_begin = 10 : i32, in_size = 8 : i32} : (tensor<1x8x8x16xf32>) -> tensor<1x8x8x8xf32>
  return
}

// -----

func.func @f(%a: tensor<1x8x8x16xf32>) {
  // expected-error@+1 {{invalid slice mode (mode -5, input rank 4)}}
  %0 = "vtl.slice"(%a) {mode = -5 : i32, in_begin = 0 : i32, in_size = 8 : i32} : (tensor<1x8x8x16xf32>) -> tensor<1x8x8x8xf32>
  return
}

// -----

func.func @f(%a: tensor<1x8x8x16xf32>) {
  // expected-error@+1 {{'vtl.slice' op attribute 'in_begin' failed to satisfy constraint: 32-bit signless integer attribute whose value is non-negative}}
  %0 = "vtl.slice"(%a) {mode = 3 : i32, in_begin = -1 : i32, in_size = 8 : i32} : (tensor<1x8x8x16xf32>) -> tensor<1x8x8x8xf32>
  return
}

// -----

func.func @f(%a: tensor<1x8x8x16xf32>) {
  // expected-error@+1 {{'vtl.slice' op attribute 'mode' failed to satisfy constraint: axis must be an I32 attribute}}
  %0 = "vtl.slice"(%a) {mode = 3 : i64, in_begin = 0 : i32, in_size = 8 : i32} : (tensor<1x8x8x16xf32>) -> tensor<1x8x8x8xf32>
  return
}

// -----

func.func @f(%a: tensor<1x8x8x16xf32>) {
  // expected-error@+1 {{'vtl.slice' op result type 'tensor<1x8x8x7xf32>' mismatches from the inferred shape [1, 8, 8, 8]}}
  %0 = "vtl.slice"(%a) {mode = 3 : i32, in_begin = 0 : i32, in_size = 8 : i32} : (tensor<1x8x8x16xf32>) -> tensor<1x8x8x7xf32>
  return
}

// -----

func.func @f(%a: tensor<?x8xf32>) {
  // expected-error@+1 {{'vtl.slice' op operand #0 must be statically shaped tensor of any type values, but got 'tensor<?x8xf32>'}}
  %0 = "vtl.slice"(%a) {mode = 1 : i32, in_begin = 0 : i32, in_size = 8 : i32} : (tensor<?x8xf32>) -> tensor<1x8xf32>
  return
}

// -----

func.func @f(%c: tensor<1x10x4xf32>, %b: tensor<2xi32>) {
  // expected-error@+1 {{'vtl.dynamic_slice' op operand #1 must be single element tensor of 32-bit signless integer or 64-bit signless integer or QUI8 type or QI32 type values, but got 'tensor<2xi32>'}}
  %0 = "vtl.dynamic_slice"(%c, %b) {mode = 1 : i32, slice_size = 3 : i32} : (tensor<1x10x4xf32>, tensor<2xi32>) -> tensor<1x3x4xf32>
  return
}

// -----

func.func @f(%c: tensor<1x10x4xf32>, %b: tensor<1xi16>) {
  // expected-error@+1 {{'vtl.dynamic_slice' op operand #1 must be single element tensor of 32-bit signless integer or 64-bit signless integer or QUI8 type or QI32 type values, but got 'tensor<1xi16>'}}
  %0 = "vtl.dynamic_slice"(%c, %b) {mode = 1 : i32, slice_size = 3 : i32} : (tensor<1x10x4xf32>, tensor<1xi16>) -> tensor<1x3x4xf32>
  return
}

// -----

func.func @f(%c: tensor<1x10x4xf32>, %b: tensor<1xi32>) {
  // expected-error@+1 {{'vtl.dynamic_slice' op attribute 'slice_size' failed to satisfy constraint: 32-bit signless integer attribute whose value is positive}}
  %0 = "vtl.dynamic_slice"(%c, %b) {mode = 1 : i32, slice_size = 0 : i32} : (tensor<1x10x4xf32>, tensor<1xi32>) -> tensor<1x0x4xf32>
  return
}

// -----

func.func @f(%c: tensor<1x10x4xf32>, %b: tensor<1xi32>) {
  // expected-error@+1 {{'vtl.dynamic_slice' op failed to verify that all of {input, output} have same element type}}
  %0 = "vtl.dynamic_slice"(%c, %b) {mode = 1 : i32, slice_size = 3 : i32} : (tensor<1x10x4xf32>, tensor<1xi32>) -> tensor<1x3x4xi8>
  return
}

// -----

func.func @f(%c: tensor<1x10x4xf32>, %u: tensor<1x?x4xf32>, %d: tensor<1xi32>) {
  // expected-error@+1 {{'vtl.dynamic_update_slice' op operand #1 must be statically shaped tensor of any type values, but got 'tensor<1x?x4xf32>'}}
  %0 = "vtl.dynamic_update_slice"(%c, %u, %d) {mode = 1 : i32} : (tensor<1x10x4xf32>, tensor<1x?x4xf32>, tensor<1xi32>) -> tensor<1x10x4xf32>
  return
}

// -----

func.func @f(%c: tensor<1x10x4xf32>, %u: tensor<1x2x4xf32>, %d: tensor<1xi32>) {
  // expected-error@+1 {{'vtl.dynamic_update_slice' op failed to verify that input and output have compatible shapes}}
  %0 = "vtl.dynamic_update_slice"(%c, %u, %d) {mode = 1 : i32} : (tensor<1x10x4xf32>, tensor<1x2x4xf32>, tensor<1xi32>) -> tensor<1x11x4xf32>
  return
}

// -----

func.func @f(%i: tensor<2x6xf32>) {
  // expected-error@+1 {{expect slice size fit to input shape}}
  %0 = "vtl.indexed_slice"(%i) {mode = 1 : i32, in_size = 7 : i32} : (tensor<2x6xf32>) -> tensor<2x7xf32>
  return
}

// -----

func.func @f(%d: tensor<1xi32>, %c: tensor<1x6x4xf32>) {
  // expected-error@+1 {{'vtl.pseudo_split' op output count should match 'num_splits' attribute}}
  %0:3 = "vtl.pseudo_split"(%d, %c) {num_splits = 2 : i32} : (tensor<1xi32>, tensor<1x6x4xf32>) -> (tensor<1x3x4xf32>, tensor<1x3x4xf32>, tensor<1x3x4xf32>)
  return
}

// -----

func.func @f(%c: tensor<1x6x4xf32>) {
  %d = "vtl.generic_constant"() {value = dense<-2> : tensor<1xi32>} : () -> tensor<1xi32>
  // expected-error@+1 {{'vtl.pseudo_split' op shape of output #1 mismatches with inferred output shape}}
  %0:3 = "vtl.pseudo_split"(%d, %c) {num_splits = 3 : i32} : (tensor<1xi32>, tensor<1x6x4xf32>) -> (tensor<1x2x4xf32>, tensor<1x3x4xf32>, tensor<*xf32>)
  return
}

// -----

func.func @f(%c: tensor<1x6x4xf32>) {
  %d = "vtl.generic_constant"() {value = dense<1> : tensor<1xi32>} : () -> tensor<1xi32>
  // expected-error@+1 {{'num_splits' should evenly divide 'split_dim' axis}}
  %0:4 = "vtl.pseudo_split"(%d, %c) {num_splits = 4 : i32} : (tensor<1xi32>, tensor<1x6x4xf32>) -> (tensor<*xf32>, tensor<*xf32>, tensor<*xf32>, tensor<*xf32>)
  return
}

// -----

func.func @f(%c: tensor<1x6x4xf32>) {
  %d = "vtl.generic_constant"() {value = dense<3> : tensor<1xi32>} : () -> tensor<1xi32>
  // expected-error@+1 {{'split_dim' should be in [-rank, rank)}}
  %0:2 = "vtl.pseudo_split"(%d, %c) {num_splits = 2 : i32} : (tensor<1xi32>, tensor<1x6x4xf32>) -> (tensor<*xf32>, tensor<*xf32>)
  return
}
