// RUN: vtl-opt %s -split-input-file -verify-diagnostics

func.func @valid(%in: tensor<1x10xf32>, %s1: tensor<1x1x1x1000xf32>, %r1: tensor<1x1x1x1xf32>, %s2: tensor<1x4x1000xf32>, %r2: tensor<4x1xf32>, %dyn: tensor<?x40000xf32>, %r3: tensor<*xf32>) {
  %0 = "vtl.classifier"(%in) {beta = 1.0 : f32, op_type = "SOFTMAX_ON_TILE"} : (tensor<1x10xf32>) -> tensor<1x10xf32>
  // All-ones random shapes have no batch to compare.
  %1 = "vtl.multinomial"(%s1, %r1) {is_normalized = false} : (tensor<1x1x1x1000xf32>, tensor<1x1x1x1xf32>) -> tensor<1x1x1x1xi32>
  %2 = "vtl.multinomial"(%s2, %r2) {is_normalized = true} : (tensor<1x4x1000xf32>, tensor<4x1xf32>) -> tensor<4x1xi32>
  // A dynamic input leaves only the compatible-shapes test.
  %3 = "vtl.multinomial"(%dyn, %r2) {is_normalized = true} : (tensor<?x40000xf32>, tensor<4x1xf32>) -> tensor<4x?xi32>
  // An unranked random-number tensor is compatible with any result.
  %4 = "vtl.multinomial"(%dyn, %r3) {is_normalized = true} : (tensor<?x40000xf32>, tensor<*xf32>) -> tensor<4x1xi32>
  return
}

// -----

func.func @f(%in: tensor<1x10xf32>) {
  // expected-error@+1 {{'vtl.classifier' op attribute 'beta' failed to satisfy constraint: 32-bit float attribute}}
  %0 = "vtl.classifier"(%in) {beta = 1.0 : f64, op_type = "SOFTMAX"} : (tensor<1x10xf32>) -> tensor<1x10xf32>
  return
}

// -----

func.func @f(%in: tensor<1x10xf32>) {
  // expected-error@+1 {{'vtl.classifier' op attribute 'op_type' failed to satisfy constraint: classification type}}
  %0 = "vtl.classifier"(%in) {beta = 1.0 : f32, op_type = "softmax"} : (tensor<1x10xf32>) -> tensor<1x10xf32>
  return
}

// -----

func.func @f(%in: tensor<1x10xf32>) {
  // expected-error@+1 {{'vtl.classifier' op requires the same shape for all operands and results}}
  %0 = "vtl.classifier"(%in) {beta = 1.0 : f32, op_type = "SOFTMAX"} : (tensor<1x10xf32>) -> tensor<1x11xf32>
  return
}

// -----

func.func @f(%in: tensor<1x1000xf32>, %r: tensor<4x1xf32>) {
  // One class dimension against a batch of four draws.
  // expected-error@+1 {{'vtl.multinomial' op expect 'input' and 'random_number' have the same batch dimension, but got 'tensor<1x1000xf32>' and 'tensor<4x1xf32>'}}
  %0 = "vtl.multinomial"(%in, %r) {is_normalized = true} : (tensor<1x1000xf32>, tensor<4x1xf32>) -> tensor<4x1xi32>
  return
}

// -----

func.func @f(%in: tensor<1x4x1000xf32>, %r: tensor<3x1xf32>) {
  // expected-error@+1 {{'vtl.multinomial' op expect 'input' and 'random_number' have the same batch dimension, but got 'tensor<1x4x1000xf32>' and 'tensor<3x1xf32>'}}
  %0 = "vtl.multinomial"(%in, %r) {is_normalized = true} : (tensor<1x4x1000xf32>, tensor<3x1xf32>) -> tensor<3x1xi32>
  return
}

// -----

func.func @f(%in: tensor<1x32768xf32>, %r: tensor<1x1xf32>) {
  // expected-error@+1 {{'vtl.multinomial' op num_classes exceeds what can be represented by `kUFixedInt16`}}
  %0 = "vtl.multinomial"(%in, %r) {is_normalized = true} : (tensor<1x32768xf32>, tensor<1x1xf32>) -> tensor<1x1xi32>
  return
}

// -----

