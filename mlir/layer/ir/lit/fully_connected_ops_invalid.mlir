// RUN: vtl-opt %s -split-input-file -verify-diagnostics

func.func @valid(%a: tensor<1x64xi8>, %dyn: tensor<?x63xi8>, %p: tensor<10x1x1x64xi8>, %n: none) {
  %0 = "vtl.fully_connected"(%a, %p, %n) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<1x64xi8>, tensor<10x1x1x64xi8>, none) -> tensor<1x10xi8>
  // A dynamic input skips the depth test; only the output depth counts.
  %1 = "vtl.fully_connected"(%dyn, %p, %n) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<?x63xi8>, tensor<10x1x1x64xi8>, none) -> tensor<?x10xi8>
  return
}

// -----

func.func @f(%a: tensor<1x64xi8>, %p: tensor<10x1x1x64xi8>, %n: none) {
  // expected-error@+1 {{'vtl.fully_connected' op requires attribute 'activation_function'}}
  %0 = "vtl.fully_connected"(%a, %p, %n) {cell_operation = "MAC"} : (tensor<1x64xi8>, tensor<10x1x1x64xi8>, none) -> tensor<1x10xi8>
  return
}

// -----

func.func @f(%a: tensor<1x64xi8>, %p: tensor<10x1x1x64xi8>, %n: none) {
  // expected-error@+1 {{'vtl.fully_connected' op attribute 'activation_function' failed to satisfy constraint: allowed string cases: 'NONE', 'LINEAR', 'SQRT', 'RECIPROCAL_SQRT', 'RECIPROCAL', 'RELU', 'RELU6', 'TANH', 'LOGISTIC', 'EXP', 'CLAMP_TO_N1_1', 'CLIPPED_LINEAR', 'CLAMP_POSITIVE_TO_ZERO', 'CLASSIFY_NEGATIVE_ZERO_POSITIVE', 'SOFTPLUS'}}
  %0 = "vtl.fully_connected"(%a, %p, %n) {activation_function = "CLAMP", cell_operation = "MAC"} : (tensor<1x64xi8>, tensor<10x1x1x64xi8>, none) -> tensor<1x10xi8>
  return
}

// -----

func.func @f(%a: tensor<1x64xi8>, %p: tensor<10x1x1x64xi8>, %n: none) {
  // expected-error@+1 {{'vtl.sparse_fully_connected' op requires attribute 'cell_operation'}}
  %0 = "vtl.sparse_fully_connected"(%a, %p, %n) {activation_function = "NONE"} : (tensor<1x64xi8>, tensor<10x1x1x64xi8>, none) -> tensor<1x10xi8>
  return
}

// -----

func.func @f(%a: tensor<1x64xi8>, %p: tensor<10x64xi8>, %n: none) {
  // expected-error@+1 {{'vtl.fully_connected' op expect 4d parameter, got 'tensor<10x64xi8>'}}
  %0 = "vtl.fully_connected"(%a, %p, %n) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<1x64xi8>, tensor<10x64xi8>, none) -> tensor<1x10xi8>
  return
}

// -----

func.func @f(%a: tensor<1x64xi8>, %p: tensor<10x2x1x64xi8>, %n: none) {
  // expected-error@+1 {{'vtl.fully_connected' op expect `parameter` tensor in {z_out, 1, 1, z_in} format, got 'tensor<10x2x1x64xi8>'}}
  %0 = "vtl.fully_connected"(%a, %p, %n) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<1x64xi8>, tensor<10x2x1x64xi8>, none) -> tensor<1x10xi8>
  return
}

// -----

func.func @f(%a: tensor<1x63xi8>, %p: tensor<10x1x1x64xi8>, %n: none) {
  // expected-error@+1 {{'vtl.fully_connected' op expect 'input' num_elements to be 64, got 'tensor<1x63xi8>'}}
  %0 = "vtl.fully_connected"(%a, %p, %n) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<1x63xi8>, tensor<10x1x1x64xi8>, none) -> tensor<1x10xi8>
  return
}

// -----

// A static rank-0 input has no depth: the depth test fails.
func.func @f(%a: tensor<i8>, %p: tensor<10x1x1x64xi8>, %n: none) {
  // expected-error@+1 {{'vtl.fully_connected' op expect 'input' num_elements to be 64, got 'tensor<i8>'}}
  %0 = "vtl.fully_connected"(%a, %p, %n) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<i8>, tensor<10x1x1x64xi8>, none) -> tensor<1x10xi8>
  return
}

