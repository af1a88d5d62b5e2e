// RUN: vtl-opt %s -split-input-file -vtl-test-legalize-vtl-conversion | FileCheck %s

// CHECK-LABEL: func.func @host(%arg0: memref<4xi8>, %arg1: !vtg.virtual_traffic<3>)
// CHECK-NOT: vtg.is_output
// CHECK: "vtg.single_chip_offload"(%arg0, %arg1) {die_id = 1 : i32, func = @die1, operandSegmentSizes = array<i32: 2, 0>}
// CHECK-NEXT: "vtg.barrier"
// CHECK-NEXT: return
// CHECK: func.func @die1(%arg0: memref<4xi8>, %arg1: !vtg.virtual_traffic<3>)
func.func @host(%a: tensor<4xi8>, %b: tensor<4xi8>) attributes {input_vtids = [-1, 3]} {
  "vtl.device_launch_func"(%a, %b) {device_type = "DIE", instance_id = 1 : i32, num_data_parallelisms = 1 : i32, func = @die1} : (tensor<4xi8>, tensor<4xi8>) -> ()
  return
}
func.func @die1(%a: tensor<4xi8>, %b: tensor<4xi8>) attributes {input_vtids = [-1, 3]} {
  return
}

// -----

// The receivers are a set: order and repetition do not count.
// CHECK-LABEL: func.func @host
// CHECK: %[[T:.*]] = "vtg.variable"() : () -> !vtg.virtual_traffic<7>
// CHECK-NEXT: "vtg.single_chip_offload"(%arg0, %[[T]]) {die_id = 0 : i32, func = @sender
// CHECK-NOT: "vtg.barrier"
// CHECK: "vtg.single_chip_offload"(%[[T]], %[[T]]) {die_id = 1 : i32
// CHECK: "vtg.single_chip_offload"(%[[T]]) {die_id = 2 : i32
func.func @host(%a: tensor<4xi8>) attributes {vtid_map = [-1, [0, [2, 1]], 4, [5, [2, 1]], 6, [0, [2, 1, "x"]], 7, [0, [2, 1]]]} {
  %0 = "vtl.device_launch_func"(%a) {device_type = "DIE", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @sender} : (tensor<4xi8>) -> tensor<4xi8>
  "vtl.device_launch_func"(%0, %0) {device_type = "DIE", instance_id = 1 : i32, num_data_parallelisms = 1 : i32, func = @receiver2} : (tensor<4xi8>, tensor<4xi8>) -> ()
  "vtl.device_launch_func"(%0) {device_type = "DIE", instance_id = 2 : i32, num_data_parallelisms = 1 : i32, func = @receiver} : (tensor<4xi8>) -> ()
  return
}
func.func private @sender(tensor<4xi8>) -> tensor<4xi8> attributes {output_vtids = [7]}
func.func private @receiver(tensor<4xi8>) attributes {input_vtids = [7]}
func.func private @receiver2(tensor<4xi8>, tensor<4xi8>) attributes {input_vtids = [7, 7]}

// -----
"vtg.const_bytes"() {sym_name = "a", value = dense_resource<blob> : tensor<3xi8>} : () -> ()
"vtg.const_bytes"() {sym_name = "b", value = dense_resource<blob> : tensor<3xi8>} : () -> ()
"vtg.const_bytes"() {sym_name = "c", value = dense_resource<blob> : tensor<3xi8>} : () -> ()

// A stand-alone record without parameters or scratch.
// CHECK-LABEL: func.func @host(%arg0: memref<4xi8>, %arg1: memref<4xi8> {vtg.is_output})
// CHECK: "vtg.xelo_offload"(%arg0, %[[V:.*]]) {operandSegmentSizes = array<i32: 1, 1>, stand_alone = {activation_memory_requirement_bytes = 11 : i32, input_link_address_array = [0 : i32], instruction_memory_requirement_bytes = 10 : i32, instructions = [@a, @b, @c], output_link_address_array = [1000 : i32], parameter_caching_token = 9 : ui64, parameter_link_address = 0 : i32, parameter_memory_requirement_bytes = 12 : i32, scalar_memory_requirement_bytes = 13 : i32}}
// CHECK-NEXT: "vtg.barrier"
func.func @host(%a: tensor<4xi8>) -> tensor<4xi8> {
  %0 = "vtl.device_launch_func"(%a) {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @device, test.executables = [{kind = 0 : i32, chunks = ["a", "b", "c"], scratch = 0 : i32}]} : (tensor<4xi8>) -> tensor<4xi8>
  return %0 : tensor<4xi8>
}
func.func @device(%a: tensor<4xi8>) -> tensor<4xi8> attributes {vtl.codegen = "model_compiler"} {
  return %a : tensor<4xi8>
}

