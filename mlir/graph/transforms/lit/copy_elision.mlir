// RUN: vtl-opt %s -split-input-file -vtg-copy-elision | FileCheck %s

// A copy out of a fresh variable into an argument nothing else uses: the
// variable's writers write the argument.
// CHECK-LABEL: func.func @fresh
// CHECK-NEXT: "vtg.add"(%arg0, %arg0, %arg1)
// CHECK-NEXT: return
func.func @fresh(%x: memref<4xf32>, %out: memref<4xf32> {vtg.is_output}) {
  %v = "vtg.variable"() : () -> memref<4xf32>
  "vtg.add"(%x, %x, %v) : (memref<4xf32>, memref<4xf32>, memref<4xf32>) -> ()
  "vtg.assign"(%v, %out) : (memref<4xf32>, memref<4xf32>) -> ()
  return
}

// -----

// The argument has a second use: nothing changes.
// CHECK-LABEL: func.func @read_again
// CHECK-NEXT: "vtg.variable"
// CHECK-NEXT: "vtg.add"
// CHECK-NEXT: "vtg.assign"
// CHECK-NEXT: "vtg.mul"(%arg1, %arg1, %arg0)
func.func @read_again(%x: memref<4xf32>, %out: memref<4xf32> {vtg.is_output}) {
  %v = "vtg.variable"() : () -> memref<4xf32>
  "vtg.add"(%x, %x, %v) : (memref<4xf32>, memref<4xf32>, memref<4xf32>) -> ()
  "vtg.assign"(%v, %out) : (memref<4xf32>, memref<4xf32>) -> ()
  "vtg.mul"(%out, %out, %x) : (memref<4xf32>, memref<4xf32>, memref<4xf32>) -> ()
  return
}

// -----

// Copies into a variable, or out of an argument, stay.
// CHECK-LABEL: func.func @not_fresh
// CHECK: "vtg.assign"(%[[V:.*]], %[[W:.*]])
// CHECK: "vtg.assign"(%arg0, %arg1)
func.func @not_fresh(%x: memref<4xf32>, %out: memref<4xf32> {vtg.is_output}) {
  %v = "vtg.variable"() : () -> memref<4xf32>
  %w = "vtg.variable"() : () -> memref<4xf32>
  "vtg.add"(%x, %x, %v) : (memref<4xf32>, memref<4xf32>, memref<4xf32>) -> ()
  "vtg.assign"(%v, %w) : (memref<4xf32>, memref<4xf32>) -> ()
  "vtg.mul"(%w, %w, %x) : (memref<4xf32>, memref<4xf32>, memref<4xf32>) -> ()
  "vtg.assign"(%x, %out) : (memref<4xf32>, memref<4xf32>) -> ()
  return
}

// -----

