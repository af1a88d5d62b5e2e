// Every launch gets a scalar and a tile trace buffer as two more results,
// and "main" returns them.
// RUN: vtl-opt %s -split-input-file -verify-diagnostics -vtl-add-trace-output="scalar-memory-rows-reserve-for-tracing=0 narrow-memory-rows-reserve-for-tracing=5" | FileCheck %s
// RUN: vtl-opt %s -split-input-file -verify-diagnostics -vtl-add-trace-output | FileCheck %s --check-prefix=SAME

// The XELO launch of three results gets five, "main" with it; rows 0 and 5
// give buffers of 0 and 20 bytes. The entry names gain the two outputs.
// CHECK-LABEL: module
// CHECK: func.func @main(%[[A:.*]]: tensor<4xi8>) -> (tensor<4xi8>, tensor<4xi8>, tensor<4xi8>, tensor<1x1x1x0xui8>, tensor<1x1x1x20xui8>) attributes {has_extra_trace_output, tf.entry_function = {inputs = "a", outputs = "x,y,z,scalar_trace_output,tile_trace_output"}} {
// CHECK-NEXT: %[[L:.*]]:5 = "vtl.device_launch_func"(%[[A]]) {device_type = "XELO", func = @x, has_extra_trace_output, instance_id = 0 : i32, num_data_parallelisms = 1 : i32} : (tensor<4xi8>) -> (tensor<4xi8>, tensor<4xi8>, tensor<4xi8>, tensor<1x1x1x0xui8>, tensor<1x1x1x20xui8>)
// CHECK-NEXT: return %[[L]]#0, %[[L]]#1, %[[L]]#2, %[[L]]#3, %[[L]]#4
// The called function is left as it was.
// CHECK: func.func private @x(tensor<4xi8>) -> (tensor<4xi8>, tensor<4xi8>, tensor<4xi8>) attributes {vtl.codegen = "model_compiler"}
// Both row counts 0: nothing changes.
// SAME-LABEL: module
// SAME: func.func @main(%{{.*}}: tensor<4xi8>) -> (tensor<4xi8>, tensor<4xi8>, tensor<4xi8>) attributes {tf.entry_function = {inputs = "a", outputs = "x,y,z"}} {
func.func @main(%a: tensor<4xi8>) -> (tensor<4xi8>, tensor<4xi8>, tensor<4xi8>) attributes {tf.entry_function = {inputs = "a", outputs = "x,y,z"}} {
  %0:3 = "vtl.device_launch_func"(%a) {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @x} : (tensor<4xi8>) -> (tensor<4xi8>, tensor<4xi8>, tensor<4xi8>)
  return %0#0, %0#1, %0#2 : tensor<4xi8>, tensor<4xi8>, tensor<4xi8>
}
func.func private @x(tensor<4xi8>) -> (tensor<4xi8>, tensor<4xi8>, tensor<4xi8>) attributes {vtl.codegen = "model_compiler"}

// -----

// The die function is rewritten first; its launch in "main" gets two more
// results but no trace mark, and "main" returns the two it receives. No
// "tf.entry_function": nothing is named. The launch of four copies is
// rebuilt with one.
// CHECK-LABEL: module
// CHECK: func.func @main() -> (tensor<1x1x1x0xui8>, tensor<1x1x1x20xui8>) attributes {has_extra_trace_output} {
// CHECK-NEXT: %[[D:.*]]:2 = "vtl.device_launch_func"() {device_type = "DIE", func = @die0, instance_id = 0 : i32, num_data_parallelisms = 1 : i32} : () -> (tensor<1x1x1x0xui8>, tensor<1x1x1x20xui8>)
// CHECK-NEXT: return %[[D]]#0, %[[D]]#1
// CHECK: func.func private @die0() -> (tensor<1x1x1x0xui8>, tensor<1x1x1x20xui8>) attributes {has_extra_trace_output} {
// CHECK-NEXT: %[[L:.*]]:2 = "vtl.device_launch_func"() {device_type = "XELO", func = @x, has_extra_trace_output, instance_id = 0 : i32, num_data_parallelisms = 1 : i32}
// CHECK-NEXT: return %[[L]]#0, %[[L]]#1
// SAME-LABEL: module
// SAME: func.func @main() {
func.func @main() {
  "vtl.device_launch_func"() {device_type = "DIE", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @die0} : () -> ()
  return
}
func.func private @x() attributes {vtl.codegen = "model_compiler"}
func.func private @die0() {
  "vtl.device_launch_func"() {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 4 : i32, func = @x} : () -> ()
  return
}
