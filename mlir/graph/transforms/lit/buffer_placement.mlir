// RUN: vtl-opt %s -split-input-file -allow-unregistered-dialect -vtg-buffer-placement | FileCheck %s

// Arguments are the caller's; those the controller touches are addressable;
// given placements stay, and what an argument's or a variable's metadata
// lacks is added. A view is addressable even when nothing reads it.
// CHECK-LABEL: func.func @main
// CHECK-SAME: %arg0: memref<4xf32> {vtg.buffer_meta = #vtg.buffer_meta<{controller_addressable = true, type = "CALLER_SPECIFIED"}>}
// CHECK-SAME: %arg1: memref<4xf32> {vtg.buffer_meta = #vtg.buffer_meta<{controller_addressable = false, type = "CALLER_SPECIFIED"}>}
// CHECK-SAME: %arg2: memref<4xf32> {vtg.buffer_meta = #vtg.buffer_meta<{controller_addressable = true, die_index = 1 : i32, type = "DEVICE_DRAM"}>, vtg.is_output}
// CHECK-SAME: %arg3: memref<4xf32> {vtg.buffer_meta = #vtg.buffer_meta<{controller_addressable = true, type = "CALLER_SPECIFIED"}>}
// CHECK-SAME: %arg4: memref<4xf32> {vtg.buffer_meta = #vtg.buffer_meta<{controller_addressable = false, die_index = 1 : i32, type = "DEVICE_DRAM"}>}
// CHECK-NEXT: "vtg.const"() {buffer_meta = #vtg.buffer_meta<{controller_addressable = true, type = "EMBEDDED"}>
// CHECK-NEXT: "vtg.const"() {buffer_meta = #vtg.buffer_meta<{controller_addressable = false, type = "EMBEDDED"}>
// CHECK-NEXT: "vtg.variable"() {buffer_meta = #vtg.buffer_meta<{controller_addressable = false, die_index = 0 : i32, type = "DEVICE_DRAM"}>}
// CHECK-NEXT: "vtg.variable"() {buffer_meta = #vtg.buffer_meta<{controller_addressable = true, die_index = 5 : i32, type = "DEVICE_DRAM"}>}
// CHECK-NEXT: "vtg.const"
// CHECK-NEXT: "vtg.cast_outer_slice"{{.*}}buffer_meta = #vtg.buffer_meta<{controller_addressable = true, type = "TRANSIENT"}>
// CHECK-NEXT: "vtg.cast_outer_slice"{{.*}}buffer_meta = #vtg.buffer_meta<{controller_addressable = false, type = "TRANSIENT"}>
// CHECK-NEXT: "foreign.buffer"() : () -> memref<4xf32>
// CHECK-NEXT: "vtg.variable"() {buffer_meta = #vtg.buffer_meta<{controller_addressable = false, type = "DEVICE_SRAM"}>}
// CHECK-NEXT: "vtg.cast_outer_slice"{{.*}}buffer_meta = #vtg.buffer_meta<{controller_addressable = true, type = "TRANSIENT"}>
"vtg.const_bytes"() {sym_name = "code", value = dense_resource<blob> : tensor<3xi8>} : () -> ()
func.func @main(%a: memref<4xf32>, %b: memref<4xf32>, %o: memref<4xf32> {vtg.is_output, vtg.buffer_meta = #vtg.buffer_meta<{type = "DEVICE_DRAM", die_index = 1 : i32}>}, %e: memref<4xf32> {vtg.buffer_meta = #vtg.buffer_meta<{controller_addressable = true}>}, %g: memref<4xf32> {vtg.buffer_meta = #vtg.buffer_meta<{type = "DEVICE_DRAM", die_index = 1 : i32}>}) {
  %c = "vtg.const"() {value = dense<1.0> : tensor<4xf32>, buffer_meta = #vtg.buffer_meta<{type = "TRANSIENT"}>} : () -> memref<4xf32>
  %d = "vtg.const"() {value = dense<1.0> : tensor<4xf32>} : () -> memref<4xf32>
  %v = "vtg.variable"() : () -> memref<4xf32>
  %w = "vtg.variable"() {buffer_meta = #vtg.buffer_meta<{die_index = 5 : i32}>} : () -> memref<4xf32>
  %s = "vtg.const"() {value = dense<0> : tensor<i32>} : () -> memref<i32>
  %view = "vtg.cast_outer_slice"(%w, %s, %s) : (memref<4xf32>, memref<i32>, memref<i32>) -> memref<4xf32>
  %kept = "vtg.cast_outer_slice"(%w, %s, %s) {buffer_meta = #vtg.buffer_meta<{controller_addressable = false}>} : (memref<4xf32>, memref<i32>, memref<i32>) -> memref<4xf32>
  %f = "foreign.buffer"() : () -> memref<4xf32>
  %sram = "vtg.variable"() {buffer_meta = #vtg.buffer_meta<{type = "DEVICE_SRAM"}>} : () -> memref<4xf32>
  %unread = "vtg.cast_outer_slice"(%w, %s, %s) : (memref<4xf32>, memref<i32>, memref<i32>) -> memref<4xf32>
  "vtg.add"(%a, %c, %o) : (memref<4xf32>, memref<4xf32>, memref<4xf32>) -> ()
  "vtg.mul"(%view, %f, %o) : (memref<4xf32>, memref<4xf32>, memref<4xf32>) -> ()
  "vtg.xelo_offload"(%b, %d, %v) {stand_alone = {instructions = [@code], input_link_address_array = [0 : i32, 4 : i32], output_link_address_array = [8 : i32]}, operandSegmentSizes = array<i32: 2, 1>} : (memref<4xf32>, memref<4xf32>, memref<4xf32>) -> ()
  return
}
{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}

// -----

// A variable takes the die of the first launch of its function; operands
// are marked where the callee's argument is addressable, and the condition
// of an if always is; a branch's argument k stands for operand k + 1.
// CHECK-LABEL: func.func @main
// CHECK-SAME: %arg0: memref<i1> {vtg.buffer_meta = #vtg.buffer_meta<{controller_addressable = true
// CHECK-SAME: %arg1: memref<4xf32> {vtg.buffer_meta = #vtg.buffer_meta<{controller_addressable = true
// CHECK-SAME: %arg2: memref<4xf32> {vtg.buffer_meta = #vtg.buffer_meta<{controller_addressable = false
// CHECK-SAME: %arg3: memref<4xf32> {vtg.buffer_meta = #vtg.buffer_meta<{controller_addressable = true
// CHECK-LABEL: func.func @device
// CHECK-NEXT: "vtg.variable"() {buffer_meta = #vtg.buffer_meta<{controller_addressable = true, die_index = 2 : i32, type = "DEVICE_DRAM"}>}
// CHECK-LABEL: func.func @then
// CHECK-SAME: %arg0: memref<4xf32> {vtg.buffer_meta = #vtg.buffer_meta<{controller_addressable = true
// CHECK-SAME: %arg1: memref<4xf32> {vtg.buffer_meta = #vtg.buffer_meta<{controller_addressable = false
// CHECK-LABEL: func.func @else
// CHECK-SAME: %arg0: memref<4xf32> {vtg.buffer_meta = #vtg.buffer_meta<{controller_addressable = false
// CHECK-SAME: %arg1: memref<4xf32> {vtg.buffer_meta = #vtg.buffer_meta<{controller_addressable = true
func.func @main(%p: memref<i1>, %a: memref<4xf32>, %b: memref<4xf32>, %c: memref<4xf32>) {
  "vtg.single_chip_offload"(%b) {die_id = 2 : i32, func = @device, operandSegmentSizes = array<i32: 1, 0>} : (memref<4xf32>) -> ()
  "vtg.single_chip_offload"(%b) {die_id = 3 : i32, func = @device, operandSegmentSizes = array<i32: 1, 0>} : (memref<4xf32>) -> ()
  "vtg.if"(%p, %a, %c) {then_branch = @then, else_branch = @else, operandSegmentSizes = array<i32: 1, 1, 1>} : (memref<i1>, memref<4xf32>, memref<4xf32>) -> ()
  return
}
func.func @device(%x: memref<4xf32>) {
  %v = "vtg.variable"() : () -> memref<4xf32>
  "vtg.barrier"() : () -> ()
  "vtg.assign"(%v, %v) : (memref<4xf32>, memref<4xf32>) -> ()
  return
}
func.func @then(%x: memref<4xf32>, %y: memref<4xf32> {vtg.is_output}) {
  "foreign.read"(%x) : (memref<4xf32>) -> ()
  return
}
func.func @else(%x: memref<4xf32>, %y: memref<4xf32> {vtg.is_output}) {
  "foreign.read"(%y) : (memref<4xf32>) -> ()
  return
}

// -----

// Trace buffers are marked from the device function up to "main", through
// a branch whose argument k stands for operand k + 1.
// CHECK-LABEL: func.func @main
// CHECK-SAME: %arg1: memref<4xf32> {vtg.buffer_meta = #vtg.buffer_meta<{controller_addressable = false, tensor_source = "TRACING_SCALAR_CORE", type = "CALLER_SPECIFIED"}>}
// CHECK-SAME: %arg2: memref<4xf32> {vtg.buffer_meta = #vtg.buffer_meta<{controller_addressable = false, tensor_source = "TRACING_TILE", type = "CALLER_SPECIFIED"}>}
// CHECK-LABEL: func.func @branch
// CHECK-SAME: %arg0: memref<4xf32> {vtg.buffer_meta = #vtg.buffer_meta<{controller_addressable = false, tensor_source = "TRACING_SCALAR_CORE"
// CHECK-SAME: %arg1: memref<4xf32> {vtg.buffer_meta = #vtg.buffer_meta<{controller_addressable = false, tensor_source = "TRACING_TILE"
// CHECK-LABEL: func.func @device
// CHECK-SAME: %arg1: memref<4xf32> {vtg.buffer_meta = #vtg.buffer_meta<{controller_addressable = false, tensor_source = "TRACING_SCALAR_CORE", type = "CALLER_SPECIFIED"}>, vtg.is_output}
// CHECK-SAME: %arg2: memref<4xf32> {vtg.buffer_meta = #vtg.buffer_meta<{controller_addressable = false, tensor_source = "TRACING_TILE", type = "CALLER_SPECIFIED"}>, vtg.is_output}
"vtg.const_bytes"() {sym_name = "code", value = dense_resource<blob> : tensor<3xi8>} : () -> ()
func.func @main(%p: memref<i1>, %s: memref<4xf32>, %t: memref<4xf32>) {
  "vtg.if"(%p, %s, %t) {then_branch = @branch, else_branch = @other, operandSegmentSizes = array<i32: 1, 0, 2>} : (memref<i1>, memref<4xf32>, memref<4xf32>) -> ()
  return
}
func.func @other(%s: memref<4xf32> {vtg.is_output}, %t: memref<4xf32> {vtg.is_output}) { return }
func.func @branch(%s: memref<4xf32> {vtg.is_output}, %t: memref<4xf32> {vtg.is_output}) {
  %x = "vtg.variable"() : () -> memref<4xf32>
  "vtg.single_chip_offload"(%x, %s, %t) {die_id = 1 : i32, func = @device, operandSegmentSizes = array<i32: 1, 2>} : (memref<4xf32>, memref<4xf32>, memref<4xf32>) -> ()
  return
}
func.func @device(%x: memref<4xf32>, %s: memref<4xf32> {vtg.is_output}, %t: memref<4xf32> {vtg.is_output}) {
  "vtg.xelo_offload"(%x, %s, %t) {stand_alone = {instructions = [@code], input_link_address_array = [0 : i32], output_link_address_array = [8 : i32, 16 : i32]}, has_extra_trace_output, operandSegmentSizes = array<i32: 1, 2>} : (memref<4xf32>, memref<4xf32>, memref<4xf32>) -> ()
  return
}
{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}

// -----

// A function that refers back into itself on the same die is placed once.
// CHECK-LABEL: func.func @main
// CHECK-SAME: %arg0: memref<4xf32> {vtg.buffer_meta = #vtg.buffer_meta<{controller_addressable = false, type = "CALLER_SPECIFIED"}>}
func.func @main(%a: memref<4xf32>) {
  "vtg.call"(%a) {func = @main, operandSegmentSizes = array<i32: 1, 0>} : (memref<4xf32>) -> ()
  return
}
