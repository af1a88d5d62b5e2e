// RUN: vtl-opt %s -split-input-file -verify-diagnostics

// The declared constraints of vtg operations: attributes first, in
// declaration order, then operands, results and element-type rules.

// The narrower element types and ranks each operation admits.
func.func @accepted(%u8: memref<4xui8>, %i1: memref<4xi1>, %i32: memref<4xi32>, %i64: memref<4xi64>, %u16: memref<4xui16>, %s: memref<i32>, %f: memref<4xf32>) {
  "vtg.cast"(%u8, %f) : (memref<4xui8>, memref<4xf32>) -> ()
  "vtg.one_hot"(%u16, %s, %i64, %i64, %i64) {axis = 0 : i32} : (memref<4xui16>, memref<i32>, memref<4xi64>, memref<4xi64>, memref<4xi64>) -> ()
  "vtg.pow"(%i32, %i32, %i32) : (memref<4xi32>, memref<4xi32>, memref<4xi32>) -> ()
  "vtg.arithmetic_right_shift"(%i1, %i1, %i1) : (memref<4xi1>, memref<4xi1>, memref<4xi1>) -> ()
  "vtg.logical_and"(%i1, %i1, %i1) : (memref<4xi1>, memref<4xi1>, memref<4xi1>) -> ()
  "vtg.dimension_length"(%f, %s, %s) : (memref<4xf32>, memref<i32>, memref<i32>) -> ()
  "vtg.uniform_random_number_generation"(%i32, %u8) : (memref<4xi32>, memref<4xui8>) -> ()
  "vtg.select"(%i1, %f, %f, %f) : (memref<4xi1>, memref<4xf32>, memref<4xf32>, memref<4xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<2x2xi32>, %b: memref<4xui8>) {
  // expected-error@+1 {{'vtg.uniform_random_number_generation' op operand #0 must be 1D memref of 32-bit signless integer values, but got 'memref<2x2xi32>'}}
  "vtg.uniform_random_number_generation"(%a, %b) : (memref<2x2xi32>, memref<4xui8>) -> ()
  return
}

// -----

func.func @f(%a: memref<4xi32>, %b: memref<4xi8>) {
  // expected-error@+1 {{'vtg.uniform_random_number_generation' op operand #1 must be memref of 8-bit unsigned integer values, but got 'memref<4xi8>'}}
  "vtg.uniform_random_number_generation"(%a, %b) : (memref<4xi32>, memref<4xi8>) -> ()
  return
}

// -----

func.func @f(%a: memref<4xf32>, %i: memref<2xi32>, %o: memref<2xi32>) {
  // expected-error@+1 {{'vtg.gather' op failed to verify that all of {params, output} have same element type}}
  "vtg.gather"(%a, %i, %o) {axis = 0 : i32} : (memref<4xf32>, memref<2xi32>, memref<2xi32>) -> ()
  return
}

// -----

func.func @f(%c: memref<4xi8>, %a: memref<4xf32>) {
  // expected-error@+1 {{'vtg.select' op operand #0 must be memref of 1-bit signless integer values, but got 'memref<4xi8>'}}
  "vtg.select"(%c, %a, %a, %a) : (memref<4xi8>, memref<4xf32>, memref<4xf32>, memref<4xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<4xf32>, %s: memref<i32>, %o: memref<1xi32>) {
  // expected-error@+1 {{'vtg.dimension_length' op operand #2 must be 0D memref of 32-bit signless integer values, but got 'memref<1xi32>'}}
  "vtg.dimension_length"(%a, %s, %o) : (memref<4xf32>, memref<i32>, memref<1xi32>) -> ()
  return
}

// -----

func.func @f(%a: memref<4xi32>, %d: memref<f32>, %v: memref<4xf32>) {
  // expected-error@+1 {{'vtg.one_hot' op operand #1 must be memref of 32-bit signless integer values, but got 'memref<f32>'}}
  "vtg.one_hot"(%a, %d, %v, %v, %v) {axis = 0 : i32} : (memref<4xi32>, memref<f32>, memref<4xf32>, memref<4xf32>, memref<4xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<4xf16>) {
  // expected-error@+1 {{'vtg.pow' op operand #0 must be memref of 32-bit float or 32-bit signless integer values, but got 'memref<4xf16>'}}
  "vtg.pow"(%a, %a, %a) : (memref<4xf16>, memref<4xf16>, memref<4xf16>) -> ()
  return
}

// -----

func.func @f(%a: memref<4xi8>) {
  // expected-error@+1 {{'vtg.logical_and' op operand #0 must be memref of 1-bit signless integer values, but got 'memref<4xi8>'}}
  "vtg.logical_and"(%a, %a, %a) : (memref<4xi8>, memref<4xi8>, memref<4xi8>) -> ()
  return
}

// -----

func.func @f(%a: memref<4xf32>, %b: memref<16xi8>) {
  // expected-error@+1 {{'vtg.memory_copy' op attribute 'size_bytes' failed to satisfy constraint: 32-bit signless integer attribute whose value is positive}}
  "vtg.memory_copy"(%a, %b) {size_bytes = 0 : i32} : (memref<4xf32>, memref<16xi8>) -> ()
  return
}

// -----

func.func @f(%a: memref<4xf32>, %b: memref<16xi8>) {
  // expected-error@+1 {{'vtg.memory_copy' op attribute 'size_bytes' failed to satisfy constraint: 32-bit signless integer attribute whose value is positive}}
  "vtg.memory_copy"(%a, %b) {size_bytes = -1 : i32} : (memref<4xf32>, memref<16xi8>) -> ()
  return
}

// -----

func.func @f(%a: memref<4xf32>) {
  // expected-error@+1 {{'vtg.slice' op attribute 'in_begin' failed to satisfy constraint: 32-bit signless integer attribute whose value is non-negative}}
  "vtg.slice"(%a, %a) {mode = 0 : i32, in_begin = -1 : i32, in_size = 0 : i32} : (memref<4xf32>, memref<4xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<4xf32>) {
  // expected-error@+1 {{'vtg.slice' op attribute 'mode' failed to satisfy constraint: 32-bit signless integer attribute}}
  "vtg.slice"(%a, %a) {mode = 0 : si32, in_begin = 0 : i32, in_size = 0 : i32} : (memref<4xf32>, memref<4xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<4xf32>, %i: memref<2xi32>) {
  // expected-error@+1 {{'vtg.gather' op attribute 'axis' failed to satisfy constraint: 32-bit signless integer attribute}}
  "vtg.gather"(%a, %i, %a) {axis = 0 : i64} : (memref<4xf32>, memref<2xi32>, memref<4xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<4xf32>, %i: memref<2xi64>) {
  // A missing attribute is reported before a bad operand.
  // expected-error@+1 {{'vtg.gather' op requires attribute 'axis'}}
  "vtg.gather"(%a, %i, %a) : (memref<4xf32>, memref<2xi64>, memref<4xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<4xf32>) {
  // expected-error@+1 {{'vtg.reduction' op attribute 'dimensions' failed to satisfy constraint: axes must be an 1D tensor of I32 elements}}
  "vtg.reduction"(%a, %a) {dimensions = dense<0> : tensor<1x1xi32>, op_type = "SUM"} : (memref<4xf32>, memref<4xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<4xf32>) {
  // expected-error@+1 {{'vtg.reduction' op attribute 'dimensions' failed to satisfy constraint: axes must be an 1D tensor of I32 elements}}
  "vtg.reduction"(%a, %a) {dimensions = dense<0> : tensor<1xi64>, op_type = "SUM"} : (memref<4xf32>, memref<4xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<4xf32>) {
  // expected-error@+1 {{'vtg.reduction' op attribute 'op_type' failed to satisfy constraint: reduction type}}
  "vtg.reduction"(%a, %a) {dimensions = dense<0> : tensor<ui32>, op_type = "sum"} : (memref<4xf32>, memref<4xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<4xf32>) {
  // A missing dimensions comes before anything about op_type.
  // expected-error@+1 {{'vtg.reduction' op requires attribute 'dimensions'}}
  "vtg.reduction"(%a, %a) {op_type = "sum"} : (memref<4xf32>, memref<4xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<4xf32>, %b: memref<4xi32>) {
  // expected-error@+1 {{'vtg.reduction' op failed to verify that all of {input, output} have same element type}}
  "vtg.reduction"(%a, %b) {dimensions = dense<[0]> : tensor<1xsi32>, op_type = "INVALID"} : (memref<4xf32>, memref<4xi32>) -> ()
  return
}

// -----

func.func @f(%a: memref<4xf32>, %b: memref<4xf32>) {
  // expected-error@+1 {{'vtg.eq' op operand #2 must be memref of 1-bit signless integer values, but got 'memref<4xf32>'}}
  "vtg.eq"(%a, %b, %b) : (memref<4xf32>, memref<4xf32>, memref<4xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<4xf32>, %b: memref<4xi32>, %c: memref<4xi1>) {
  // expected-error@+1 {{'vtg.eq' op failed to verify that all of {lhs, rhs} have same element type}}
  "vtg.eq"(%a, %b, %c) : (memref<4xf32>, memref<4xi32>, memref<4xi1>) -> ()
  return
}

// -----

func.func @f(%a: memref<4xsi8>, %b: memref<4xui8>) {
  // expected-error@+1 {{'vtg.cast' op operand #0 must be memref of 32-bit float or 1-bit signless integer or 8-bit signless integer or 8-bit unsigned integer or 32-bit signless integer values, but got 'memref<4xsi8>'}}
  "vtg.cast"(%a, %b) : (memref<4xsi8>, memref<4xui8>) -> ()
  return
}

// -----

func.func @f(%a: memref<4xi16>, %d: memref<i32>, %v: memref<4xf32>) {
  // expected-error@+1 {{'vtg.one_hot' op operand #0 must be memref of 32-bit signless integer or 64-bit signless integer or 16-bit unsigned integer values, but got 'memref<4xi16>'}}
  "vtg.one_hot"(%a, %d, %v, %v, %v) {axis = 0 : i32} : (memref<4xi16>, memref<i32>, memref<4xf32>, memref<4xf32>, memref<4xf32>) -> ()
  return
}

// -----

func.func @f(%c: memref<1xi1>) {
  // expected-error@+1 {{'vtg.if' op operand #0 must be 0D memref of 1-bit signless integer values, but got 'memref<1xi1>'}}
  "vtg.if"(%c) {then_branch = @t, else_branch = @t, operandSegmentSizes = array<i32: 1, 0, 0>} : (memref<1xi1>) -> ()
  return
}

// -----

func.func @f(%a: memref<4xf32>, %b: memref<4xf32>, %c: tensor<4xf32>) {
  // expected-error@+1 {{'vtg.while' op operand #3 must be memref of any type values, but got 'tensor<4xf32>'}}
  "vtg.while"(%a, %b, %a, %c) {cond = @c, body = @b, operandSegmentSizes = array<i32: 2, 2>} : (memref<4xf32>, memref<4xf32>, memref<4xf32>, tensor<4xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<*xf32>) {
  // expected-error@+1 {{'vtg.slice' op operand #0 must be memref of any type values, but got 'memref<*xf32>'}}
  "vtg.slice"(%a, %a) {mode = 0 : i32, in_begin = 0 : i32, in_size = 1 : i32} : (memref<*xf32>, memref<*xf32>) -> ()
  return
}

// -----

func.func @f() {
  // expected-error@+1 {{'vtg.const' op result #0 must be statically shaped memref of any type values, but got 'memref<?xf32>'}}
  %0 = "vtg.const"() {value = dense<1.0> : tensor<2xf32>} : () -> memref<?xf32>
  return
}

// -----

func.func @f(%t: !vtg.virtual_traffic<1>, %a: memref<4xf32>) {
  // expected-error@+1 {{'vtg.add' op operand #0 must be memref of any type values, but got '!vtg.virtual_traffic<1>'}}
  "vtg.add"(%t, %a, %a) : (!vtg.virtual_traffic<1>, memref<4xf32>, memref<4xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<4xf32>) {
  // expected-error@+1 {{'vtg.xelo_offload' op attribute 'stand_alone' failed to satisfy constraint: Describes a XELO executable.}}
  "vtg.xelo_offload"(%a) {stand_alone = {instructions = []}, operandSegmentSizes = array<i32: 1, 0>} : (memref<4xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<4xf32>) {
  // expected-error@+1 {{'vtg.xelo_offload' op attribute 'stand_alone' failed to satisfy constraint: Describes a XELO executable.}}
  "vtg.xelo_offload"(%a) {stand_alone = {instructions = [@i], parameters = @p}, operandSegmentSizes = array<i32: 1, 0>} : (memref<4xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<4xf32>) {
  // The stand-alone executable is checked before the parameter-caching one.
  // expected-error@+1 {{'vtg.xelo_offload' op attribute 'stand_alone' failed to satisfy constraint: Describes a XELO executable.}}
  "vtg.xelo_offload"(%a) {parameter_caching = {instructions = []}, stand_alone = {instructions = [@i], scratch_size_bytes = 4 : i32}, operandSegmentSizes = array<i32: 1, 0>} : (memref<4xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<4xf32>) {
  // expected-error@+1 {{'vtg.call' op 'operandSegmentSizes' attribute for specifying operand segments must have 2 elements}}
  "vtg.call"(%a) {func = @g, operandSegmentSizes = array<i32: 1, 0, 0>} : (memref<4xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<4xf32>) {
  // expected-error@+1 {{'vtg.if' op 'operandSegmentSizes' attribute for specifying operand segments must have 3 elements}}
  "vtg.if"(%a) {then_branch = @t, else_branch = @t, operandSegmentSizes = array<i32: 1, 0>} : (memref<4xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<4xf32>) {
  // expected-error@+1 {{'vtg.single_chip_offload' op attribute 'die_id' failed to satisfy constraint: 32-bit signless integer attribute whose value is non-negative}}
  "vtg.single_chip_offload"(%a) {die_id = -1 : i32, func = @g, operandSegmentSizes = array<i32: 1, 0>} : (memref<4xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<4xf32>) {
  // expected-error@+1 {{'vtg.roi_to_transform_matrix' op attribute 'output_height' failed to satisfy constraint: 32-bit signless integer attribute whose value is positive}}
  "vtg.roi_to_transform_matrix"(%a, %a) {output_width = 1 : i32, output_height = 0 : i32} : (memref<4xf32>, memref<4xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<4xf32>) {
  // expected-error@+1 {{'vtg.relayout' op attribute 'sub_tensor_layouts' failed to satisfy constraint: array of SubTensorLayout attributes}}
  "vtg.relayout"(%a, %a) {sub_tensor_layouts = [{offset = 0 : i32, strides = [1 : i64]}]} : (memref<4xf32>, memref<4xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<4xi32>, %b: memref<4xi8>) {
  // expected-error@+1 {{'vtg.uniform_random_number_generation' op operand #1 must be memref of 8-bit unsigned integer values, but got 'memref<4xi8>'}}
  "vtg.uniform_random_number_generation"(%a, %b) : (memref<4xi32>, memref<4xi8>) -> ()
  return
}

// -----

func.func @f(%x: memref<4xf32>, %y: memref<4xi32>, %c: memref<4xi1>) {
  // expected-error@+1 {{'vtg.select' op failed to verify that all of {x, y, output} have same element type}}
  "vtg.select"(%c, %x, %y, %x) : (memref<4xi1>, memref<4xf32>, memref<4xi32>, memref<4xf32>) -> ()
  return
}
