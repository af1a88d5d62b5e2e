// What keeps a device function from becoming a layer model: each check
// reports its first violation on the function or the operation.
// RUN: vtl-opt %s -split-input-file -verify-diagnostics -vtl-test-check-translatable -o /dev/null

// Host inputs feed 4-D layers; a rank-2 host output, the bias types the
// layers hold, the three float types and a none result pass.
func.func @translatable(%in: tensor<1x2x2x8x!quant.uniform<u8:f32, 0.5:128>>) -> tensor<4x8xf32> {
  %x = "vtl.input"(%in) : (tensor<1x2x2x8x!quant.uniform<u8:f32, 0.5:128>>) -> tensor<1x2x2x8x!quant.uniform<u8:f32, 0.5:128>>
  %b = "vtl.bias_parameter"() {value = dense<0> : tensor<16xi32>} : () -> tensor<16xi32>
  %q = "vtl.bias_parameter"() {value = dense<0> : tensor<16xi32>} : () -> tensor<16x!quant.uniform<i32:f32, 0.25>>
  %fb = "vtl.bias_parameter"() {value = dense<0.0> : tensor<16xf32>} : () -> tensor<16xf32>
  %n = "vtl.const_none"() : () -> none
  %h = "vtl.const"() {value = dense<1.0> : tensor<1x2x2x8xbf16>} : () -> tensor<1x2x2x8xbf16>
  %g = "vtl.const"() {value = dense<1.0> : tensor<1x2x2x8xf16>} : () -> tensor<1x2x2x8xf16>
  %f = "vtl.const"() {value = dense<1.0> : tensor<1x2x2x8xf32>} : () -> tensor<1x2x2x8xf32>
  %o = "vtl.output"(%f) : (tensor<1x2x2x8xf32>) -> tensor<4x8xf32>
  return %o : tensor<4x8xf32>
}

// -----

// expected-error @+1 {{argument %arg0 should only be used by input, input_shard, or inter_die_input ops, got vtl.cwise}}
func.func @argument_used_by_a_layer(%in: tensor<1x2x2x8xf32>) {
  %x = "vtl.input"(%in) : (tensor<1x2x2x8xf32>) -> tensor<1x2x2x8xf32>
  %y = "vtl.cwise"(%in, %x) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x2x2x8xf32>, tensor<1x2x2x8xf32>) -> tensor<1x2x2x8xf32>
  return
}

// -----

func.func @other_dialect(%in: tensor<1x2x2x8xf32>) {
  %x = "vtl.input"(%in) : (tensor<1x2x2x8xf32>) -> tensor<1x2x2x8xf32>
  // expected-error @+1 {{expected veltran_layer op, got %1 = "tfl.relu"(%0) : (tensor<1x2x2x8xf32>) -> tensor<1x2x2x8xf32>}}
  %y = "tfl.relu"(%x) : (tensor<1x2x2x8xf32>) -> tensor<1x2x2x8xf32>
  return
}

// -----

func.func @mixed_storage_widths(%a: tensor<1x2x2x8x!quant.uniform<u8:f32, 0.5>>, %b: tensor<1x2x2x8x!quant.uniform<u16:f32, 0.5>>) {
  %x = "vtl.input"(%a) : (tensor<1x2x2x8x!quant.uniform<u8:f32, 0.5>>) -> tensor<1x2x2x8x!quant.uniform<u8:f32, 0.5>>
  %y = "vtl.input"(%b) : (tensor<1x2x2x8x!quant.uniform<u16:f32, 0.5>>) -> tensor<1x2x2x8x!quant.uniform<u16:f32, 0.5>>
  // expected-error @+1 {{'vtl.cwise' op has operands of different quantized storage width}}
  %z = "vtl.cwise"(%x, %y) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x2x2x8x!quant.uniform<u8:f32, 0.5>>, tensor<1x2x2x8x!quant.uniform<u16:f32, 0.5>>) -> tensor<1x2x2x8x!quant.uniform<u8:f32, 0.5>>
  return
}

// -----

// An element-wise ADD of 32-bit integer tensors runs on the host.
func.func @not_for_the_accelerator(%a: tensor<1x2x2x8xi32>) {
  %x = "vtl.input"(%a) : (tensor<1x2x2x8xi32>) -> tensor<1x2x2x8xi32>
  // expected-error @+1 {{'vtl.cwise' op cannot run on xelo}}
  %y = "vtl.cwise"(%x, %x) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x2x2x8xi32>, tensor<1x2x2x8xi32>) -> tensor<1x2x2x8xi32>
  return
}

// -----

