// RUN: vtl-opt %s -split-input-file -legalize-vtg-tensor | FileCheck %s

// Results become trailing output arguments filled by vtg.assign; quantized
// arguments keep their element type in the metadata.

// CHECK-LABEL: func.func @quantized
// CHECK-SAME: (%[[IN:.*]]: memref<2x3xui8> {vtg.buffer_meta = #vtg.buffer_meta<{quant_element_type = !quant.uniform<u8:f32, 5.000000e-01:3>}>},
// CHECK-SAME: %[[OUT:.*]]: memref<6xf32> {vtg.is_output})
// CHECK-NOT: vtg.buffer_meta
// CHECK-NEXT: %[[CAST:.*]] = "vtg.variable"() : () -> memref<6xf32>
// CHECK-NEXT: "vtg.memory_copy"(%[[IN]], %[[CAST]]) {size_bytes = 6 : i32}
// CHECK-NEXT: "vtg.assign"(%[[CAST]], %[[OUT]]) : (memref<6xf32>, memref<6xf32>) -> ()
// CHECK-NEXT: return{{$}}
func.func @quantized(%a: tensor<2x3x!quant.uniform<u8:f32, 0.5:3>>) -> tensor<6xf32> {
  %0 = "vtg_tensor.memory_copy"(%a) {size_bytes = 6 : i32} : (tensor<2x3x!quant.uniform<u8:f32, 0.5:3>>) -> tensor<6xf32>
  return %0 : tensor<6xf32>
}

// -----