// -----

func.func @f(%a: tensor<?x64xi8>, %p: tensor<10x1x1x64xi8>, %n: none) {
  // expected-error@+1 {{'vtl.fully_connected' op expect 'output' num_elements to be 10, got 'tensor<1x11xi8>'}}
  %0 = "vtl.fully_connected"(%a, %p, %n) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<?x64xi8>, tensor<10x1x1x64xi8>, none) -> tensor<1x11xi8>
  return
}

// -----

func.func @f(%a: tensor<2x64xi8>, %p: tensor<10x1x1x64xi8>, %n: none) {
  // expected-error@+1 {{'vtl.fully_connected' op result type 'tensor<1x10xi8>' mismatches from the inferred shape [2, 10]}}
  %0 = "vtl.fully_connected"(%a, %p, %n) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<2x64xi8>, tensor<10x1x1x64xi8>, none) -> tensor<1x10xi8>
  return
}

// -----

func.func @sparse(%a: tensor<1x7xi8>) {
  %p = "vtl.sparse_parameter"() {value = dense<1> : tensor<200x1x1x10xi8>, block_size = 4 : i32, nonzero_map = dense<1> : tensor<4xi8>, num_bits_in_nonzero_map = 8 : i32} : () -> tensor<200x1x1x10xi8>
  %n = "vtl.const_none"() : () -> none
  %0 = "vtl.sparse_fully_connected"(%a, %p, %n) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<1x7xi8>, tensor<200x1x1x10xi8>, none) -> tensor<1x10xi8>
  return
}

// -----

func.func @sparse(%a: tensor<1x7xi8>) {
  %p = "vtl.generic_constant"() {value = dense<1> : tensor<200x1x1x10xi8>} : () -> tensor<200x1x1x10xi8>
  %n = "vtl.const_none"() : () -> none
  // expected-error@+1 {{'vtl.sparse_fully_connected' op 'parameter' should be defined by a sparse parameter op}}
  %0 = "vtl.sparse_fully_connected"(%a, %p, %n) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<1x7xi8>, tensor<200x1x1x10xi8>, none) -> tensor<1x10xi8>
  return
}

// -----

func.func @sparse(%a: tensor<1x7xi8>, %p: tensor<200x1x1x10xi8>, %n: none) {
  // expected-error@+1 {{'vtl.sparse_fully_connected' op 'parameter' should be defined by a sparse parameter op}}
  %0 = "vtl.sparse_fully_connected"(%a, %p, %n) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<1x7xi8>, tensor<200x1x1x10xi8>, none) -> tensor<1x10xi8>
  return
}

// -----

func.func @sparse(%a: tensor<1x7xi8>, %p: tensor<200x1x2x10xi8>, %n: none) {
  // expected-error@+1 {{'vtl.sparse_fully_connected' op expect 'parameter' tensor in {compressed_z_in, 1, 1, z_out} format, got 'tensor<200x1x2x10xi8>'}}
  %0 = "vtl.sparse_fully_connected"(%a, %p, %n) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<1x7xi8>, tensor<200x1x2x10xi8>, none) -> tensor<1x10xi8>
  return
}

// -----

func.func @sparse(%a: tensor<1x7xi8>, %p: tensor<200x1x1x10xi8>, %n: none) {
  // expected-error@+1 {{'vtl.sparse_fully_connected' op expect 'output' num_elements to be 10, got 'tensor<1x9xi8>'}}
  %0 = "vtl.sparse_fully_connected"(%a, %p, %n) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<1x7xi8>, tensor<200x1x1x10xi8>, none) -> tensor<1x9xi8>
  return
}

// -----

func.func @matrix(%l: tensor<2x3x4xi8>, %r: tensor<2x4x5xi8>, %rt: tensor<2x5x4xi8>, %l2: tensor<3x4xi8>) {
  %0 = "vtl.matrix_multiply"(%l, %r) : (tensor<2x3x4xi8>, tensor<2x4x5xi8>) -> tensor<2x3x5xi8>
  %1 = "vtl.matrix_multiply"(%l, %rt) {transpose_rhs = true} : (tensor<2x3x4xi8>, tensor<2x5x4xi8>) -> tensor<2x3x5xi8>
  // Unequal ranks skip the batch test, and the inference fails on them.
  %2 = "vtl.matrix_multiply"(%l2, %r) : (tensor<3x4xi8>, tensor<2x4x5xi8>) -> tensor<3x5xi8>
  return
}