func.func @f(%in: tensor<1x32767xf32>, %r: tensor<1x1xf32>) {
  %0 = "vtl.multinomial"(%in, %r) {is_normalized = true} : (tensor<1x32767xf32>, tensor<1x1xf32>) -> tensor<1x1xi32>
  return
}

// -----

// A rank-0 input has no class dimension.
func.func @f(%in: tensor<f32>, %r: tensor<1x1xf32>) {
  // expected-error@+1 {{'vtl.multinomial' op num_classes exceeds what can be represented by `kUFixedInt16`}}
  %0 = "vtl.multinomial"(%in, %r) {is_normalized = true} : (tensor<f32>, tensor<1x1xf32>) -> tensor<1x1xi32>
  return
}

// -----

func.func @f(%in: tensor<1x10xf32>, %r: tensor<1x1xf32>) {
  // expected-error@+1 {{'vtl.multinomial' op failed to verify that random_number and output have compatible shapes}}
  %0 = "vtl.multinomial"(%in, %r) {is_normalized = true} : (tensor<1x10xf32>, tensor<1x1xf32>) -> tensor<1x2xi32>
  return
}

// -----

func.func @f(%in: tensor<1x10xf32>, %r: tensor<1x1xf16>) {
  // expected-error@+1 {{'vtl.multinomial' op operand #1 must be tensor of 32-bit float values, but got 'tensor<1x1xf16>'}}
  %0 = "vtl.multinomial"(%in, %r) {is_normalized = true} : (tensor<1x10xf32>, tensor<1x1xf16>) -> tensor<1x1xi32>
  return
}

// -----

func.func @f(%in: tensor<1x10xf32>, %r: tensor<1x1xf32>) {
  // expected-error@+1 {{'vtl.multinomial' op attribute 'is_normalized' failed to satisfy constraint: 1-bit signless integer attribute}}
  %0 = "vtl.multinomial"(%in, %r) {is_normalized = 1 : i32} : (tensor<1x10xf32>, tensor<1x1xf32>) -> tensor<1x1xi32>
  return
}

// -----

func.func @top_k(%in: tensor<1x1x1x300x!quant.uniform<u8:f32, 0.5>>, %in3: tensor<7x1x300x!quant.uniform<u8:f32, 0.5>>) {
  %0 = "vtl.top_k"(%in) {z_out_dim = 5 : i32} : (tensor<1x1x1x300x!quant.uniform<u8:f32, 0.5>>) -> tensor<1x1x1x5xi32>
  // Only dimension 1 is tested at rank 3.
  %1 = "vtl.top_k"(%in3) {z_out_dim = 5 : i32} : (tensor<7x1x300x!quant.uniform<u8:f32, 0.5>>) -> tensor<7x1x5xi32>
  return
}

// -----

func.func @f(%in: tensor<1x2x1x300x!quant.uniform<u8:f32, 0.5>>) {
  // expected-error@+1 {{'vtl.top_k' op size of x or y dimension for input should be 1}}
  %0 = "vtl.top_k"(%in) {z_out_dim = 5 : i32} : (tensor<1x2x1x300x!quant.uniform<u8:f32, 0.5>>) -> tensor<1x1x1x5xi32>
  return
}

// -----

func.func @f(%in: tensor<1x1x1x65536x!quant.uniform<u16:f32, 0.5>>) {
  // expected-error@+1 {{'vtl.top_k' op input z dim exceeds uint16 maximum limit}}
  %0 = "vtl.top_k"(%in) {z_out_dim = 5 : i32} : (tensor<1x1x1x65536x!quant.uniform<u16:f32, 0.5>>) -> tensor<1x1x1x5xi32>
  return
}

// -----

func.func @f(%in: tensor<1x1x1x300x!quant.uniform<u8:f32, 0.5>>) {
  // expected-error@+1 {{'vtl.top_k' op output z dim doesn't match z_out_dim}}
  %0 = "vtl.top_k"(%in) {z_out_dim = 5 : i32} : (tensor<1x1x1x300x!quant.uniform<u8:f32, 0.5>>) -> tensor<1x1x1x6xi32>
  return
}

// -----

func.func @f(%in: tensor<1x1x1x300x!quant.uniform<u8:f32, 0.5>>) {
  // expected-error@+1 {{'vtl.top_k' op output z dim doesn't match z_out_dim}}
  %0 = "vtl.top_k"(%in) {z_out_dim = 5 : i32} : (tensor<1x1x1x300x!quant.uniform<u8:f32, 0.5>>) -> tensor<i32>
  return
}