// A pass-through copy of a while body from input k to output k goes, and
// the caller's buffer for that output becomes TRANSIENT; the functions are
// visited in order, so the body's fresh-variable copy goes too.
// CHECK-LABEL: func.func @main
// CHECK-NEXT: %[[O0:.*]] = "vtg.variable"() {buffer_meta = #vtg.buffer_meta<{type = "TRANSIENT"}>}
// CHECK-NEXT: %[[O1:.*]] = "vtg.variable"() : ()
// CHECK-NEXT: "vtg.while"(%arg0, %arg1, %[[O0]], %[[O1]])
// CHECK-LABEL: func.func @body
// CHECK-NEXT: "vtg.assign"(%arg1, %arg2)
// CHECK-NEXT: "vtg.add"(%arg0, %arg1, %arg3)
// CHECK-NEXT: return
func.func @main(%a: memref<4xf32>, %b: memref<4xf32>) {
  %o0 = "vtg.variable"() {buffer_meta = #vtg.buffer_meta<{type = "DEVICE_SRAM"}>} : () -> memref<4xf32>
  %o1 = "vtg.variable"() : () -> memref<4xf32>
  "vtg.while"(%a, %b, %o0, %o1) {cond = @cond, body = @body, operandSegmentSizes = array<i32: 2, 2>} : (memref<4xf32>, memref<4xf32>, memref<4xf32>, memref<4xf32>) -> ()
  return
}
func.func @cond(%a: memref<4xf32>, %b: memref<4xf32>, %c: memref<i1> {vtg.is_output}) { return }
func.func @body(%in0: memref<4xf32>, %in1: memref<4xf32>, %out0: memref<4xf32> {vtg.is_output}, %out1: memref<4xf32> {vtg.is_output}) {
  "vtg.assign"(%in1, %out0) : (memref<4xf32>, memref<4xf32>) -> ()
  "vtg.assign"(%in0, %out0) : (memref<4xf32>, memref<4xf32>) -> ()
  %v = "vtg.variable"() : () -> memref<4xf32>
  "vtg.add"(%in0, %in1, %v) : (memref<4xf32>, memref<4xf32>, memref<4xf32>) -> ()
  "vtg.assign"(%v, %out1) : (memref<4xf32>, memref<4xf32>) -> ()
  return
}

// -----

// Of two pass-through copies into out1 the last use met goes, which is the
// first in the block; out0, written by other operations, keeps its copy
// and its caller's buffer its type.
// CHECK-LABEL: func.func @main
// CHECK-NEXT: "vtg.variable"() {buffer_meta = #vtg.buffer_meta<{type = "DEVICE_SRAM"}>}
// CHECK-NEXT: "vtg.variable"() {buffer_meta = #vtg.buffer_meta<{type = "TRANSIENT"}>}
// CHECK-LABEL: func.func @body
// CHECK-NEXT: "vtg.assign"(%arg1, %arg2)
// CHECK-NEXT: "vtg.add"(%arg0, %arg0, %arg2)
// CHECK-NEXT: "vtg.assign"(%arg1, %arg3)
// CHECK-NEXT: return
func.func @main(%a: memref<4xf32>, %b: memref<4xf32>) {
  %o0 = "vtg.variable"() {buffer_meta = #vtg.buffer_meta<{type = "DEVICE_SRAM"}>} : () -> memref<4xf32>
  %o1 = "vtg.variable"() {buffer_meta = #vtg.buffer_meta<{type = "DEVICE_SRAM"}>} : () -> memref<4xf32>
  "vtg.while"(%a, %b, %o0, %o1) {cond = @cond, body = @body, operandSegmentSizes = array<i32: 2, 2>} : (memref<4xf32>, memref<4xf32>, memref<4xf32>, memref<4xf32>) -> ()
  return
}
func.func @cond(%a: memref<4xf32>, %b: memref<4xf32>, %c: memref<i1> {vtg.is_output}) { return }
func.func @body(%in0: memref<4xf32>, %in1: memref<4xf32>, %out0: memref<4xf32> {vtg.is_output}, %out1: memref<4xf32> {vtg.is_output}) {
  "vtg.assign"(%in1, %out0) : (memref<4xf32>, memref<4xf32>) -> ()
  "vtg.assign"(%in1, %out1) : (memref<4xf32>, memref<4xf32>) -> ()
  "vtg.add"(%in0, %in0, %out0) : (memref<4xf32>, memref<4xf32>, memref<4xf32>) -> ()
  "vtg.assign"(%in1, %out1) : (memref<4xf32>, memref<4xf32>) -> ()
  return
}

// -----

// The output argument as the source of a copy is no pass-through; a body
// without arguments is skipped.
// CHECK-LABEL: func.func @source
// CHECK-NEXT: "vtg.variable"() : ()
// CHECK-LABEL: func.func @body
// CHECK-NEXT: "vtg.assign"(%arg1, %arg0)
func.func @source(%a: memref<4xf32>) {
  %o = "vtg.variable"() : () -> memref<4xf32>
  "vtg.while"(%a, %o) {cond = @cond, body = @body, operandSegmentSizes = array<i32: 1, 1>} : (memref<4xf32>, memref<4xf32>) -> ()
  "vtg.while"() {cond = @none, body = @empty, operandSegmentSizes = array<i32: 0, 0>} : () -> ()
  return
}
func.func @cond(%a: memref<4xf32>, %c: memref<i1> {vtg.is_output}) { return }
func.func @none(%c: memref<i1> {vtg.is_output}) { return }
func.func @empty() { return }
func.func @body(%in0: memref<4xf32>, %out0: memref<4xf32> {vtg.is_output}) {
  "vtg.assign"(%out0, %in0) : (memref<4xf32>, memref<4xf32>) -> ()
  return
}

// -----

// A while inside its own body: the copy it removes there is not visited
// again.
// CHECK-LABEL: func.func @body
// CHECK-NEXT: "vtg.variable"() {buffer_meta = #vtg.buffer_meta<{type = "TRANSIENT"}>}
// CHECK-NEXT: "vtg.while"
// CHECK-NEXT: return
func.func @body(%in0: memref<4xf32>, %out0: memref<4xf32> {vtg.is_output}) {
  %o = "vtg.variable"() : () -> memref<4xf32>
  "vtg.while"(%in0, %o) {cond = @cond, body = @body, operandSegmentSizes = array<i32: 1, 1>} : (memref<4xf32>, memref<4xf32>) -> ()
  "vtg.assign"(%in0, %out0) : (memref<4xf32>, memref<4xf32>) -> ()
  return
}
func.func @cond(%a: memref<4xf32>, %c: memref<i1> {vtg.is_output}) { return }