{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}
// -----
"vtg.const_bytes"() {sym_name = "p", value = dense_resource<blob> : tensor<3xi8>} : () -> ()
"vtg.const_bytes"() {sym_name = "e", value = dense_resource<blob> : tensor<3xi8>} : () -> ()
"vtg.const_bytes"() {sym_name = "params", value = dense_resource<blob> : tensor<3xi8>} : () -> ()
"vtg.const_bytes"() {sym_name = "model", value = dense_resource<blob> : tensor<3xi8>} : () -> ()

// Kinds 1 and 2 fill their own attributes; parameters, scratch and the
// serialized model appear when the executable has them.
// CHECK-LABEL: func.func @host
// CHECK: "vtg.xelo_offload"
// CHECK-NOT: stand_alone
// CHECK-SAME: execute_only = {{{.*}}instructions = [@e]{{.*}}parameter_link_address = 64 : i32{{.*}}parameters = @params{{.*}}scratch_link_address = 128 : i32, scratch_size_bytes = 16 : i32, serialized_model = @model}
// CHECK-SAME: parameter_caching = {{{.*}}instructions = [@p]
func.func @host(%a: tensor<4xi8>) -> tensor<4xi8> {
  %0 = "vtl.device_launch_func"(%a) {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @device, test.executables = [{kind = 1 : i32, chunks = ["p"]}, {kind = 2 : i32, chunks = ["e"], params, scratch = 16 : i32, serialized}]} : (tensor<4xi8>) -> tensor<4xi8>
  return %0 : tensor<4xi8>
}
func.func @device(%a: tensor<4xi8>) -> tensor<4xi8> attributes {vtl.codegen = "model_compiler"} {
  return %a : tensor<4xi8>
}

{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}
// -----
"vtg.const_bytes"() {sym_name = "c", value = dense_resource<blob> : tensor<3xi8>} : () -> ()

// Shape [8]: only z spans; batch, y and x hold one index each.
// CHECK-LABEL: func.func @host
// CHECK: "vtg.relayout"({{.*}}) {sub_tensor_layouts = [{dimensions = [#vtg.range<0,8>], offset = 4 : i32, strides = [1 : i32]}]}
func.func @host(%a: tensor<4xi8>) -> tensor<8xi8> {
  %0 = "vtl.device_launch_func"(%a) {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @device, test.executables = [{kind = 0 : i32, chunks = ["c"], sizes = [16 : i32], shapes = [[8 : i32]], slices = [[[0 : i32, 0 : i32, 0 : i32, 0 : i32, 0 : i32, 0 : i32, 0 : i32, 7 : i32, 8 : i32, 8 : i32, 8 : i32, 1 : i32, 4 : i32]]]}]} : (tensor<4xi8>) -> tensor<8xi8>
  return %0 : tensor<8xi8>
}
func.func @device(%a: tensor<4xi8>) -> tensor<8xi8> attributes {vtl.codegen = "model_compiler"} {
  %0 = "vtl.const"() {value = dense<0> : tensor<8xi8>} : () -> tensor<8xi8>
  return %0 : tensor<8xi8>
}

{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}
// -----
"vtg.const_bytes"() {sym_name = "c", value = dense_resource<blob> : tensor<3xi8>} : () -> ()

// A [2, 3, 1] result in two pieces, one per y index. The layouts' dimensions
// run from the result's last: z, kept for its size 1 although it spans one
// index, then x and y; batch lies beyond the rank.
// CHECK-LABEL: func.func @host
// CHECK: "vtg.relayout"({{.*}}) {sub_tensor_layouts = [{dimensions = [#vtg.range<0,1>, #vtg.range<0,3>, #vtg.range<0,1>], offset = 0 : i32, strides = [1 : i32, 4 : i32, 12 : i32]}, {dimensions = [#vtg.range<0,1>, #vtg.range<0,3>, #vtg.range<1,2>], offset = 12 : i32, strides = [1 : i32, 4 : i32, 12 : i32]}]} : (memref<24xui8>, memref<2x3x1xi8>)
func.func @host(%a: tensor<4xi8>) -> tensor<2x3x1xi8> {
  %0 = "vtl.device_launch_func"(%a) {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @device, test.executables = [{kind = 0 : i32, chunks = ["c"], sizes = [24 : i32], shapes = [[2 : i32, 3 : i32, 1 : i32]], slices = [[[0 : i32, 0 : i32, 0 : i32, 0 : i32, 0 : i32, 2 : i32, 0 : i32, 0 : i32, 24 : i32, 12 : i32, 4 : i32, 1 : i32, 0 : i32], [0 : i32, 0 : i32, 1 : i32, 1 : i32, 0 : i32, 2 : i32, 0 : i32, 0 : i32, 24 : i32, 12 : i32, 4 : i32, 1 : i32, 12 : i32]]]}]} : (tensor<4xi8>) -> tensor<2x3x1xi8>
  return %0 : tensor<2x3x1xi8>
}
func.func @device(%a: tensor<4xi8>) -> tensor<2x3x1xi8> attributes {vtl.codegen = "model_compiler"} {
  %0 = "vtl.const"() {value = dense<0> : tensor<2x3x1xi8>} : () -> tensor<2x3x1xi8>
  return %0 : tensor<2x3x1xi8>
}

