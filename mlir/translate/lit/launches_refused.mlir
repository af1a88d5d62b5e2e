// RUN: vtl-opt %s -split-input-file -verify-diagnostics -vtl-test-legalize-vtl-conversion

// expected-error@+1 {{'builtin.module' op legalize-vtl pass failed.}}
module {
func.func @host(%a: tensor<4xi8>) {
  // expected-error@+2 {{only partial outputs are through inter die.}}
  // expected-error@+1 {{failed to legalize operation 'vtl.device_launch_func'}}
  %0:2 = "vtl.device_launch_func"(%a) {device_type = "DIE", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @sender} : (tensor<4xi8>) -> (tensor<4xi8>, tensor<4xi8>)
  return
}
func.func private @sender(tensor<4xi8>) -> (tensor<4xi8>, tensor<4xi8>) attributes {output_vtids = [5, -1]}
}

// -----

// expected-error@+1 {{'builtin.module' op legalize-vtl pass failed.}}
module {
func.func @host(%a: tensor<4xi8>) attributes {vtid_map = [7, [0, [1]]]} {
  // expected-error@+2 {{'vtl.device_launch_func' op failed to find correct vtid for output}}
  // expected-error@+1 {{failed to legalize operation 'vtl.device_launch_func'}}
  %0 = "vtl.device_launch_func"(%a) {device_type = "DIE", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @sender} : (tensor<4xi8>) -> tensor<4xi8>
  "vtl.device_launch_func"(%0) {device_type = "DIE", instance_id = 1 : i32, num_data_parallelisms = 1 : i32, func = @receiver} : (tensor<4xi8>) -> ()
  "vtl.device_launch_func"(%0) {device_type = "DIE", instance_id = 2 : i32, num_data_parallelisms = 1 : i32, func = @receiver} : (tensor<4xi8>) -> ()
  return
}
func.func private @sender(tensor<4xi8>) -> tensor<4xi8> attributes {output_vtids = [7]}
func.func private @receiver(tensor<4xi8>) attributes {input_vtids = [7]}
}

// -----

// expected-error@+1 {{'builtin.module' op legalize-vtl pass failed.}}
module {
"vtg.const_bytes"() {sym_name = "c", value = dense_resource<blob> : tensor<3xi8>} : () -> ()
func.func @host(%a: tensor<4xi8>) -> tensor<8xi8> {
  // expected-error@+2 {{Extra dimension has more than one element.}}
  // expected-error@+1 {{failed to legalize operation 'vtl.device_launch_func'}}
  %0 = "vtl.device_launch_func"(%a) {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @device, test.executables = [{kind = 0 : i32, chunks = ["c"], sizes = [16 : i32], shapes = [[8 : i32]], slices = [[[0 : i32, 0 : i32, 0 : i32, 1 : i32, 0 : i32, 0 : i32, 0 : i32, 7 : i32, 8 : i32, 8 : i32, 8 : i32, 1 : i32, 4 : i32]]]}]} : (tensor<4xi8>) -> tensor<8xi8>
  return %0 : tensor<8xi8>
}
func.func @device(%a: tensor<4xi8>) -> tensor<8xi8> attributes {vtl.codegen = "model_compiler"} {
  %0 = "vtl.const"() {value = dense<0> : tensor<8xi8>} : () -> tensor<8xi8>
  return %0 : tensor<8xi8>
}
}
{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}

// -----

// expected-error@+1 {{'builtin.module' op legalize-vtl pass failed.}}
module {
"vtg.const_bytes"() {sym_name = "c", value = dense_resource<blob> : tensor<3xi8>} : () -> ()
func.func @host(%a: tensor<4xi8>) -> (tensor<8xi8>, tensor<8xi8>, tensor<8xi8>) {
  // expected-error@+2 {{CreateRelayoutOperation error: results size mismatched on data parallelism.}}
  // expected-error@+1 {{failed to legalize operation 'vtl.device_launch_func'}}
  %0:3 = "vtl.device_launch_func"(%a) {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @device, test.executables = [{kind = 0 : i32, chunks = ["c"], sizes = [8 : i32, 8 : i32], shapes = [[8 : i32], [8 : i32]], slices = [[[0 : i32, 0 : i32, 0 : i32, 0 : i32, 0 : i32, 0 : i32, 0 : i32, 7 : i32, 8 : i32, 8 : i32, 8 : i32, 1 : i32, 0 : i32]], [[0 : i32, 0 : i32, 0 : i32, 0 : i32, 0 : i32, 0 : i32, 0 : i32, 7 : i32, 8 : i32, 8 : i32, 8 : i32, 1 : i32, 0 : i32]]]}]} : (tensor<4xi8>) -> (tensor<8xi8>, tensor<8xi8>, tensor<8xi8>)
  return %0#0, %0#1, %0#2 : tensor<8xi8>, tensor<8xi8>, tensor<8xi8>
}
func.func @device(%a: tensor<4xi8>) -> (tensor<8xi8>, tensor<8xi8>, tensor<8xi8>) attributes {vtl.codegen = "model_compiler"} {
  %0 = "vtl.const"() {value = dense<0> : tensor<8xi8>} : () -> tensor<8xi8>
  return %0, %0, %0 : tensor<8xi8>, tensor<8xi8>, tensor<8xi8>
}
}
{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}

