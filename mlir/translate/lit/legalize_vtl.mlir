// RUN: vtl-opt %s -split-input-file -vtl-test-legalize-vtl=use_testing_setup | FileCheck %s

// Nested launches are numbered before the launches after them: @b is
// launched on die 5 from inside @a, then on die 4 from @main, and the last
// launch wins. @c, launched twice from @main, keeps the later number.
// CHECK-LABEL: func.func @main()
// CHECK-SAME: attributes {vtg.die_id = 0 : i32}
// CHECK: "vtg.single_chip_offload"() {die_id = 1 : i32, func = @a
// CHECK: "vtg.single_chip_offload"() {die_id = 4 : i32, func = @b
// CHECK: "vtg.single_chip_offload"() {die_id = 2 : i32, func = @c
// CHECK: "vtg.single_chip_offload"() {die_id = 3 : i32, func = @c
// CHECK: func.func @a() attributes {vtg.die_id = 1 : i32}
// CHECK: "vtg.single_chip_offload"() {die_id = 5 : i32, func = @b
// CHECK: func.func @b() attributes {vtg.die_id = 4 : i32}
// CHECK: func.func @c() attributes {vtg.die_id = 3 : i32}
// CHECK: func.func @unreached()
// CHECK-NOT: vtg.die_id
func.func @main() {
  "vtl.device_launch_func"() {device_type = "DIE", instance_id = 1 : i32, num_data_parallelisms = 1 : i32, func = @a} : () -> ()
  "vtl.device_launch_func"() {device_type = "DIE", instance_id = 4 : i32, num_data_parallelisms = 1 : i32, func = @b} : () -> ()
  "vtl.device_launch_func"() {device_type = "DIE", instance_id = 2 : i32, num_data_parallelisms = 1 : i32, func = @c} : () -> ()
  "vtl.device_launch_func"() {device_type = "DIE", instance_id = 3 : i32, num_data_parallelisms = 1 : i32, func = @c} : () -> ()
  return
}
func.func @a() {
  "vtl.device_launch_func"() {device_type = "DIE", instance_id = 5 : i32, num_data_parallelisms = 1 : i32, func = @b} : () -> ()
  return
}
func.func @b() {
  return
}
func.func @c() {
  return
}
func.func @unreached() {
  return
}

// -----