{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}
// -----
"vtg.const_bytes"() {sym_name = "c", value = dense_resource<blob> : tensor<3xi8>} : () -> ()

// Two data-parallel copies, each writing the whole result in its own piece:
// each copy's relayout reads its own piece.
// CHECK-LABEL: func.func @host
// CHECK: "vtg.relayout"({{.*}}) {sub_tensor_layouts = [{dimensions = [#vtg.range<0,8>], offset = 0 : i32, strides = [1 : i32]}]} : (memref<32xui8>, memref<8xi8>)
// CHECK: "vtg.relayout"({{.*}}) {sub_tensor_layouts = [{dimensions = [#vtg.range<0,8>], offset = 16 : i32, strides = [1 : i32]}]} : (memref<32xui8>, memref<8xi8>)
func.func @host(%a: tensor<4xi8>, %b: tensor<4xi8>) -> (tensor<8xi8>, tensor<8xi8>) {
  %0:2 = "vtl.device_launch_func"(%a, %b) {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 2 : i32, func = @device, test.executables = [{kind = 0 : i32, chunks = ["c"], sizes = [32 : i32], shapes = [[8 : i32]], slices = [[[0 : i32, 0 : i32, 0 : i32, 0 : i32, 0 : i32, 0 : i32, 0 : i32, 7 : i32, 8 : i32, 8 : i32, 8 : i32, 1 : i32, 0 : i32], [0 : i32, 0 : i32, 0 : i32, 0 : i32, 0 : i32, 0 : i32, 0 : i32, 7 : i32, 8 : i32, 8 : i32, 8 : i32, 1 : i32, 16 : i32]]]}]} : (tensor<4xi8>, tensor<4xi8>) -> (tensor<8xi8>, tensor<8xi8>)
  return %0#0, %0#1 : tensor<8xi8>, tensor<8xi8>
}
func.func @device(%a: tensor<4xi8>) -> tensor<8xi8> attributes {vtl.codegen = "model_compiler"} {
  %0 = "vtl.const"() {value = dense<0> : tensor<8xi8>} : () -> tensor<8xi8>
  return %0 : tensor<8xi8>
}

{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}
// -----
"vtg.const_bytes"() {sym_name = "c", value = dense_resource<blob> : tensor<3xi8>} : () -> ()

// A result returned into a virtual-traffic output keeps the channel's type
// up to the output argument; the other result stays a buffer.
// CHECK-LABEL: func.func @host(%arg0: memref<4xi8>, %arg1: !vtg.virtual_traffic<4> {vtg.is_output}, %arg2: memref<4xi8> {vtg.is_output})
// CHECK: %[[T:.*]] = "vtg.variable"() : () -> !vtg.virtual_traffic<4>
// CHECK: %[[B:.*]] = "vtg.variable"() : () -> memref<4xi8>
// CHECK: "vtg.xelo_offload"(%arg0, %[[T]], %[[B]]) {operandSegmentSizes = array<i32: 1, 2>, stand_alone = {{{.*}}output_link_address_array = [1000 : i32]
// CHECK-NEXT: "vtg.barrier"
// CHECK-NEXT: "vtg.assign"(%[[T]], %arg1) : (!vtg.virtual_traffic<4>, !vtg.virtual_traffic<4>) -> ()
// CHECK-NEXT: "vtg.assign"(%[[B]], %arg2) : (memref<4xi8>, memref<4xi8>) -> ()
// CHECK-NEXT: return
func.func @host(%a: tensor<4xi8>) -> (tensor<4xi8>, tensor<4xi8>) attributes {output_vtids = [4, -1]} {
  %0:2 = "vtl.device_launch_func"(%a) {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @device, test.executables = [{kind = 0 : i32, chunks = ["c"], outputs = 1 : i32}]} : (tensor<4xi8>) -> (tensor<4xi8>, tensor<4xi8>)
  return %0#0, %0#1 : tensor<4xi8>, tensor<4xi8>
}
func.func @device(%a: tensor<4xi8>) -> (tensor<4xi8>, tensor<4xi8>) attributes {vtl.codegen = "model_compiler"} {
  return %a, %a : tensor<4xi8>, tensor<4xi8>
}

