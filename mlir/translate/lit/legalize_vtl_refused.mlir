// RUN: vtl-opt %s -split-input-file -verify-diagnostics -vtl-test-legalize-vtl=use_testing_setup

// expected-error@+1 {{'builtin.module' op has no entry function @main}}
module {
func.func @host() {
  return
}
}

// -----

module {
// expected-error@+1 {{'vtg.const_bytes' op is named as the entry function but is not a function}}
"vtg.const_bytes"() {sym_name = "main", value = dense_resource<blob> : tensor<3xi8>} : () -> ()
}
{-#
  dialect_resources: { builtin: { blob: "0x01000000010203" } }
#-}

// -----

// The names of "tf.entry_function" must match the function's arguments.
// expected-error@+1 {{'func.func' op Init name mapper failed.}}
func.func @main(%a: tensor<4xi8>) attributes {tf.entry_function = {inputs = "a,b", outputs = ""}} {
  return
}

// -----

// A launch back into a function still running is refused, not followed
// for ever.
func.func @main() {
  "vtl.device_launch_func"() {device_type = "DIE", instance_id = 1 : i32, num_data_parallelisms = 1 : i32, func = @a} : () -> ()
  return
}
func.func @a() {
  "vtl.device_launch_func"() {device_type = "DIE", instance_id = 2 : i32, num_data_parallelisms = 1 : i32, func = @b} : () -> ()
  return
}
func.func @b() {
  // expected-error@+1 {{'vtl.device_launch_func' op launches @a on a die while it is running: a launch cycle}}
  "vtl.device_launch_func"() {device_type = "DIE", instance_id = 1 : i32, num_data_parallelisms = 1 : i32, func = @a} : () -> ()
  return
}

// -----

func.func @main() {
  // expected-error@+1 {{'vtl.device_launch_func' op launches @main on a die while it is running: a launch cycle}}
  "vtl.device_launch_func"() {device_type = "DIE", instance_id = 1 : i32, num_data_parallelisms = 1 : i32, func = @main} : () -> ()
  return
}

// -----

// A device function the translator refuses fails its die's compile; the
// device functions stay.
// expected-error@+1 {{'builtin.module' op legalize-vtl pass gets xelo executable info map and create const bytes op failed.}}
module {
// expected-error@+1 {{'func.func' op Exporting MLIR to a Veltran Model or Model transformer failed}}
func.func @main(%a: tensor<4xi8>) -> tensor<4xi8> {
  %0 = "vtl.device_launch_func"(%a) {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @device} : (tensor<4xi8>) -> tensor<4xi8>
  return %0 : tensor<4xi8>
}
// expected-error@+2 {{argument %arg0 should only be used by input, input_shard, or inter_die_input ops, got func.return}}
// expected-error@+1 {{Invalid MLIR module cannot translate to Veltran model}}
func.func @device(%in: tensor<4xi8>) -> tensor<4xi8> attributes {vtl.codegen = "model_compiler"} {
  return %in : tensor<4xi8>
}
}

// -----

// What the host conversion refuses fails the pass after the compile.
// expected-error@+1 {{'builtin.module' op legalize-vtl pass failed.}}
module {
func.func @main(%a: tensor<4xi8>) {
  // expected-error@+2 {{only partial outputs are through inter die.}}
  // expected-error@+1 {{failed to legalize operation 'vtl.device_launch_func'}}
  %0:2 = "vtl.device_launch_func"(%a) {device_type = "DIE", instance_id = 1 : i32, num_data_parallelisms = 1 : i32, func = @sender} : (tensor<4xi8>) -> (tensor<4xi8>, tensor<4xi8>)
  return
}
func.func private @sender(tensor<4xi8>) -> (tensor<4xi8>, tensor<4xi8>) attributes {output_vtids = [5, -1]}
}
