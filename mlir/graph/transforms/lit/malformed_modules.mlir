// RUN: vtl-opt %s -split-input-file -legalize-vtg-tensor -vtg-copy-elision -vtg-buffer-placement -verify-diagnostics
// RUN: not vtl-opt %s -legalize-vtg-tensor -vtg-copy-elision -vtg-buffer-placement 2>&1 | FileCheck %s

// Malformed graph modules through the whole road: one diagnostic each, a
// failed run and no crash.
// CHECK: error:

"vtg_tensor.const_bytes"() {sym_name = "code", value = dense_resource<blob> : tensor<3xi8>} : () -> ()
func.func @main(%a: tensor<4xf32>, %t: !vtg.virtual_traffic<0>) -> tensor<4xf32> {
  // expected-error@+1 {{'vtg_tensor.xelo_offload' op number of inputs 2 is not compatible with number of input link addresses 2}}
  %0 = "vtg_tensor.xelo_offload"(%a, %t) {stand_alone = {instructions = [@code], input_link_address_array = [0 : i32, 4 : i32], output_link_address_array = [8 : i32]}} : (tensor<4xf32>, !vtg.virtual_traffic<0>) -> tensor<4xf32>
  return %0 : tensor<4xf32>
}
{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}

// -----

func.func @main() {
  // expected-error@+1 {{'vtg.variable' op requires that max_shape attribute is present for dynamically shaped result}}
  %0 = "vtg.variable"() {buffer_meta = #vtg.buffer_meta<{type = "HOST_DRAM"}>} : () -> memref<?xf32>
  return
}

// -----

func.func @main(%a: tensor<4xf32>, %o: memref<4xf32>) {
  // expected-error@+1 {{'vtg.add' op operand #0 must be memref of any type values, but got 'tensor<4xf32>'}}
  "vtg.add"(%a, %a, %o) : (tensor<4xf32>, tensor<4xf32>, memref<4xf32>) -> ()
  return
}

// -----

func.func @main(%a: memref<4xf32>) -> memref<4xf32> {
  // expected-error@+1 {{'vtg_tensor.mul' op operand #0 must be tensor of any type values, but got 'memref<4xf32>'}}
  %0 = "vtg_tensor.mul"(%a, %a) : (memref<4xf32>, memref<4xf32>) -> memref<4xf32>
  return %0 : memref<4xf32>
}

// -----

func.func @main(%a: memref<4xf32>, %b: memref<4xi32> {vtg.is_output}) {
  // expected-error@+1 {{'vtg.call' op function input buffer type memref<4xi32> is incompatible with operand type memref<4xf32> at index 1}}
  "vtg.call"(%a, %a) {func = @main, operandSegmentSizes = array<i32: 1, 1>} : (memref<4xf32>, memref<4xf32>) -> ()
  return
}

// -----

// expected-error@+1 {{MLIR Module has no main function.}}
module {
  func.func @entry(%a: tensor<4xf32>) -> tensor<4xf32> {
    return %a : tensor<4xf32>
  }
}

// -----

// expected-error@+1 {{expect BufferMeta attribute element.}}
func.func @main(%a: tensor<4xf32> {vtg.buffer_meta = 3 : i32}) -> tensor<4xf32> {
  return %a : tensor<4xf32>
}