// -----

func.func @f(%in: tensor<1x1x1x300xf32>) {
  // expected-error@+1 {{'vtl.top_k' op operand #0 must be statically shaped tensor of QUI8 type or QUI16 type values, but got 'tensor<1x1x1x300xf32>'}}
  %0 = "vtl.top_k"(%in) {z_out_dim = 5 : i32} : (tensor<1x1x1x300xf32>) -> tensor<1x1x1x5xi32>
  return
}

// -----

func.func @random(%key: tensor<4xi32>, %any: tensor<2xi32>) {
  %shape = "vtl.generic_constant"() {value = dense<[2, 3]> : tensor<2xi32>} : () -> tensor<2xi32>
  %splat = "vtl.generic_constant"() {value = dense<2> : tensor<2xi32>} : () -> tensor<2xi32>
  %0 = "vtl.uniform_random_number_generation"(%key, %shape) : (tensor<4xi32>, tensor<2xi32>) -> tensor<2x3xui8>
  %1 = "vtl.uniform_random_number_generation"(%key, %shape) : (tensor<4xi32>, tensor<2xi32>) -> tensor<2x?xui8>
  %2 = "vtl.uniform_random_number_generation"(%key, %splat) : (tensor<4xi32>, tensor<2xi32>) -> tensor<2x2xui8>
  // A requested -1 takes any size.
  %open = "vtl.generic_constant"() {value = dense<[-1, 3]> : tensor<2xi32>} : () -> tensor<2xi32>
  %4 = "vtl.uniform_random_number_generation"(%key, %open) : (tensor<4xi32>, tensor<2xi32>) -> tensor<5x3xui8>
  // A shape of another origin is not compared.
  %3 = "vtl.uniform_random_number_generation"(%key, %any) : (tensor<4xi32>, tensor<2xi32>) -> tensor<9xui8>
  return
}

// -----

func.func @f(%key: tensor<3xi32>, %shape: tensor<2xi32>) {
  // expected-error@+1 {{'vtl.uniform_random_number_generation' op key should have 4 elements.}}
  %0 = "vtl.uniform_random_number_generation"(%key, %shape) : (tensor<3xi32>, tensor<2xi32>) -> tensor<2x3xui8>
  return
}

// -----

func.func @f(%key: tensor<4xi32>) {
  %shape = "vtl.generic_constant"() {value = dense<[2, 3]> : tensor<2xi32>} : () -> tensor<2xi32>
  // expected-error@+1 {{'vtl.uniform_random_number_generation' op has incompatible output shape.}}
  %0 = "vtl.uniform_random_number_generation"(%key, %shape) : (tensor<4xi32>, tensor<2xi32>) -> tensor<2x4xui8>
  return
}

// -----

func.func @f(%key: tensor<4xi32>) {
  %shape = "vtl.generic_constant"() {value = dense<[2, 3]> : tensor<2xi32>} : () -> tensor<2xi32>
  // expected-error@+1 {{'vtl.uniform_random_number_generation' op has incompatible output shape.}}
  %0 = "vtl.uniform_random_number_generation"(%key, %shape) : (tensor<4xi32>, tensor<2xi32>) -> tensor<6xui8>
  return
}

// -----

func.func @f(%key: tensor<4xi32>) {
  %shape = "vtl.generic_constant"() {value = dense<[2, 3]> : tensor<2xi32>} : () -> tensor<2xi32>
  // Fewer dimensions than requested, though the first agrees.
  // expected-error@+1 {{'vtl.uniform_random_number_generation' op has incompatible output shape.}}
  %0 = "vtl.uniform_random_number_generation"(%key, %shape) : (tensor<4xi32>, tensor<2xi32>) -> tensor<2xui8>
  return
}

// -----

func.func @f(%key: tensor<4xi32>, %shape: tensor<2xi32>) {
  // expected-error@+1 {{'vtl.uniform_random_number_generation' op result #0 must be tensor of 8-bit unsigned integer values, but got 'tensor<2x3xi8>'}}
  %0 = "vtl.uniform_random_number_generation"(%key, %shape) : (tensor<4xi32>, tensor<2xi32>) -> tensor<2x3xi8>
  return
}