// -----

// Three pieces of one region for two copies.
// expected-error@+1 {{'builtin.module' op legalize-vtl pass failed.}}
module {
"vtg.const_bytes"() {sym_name = "c", value = dense_resource<blob> : tensor<3xi8>} : () -> ()
func.func @host(%a: tensor<4xi8>, %b: tensor<4xi8>) -> (tensor<8xi8>, tensor<8xi8>) {
  // expected-error@+2 {{the output slices of layer 0 do not split into 2 data-parallel copies}}
  // expected-error@+1 {{failed to legalize operation 'vtl.device_launch_func'}}
  %0:2 = "vtl.device_launch_func"(%a, %b) {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 2 : i32, func = @device, test.executables = [{kind = 0 : i32, chunks = ["c"], sizes = [24 : i32], shapes = [[8 : i32]], slices = [[[0 : i32, 0 : i32, 0 : i32, 0 : i32, 0 : i32, 0 : i32, 0 : i32, 7 : i32, 8 : i32, 8 : i32, 8 : i32, 1 : i32, 0 : i32], [0 : i32, 0 : i32, 0 : i32, 0 : i32, 0 : i32, 0 : i32, 0 : i32, 7 : i32, 8 : i32, 8 : i32, 8 : i32, 1 : i32, 0 : i32], [0 : i32, 0 : i32, 0 : i32, 0 : i32, 0 : i32, 0 : i32, 0 : i32, 7 : i32, 8 : i32, 8 : i32, 8 : i32, 1 : i32, 0 : i32]]]}]} : (tensor<4xi8>, tensor<4xi8>) -> (tensor<8xi8>, tensor<8xi8>)
  return %0#0, %0#1 : tensor<8xi8>, tensor<8xi8>
}
func.func @device(%a: tensor<4xi8>) -> tensor<8xi8> attributes {vtl.codegen = "model_compiler"} {
  %0 = "vtl.const"() {value = dense<0> : tensor<8xi8>} : () -> tensor<8xi8>
  return %0 : tensor<8xi8>
}
}
{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}

// -----

// A die's result that the host reads as well has no channel.
// expected-error@+1 {{'builtin.module' op legalize-vtl pass failed.}}
module {
func.func @host(%a: tensor<4xi8>) -> tensor<4xi8> attributes {vtid_map = [7, [0, [1]]]} {
  // expected-error@+2 {{'vtl.device_launch_func' op failed to find correct vtid for output}}
  // expected-error@+1 {{failed to legalize operation 'vtl.device_launch_func'}}
  %0 = "vtl.device_launch_func"(%a) {device_type = "DIE", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @sender} : (tensor<4xi8>) -> tensor<4xi8>
  "vtl.device_launch_func"(%0) {device_type = "DIE", instance_id = 1 : i32, num_data_parallelisms = 1 : i32, func = @receiver} : (tensor<4xi8>) -> ()
  return %0 : tensor<4xi8>
}
func.func private @sender(tensor<4xi8>) -> tensor<4xi8> attributes {output_vtids = [7]}
func.func private @receiver(tensor<4xi8>) attributes {input_vtids = [7]}
}

// -----

// expected-error@+1 {{'builtin.module' op legalize-vtl pass failed.}}
module {
func.func @host(%a: tensor<4xi8>) attributes {vtid_map = [7, [0, [1]], 8]} {
  // expected-error@+2 {{'vtl.device_launch_func' op has a host vtid_map of odd length}}
  // expected-error@+1 {{failed to legalize operation 'vtl.device_launch_func'}}
  %0 = "vtl.device_launch_func"(%a) {device_type = "DIE", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @sender} : (tensor<4xi8>) -> tensor<4xi8>
  "vtl.device_launch_func"(%0) {device_type = "DIE", instance_id = 1 : i32, num_data_parallelisms = 1 : i32, func = @receiver} : (tensor<4xi8>) -> ()
  return
}
func.func private @sender(tensor<4xi8>) -> tensor<4xi8> attributes {output_vtids = [7]}
func.func private @receiver(tensor<4xi8>) attributes {input_vtids = [7]}
}
