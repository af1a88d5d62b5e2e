// RUN: vtl-opt %s -split-input-file -verify-diagnostics

func.func @valid(%a: tensor<1x8xf32>, %q: tensor<1x8x!quant.uniform<i8:f32, 0.5>>, %s: tensor<1x10x12x3xf32>, %t: tensor<1x5x12x3x!quant.uniform<i8:f32, 0.5>>) {
  %0 = "vtl.input"(%a) : (tensor<1x8xf32>) -> tensor<1x1x1x8xf32>
  %1 = "vtl.input"(%q) {host_data_type = !quant.uniform<i8:f32, 0.5>} : (tensor<1x8x!quant.uniform<i8:f32, 0.5>>) -> tensor<1x8x!quant.uniform<i8:f32, 0.5>>
  %2 = "vtl.output"(%q) {host_data_type = !quant.uniform<i8:f32, 0.25>} : (tensor<1x8x!quant.uniform<i8:f32, 0.5>>) -> tensor<1x8xf32>
  %3 = "vtl.input_shard"(%s) {sharded_y_in_begin = 0 : i32, sharded_y_in_dim = 5 : i32, sharded_x_in_begin = 0 : i32, sharded_x_in_dim = 6 : i32} : (tensor<1x10x12x3xf32>) -> tensor<1x5x6x3xf32>
  %4 = "vtl.output_shard"(%t) {sharded_y_out_begin = 5 : i32, sharded_y_out_dim = 5 : i32, y_out_dim = 10 : i32, output_layer_name = "out", host_data_type = !quant.uniform<i8:f32, 0.5>} : (tensor<1x5x12x3x!quant.uniform<i8:f32, 0.5>>) -> tensor<1x10x12x3xf32>
  %5 = "vtl.identity"(%a) : (tensor<1x8xf32>) -> tensor<1x8xf32>
  %6 = "vtl.argument_copy"(%a) : (tensor<1x8xf32>) -> tensor<1x8xf32>
  return
}

// -----

func.func @f(%a: tensor<1x8xf32>) {
  // expected-error@+1 {{'vtl.input' op input and output has different number of elements}}
  %0 = "vtl.input"(%a) : (tensor<1x8xf32>) -> tensor<1x1x1x4xf32>
  return
}

// -----

func.func @f(%q: tensor<1x8x!quant.uniform<i8:f32, 0.5>>) {
  // expected-error@+1 {{'vtl.input' op host_data_type should be signed}}
  %0 = "vtl.input"(%q) {host_data_type = !quant.uniform<u8:f32, 0.5>} : (tensor<1x8x!quant.uniform<i8:f32, 0.5>>) -> tensor<1x8x!quant.uniform<i8:f32, 0.5>>
  return
}

// -----

func.func @f(%q: tensor<1x8x!quant.uniform<i8:f32, 0.5>>) {
  // expected-error@+1 {{'vtl.input' op host_data_type should be quantized}}
  %0 = "vtl.input"(%q) {host_data_type = f32} : (tensor<1x8x!quant.uniform<i8:f32, 0.5>>) -> tensor<1x8x!quant.uniform<i8:f32, 0.5>>
  return
}

// -----

func.func @f(%a: tensor<1x8xf32>) {
  // expected-error@+1 {{'vtl.input' op output type should be quantized if host_data_type is specified}}
  %0 = "vtl.input"(%a) {host_data_type = !quant.uniform<i8:f32, 0.5>} : (tensor<1x8xf32>) -> tensor<1x8xf32>
  return
}

// -----

func.func @f(%q: tensor<1x8x!quant.uniform<i8:f32, 0.5>>) {
  // expected-error@+1 {{'vtl.input' op output type and host_data_type should have same storage bit width}}
  %0 = "vtl.input"(%q) {host_data_type = !quant.uniform<i16:f32, 0.5>} : (tensor<1x8x!quant.uniform<i8:f32, 0.5>>) -> tensor<1x8x!quant.uniform<i8:f32, 0.5>>
  return
}

// -----

