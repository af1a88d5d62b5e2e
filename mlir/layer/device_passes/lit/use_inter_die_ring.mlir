// Values one die's accelerator function hands straight to a later die's
// get a channel id per pair of dies.
// RUN: vtl-opt %s -split-input-file -verify-diagnostics -vtl-use-inter-die-ring | FileCheck %s

// Two values from die 0 to die 1 share the one channel.
// CHECK-LABEL: module
// CHECK: func.func @main{{.*}} attributes {vtid_map = [0 : i32, [0 : i32, [1 : i32]]]}
// CHECK: func.func private @x0(){{.*}} attributes {output_vtids = [0 : i32, 0 : i32], vtl.codegen = "model_compiler"}
// CHECK: func.func private @x1({{.*}}) attributes {input_vtids = [0 : i32, 0 : i32], vtl.codegen = "model_compiler"}
// CHECK: func.func private @die0(){{.*}} attributes {output_vtids = [0 : i32, 0 : i32]}
// CHECK: func.func private @die1({{.*}}) attributes {input_vtids = [0 : i32, 0 : i32]}
func.func @main() {
  %0:2 = "vtl.device_launch_func"() {device_type = "DIE", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @die0} : () -> (tensor<4xi8>, tensor<4xi8>)
  "vtl.device_launch_func"(%0#0, %0#1) {device_type = "DIE", instance_id = 1 : i32, num_data_parallelisms = 1 : i32, func = @die1} : (tensor<4xi8>, tensor<4xi8>) -> ()
  return
}
func.func private @x0() -> (tensor<4xi8>, tensor<4xi8>) attributes {vtl.codegen = "model_compiler"}
func.func private @x1(tensor<4xi8>, tensor<4xi8>) attributes {vtl.codegen = "model_compiler"}
func.func private @die0() -> (tensor<4xi8>, tensor<4xi8>) {
  %0:2 = "vtl.device_launch_func"() {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @x0} : () -> (tensor<4xi8>, tensor<4xi8>)
  return %0#0, %0#1 : tensor<4xi8>, tensor<4xi8>
}
func.func private @die1(%a: tensor<4xi8>, %b: tensor<4xi8>) {
  "vtl.device_launch_func"(%a, %b) {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @x1} : (tensor<4xi8>, tensor<4xi8>) -> ()
  return
}

// -----

// Die 0 sends one value to die 1 and one to die 2: channels in the order of
// die 0's results.
// CHECK-LABEL: module
// CHECK: func.func @main{{.*}} attributes {vtid_map = [0 : i32, [0 : i32, [2 : i32]], 1 : i32, [0 : i32, [1 : i32]]]}
// CHECK: func.func private @die0(){{.*}} attributes {output_vtids = [0 : i32, 1 : i32]}
// CHECK: func.func private @die1({{.*}}) attributes {input_vtids = [1 : i32]}
// CHECK: func.func private @die2({{.*}}) attributes {input_vtids = [0 : i32]}
func.func @main() {
  %0:2 = "vtl.device_launch_func"() {device_type = "DIE", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @die0} : () -> (tensor<4xi8>, tensor<4xi8>)
  "vtl.device_launch_func"(%0#1) {device_type = "DIE", instance_id = 1 : i32, num_data_parallelisms = 1 : i32, func = @die1} : (tensor<4xi8>) -> ()
  "vtl.device_launch_func"(%0#0) {device_type = "DIE", instance_id = 2 : i32, num_data_parallelisms = 1 : i32, func = @die2} : (tensor<4xi8>) -> ()
  return
}
func.func private @x0() -> (tensor<4xi8>, tensor<4xi8>) attributes {vtl.codegen = "model_compiler"}
func.func private @x(tensor<4xi8>) attributes {vtl.codegen = "model_compiler"}
func.func private @die0() -> (tensor<4xi8>, tensor<4xi8>) {
  %0:2 = "vtl.device_launch_func"() {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @x0} : () -> (tensor<4xi8>, tensor<4xi8>)
  return %0#0, %0#1 : tensor<4xi8>, tensor<4xi8>
}
func.func private @die1(%a: tensor<4xi8>) {
  "vtl.device_launch_func"(%a) {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @x} : (tensor<4xi8>) -> ()
  return
}
func.func private @die2(%a: tensor<4xi8>) {
  "vtl.device_launch_func"(%a) {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @x} : (tensor<4xi8>) -> ()
  return
}

// -----

// Nothing qualifies, and nothing is written: a value to a lower die, a
// value two die launches use, one a host operation reads first, launches
// that share an instance id (as destination or as source), a die argument
// two accelerator launches read, and a die result whose position lies past
// the results of the accelerator function that makes it.
// CHECK-LABEL: module
// CHECK-NOT: vtid
func.func @main() {
  %0:3 = "vtl.device_launch_func"() {device_type = "DIE", instance_id = 1 : i32, num_data_parallelisms = 1 : i32, func = @die1} : () -> (tensor<4xi8>, tensor<4xi8>, tensor<4xi8>)
  "vtl.device_launch_func"(%0#0) {device_type = "DIE", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @die0} : (tensor<4xi8>) -> ()
  "vtl.device_launch_func"(%0#1) {device_type = "DIE", instance_id = 2 : i32, num_data_parallelisms = 1 : i32, func = @die2} : (tensor<4xi8>) -> ()
  "vtl.device_launch_func"(%0#1) {device_type = "DIE", instance_id = 3 : i32, num_data_parallelisms = 1 : i32, func = @die2} : (tensor<4xi8>) -> ()
  "vtl.device_launch_func"(%0#2) {device_type = "DIE", instance_id = 4 : i32, num_data_parallelisms = 1 : i32, func = @host} : (tensor<4xi8>) -> ()
  %1 = "vtl.device_launch_func"() {device_type = "DIE", instance_id = 5 : i32, num_data_parallelisms = 1 : i32, func = @die5} : () -> tensor<4xi8>
  "vtl.device_launch_func"(%1) {device_type = "DIE", instance_id = 6 : i32, num_data_parallelisms = 1 : i32, func = @die0} : (tensor<4xi8>) -> ()
  "vtl.device_launch_func"() {device_type = "DIE", instance_id = 6 : i32, num_data_parallelisms = 1 : i32, func = @die5} : () -> tensor<4xi8>
  %2:2 = "vtl.device_launch_func"() {device_type = "DIE", instance_id = 7 : i32, num_data_parallelisms = 1 : i32, func = @die7} : () -> (tensor<4xi8>, tensor<4xi8>)
  "vtl.device_launch_func"(%2#1) {device_type = "DIE", instance_id = 8 : i32, num_data_parallelisms = 1 : i32, func = @die0} : (tensor<4xi8>) -> ()
  "vtl.device_launch_func"() {device_type = "DIE", instance_id = 9 : i32, num_data_parallelisms = 1 : i32, func = @die5} : () -> tensor<4xi8>
  %3 = "vtl.device_launch_func"() {device_type = "DIE", instance_id = 9 : i32, num_data_parallelisms = 1 : i32, func = @die5} : () -> tensor<4xi8>
  "vtl.device_launch_func"(%3) {device_type = "DIE", instance_id = 10 : i32, num_data_parallelisms = 1 : i32, func = @die0} : (tensor<4xi8>) -> ()
  %4 = "vtl.device_launch_func"() {device_type = "DIE", instance_id = 11 : i32, num_data_parallelisms = 1 : i32, func = @die5} : () -> tensor<4xi8>
  "vtl.device_launch_func"(%4) {device_type = "DIE", instance_id = 12 : i32, num_data_parallelisms = 1 : i32, func = @twice} : (tensor<4xi8>) -> ()
  return
}
func.func private @twice(%a: tensor<4xi8>) {
  "vtl.device_launch_func"(%a) {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @x} : (tensor<4xi8>) -> ()
  "vtl.device_launch_func"(%a) {device_type = "XELO", instance_id = 1 : i32, num_data_parallelisms = 1 : i32, func = @x} : (tensor<4xi8>) -> ()
  return
}
func.func private @die7() -> (tensor<4xi8>, tensor<4xi8>) {
  %c = "vtl.generic_constant"() {value = dense<1> : tensor<4xi8>} : () -> tensor<4xi8>
  %0 = "vtl.device_launch_func"() {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @x5} : () -> tensor<4xi8>
  return %c, %0 : tensor<4xi8>, tensor<4xi8>
}
func.func private @x0() -> (tensor<4xi8>, tensor<4xi8>, tensor<4xi8>) attributes {vtl.codegen = "model_compiler"}
func.func private @x5() -> tensor<4xi8> attributes {vtl.codegen = "model_compiler"}
func.func private @x(tensor<4xi8>) attributes {vtl.codegen = "model_compiler"}
func.func private @die1() -> (tensor<4xi8>, tensor<4xi8>, tensor<4xi8>) {
  %0:3 = "vtl.device_launch_func"() {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @x0} : () -> (tensor<4xi8>, tensor<4xi8>, tensor<4xi8>)
  return %0#0, %0#1, %0#2 : tensor<4xi8>, tensor<4xi8>, tensor<4xi8>
}
func.func private @die5() -> tensor<4xi8> {
  %0 = "vtl.device_launch_func"() {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @x5} : () -> tensor<4xi8>
  return %0 : tensor<4xi8>
}
func.func private @die0(%a: tensor<4xi8>) {
  "vtl.device_launch_func"(%a) {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @x} : (tensor<4xi8>) -> ()
  return
}
func.func private @die2(%a: tensor<4xi8>) {
  "vtl.device_launch_func"(%a) {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @x} : (tensor<4xi8>) -> ()
  return
}
func.func private @host(%a: tensor<4xi8>) {
  %0 = "vtl.cwise"(%a, %a) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
  "vtl.device_launch_func"(%0) {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @x} : (tensor<4xi8>) -> ()
  return
}

// -----

// A destination die's array takes its size from the consumer of its first
// edge: the second edge reaches argument 1 of a wider consumer, past that
// size, and stays off the ring.
// CHECK-LABEL: module
// CHECK: func.func @main{{.*}} attributes {vtid_map = [0 : i32, [0 : i32, [1 : i32]]]}
// CHECK: func.func private @die0(){{.*}} attributes {output_vtids = [0 : i32, -1 : i32]}
// CHECK: func.func private @die1({{.*}}) attributes {input_vtids = [0 : i32]}
func.func @main() {
  %0:2 = "vtl.device_launch_func"() {device_type = "DIE", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @die0} : () -> (tensor<4xi8>, tensor<4xi8>)
  "vtl.device_launch_func"(%0#0, %0#1) {device_type = "DIE", instance_id = 1 : i32, num_data_parallelisms = 1 : i32, func = @die1} : (tensor<4xi8>, tensor<4xi8>) -> ()
  return
}
func.func private @x0() -> (tensor<4xi8>, tensor<4xi8>) attributes {vtl.codegen = "model_compiler"}
func.func private @x(tensor<4xi8>) attributes {vtl.codegen = "model_compiler"}
func.func private @x2(tensor<4xi8>, tensor<4xi8>) attributes {vtl.codegen = "model_compiler"}
func.func private @die0() -> (tensor<4xi8>, tensor<4xi8>) {
  %0:2 = "vtl.device_launch_func"() {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @x0} : () -> (tensor<4xi8>, tensor<4xi8>)
  return %0#0, %0#1 : tensor<4xi8>, tensor<4xi8>
}
func.func private @die1(%a: tensor<4xi8>, %b: tensor<4xi8>) {
  %c = "vtl.generic_constant"() {value = dense<1> : tensor<4xi8>} : () -> tensor<4xi8>
  "vtl.device_launch_func"(%a) {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @x} : (tensor<4xi8>) -> ()
  "vtl.device_launch_func"(%c, %b) {device_type = "XELO", instance_id = 1 : i32, num_data_parallelisms = 1 : i32, func = @x2} : (tensor<4xi8>, tensor<4xi8>) -> ()
  return
}
