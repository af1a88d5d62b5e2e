// RUN: vtl-opt %s | vtl-opt | FileCheck %s
// RUN: vtl-opt %s -mlir-print-op-generic | vtl-opt | FileCheck %s

// Both dialects print in the generic form and read back unchanged.

"vtg.const_bytes"() {sym_name = "code", value = dense_resource<code_blob> : tensor<3xi8>} : () -> ()
"vtg_tensor.const_bytes"() {sym_name = "tensor_code", value = dense_resource<code_blob> : tensor<3xui8>} : () -> ()

// CHECK-LABEL: func.func @buffers
// CHECK: "vtg.const"() {buffer_meta = #vtg.buffer_meta<{type = "EMBEDDED"}>, value = dense<1.000000e+00> : tensor<4xf32>} : () -> memref<4xf32>
// CHECK: "vtg.variable"() : () -> !vtg.virtual_traffic<2>
// CHECK: "vtg.add"(%{{.*}}, %{{.*}}, %{{.*}}) : (memref<4xf32>, memref<4xf32>, memref<4xf32>) -> ()
// CHECK: "vtg.relayout"(%{{.*}}, %{{.*}}) {sub_tensor_layouts = [{dimensions = [#vtg.range<0,4>], offset = 0 : i32, strides = [1 : i32]}]}
// CHECK: "vtg.reduction"(%{{.*}}, %{{.*}}) {dimensions = dense<0> : tensor<1xi32>, op_type = "SUM"}
// CHECK: "vtg.xelo_offload"(%{{.*}}, %{{.*}}) {has_extra_trace_output, operandSegmentSizes = array<i32: 1, 1>, stand_alone = {input_link_address_array = [0 : i32], instructions = [@code], output_link_address_array = [64 : i32], parameter_caching_token = 9 : ui64}}
// CHECK: "vtg.barrier"() : () -> ()
func.func @buffers(%a: memref<4xf32>, %o: memref<4xf32> {vtg.is_output}) {
  %c = "vtg.const"() {value = dense<1.0> : tensor<4xf32>, buffer_meta = #vtg.buffer_meta<{type = "EMBEDDED"}>} : () -> memref<4xf32>
  %t = "vtg.variable"() : () -> !vtg.virtual_traffic<2>
  "vtg.add"(%a, %c, %o) : (memref<4xf32>, memref<4xf32>, memref<4xf32>) -> ()
  "vtg.relayout"(%a, %o) {sub_tensor_layouts = [{offset = 0 : i32, strides = [1 : i32], dimensions = [#vtg.range<0,4>]}]} : (memref<4xf32>, memref<4xf32>) -> ()
  "vtg.reduction"(%a, %o) {dimensions = dense<[0]> : tensor<1xi32>, op_type = "SUM"} : (memref<4xf32>, memref<4xf32>) -> ()
  "vtg.xelo_offload"(%a, %o) {stand_alone = {instructions = [@code], input_link_address_array = [0 : i32], output_link_address_array = [64 : i32], parameter_caching_token = 9 : ui64}, has_extra_trace_output, operandSegmentSizes = array<i32: 1, 1>} : (memref<4xf32>, memref<4xf32>) -> ()
  "vtg.barrier"() : () -> ()
  return
}

// CHECK-LABEL: func.func @tensors
// CHECK: "vtg_tensor.const"() {buffer_meta = #vtg.buffer_meta<{die_index = 1 : i32, type = "DEVICE_DRAM"}>, value = dense<2> : tensor<4xi32>} : () -> tensor<4xi32>
// CHECK: "vtg_tensor.mul"(%{{.*}}, %{{.*}}) : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
// CHECK: "vtg_tensor.gather"(%{{.*}}, %{{.*}}) {axis = 0 : i32} : (tensor<4xf32>, tensor<4xi32>) -> tensor<4xf32>
// CHECK: "vtg_tensor.xelo_offload"(%{{.*}}) {stand_alone = {input_link_address_array = [0 : i32], instructions = [@tensor_code], output_link_address_array = [8 : i32]}} : (tensor<4xf32>) -> (tensor<4xf32>, !vtg.virtual_traffic<0>)
func.func @tensors(%a: tensor<4xf32>) -> tensor<4xf32> {
  %c = "vtg_tensor.const"() {value = dense<2> : tensor<4xi32>, buffer_meta = #vtg_tensor.buffer_meta<{type = "DEVICE_DRAM", die_index = 1 : i32}>} : () -> tensor<4xi32>
  %m = "vtg_tensor.mul"(%a, %a) : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %g = "vtg_tensor.gather"(%m, %c) {axis = 0 : i32} : (tensor<4xf32>, tensor<4xi32>) -> tensor<4xf32>
  %x:2 = "vtg_tensor.xelo_offload"(%g) {stand_alone = {instructions = [@tensor_code], input_link_address_array = [0 : i32], output_link_address_array = [8 : i32]}} : (tensor<4xf32>) -> (tensor<4xf32>, !vtg.virtual_traffic<0>)
  return %x#0 : tensor<4xf32>
}

// Checked only by verifiers, which must accept them: a dynamic result
// whose known extent agrees with its max_shape, read as an unsigned
// integer, and an unranked result of a broadcast.
// CHECK-LABEL: func.func @accepted
// CHECK: "vtg.variable"() {buffer_meta = #vtg.buffer_meta<{max_shape = [4 : ui32, 8]}>} : () -> memref<4x?xi8>
// CHECK: "vtg_tensor.add"(%{{.*}}, %{{.*}}) : (tensor<2x4xf32>, tensor<2x4xf32>) -> tensor<*xf32>
func.func @accepted(%a: tensor<2x4xf32>) -> tensor<*xf32> {
  %v = "vtg.variable"() {buffer_meta = #vtg.buffer_meta<{max_shape = [4 : ui32, 8]}>} : () -> memref<4x?xi8>
  %0 = "vtg_tensor.add"(%a, %a) : (tensor<2x4xf32>, tensor<2x4xf32>) -> tensor<*xf32>
  return %0 : tensor<*xf32>
}

{-#
  dialect_resources: { builtin: { code_blob: "0x01000000010203" } }
#-}