// -----

func.func @matrix(%l: tensor<2x3x4xi8>, %r: tensor<3x4x5xi8>) {
  // expected-error@+1 {{'vtl.matrix_multiply' op expect lhs and rhs tensor has same dimension except row/column}}
  %0 = "vtl.matrix_multiply"(%l, %r) : (tensor<2x3x4xi8>, tensor<3x4x5xi8>) -> tensor<2x3x5xi8>
  return
}

// -----

func.func @matrix(%l: tensor<2x3x4xi8>, %r: tensor<2x4x5xi8>) {
  // expected-error@+1 {{'vtl.matrix_multiply' op expect lhs and output tensor has same dimension except row/column}}
  %0 = "vtl.matrix_multiply"(%l, %r) : (tensor<2x3x4xi8>, tensor<2x4x5xi8>) -> tensor<1x3x5xi8>
  return
}

// -----

func.func @matrix(%l: tensor<3x4xi8>, %r: tensor<4x5xi8>) {
  // expected-error@+1 {{'vtl.matrix_multiply' op attribute 'transpose_rhs' failed to satisfy constraint: bool attribute}}
  %0 = "vtl.matrix_multiply"(%l, %r) {transpose_rhs = 1 : i32} : (tensor<3x4xi8>, tensor<4x5xi8>) -> tensor<3x5xi8>
  return
}

// -----

func.func @matrix(%l: tensor<3x?xi8>, %r: tensor<4x5xi8>) {
  // expected-error@+1 {{'vtl.matrix_multiply' op operand #0 must be statically shaped tensor of any type values, but got 'tensor<3x?xi8>'}}
  %0 = "vtl.matrix_multiply"(%l, %r) : (tensor<3x?xi8>, tensor<4x5xi8>) -> tensor<3x5xi8>
  return
}

// -----

func.func @matrix(%l: tensor<4xi8>, %r: tensor<4x5xi8>) {
  // expected-error@+1 {{'vtl.matrix_multiply' op expect at least 2d inputs}}
  %0 = "vtl.matrix_multiply"(%l, %r) : (tensor<4xi8>, tensor<4x5xi8>) -> tensor<3x5xi8>
  return
}

// -----

func.func @matrix(%l: tensor<3x4xi8>, %r: tensor<5x5xi8>) {
  // expected-error@+1 {{'vtl.matrix_multiply' op expect lhs/rhs matrix contracting dimensions to be equal}}
  %0 = "vtl.matrix_multiply"(%l, %r) : (tensor<3x4xi8>, tensor<5x5xi8>) -> tensor<3x5xi8>
  return
}

// -----

func.func @matrix(%l: tensor<3x4xi8>, %r: tensor<4x5xi8>) {
  // expected-error@+1 {{'vtl.matrix_multiply' op expect lhs matrix output dimension and output matrix row to be equal}}
  %0 = "vtl.matrix_multiply"(%l, %r) : (tensor<3x4xi8>, tensor<4x5xi8>) -> tensor<2x5xi8>
  return
}

// -----

// An output below rank 2 has no row.
func.func @matrix(%l: tensor<3x4xi8>, %r: tensor<4x5xi8>) {
  // expected-error@+1 {{'vtl.matrix_multiply' op expect lhs matrix output dimension and output matrix row to be equal}}
  %0 = "vtl.matrix_multiply"(%l, %r) : (tensor<3x4xi8>, tensor<4x5xi8>) -> tensor<5xi8>
  return
}

// -----

func.func @matrix(%l: tensor<3x4xi8>, %r: tensor<4x5xi8>) {
  // expected-error@+1 {{'vtl.matrix_multiply' op expect rhs matrix output dimension and output matrix column to be equal}}
  %0 = "vtl.matrix_multiply"(%l, %r) {transpose_rhs = false} : (tensor<3x4xi8>, tensor<4x5xi8>) -> tensor<3x4xi8>
  return
}