func.func @no_elements(%a: tensor<0x4x4x8xf32>) {
  // expected-error @+1 {{expected non-zero elements, got 'tensor<0x4x4x8xf32>'}}
  %x = "vtl.input"(%a) : (tensor<0x4x4x8xf32>) -> tensor<0x4x4x8xf32>
  return
}

// -----

func.func @bias_of_i8() {
  // expected-error @+1 {{invalid element type i8 for BiasParameterOp, reason: type is not implemented}}
  %b = "vtl.bias_parameter"() {value = dense<0> : tensor<16xi8>} : () -> tensor<16xi8>
  return
}

// -----

func.func @bias_of_8_bit_storage() {
  // expected-error @+1 {{invalid element type !quant.uniform<i8:f32, 5.000000e-01> for BiasParameterOp, reason: Only signed 32-bit fixed point is implemented.}}
  %b = "vtl.bias_parameter"() {value = dense<0> : tensor<16xi8>} : () -> tensor<16x!quant.uniform<i8:f32, 0.5>>
  return
}

// -----

func.func @rank_2_host_input(%a: tensor<1x8xf32>) {
  // expected-error @+1 {{expected rank equals 4, got 2, fulltype: tensor<1x8xf32>}}
  %x = "vtl.input"(%a) : (tensor<1x8xf32>) -> tensor<1x8xf32>
  return
}

// -----

func.func @signed_8_bit_storage(%a: tensor<1x2x2x8x!quant.uniform<i8:f32, 0.5>>) {
  // expected-error @+1 {{invalid element type !quant.uniform<i8:f32, 5.000000e-01>, reason: Signed 8bit and 16bit fixed point types must have been legalized}}
  %x = "vtl.input"(%a) : (tensor<1x2x2x8x!quant.uniform<i8:f32, 0.5>>) -> tensor<1x2x2x8x!quant.uniform<i8:f32, 0.5>>
  return
}

// -----

func.func @signed_16_bit_storage(%a: tensor<1x2x2x8x!quant.uniform<i16:f32, 0.5>>) {
  // expected-error @+1 {{invalid element type !quant.uniform<i16:f32, 5.000000e-01>, reason: Signed 8bit and 16bit fixed point types must have been legalized}}
  %x = "vtl.input"(%a) : (tensor<1x2x2x8x!quant.uniform<i16:f32, 0.5>>) -> tensor<1x2x2x8x!quant.uniform<i16:f32, 0.5>>
  return
}

// -----

func.func @unsigned_32_bit_storage(%a: tensor<1x2x2x8x!quant.uniform<u32:f32, 0.5>>) {
  // expected-error @+1 {{invalid element type !quant.uniform<u32:f32, 5.000000e-01>, reason: Unsigned 32bit fixed point types are not supported}}
  %x = "vtl.input"(%a) : (tensor<1x2x2x8x!quant.uniform<u32:f32, 0.5>>) -> tensor<1x2x2x8x!quant.uniform<u32:f32, 0.5>>
  return
}

// -----

func.func @f64(%a: tensor<1x2x2x8xf64>) {
  // expected-error @+1 {{invalid element type f64, reason: type is not implemented}}
  %x = "vtl.input"(%a) : (tensor<1x2x2x8xf64>) -> tensor<1x2x2x8xf64>
  return
}

// -----

func.func @i8(%a: tensor<1x2x2x8xi8>) {
  // expected-error @+1 {{invalid element type i8, reason: type is not implemented}}
  %x = "vtl.input"(%a) : (tensor<1x2x2x8xi8>) -> tensor<1x2x2x8xi8>
  return
}

// -----

// Only the first violation is reported.
func.func @first_violation_only(%a: tensor<1x2x2x8xf64>) {
  // expected-error @+1 {{invalid element type f64}}
  %x = "vtl.input"(%a) : (tensor<1x2x2x8xf64>) -> tensor<1x2x2x8xf64>
  %y = "vtl.input"(%a) : (tensor<1x2x2x8xf64>) -> tensor<1x2x2x8xf64>
  return
}

// -----

// A block's own arguments are not the function's: only its entry block's
// arguments must feed host inputs.
func.func @dynamic_shape(%a: tensor<1x8x8x3xf32>) {
  %x = "vtl.input"(%a) : (tensor<1x8x8x3xf32>) -> tensor<1x8x8x3xf32>
  return
^unreached(%d: tensor<1x?x8x3xf32>):
  // expected-error @+1 {{expected static shape, got 1, -1, 8, 3}}
  %y = "vtl.identity"(%d) : (tensor<1x?x8x3xf32>) -> tensor<1x?x8x3xf32>
  return
}