func.func @f(%a: tensor<1x8xf32>) {
  // expected-error@+1 {{'vtl.output' op input operand type should be quantized if host_data_type is specified}}
  %0 = "vtl.output"(%a) {host_data_type = !quant.uniform<i8:f32, 0.5>} : (tensor<1x8xf32>) -> tensor<1x8x!quant.uniform<i8:f32, 0.5>>
  return
}

// -----

func.func @f(%a: tensor<1x?xf32>) {
  // expected-error@+1 {{'vtl.output' op operand #0 must be statically shaped tensor of any type values, but got 'tensor<1x?xf32>'}}
  %0 = "vtl.output"(%a) : (tensor<1x?xf32>) -> tensor<1x8xf32>
  return
}

// -----

func.func @f(%s: tensor<1x10x12x3xf32>) {
  // expected-error@+1 {{'vtl.input_shard' op result type 'tensor<1x5x5x3xf32>' mismatches from the inferred shape [1, 5, 6, 3]}}
  %0 = "vtl.input_shard"(%s) {sharded_y_in_begin = 0 : i32, sharded_y_in_dim = 5 : i32, sharded_x_in_begin = 0 : i32, sharded_x_in_dim = 6 : i32} : (tensor<1x10x12x3xf32>) -> tensor<1x5x5x3xf32>
  return
}

// -----

func.func @f(%s: tensor<1x10x12x3xf32>) {
  // expected-error@+1 {{'vtl.input_shard' op attribute 'sharded_y_in_dim' failed to satisfy constraint: 32-bit signless integer attribute whose value is positive}}
  %0 = "vtl.input_shard"(%s) {sharded_y_in_begin = 0 : i32, sharded_y_in_dim = 0 : i32, sharded_x_in_begin = 0 : i32, sharded_x_in_dim = 6 : i32} : (tensor<1x10x12x3xf32>) -> tensor<1x0x6x3xf32>
  return
}

// -----

func.func @f(%s: tensor<12x3xf32>) {
  // expected-error@+1 {{'vtl.input_shard' op operand #0 must be 3D/4D tensor of any type values, but got 'tensor<12x3xf32>'}}
  %0 = "vtl.input_shard"(%s) {sharded_y_in_begin = 0 : i32, sharded_y_in_dim = 5 : i32, sharded_x_in_begin = 0 : i32, sharded_x_in_dim = 6 : i32} : (tensor<12x3xf32>) -> tensor<5x6x3xf32>
  return
}

// -----

func.func @f(%s: tensor<1x10x12x3xf32>) {
  // expected-error@+1 {{'vtl.input_shard' op failed to verify that all of {input, output} have same rank}}
  %0 = "vtl.input_shard"(%s) {sharded_y_in_begin = 0 : i32, sharded_y_in_dim = 5 : i32, sharded_x_in_begin = 0 : i32, sharded_x_in_dim = 6 : i32} : (tensor<1x10x12x3xf32>) -> tensor<5x6x3xf32>
  return
}

// -----

func.func @f(%t: tensor<1x5x12x3xf32>) {
  // expected-error@+1 {{'vtl.output_shard' op requires attribute 'output_layer_name'}}
  %0 = "vtl.output_shard"(%t) {sharded_y_out_begin = 5 : i32, sharded_y_out_dim = 5 : i32, y_out_dim = 10 : i32} : (tensor<1x5x12x3xf32>) -> tensor<1x10x12x3xf32>
  return
}

// -----

func.func @f(%a: tensor<1x8xf32>) {
  %0 = "vtl.identity"(%a) : (tensor<1x8xf32>) -> tensor<1x8xf32>
  // expected-error@+1 {{'vtl.argument_copy' op 'input' must be a block argument}}
  %1 = "vtl.argument_copy"(%0) : (tensor<1x8xf32>) -> tensor<1x8xf32>
  return
}

// -----

func.func @f(%a: tensor<1x8xf32>) {
  // expected-error@+1 {{'vtl.argument_copy' op requires the same type for all operands and results}}
  %0 = "vtl.argument_copy"(%a) : (tensor<1x8xf32>) -> tensor<1x8xi8>
  return
}
