// RUN: vtl-opt %s -split-input-file -verify-diagnostics

// The shape rule of the element-wise buffer operations, the max_shape rule
// of the buffer-defining operations and the symbol rules of const_bytes.

func.func @f(%a: memref<2x3xf32>, %b: memref<3xf32>, %c: memref<4x1xf32>, %d: memref<1x3xf32>, %e: memref<4x3xf32>, %g: memref<?x3xf32>, %h: memref<7x3xf32>, %s: memref<f32>) {
  "vtg.add"(%a, %b, %a) : (memref<2x3xf32>, memref<3xf32>, memref<2x3xf32>) -> ()
  "vtg.sub"(%c, %d, %e) : (memref<4x1xf32>, memref<1x3xf32>, memref<4x3xf32>) -> ()
  "vtg.mul"(%g, %d, %h) : (memref<?x3xf32>, memref<1x3xf32>, memref<7x3xf32>) -> ()
  "vtg.maximum"(%s, %s, %s) : (memref<f32>, memref<f32>, memref<f32>) -> ()
  // No element-type rule on pow.
  %i = "vtg.variable"() : () -> memref<3xi32>
  "vtg.pow"(%b, %i, %b) : (memref<3xf32>, memref<3xi32>, memref<3xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<2x3xf32>, %b: memref<3xf32>, %c: memref<3x2xf32>) {
  // expected-error@+1 {{'vtg.add' op output buffer shape doesn't match broadcasted shape}}
  "vtg.add"(%a, %b, %c) : (memref<2x3xf32>, memref<3xf32>, memref<3x2xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<2x3xf32>, %b: memref<3xf32>, %c: memref<1x2x3xf32>) {
  // expected-error@+1 {{'vtg.add' op output buffer shape doesn't match broadcasted shape}}
  "vtg.add"(%a, %b, %c) : (memref<2x3xf32>, memref<3xf32>, memref<1x2x3xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<2x3xf32>, %b: memref<4xf32>) {
  // expected-error@+1 {{'vtg.add' op input buffers don't have broadcast-compatible shapes}}
  "vtg.add"(%a, %b, %a) : (memref<2x3xf32>, memref<4xf32>, memref<2x3xf32>) -> ()
  return
}

// -----

func.func @f(%c: memref<4x1xf32>, %d: memref<1x3xf32>, %o: memref<4x1xi1>) {
  // The output is not broadcast.
  // expected-error@+1 {{'vtg.eq' op output buffer shape doesn't match broadcasted shape}}
  "vtg.eq"(%c, %d, %o) : (memref<4x1xf32>, memref<1x3xf32>, memref<4x1xi1>) -> ()
  return
}

// -----

func.func @f(%g: memref<?x3xf32>, %e: memref<4x3xf32>, %o: memref<5x3xf32>) {
  // expected-error@+1 {{'vtg.minimum' op output buffer shape doesn't match broadcasted shape}}
  "vtg.minimum"(%g, %e, %o) : (memref<?x3xf32>, memref<4x3xf32>, memref<5x3xf32>) -> ()
  return
}

// -----

func.func @f(%s: memref<f32>, %o: memref<1xf32>) {
  // expected-error@+1 {{'vtg.add' op output buffer shape doesn't match broadcasted shape}}
  "vtg.add"(%s, %s, %o) : (memref<f32>, memref<f32>, memref<1xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<2x3xf32>, %b: memref<4xi32>) {
  // The broadcast rule comes before the element-type rule.
  // expected-error@+1 {{'vtg.mul' op input buffers don't have broadcast-compatible shapes}}
  "vtg.mul"(%a, %b, %a) : (memref<2x3xf32>, memref<4xi32>, memref<2x3xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<3xf32>, %b: memref<3xi32>) {
  // expected-error@+1 {{'vtg.mul' op requires the same element type for all operands}}
  "vtg.mul"(%a, %b, %a) : (memref<3xf32>, memref<3xi32>, memref<3xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<3xf32>, %b: memref<3xi32>) {
  // expected-error@+1 {{'vtg.add' op requires the same element type for all operands}}
  "vtg.add"(%a, %b, %a) : (memref<3xf32>, memref<3xi32>, memref<3xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<3xf32>, %b: memref<3xi32>) {
  // expected-error@+1 {{'vtg.sub' op requires the same element type for all operands}}
  "vtg.sub"(%a, %b, %a) : (memref<3xf32>, memref<3xi32>, memref<3xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<3xf32>, %b: memref<3xi32>) {
  // expected-error@+1 {{'vtg.maximum' op requires the same element type for all operands}}
  "vtg.maximum"(%a, %b, %a) : (memref<3xf32>, memref<3xi32>, memref<3xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<3xf32>, %b: memref<3xi32>) {
  // expected-error@+1 {{'vtg.minimum' op requires the same element type for all operands}}
  "vtg.minimum"(%a, %b, %a) : (memref<3xf32>, memref<3xi32>, memref<3xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<3xf32>, %b: memref<3xi32>) {
  // expected-error@+1 {{'vtg.bitwise_and' op requires the same element type for all operands}}
  "vtg.bitwise_and"(%a, %b, %a) : (memref<3xf32>, memref<3xi32>, memref<3xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<3xi8>, %b: memref<3xi32>) {
  // expected-error@+1 {{'vtg.arithmetic_right_shift' op requires the same element type for all operands}}
  "vtg.arithmetic_right_shift"(%a, %b, %a) : (memref<3xi8>, memref<3xi32>, memref<3xi8>) -> ()
  return
}

// -----

func.func @f(%a: memref<4x1xf32>, %b: memref<1xf32>, %c: memref<4x3xf32>) {
  // The output is never broadcast, not even from an extent of 1.
  // expected-error@+1 {{'vtg.add' op output buffer shape doesn't match broadcasted shape}}
  "vtg.add"(%a, %b, %c) : (memref<4x1xf32>, memref<1xf32>, memref<4x3xf32>) -> ()
  return
}

// -----

func.func @f(%u: memref<*xf32>, %o: memref<3xf32>) {
  // An unranked buffer is no memref of any type.
  // expected-error@+1 {{'vtg.add' op operand #0 must be memref of any type values, but got 'memref<*xf32>'}}
  "vtg.add"(%u, %u, %o) : (memref<*xf32>, memref<*xf32>, memref<3xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<3xf32>, %b: memref<3xi32>) {
  // expected-error@+1 {{'vtg.assign' op requires all operands to have the same type}}
  "vtg.assign"(%a, %b) : (memref<3xf32>, memref<3xi32>) -> ()
  return
}

// -----

func.func @f(%a: i32, %b: i32) {
  // No type constraint on assign's operands beyond their equality.
  "vtg.assign"(%a, %b) : (i32, i32) -> ()
  return
}

// -----

func.func @f(%a: memref<3xf32>, %b: memref<4xi32>) {
  // expected-error@+1 {{'vtg.cast' op requires the same shape for all operands}}
  "vtg.cast"(%a, %b) : (memref<3xf32>, memref<4xi32>) -> ()
  return
}

// -----

func.func @f() {
  %0 = "vtg.variable"() {buffer_meta = #vtg.buffer_meta<{max_shape = [8, 4]}>} : () -> memref<?x4xf32>
  %1 = "vtg.variable"() : () -> !vtg.virtual_traffic<3>
  %2 = "vtg.variable"() {buffer_meta = #vtg.buffer_meta<{max_shape = [8, 4]}>} : () -> memref<?x?xf32>
  return
}

// -----

func.func @f() {
  // expected-error@+1 {{'vtg.variable' op result has a max_shape attribute that is inconsistent with the shape attribute at dimension 1}}
  %0 = "vtg.variable"() {buffer_meta = #vtg.buffer_meta<{max_shape = [8, 5]}>} : () -> memref<?x4xf32>
  return
}

// -----

func.func @f() {
  // expected-error@+1 {{'vtg.variable' op requires that for result max_shape rank (1) match the rank of the tensor (2)}}
  %0 = "vtg.variable"() {buffer_meta = #vtg.buffer_meta<{max_shape = [8]}>} : () -> memref<?x4xf32>
  return
}

// -----

func.func @f() {
  // expected-error@+1 {{'vtg.variable' op requires that max_shape attribute is present for dynamically shaped result}}
  %0 = "vtg.variable"() {buffer_meta = #vtg.buffer_meta<{}>} : () -> memref<?x4xf32>
  return
}

// -----

func.func @f() {
  // expected-error@+1 {{'vtg.const' op requires that max_shape attribute is not present for statically shaped result}}
  %0 = "vtg.const"() {value = dense<1.0> : tensor<2xf32>, buffer_meta = #vtg.buffer_meta<{max_shape = [2]}>} : () -> memref<2xf32>
  return
}

// -----

func.func @f(%a: memref<?xf32>, %s: memref<i32>) {
  // expected-error@+1 {{'vtg.cast_outer_slice' op requires that max_shape attribute is present for dynamically shaped result}}
  %0 = "vtg.cast_outer_slice"(%a, %s, %s) {buffer_meta = #vtg.buffer_meta<{type = "TRANSIENT"}>} : (memref<?xf32>, memref<i32>, memref<i32>) -> memref<?xf32>
  return
}

// -----

func.func @f() {
  // expected-error@+1 {{'vtg.const_bytes' op expects parent op 'builtin.module'}}
  "vtg.const_bytes"() {sym_name = "b", value = dense_resource<blob> : tensor<3xi8>} : () -> ()
  return
}

// -----

// expected-error@+1 {{'vtg.const_bytes' op requires string attribute 'sym_name'}}
"vtg.const_bytes"() {value = dense_resource<blob> : tensor<3xi8>} : () -> ()

{-#
  dialect_resources: {
    builtin: {
      blob: "0x01000000010203"
    }
  }
#-}

// -----

func.func @f(%a: memref<4xf32>) {
  // expected-error@+1 {{'vtg.xelo_offload' op operand count (1) does not match with the total size (2) specified in attribute 'operandSegmentSizes'}}
  "vtg.xelo_offload"(%a) {stand_alone = {instructions = [@i]}, operandSegmentSizes = array<i32: 1, 1>} : (memref<4xf32>) -> ()
  return
}

// -----

func.func @f(%a: memref<4xf32>) {
  // expected-error@+1 {{custom op 'vtg.add' has no custom assembly form}}
  vtg.add %a, %a, %a : memref<4xf32>
  return
}

// -----

func.func @f() {
  // expected-error@+1 {{'vtg.variable' op result has a max_shape attribute that is inconsistent with the shape attribute at dimension 1}}
  %0 = "vtg.variable"() {buffer_meta = #vtg.buffer_meta<{max_shape = [8 : ui8, 340282366920938463463374607431768211455 : ui128]}>} : () -> memref<?x4xf32>
  return
}
