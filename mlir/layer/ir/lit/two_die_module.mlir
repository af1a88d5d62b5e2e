// The shape the device passes produce: a die launch holding an accelerator
// launch, and an accelerator function launched in two data-parallel copies
// with its two trace buffers.
// RUN: vtl-opt %s > %t.printed
// RUN: vtl-opt %t.printed > %t.again
// RUN: diff %t.printed %t.again
// RUN: FileCheck %s < %t.printed

// CHECK-LABEL: func.func @main
// CHECK: "vtl.device_launch"() ({
// CHECK: "vtl.device_launch_func"(%{{.*}}) {device_type = "XELO", func = @xelo_0, instance_id = 0 : i32, num_data_parallelisms = 1 : i32}
// CHECK: }) {device_type = "DIE", instance_id = 0 : i32}
// CHECK: "vtl.device_launch_func"(%{{.*}}, %{{.*}}) {device_type = "XELO", func = @xelo_1, has_extra_trace_output, instance_id = 1 : i32, num_data_parallelisms = 2 : i32}
module {
  func.func @main(%a: tensor<1x16xf32>) -> (tensor<1x16xf32>, tensor<1x16xf32>) {
    %on_die = "vtl.device_launch"() ({
      %x = "vtl.device_launch_func"(%a) {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @xelo_0} : (tensor<1x16xf32>) -> tensor<1x16xf32>
      %sent = "vtl.inter_die_output"(%x) {virtual_traffic_id = 0 : i32} : (tensor<1x16xf32>) -> tensor<1x16xf32>
      vtl.yield %sent : tensor<1x16xf32>
    }) {device_type = "DIE", instance_id = 0 : i32} : () -> tensor<1x16xf32>
    %copies:4 = "vtl.device_launch_func"(%on_die, %on_die) {device_type = "XELO", instance_id = 1 : i32, num_data_parallelisms = 2 : i32, has_extra_trace_output, func = @xelo_1} : (tensor<1x16xf32>, tensor<1x16xf32>) -> (tensor<1x16xf32>, tensor<1x16xf32>, tensor<1024xui8>, tensor<1024xui8>)
    return %copies#0, %copies#1 : tensor<1x16xf32>, tensor<1x16xf32>
  }
  func.func @xelo_0(%in: tensor<1x16xf32>) -> tensor<1x16xf32> attributes {vtl.codegen = "model_compiler"} {
    %x = "vtl.input"(%in) : (tensor<1x16xf32>) -> tensor<1x16xf32>
    %y = "vtl.cwise"(%x, %x) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "RELU"}>} : (tensor<1x16xf32>, tensor<1x16xf32>) -> tensor<1x16xf32>
    %out = "vtl.output"(%y) : (tensor<1x16xf32>) -> tensor<1x16xf32>
    return %out : tensor<1x16xf32>
  }
  func.func @xelo_1(%in: tensor<1x16xf32>) -> tensor<1x16xf32> attributes {vtl.codegen = "model_compiler"} {
    %x = "vtl.inter_die_input"(%in) {virtual_traffic_id = 0 : i32} : (tensor<1x16xf32>) -> tensor<1x16xf32>
    %out = "vtl.output"(%x) : (tensor<1x16xf32>) -> tensor<1x16xf32>
    return %out : tensor<1x16xf32>
  }
}
