// Functions the replication cannot rebuild: the pass fails with the
// reason on the operation and its summary on "main".
// RUN: vtl-opt %s -split-input-file -verify-diagnostics -vtl-data-parallelism=num-data-parallelisms=2

func.func private @x(tensor<4xi8>) -> tensor<4xi8> attributes {vtl.codegen = "model_compiler"}
// expected-error @+1 {{vtl-data-parallelism pass failed.}}
func.func @main(%x: tensor<4xi8>, %c: tensor<i1>) -> tensor<4xi8> {
  // expected-error @+1 {{Failed to clone for data parallelism for IfOp/WhileOp}}
  %0 = "vtl.functional_while"(%x) {cond = @cond, body = @body} : (tensor<4xi8>) -> tensor<4xi8>
  return %0 : tensor<4xi8>
}
func.func private @cond(tensor<4xi8>) -> tensor<i1>
func.func private @body(tensor<4xi8>) -> tensor<4xi8>


// -----

// A die function that launches itself is refused instead of being rebuilt
// without end.
// expected-error @+1 {{vtl-data-parallelism pass failed.}}
func.func @main(%x: tensor<4xi8>) -> tensor<4xi8> {
  %0 = "vtl.device_launch_func"(%x) {device_type = "DIE", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @loop} : (tensor<4xi8>) -> tensor<4xi8>
  return %0 : tensor<4xi8>
}
// expected-error @+1 {{function is launched while it is rebuilt: @loop}}
func.func private @loop(%x: tensor<4xi8>) -> tensor<4xi8> {
  %0 = "vtl.device_launch_func"(%x) {device_type = "DIE", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @loop} : (tensor<4xi8>) -> tensor<4xi8>
  return %0 : tensor<4xi8>
}
