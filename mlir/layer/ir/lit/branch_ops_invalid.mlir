// RUN: vtl-opt %s -split-input-file -verify-diagnostics

!q = !quant.uniform<u8:f32, 0.5:3>
func.func @valid(%c: tensor<1x1xi1>, %q: tensor<*x!q>, %a: tensor<4xf32>, %n: none) {
  vtl.branch %c : tensor<1x1xi1>, ^loop(%a : tensor<4xf32>), ^exit
^loop(%x: tensor<4xf32>):
  "vtl.loop_info"(%c, %x, %a, %x, %n) {edge_attributes = ["FORWARD", "BACKWARD"], iterations = dense<[3, 4]> : tensor<2xi32>, operandSegmentSizes = array<i32: 1, 2, 2>} : (tensor<1x1xi1>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, none) -> ()
  vtl.jump ^exit
^exit:
  return
}

// -----

func.func @f(%c: tensor<2xi1>) {
  // expected-error@+1 {{'vtl.branch' op operand #0 must be single element tensor of 1-bit signless integer or QUI8 type values, but got 'tensor<2xi1>'}}
  vtl.branch %c : tensor<2xi1>, ^e, ^e
^e:
  return
}

// -----

func.func @f(%c: tensor<?xi1>) {
  // expected-error@+1 {{'vtl.branch' op operand #0 must be single element tensor of 1-bit signless integer or QUI8 type values, but got 'tensor<?xi1>'}}
  vtl.branch %c : tensor<?xi1>, ^e, ^e
^e:
  return
}

// -----

func.func @f(%c: tensor<1xi32>) {
  // expected-error@+1 {{'vtl.branch' op operand #0 must be single element tensor of 1-bit signless integer or QUI8 type values, but got 'tensor<1xi32>'}}
  vtl.branch %c : tensor<1xi32>, ^e, ^e
^e:
  return
}

// -----

func.func @f(%c: tensor<1xi1>, %a: tensor<4xf32>) {
  // expected-error@+1 {{branch has 2 operands for successor #1, but target block has 1}}
  vtl.branch %c : tensor<1xi1>, ^e(%a : tensor<4xf32>), ^e(%a, %a : tensor<4xf32>, tensor<4xf32>)
^e(%x: tensor<4xf32>):
  return
}

// -----

func.func @f(%a: tensor<4xf32>) {
  // expected-error@+1 {{type mismatch for bb argument #0 of successor #0}}
  vtl.jump ^e(%a : tensor<4xf32>)
^e(%x: tensor<4xi8>):
  return
}

// -----

func.func @f(%a: f32) {
  // expected-error@+1 {{'vtl.jump' op operand #0 must be variadic of tensor of any type values, but got 'f32'}}
  vtl.jump ^e(%a : f32)
^e(%x: f32):
  return
}

// -----

func.func @f(%c: tensor<1xi1>) {
  // MLIR's own text for the segment count.
  // expected-error@+1 {{'vtl.branch' op 'operandSegmentSizes' attribute for specifying operand segments must have 3 elements, but got 2}}
  "vtl.branch"(%c)[^e, ^e] {operandSegmentSizes = array<i32: 1, 0>} : (tensor<1xi1>) -> ()
^e:
  return
}

// -----

func.func @f(%c: tensor<1xi1>) {
  // expected-error@+1 {{'vtl.branch' op requires 2 successors but found 1}}
  "vtl.branch"(%c)[^e] {operandSegmentSizes = array<i32: 1, 0, 0>} : (tensor<1xi1>) -> ()
^e:
  return
}

// -----

func.func @f(%c: tensor<1xi1>) {
  // expected-error@+1 {{'vtl.branch' op requires exactly one condition operand}}
  "vtl.branch"(%c, %c)[^e, ^e] {operandSegmentSizes = array<i32: 2, 0, 0>} : (tensor<1xi1>, tensor<1xi1>) -> ()
^e:
  return
}

// -----

func.func @f(%c: tensor<1xi1>) {
  // expected-error@+1 {{'vtl.loop_info' op attribute 'edge_attributes' failed to satisfy constraint: list of loop info edge attributes}}
  "vtl.loop_info"(%c, %c, %c) {edge_attributes = ["forward"], iterations = dense<1> : tensor<1xi32>, operandSegmentSizes = array<i32: 1, 1, 1>} : (tensor<1xi1>, tensor<1xi1>, tensor<1xi1>) -> ()
  return
}

// -----

func.func @f(%c: tensor<1xi1>) {
  // expected-error@+1 {{'vtl.loop_info' op attribute 'edge_attributes' failed to satisfy constraint: list of loop info edge attributes}}
  "vtl.loop_info"(%c, %c, %c) {edge_attributes = [1 : i32], iterations = dense<1> : tensor<1xi32>, operandSegmentSizes = array<i32: 1, 1, 1>} : (tensor<1xi1>, tensor<1xi1>, tensor<1xi1>) -> ()
  return
}

// -----

func.func @f(%c: tensor<1xi1>) {
  // expected-error@+1 {{'vtl.loop_info' op attribute 'iterations' failed to satisfy constraint: 32-bit signless integer elements attribute}}
  "vtl.loop_info"(%c, %c, %c) {edge_attributes = ["UNDEFINED"], iterations = dense<1> : tensor<1xi64>, operandSegmentSizes = array<i32: 1, 1, 1>} : (tensor<1xi1>, tensor<1xi1>, tensor<1xi1>) -> ()
  return
}

// -----

func.func @f(%c: tensor<1xi1>) {
  // expected-error@+1 {{'vtl.loop_info' op requires attribute 'iterations'}}
  "vtl.loop_info"(%c, %c, %c) {edge_attributes = ["UNDEFINED"], operandSegmentSizes = array<i32: 1, 1, 1>} : (tensor<1xi1>, tensor<1xi1>, tensor<1xi1>) -> ()
  return
}

// -----

func.func @f(%c: tensor<1xi1>) {
  // Every length difference is reported.
  // expected-error@+2 {{'vtl.loop_info' op sources and targets should have the same size}}
  // expected-error@+1 {{'vtl.loop_info' op iterations and targets should have the same size}}
  "vtl.loop_info"(%c, %c, %c, %c) {edge_attributes = ["FORWARD", "BACKWARD"], iterations = dense<1> : tensor<3xi32>, operandSegmentSizes = array<i32: 1, 2, 1>} : (tensor<1xi1>, tensor<1xi1>, tensor<1xi1>, tensor<1xi1>) -> ()
  return
}

// -----

func.func @f(%c: tensor<1xi1>, %n: none) {
  // expected-error@+1 {{'vtl.loop_info' op operand #1 must be variadic of tensor of any type values, but got 'none'}}
  "vtl.loop_info"(%c, %n, %n) {edge_attributes = ["FORWARD"], iterations = dense<1> : tensor<1xi32>, operandSegmentSizes = array<i32: 1, 1, 1>} : (tensor<1xi1>, none, none) -> ()
  return
}

// -----

func.func @f(%c: tensor<1xi1>) {
  // expected-error@+1 {{'vtl.loop_info' op edge_attributes and targets should have the same size}}
  "vtl.loop_info"(%c, %c, %c, %c, %c) {edge_attributes = ["FORWARD"], iterations = dense<1> : tensor<2xi32>, operandSegmentSizes = array<i32: 1, 2, 2>} : (tensor<1xi1>, tensor<1xi1>, tensor<1xi1>, tensor<1xi1>, tensor<1xi1>) -> ()
  return
}

