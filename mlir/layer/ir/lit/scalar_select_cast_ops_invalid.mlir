// RUN: vtl-opt %s -split-input-file -verify-diagnostics

func.func @valid(%a: tensor<1xi32>, %b: tensor<1xi32>, %c: tensor<4xi1>, %q: tensor<4x!quant.uniform<u8:f32, 0.5>>, %x: tensor<4xf32>, %f: tensor<1x4xf32>) {
  %0 = "vtl.scalar"(%a, %b) {op_type = "ADD"} : (tensor<1xi32>, tensor<1xi32>) -> tensor<1xi32>
  %1 = "vtl.scalar"(%a) {op_type = "ADD", immediate = 3 : i32} : (tensor<1xi32>) -> tensor<1xi32>
  %2 = "vtl.scalar"() {op_type = "IDENTITY", immediate = 3 : i32} : () -> tensor<i32>
  %3 = "vtl.scalar"(%a) {op_type = "IDENTITY"} : (tensor<1xi32>) -> tensor<1xi32>
  %4 = "vtl.select"(%c, %x, %x) : (tensor<4xi1>, tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %5 = "vtl.select"(%q, %x, %x) : (tensor<4x!quant.uniform<u8:f32, 0.5>>, tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %6 = "vtl.cast"(%f) : (tensor<1x4xf32>) -> tensor<1x4xui8>
  %7 = "vtl.bitcast"(%x) : (tensor<4xf32>) -> tensor<4xui32>
  return
}

// -----

func.func @f(%a: tensor<1xi32>, %b: tensor<1xi32>) {
  // expected-error@+1 {{'vtl.scalar' op expected 2 operands including 'immediate', but found 3}}
  %0 = "vtl.scalar"(%a, %b) {op_type = "ADD", immediate = 3 : i32} : (tensor<1xi32>, tensor<1xi32>) -> tensor<1xi32>
  return
}

// -----

func.func @f(%a: tensor<1xi32>) {
  // expected-error@+1 {{'vtl.scalar' op expected 2 operands including 'immediate', but found 1}}
  %0 = "vtl.scalar"(%a) {op_type = "ADD"} : (tensor<1xi32>) -> tensor<1xi32>
  return
}

// -----

func.func @f(%a: tensor<1xi32>) {
  // expected-error@+1 {{'vtl.scalar' op expected 1 operand including 'immediate', but found 2}}
  %0 = "vtl.scalar"(%a) {op_type = "IDENTITY", immediate = 3 : i32} : (tensor<1xi32>) -> tensor<1xi32>
  return
}

// -----

func.func @f(%a: tensor<1xi32>) {
  // expected-error@+1 {{'vtl.scalar' op operand shape [1] doesn't match the result shape [2]}}
  %0 = "vtl.scalar"(%a) {op_type = "ADD", immediate = 3 : i32} : (tensor<1xi32>) -> tensor<2xi32>
  return
}

// -----

func.func @f(%a: tensor<3xi32>, %b: tensor<4xi32>) {
  // expected-error@+1 {{'vtl.scalar' op operands don't have broadcast-compatible shapes}}
  %0 = "vtl.scalar"(%a, %b) {op_type = "ADD"} : (tensor<3xi32>, tensor<4xi32>) -> tensor<4xi32>
  return
}

// -----

func.func @f(%a: tensor<1xi32>) {
  // expected-error@+1 {{'vtl.scalar' op attribute 'immediate' failed to satisfy constraint: 32-bit signless integer attribute}}
  %0 = "vtl.scalar"(%a) {op_type = "ADD", immediate = 3 : i64} : (tensor<1xi32>) -> tensor<1xi32>
  return
}

// -----

func.func @f(%a: tensor<1xi32>) {
  // expected-error@+1 {{'vtl.scalar' op attribute 'immediate' failed to satisfy constraint: 32-bit signless integer attribute}}
  %0 = "vtl.scalar"(%a) {op_type = "ADD", immediate = 3 : ui32} : (tensor<1xi32>) -> tensor<1xi32>
  return
}

// -----

func.func @f(%a: tensor<1xi32>, %b: tensor<1xi32>) {
  // expected-error@+1 {{'vtl.scalar' op attribute 'op_type' failed to satisfy constraint: scalar element-wise op type}}
  %0 = "vtl.scalar"(%a, %b) {op_type = "POW"} : (tensor<1xi32>, tensor<1xi32>) -> tensor<1xi32>
  return
}

// -----

func.func @f(%c: tensor<4xi1>, %x: tensor<4xf32>) {
  // expected-error@+1 {{'vtl.select' op failed to verify that all of {x, y, output} have same element type}}
  %0 = "vtl.select"(%c, %x, %x) : (tensor<4xi1>, tensor<4xf32>, tensor<4xf32>) -> tensor<4xi8>
  return
}

// -----

func.func @f(%c: tensor<4xf32>, %x: tensor<4xf32>) {
  // expected-error@+1 {{'vtl.select' op operand #0 must be tensor of 1-bit signless integer or QUI8 type values, but got 'tensor<4xf32>'}}
  %0 = "vtl.select"(%c, %x, %x) : (tensor<4xf32>, tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  return
}

// -----

func.func @f(%x: tensor<1x4xf32>) {
  // expected-error@+1 {{'vtl.cast' op result #0 must be tensor of 32-bit float or 1-bit signless integer or 8-bit signless integer or 8-bit unsigned integer or 32-bit signless integer values, but got 'tensor<1x4xf16>'}}
  %0 = "vtl.cast"(%x) : (tensor<1x4xf32>) -> tensor<1x4xf16>
  return
}

// -----

func.func @f(%x: tensor<1x4xf32>) {
  // expected-error@+1 {{'vtl.cast' op requires the same shape for all operands and results}}
  %0 = "vtl.cast"(%x) : (tensor<1x4xf32>) -> tensor<1x5xi8>
  return
}

// -----

func.func @f(%x: tensor<4xf32>) {
  // expected-error@+1 {{'vtl.bitcast' op result #0 must be tensor of 32-bit float or 32-bit signless integer or 32-bit unsigned integer values, but got 'tensor<4xi8>'}}
  %0 = "vtl.bitcast"(%x) : (tensor<4xf32>) -> tensor<4xi8>
  return
}