// CHECK-LABEL: func.func @entry
// CHECK-SAME: %{{.*}}: memref<4xsi8> {vtg.buffer_meta = #vtg.buffer_meta<{die_index = 0 : i32, quant_element_type = !quant.uniform<i8:f32, 1.000000e+00>, type = "DEVICE_DRAM"}>}
// CHECK-SAME: %{{.*}}: memref<4xf32> {tf.name = "c", vtg.is_output}
// CHECK-SAME: %{{.*}}: memref<4xf32> {vtg.is_output}
// CHECK-SAME: attributes {tf.entry_function = {inputs = "a,b,c,d", outputs = ""}}
// CHECK: "vtg.assign"(%{{.*}}, %arg2)
// CHECK: "vtg.assign"(%{{.*}}, %arg3)
func.func @entry(%a: tensor<4x!quant.uniform<i8:f32, 1.0>> {vtg.buffer_meta = #vtg.buffer_meta<{type = "DEVICE_DRAM", die_index = 0 : i32, quant_element_type = f32}>}, %b: tensor<4xf32>)
    -> (tensor<4xf32> {tf.name = "c"}, tensor<4xf32>)
    attributes {tf.entry_function = {inputs = "a,b", outputs = "c,d", control_outputs = "x"}} {
  return %b, %b : tensor<4xf32>, tensor<4xf32>
}

// -----

// CHECK-LABEL: func.func @outputs_only
// CHECK-SAME: attributes {tf.entry_function = {inputs = "c", outputs = ""}}
func.func @outputs_only(%b: tensor<4xf32>) -> tensor<4xf32> attributes {tf.entry_function = {outputs = "c"}} {
  return %b : tensor<4xf32>
}

// -----

// CHECK-LABEL: func.func @empty_outputs
// CHECK-SAME: attributes {tf.entry_function = {inputs = "a,b,", outputs = ""}}
func.func @empty_outputs(%a: tensor<4xf32>, %b: tensor<4xf32>) -> tensor<4xf32> attributes {tf.entry_function = {inputs = "a,b", outputs = ""}} {
  return %b : tensor<4xf32>
}

// -----

// A legal function keeps its signature; only its body is converted.
// CHECK-LABEL: func.func @legal(%arg0: memref<4xf32>, %arg1: memref<4xf32> {vtg.is_output}) attributes {tf.entry_function = {inputs = "a", outputs = "b"}}
// CHECK-NEXT: %[[C:.*]] = "vtg.const"() {value = dense<1.000000e+00> : tensor<4xf32>} : () -> memref<4xf32>
// CHECK-NEXT: %[[M:.*]] = "vtg.const"() {buffer_meta = #vtg.buffer_meta<{type = "EMBEDDED"}>, value = dense<2.000000e+00> : tensor<4xf32>} : () -> memref<4xf32>
// CHECK-NEXT: "vtg.assign"(%arg0, %arg1)
func.func @legal(%a: memref<4xf32>, %b: memref<4xf32> {vtg.is_output}) attributes {tf.entry_function = {inputs = "a", outputs = "b"}} {
  %0 = "vtg_tensor.const"() {value = dense<1.0> : tensor<4xf32>, other = 1 : i32} : () -> tensor<4xf32>
  %1 = "vtg_tensor.const"() {value = dense<2.0> : tensor<4xf32>, buffer_meta = #vtg.buffer_meta<{type = "EMBEDDED"}>} : () -> tensor<4xf32>
  "vtg.assign"(%a, %b) : (memref<4xf32>, memref<4xf32>) -> ()
  return
}

// -----

// Result buffers: metadata for quantized results only; two results give
// two buffers in result order; users read the buffers.
// CHECK-LABEL: func.func @buffers
// CHECK: %[[Q:.*]] = "vtg.variable"() {buffer_meta = #vtg.buffer_meta<{quant_element_type = !quant.uniform<i8:f32, 2.000000e+00>}>} : () -> memref<4xsi8>
// CHECK-NEXT: "vtg.add"(%arg0, %arg0, %[[Q]]) : (memref<4xsi8>, memref<4xsi8>, memref<4xsi8>) -> ()
// CHECK-NEXT: %[[F:.*]] = "vtg.variable"() : () -> memref<4xf32>
// CHECK-NEXT: "vtg.memory_copy"(%[[Q]], %[[F]])
// CHECK-NEXT: %[[W0:.*]] = "vtg.variable"() : () -> memref<4xf32>
// CHECK-NEXT: %[[W1:.*]] = "vtg.variable"() : () -> memref<4xsi8>
// CHECK-NEXT: "vtg.while"(%[[F]], %[[Q]], %[[W0]], %[[W1]]) {body = @body, cond = @cond, operandSegmentSizes = array<i32: 2, 2>}
// CHECK-NEXT: "vtg.assign"(%[[W1]], %arg1)
func.func @buffers(%a: tensor<4x!quant.uniform<i8:f32, 2.0>>) -> tensor<4x!quant.uniform<i8:f32, 2.0>> {
  %0 = "vtg_tensor.add"(%a, %a) : (tensor<4x!quant.uniform<i8:f32, 2.0>>, tensor<4x!quant.uniform<i8:f32, 2.0>>) -> tensor<4x!quant.uniform<i8:f32, 2.0>>
  %1 = "vtg_tensor.memory_copy"(%0) {size_bytes = 4 : i32} : (tensor<4x!quant.uniform<i8:f32, 2.0>>) -> tensor<4xf32>
  %2:2 = "vtg_tensor.while"(%1, %0) {cond = @cond, body = @body} : (tensor<4xf32>, tensor<4x!quant.uniform<i8:f32, 2.0>>) -> (tensor<4xf32>, tensor<4x!quant.uniform<i8:f32, 2.0>>)
  return %2#1 : tensor<4x!quant.uniform<i8:f32, 2.0>>
}
// CHECK-LABEL: func.func private @cond
// CHECK-SAME: (memref<4xf32>, memref<4xsi8> {vtg.buffer_meta = #vtg.buffer_meta<{quant_element_type = !quant.uniform<i8:f32, 2.000000e+00>}>}, memref<i1> {vtg.is_output})
func.func private @cond(tensor<4xf32>, tensor<4x!quant.uniform<i8:f32, 2.0>>) -> tensor<i1>
func.func private @body(tensor<4xf32>, tensor<4x!quant.uniform<i8:f32, 2.0>>) -> (tensor<4xf32>, tensor<4x!quant.uniform<i8:f32, 2.0>>)

// -----

// CHECK-LABEL: func.func @control
// CHECK: "vtg.if"(%arg0, %arg1, %arg1, %{{.*}}) {else_branch = @branch, operandSegmentSizes = array<i32: 1, 2, 1>, then_branch = @branch}
// CHECK: "vtg.while"(%arg1, %arg1, %arg1, %{{.*}}, %{{.*}}, %[[LAST:.*]]) {body = @body, cond = @cond, operandSegmentSizes = array<i32: 3, 3>}
// CHECK: "vtg.single_chip_offload"(%[[LAST]], %{{.*}}) {die_id = 1 : i32, func = @device, operandSegmentSizes = array<i32: 1, 1>}
func.func @control(%p: tensor<i1>, %a: tensor<4xf32>) -> tensor<4xf32> {
  %0 = "vtg_tensor.if"(%p, %a, %a) {then_branch = @branch, else_branch = @branch} : (tensor<i1>, tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %1:3 = "vtg_tensor.while"(%a, %a, %a) {cond = @cond, body = @body} : (tensor<4xf32>, tensor<4xf32>, tensor<4xf32>) -> (tensor<4xf32>, tensor<4xf32>, tensor<4xf32>)
  %2 = "vtg_tensor.single_chip_offload"(%1#2) {die_id = 1 : i32, func = @device} : (tensor<4xf32>) -> tensor<4xf32>
  return %2 : tensor<4xf32>
}
// CHECK-LABEL: func.func @branch(%arg0: memref<4xf32>, %arg1: memref<4xf32>, %arg2: memref<4xf32> {vtg.is_output})
func.func @branch(%a: tensor<4xf32>, %b: tensor<4xf32>) -> tensor<4xf32> {
  return %b : tensor<4xf32>
}
func.func private @cond(tensor<4xf32>, tensor<4xf32>, tensor<4xf32>) -> tensor<i1>
func.func private @body(tensor<4xf32>, tensor<4xf32>, tensor<4xf32>) -> (tensor<4xf32>, tensor<4xf32>, tensor<4xf32>)
func.func private @device(tensor<4xf32>) -> tensor<4xf32>

// -----

// CHECK-LABEL: func.func @shapes
// CHECK-SAME: (%arg0: memref<*xf32>, %arg1: memref<?x3xf32>, %arg2: memref<?x3xf32> {vtg.is_output})
func.func @shapes(%a: tensor<*xf32>, %b: tensor<?x3xf32>) -> tensor<?x3xf32> {
  return %b : tensor<?x3xf32>
}

// -----

// Every element-wise kind becomes its vtg namesake writing a fresh buffer.
// CHECK-LABEL: func.func @every_kind
// CHECK: "vtg.add"(%arg0, %arg1, %{{.*}}) : (memref<4xf32>, memref<4xf32>, memref<4xf32>)
// CHECK: "vtg.sub"(%arg0, %arg1, %{{.*}}) : (memref<4xf32>, memref<4xf32>, memref<4xf32>)
// CHECK: "vtg.mul"(%arg0, %arg1, %{{.*}}) : (memref<4xf32>, memref<4xf32>, memref<4xf32>)
// CHECK: "vtg.maximum"(%arg0, %arg1, %{{.*}}) : (memref<4xf32>, memref<4xf32>, memref<4xf32>)
// CHECK: "vtg.minimum"(%arg0, %arg1, %{{.*}}) : (memref<4xf32>, memref<4xf32>, memref<4xf32>)
// CHECK: "vtg.pow"(%arg0, %arg1, %{{.*}}) : (memref<4xf32>, memref<4xf32>, memref<4xf32>)
// CHECK: "vtg.lt"(%arg0, %arg1, %{{.*}}) : (memref<4xf32>, memref<4xf32>, memref<4xi1>)
// CHECK: "vtg.le"(%arg0, %arg1, %{{.*}}) : (memref<4xf32>, memref<4xf32>, memref<4xi1>)
// CHECK: "vtg.gt"(%arg0, %arg1, %{{.*}}) : (memref<4xf32>, memref<4xf32>, memref<4xi1>)
// CHECK: "vtg.ge"(%arg0, %arg1, %{{.*}}) : (memref<4xf32>, memref<4xf32>, memref<4xi1>)
// CHECK: "vtg.eq"(%arg0, %arg1, %{{.*}}) : (memref<4xf32>, memref<4xf32>, memref<4xi1>)
// CHECK: "vtg.ne"(%arg0, %arg1, %{{.*}}) : (memref<4xf32>, memref<4xf32>, memref<4xi1>)
// CHECK: "vtg.bitwise_and"(%arg2, %arg2, %{{.*}}) : (memref<4xi32>, memref<4xi32>, memref<4xi32>)
// CHECK: "vtg.arithmetic_right_shift"(%arg2, %arg2, %{{.*}}) : (memref<4xi32>, memref<4xi32>, memref<4xi32>)
// CHECK: "vtg.logical_and"(%arg3, %arg3, %{{.*}}) : (memref<4xi1>, memref<4xi1>, memref<4xi1>)
// CHECK: "vtg.transform_landmarks"(%arg4, %arg5, %{{.*}}) : (memref<1x468x3xf32>, memref<1x4x4xf32>, memref<1x468x3xf32>)
// CHECK: "vtg.cast"(%arg2, %{{.*}}) : (memref<4xi32>, memref<4xf32>)
// CHECK: "vtg.gather"(%arg0, %arg2, %{{.*}}) {axis = 0 : i32} : (memref<4xf32>, memref<4xi32>, memref<4xf32>)
// CHECK: "vtg.one_hot"(%arg2, %arg8, %arg2, %arg2, %{{.*}}) {axis = -1 : i32} : (memref<4xi32>, memref<i32>, memref<4xi32>, memref<4xi32>, memref<4x3xi32>)
// CHECK: "vtg.roi_to_transform_matrix"(%arg6, %{{.*}}) {output_height = 3 : i32, output_width = 5 : i32} : (memref<2x4xf32>, memref<2x3x3xf32>)
// CHECK: "vtg.transform_tensor_bilinear"(%arg4, %arg7, %{{.*}}) {output_height = 2 : i32, output_width = 2 : i32} : (memref<1x468x3xf32>, memref<1x3x3xf32>, memref<1x2x2x3xf32>)
func.func @every_kind(%a: tensor<4xf32>, %b: tensor<4xf32>, %c: tensor<4xi32>, %p: tensor<4xi1>, %l: tensor<1x468x3xf32>, %m: tensor<1x4x4xf32>, %r: tensor<2x4xf32>, %n: tensor<1x3x3xf32>, %d: tensor<i32>) {
  %0 = "vtg_tensor.add"(%a, %b) : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %1 = "vtg_tensor.sub"(%a, %b) : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %2 = "vtg_tensor.mul"(%a, %b) : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %3 = "vtg_tensor.maximum"(%a, %b) : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %4 = "vtg_tensor.minimum"(%a, %b) : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %5 = "vtg_tensor.pow"(%a, %b) : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %6 = "vtg_tensor.lt"(%a, %b) : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xi1>
  %7 = "vtg_tensor.le"(%a, %b) : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xi1>
  %8 = "vtg_tensor.gt"(%a, %b) : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xi1>
  %9 = "vtg_tensor.ge"(%a, %b) : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xi1>
  %10 = "vtg_tensor.eq"(%a, %b) : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xi1>
  %11 = "vtg_tensor.ne"(%a, %b) : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xi1>
  %12 = "vtg_tensor.bitwise_and"(%c, %c) : (tensor<4xi32>, tensor<4xi32>) -> tensor<4xi32>
  %13 = "vtg_tensor.arithmetic_right_shift"(%c, %c) : (tensor<4xi32>, tensor<4xi32>) -> tensor<4xi32>
  %14 = "vtg_tensor.logical_and"(%p, %p) : (tensor<4xi1>, tensor<4xi1>) -> tensor<4xi1>
  %15 = "vtg_tensor.transform_landmarks"(%l, %m) : (tensor<1x468x3xf32>, tensor<1x4x4xf32>) -> tensor<1x468x3xf32>
  %c0 = "vtg_tensor.cast"(%c) : (tensor<4xi32>) -> tensor<4xf32>
  %g0 = "vtg_tensor.gather"(%a, %c) {axis = 0 : i32} : (tensor<4xf32>, tensor<4xi32>) -> tensor<4xf32>
  %o0 = "vtg_tensor.one_hot"(%c, %d, %c, %c) {axis = -1 : i32} : (tensor<4xi32>, tensor<i32>, tensor<4xi32>, tensor<4xi32>) -> tensor<4x3xi32>
  %t0 = "vtg_tensor.roi_to_transform_matrix"(%r) {output_width = 5 : i32, output_height = 3 : i32} : (tensor<2x4xf32>) -> tensor<2x3x3xf32>
  %b0 = "vtg_tensor.transform_tensor_bilinear"(%l, %n) {output_width = 2 : i32, output_height = 2 : i32} : (tensor<1x468x3xf32>, tensor<1x3x3xf32>) -> tensor<1x2x2x3xf32>
  return
}
