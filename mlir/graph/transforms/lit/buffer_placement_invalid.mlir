// RUN: vtl-opt %s -split-input-file -vtg-buffer-placement -verify-diagnostics

// expected-error@+1 {{MLIR Module has no main function.}}
module {
  func.func @f() { return }
}

// -----

// expected-error@+1 {{MLIR Module has no main function.}}
module {
  "vtg.const_bytes"() {sym_name = "main", value = dense_resource<blob> : tensor<3xi8>} : () -> ()
}
{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}

// -----

// expected-error@+1 {{expect BufferMeta attribute element.}}
func.func @main(%a: memref<4xf32> {vtg.buffer_meta = "DEVICE_DRAM"}) {
  return
}

// -----

"vtg.const_bytes"() {sym_name = "code", value = dense_resource<blob> : tensor<3xi8>} : () -> ()
func.func @main(%a: memref<4xf32>) {
  // expected-error@+1 {{'vtg.xelo_offload' op has an extra trace output but fewer than two outputs}}
  "vtg.xelo_offload"(%a) {stand_alone = {instructions = [@code], output_link_address_array = [0 : i32]}, has_extra_trace_output, operandSegmentSizes = array<i32: 0, 1>} : (memref<4xf32>) -> ()
  return
}
{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}

// -----

"vtg.const_bytes"() {sym_name = "code", value = dense_resource<blob> : tensor<3xi8>} : () -> ()
func.func @main(%s: memref<4xf32>, %t: memref<4xf32>) {
  "vtg.single_chip_offload"(%s, %t) {die_id = 0 : i32, func = @device, operandSegmentSizes = array<i32: 0, 2>} : (memref<4xf32>, memref<4xf32>) -> ()
  "vtg.single_chip_offload"(%s, %t) {die_id = 1 : i32, func = @device, operandSegmentSizes = array<i32: 0, 2>} : (memref<4xf32>, memref<4xf32>) -> ()
  return
}
// expected-error@+1 {{'func.func' op is traced but has more than one use}}
func.func @device(%s: memref<4xf32> {vtg.is_output}, %t: memref<4xf32> {vtg.is_output}) {
  "vtg.xelo_offload"(%s, %t) {stand_alone = {instructions = [@code], output_link_address_array = [0 : i32, 4 : i32]}, has_extra_trace_output, operandSegmentSizes = array<i32: 0, 2>} : (memref<4xf32>, memref<4xf32>) -> ()
  return
}
{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}

// -----

"vtg.const_bytes"() {sym_name = "code", value = dense_resource<blob> : tensor<3xi8>} : () -> ()
func.func @main() {
  // expected-error@+1 {{'vtg.variable' op defines a trace buffer that is not a function argument}}
  %s = "vtg.variable"() : () -> memref<4xf32>
  %t = "vtg.variable"() : () -> memref<4xf32>
  "vtg.xelo_offload"(%s, %t) {stand_alone = {instructions = [@code], output_link_address_array = [0 : i32, 4 : i32]}, has_extra_trace_output, operandSegmentSizes = array<i32: 0, 2>} : (memref<4xf32>, memref<4xf32>) -> ()
  return
}
{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}