{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}
// -----
"vtg.const_bytes"() {sym_name = "c", value = dense_resource<blob> : tensor<3xi8>} : () -> ()

// Two data-parallel copies of one 256-byte output layer: two byte results,
// each reassembled by a relayout with the layer's one layout array.
// CHECK-LABEL: func.func @host
// CHECK: "vtg.xelo_offload"(%arg0, %arg0, %[[P0:.*]], %[[P1:[^)]*]]) {{.*}} : (memref<4xi8>, memref<4xi8>, memref<256xui8>, memref<256xui8>) -> ()
// CHECK-NEXT: "vtg.barrier"
// CHECK: "vtg.relayout"(%[[P0]], %{{.*}}) {sub_tensor_layouts = [[LAYOUTS:.*]]} : (memref<256xui8>, memref<16x16xi8>) -> ()
// CHECK: "vtg.relayout"(%[[P1]], %{{.*}}) {sub_tensor_layouts = [[LAYOUTS]]} : (memref<256xui8>, memref<16x16xi8>) -> ()
func.func @host(%a: tensor<4xi8>) -> (tensor<16x16xi8>, tensor<16x16xi8>) {
  %0:2 = "vtl.device_launch_func"(%a, %a) {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 2 : i32, func = @device, test.executables = [{kind = 0 : i32, chunks = ["c"], sizes = [256 : i32], shapes = [[16 : i32, 16 : i32]], slices = [[[0 : i32, 0 : i32, 0 : i32, 15 : i32, 0 : i32, 15 : i32, 0 : i32, 0 : i32, 0 : i32, 256 : i32, 16 : i32, 1 : i32, 0 : i32]]]}]} : (tensor<4xi8>, tensor<4xi8>) -> (tensor<16x16xi8>, tensor<16x16xi8>)
  return %0#0, %0#1 : tensor<16x16xi8>, tensor<16x16xi8>
}
func.func @device(%a: tensor<4xi8>) -> tensor<16x16xi8> attributes {vtl.codegen = "model_compiler"} {
  %0 = "vtl.const"() {value = dense<0> : tensor<16x16xi8>} : () -> tensor<16x16xi8>
  return %0 : tensor<16x16xi8>
}

{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}
// -----
"vtg.const_bytes"() {sym_name = "c", value = dense_resource<blob> : tensor<3xi8>} : () -> ()

// Trace outputs with data parallelism: the offload ends with the launch's
// two trace results, which replace the launch's last two results as they
// are; only the data result goes through a relayout.
// CHECK-LABEL: func.func @host
// CHECK: "vtg.xelo_offload"(%arg0, %[[D:[^,]*]], %[[S:[^,]*]], %[[N:[^)]*]]) {has_extra_trace_output, {{.*}} : (memref<4xi8>, memref<16xui8>, memref<1x1x1x8xui8>, memref<1x1x1x64xui8>) -> ()
// CHECK-NEXT: "vtg.barrier"
// CHECK: "vtg.relayout"(%[[D]], %[[R:.*]]) {{.*}} : (memref<16xui8>, memref<8xi8>) -> ()
// CHECK-NEXT: "vtg.assign"(%[[R]], %arg1)
// CHECK-NEXT: "vtg.assign"(%[[S]], %arg2) : (memref<1x1x1x8xui8>, memref<1x1x1x8xui8>) -> ()
// CHECK-NEXT: "vtg.assign"(%[[N]], %arg3) : (memref<1x1x1x64xui8>, memref<1x1x1x64xui8>) -> ()
func.func @host(%a: tensor<4xi8>) -> (tensor<8xi8>, tensor<1x1x1x8xui8>, tensor<1x1x1x64xui8>) {
  %0:3 = "vtl.device_launch_func"(%a) {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @device, has_extra_trace_output, test.executables = [{kind = 0 : i32, chunks = ["c"], sizes = [16 : i32], shapes = [[8 : i32]], slices = [[[0 : i32, 0 : i32, 0 : i32, 0 : i32, 0 : i32, 0 : i32, 0 : i32, 7 : i32, 8 : i32, 8 : i32, 8 : i32, 1 : i32, 4 : i32]]]}]} : (tensor<4xi8>) -> (tensor<8xi8>, tensor<1x1x1x8xui8>, tensor<1x1x1x64xui8>)
  return %0#0, %0#1, %0#2 : tensor<8xi8>, tensor<1x1x1x8xui8>, tensor<1x1x1x64xui8>
}
func.func @device(%a: tensor<4xi8>) -> tensor<8xi8> attributes {vtl.codegen = "model_compiler"} {
  %0 = "vtl.const"() {value = dense<0> : tensor<8xi8>} : () -> tensor<8xi8>
  return %0 : tensor<8xi8>
}

{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}