// Dies are compiled in ascending signed order, each one's buffers ahead of
// the earlier dies': die 2's come first, die -1's last. The launch index
// counts within a die. The device function nothing launches is erased
// uncompiled, and no device function is left.
// CHECK-LABEL: module
// CHECK-NEXT: "vtg.const_bytes"() {sym_name = "on_die2_STAND_ALONE_inst_0_0_0"
// CHECK: "vtg.const_bytes"() {sym_name = "main_STAND_ALONE_inst_1_0_0"
// CHECK: "vtg.const_bytes"() {sym_name = "main_STAND_ALONE_inst_0_0_0"
// CHECK: "vtg.const_bytes"() {sym_name = "below_zero_STAND_ALONE_inst_0_0_0"
// CHECK: "vtg.const_bytes"() {sym_name = "below_zero_STAND_ALONE_serialize_model_0_0"
// CHECK-NEXT: func.func @main
// CHECK-SAME: vtg.die_id = 0 : i32
// CHECK-COUNT-2: "vtg.xelo_offload"
// CHECK: func.func @below_zero
// CHECK-SAME: vtg.die_id = -1 : i32
// CHECK: func.func @on_die2
// CHECK-SAME: vtg.die_id = 2 : i32
// CHECK-NOT: @device
// CHECK-NOT: @never_launched
func.func @main(%a: tensor<1x1x1x4x!quant.uniform<u8:f32, 0.5:128>>) -> (tensor<1x1x1x2x!quant.uniform<u8:f32, 0.25:120>>, tensor<1x1x1x2x!quant.uniform<u8:f32, 0.25:120>>) {
  %0 = "vtl.device_launch_func"(%a) {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @device} : (tensor<1x1x1x4x!quant.uniform<u8:f32, 0.5:128>>) -> tensor<1x1x1x2x!quant.uniform<u8:f32, 0.25:120>>
  %1 = "vtl.device_launch_func"(%a) {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @device} : (tensor<1x1x1x4x!quant.uniform<u8:f32, 0.5:128>>) -> tensor<1x1x1x2x!quant.uniform<u8:f32, 0.25:120>>
  return %0, %1 : tensor<1x1x1x2x!quant.uniform<u8:f32, 0.25:120>>, tensor<1x1x1x2x!quant.uniform<u8:f32, 0.25:120>>
}
func.func @below_zero(%a: tensor<1x1x1x4x!quant.uniform<u8:f32, 0.5:128>>) -> tensor<1x1x1x2x!quant.uniform<u8:f32, 0.25:120>> attributes {vtg.die_id = -1 : i32} {
  %0 = "vtl.device_launch_func"(%a) {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @device} : (tensor<1x1x1x4x!quant.uniform<u8:f32, 0.5:128>>) -> tensor<1x1x1x2x!quant.uniform<u8:f32, 0.25:120>>
  return %0 : tensor<1x1x1x2x!quant.uniform<u8:f32, 0.25:120>>
}
func.func @on_die2(%a: tensor<1x1x1x4x!quant.uniform<u8:f32, 0.5:128>>) -> tensor<1x1x1x2x!quant.uniform<u8:f32, 0.25:120>> attributes {vtg.die_id = 2 : i32} {
  %0 = "vtl.device_launch_func"(%a) {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @device} : (tensor<1x1x1x4x!quant.uniform<u8:f32, 0.5:128>>) -> tensor<1x1x1x2x!quant.uniform<u8:f32, 0.25:120>>
  return %0 : tensor<1x1x1x2x!quant.uniform<u8:f32, 0.25:120>>
}
func.func @device(%in: tensor<1x1x1x4x!quant.uniform<u8:f32, 0.5:128>>) -> tensor<1x1x1x2x!quant.uniform<u8:f32, 0.25:120>> attributes {vtl.codegen = "model_compiler"} {
  %x = "vtl.input"(%in) : (tensor<1x1x1x4x!quant.uniform<u8:f32, 0.5:128>>) -> tensor<1x1x1x4x!quant.uniform<u8:f32, 0.5:128>> loc("x")
  %w = "vtl.parameter"() {value = dense<[[[[1, 2, 3, 4]]], [[[5, 6, 7, 8]]]]> : tensor<2x1x1x4xi8>} : () -> tensor<2x1x1x4x!quant.uniform<u8:f32, 0.125:128>> loc("w")
  %b = "vtl.bias_parameter"() {value = dense<[10, -10]> : tensor<2xi32>} : () -> tensor<2x!quant.uniform<i32:f32, 0.0625>> loc("b")
  %fc = "vtl.fully_connected"(%x, %w, %b) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<1x1x1x4x!quant.uniform<u8:f32, 0.5:128>>, tensor<2x1x1x4x!quant.uniform<u8:f32, 0.125:128>>, tensor<2x!quant.uniform<i32:f32, 0.0625>>) -> tensor<1x1x1x2x!quant.uniform<u8:f32, 0.25:120>> loc("fc")
  %o = "vtl.output"(%fc) : (tensor<1x1x1x2x!quant.uniform<u8:f32, 0.25:120>>) -> tensor<1x1x1x2x!quant.uniform<u8:f32, 0.25:120>> loc("o")
  return %o : tensor<1x1x1x2x!quant.uniform<u8:f32, 0.25:120>>
}
// Not translatable: compiling it would fail the pass.
func.func @never_launched(%in: tensor<4xi8>) -> tensor<4xi8> attributes {vtl.codegen = "model_compiler"} {
  return %in : tensor<4xi8>
}
