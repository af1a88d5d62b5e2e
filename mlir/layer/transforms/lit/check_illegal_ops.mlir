// What the layer back end cannot take stops the compile with a report:
// operations of other dialects and unshaped types for both checks, and
// operations XELO cannot run for the second.
// RUN: vtl-opt %s -split-input-file -allow-unregistered-dialect -verify-diagnostics -vtl-check-illegal-ops -o /dev/null
// RUN: not vtl-opt %s -split-input-file -allow-unregistered-dialect -vtl-check-illegal-ops 2>&1 | FileCheck %s --check-prefix=PRINT --strict-whitespace

// The generic form, numbered locally, on a line of its own.
// PRINT: error: 'test.op' op is not supported on Veltran. See current operation:
// PRINT-NEXT: {{^  }}%1 = "test.op"(%0) <{p = 1 : i32}> {a = 2 : i32} : (tensor<4xi8>) -> tensor<4xi8>
// PRINT: error: vtl-check-illegal-ops failed: found illegal ops in func other_dialect: test.op
// expected-error @+1 {{vtl-check-illegal-ops failed: found illegal ops in func other_dialect: test.op}}
func.func @other_dialect(%a: tensor<4xi8>) -> tensor<4xi8> {
  %c = "vtl.input"(%a) : (tensor<4xi8>) -> tensor<4xi8>
  // expected-error @+1 {{'test.op' op is not supported on Veltran. See current operation:}}
  %0 = "test.op"(%c) <{p = 1 : i32}> {a = 2 : i32} : (tensor<4xi8>) -> tensor<4xi8>
  return %0 : tensor<4xi8>
}

// -----

// A dynamic operand, a scalar operand: the message names results for both.
// Two illegal operations of one kind give one name; names come in the
// order first met.
// expected-error @+1 {{found illegal ops in func shapes: vtl.cwise, vtl.reshape, vtl.device_launch_func}}
func.func @shapes(%d: tensor<?xi8>, %s: i32, %a: tensor<4xi8>) {
  // expected-error @+1 {{'vtl.cwise' op results don't have static shapes.}}
  %0 = "vtl.cwise"(%d, %d) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<?xi8>, tensor<?xi8>) -> tensor<4xi8>
  // expected-error @+1 {{'vtl.reshape' op results don't have static shapes.}}
  %1 = "vtl.reshape"(%d) : (tensor<?xi8>) -> tensor<?xi8>
  // expected-error @+1 {{'vtl.device_launch_func' op results don't have static shapes.}}
  "vtl.device_launch_func"(%s) {device_type = "DIE", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @device} : (i32) -> ()
  return
}

func.func private @device(%s: i32)

// -----

// `none` operands, static shapes and the function's own return pass.
func.func @legal(%a: tensor<1x1x1x4xi8>) -> tensor<1x1x1x4xi8> {
  %n = "vtl.const_none"() : () -> none
  %0 = "vtl.rescaling"(%a, %n) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x1x1x4xi8>, none) -> tensor<1x1x1x4xi8>
  %1 = "vtl.cast"(%0) : (tensor<1x1x1x4xi8>) -> tensor<1x1x1x4xf32>
  return %0 : tensor<1x1x1x4xi8>
}

// -----

// A non-vtl operation inside a loop is reported before the loop's own
// operations after it, and the loop's yield is exempt.
// expected-error @+1 {{found illegal ops in func nested: test.inner, vtl.cwise}}
func.func @nested(%a: tensor<4xi8>, %c: tensor<i1>) {
  %0 = "vtl.while"(%a) ({
  ^bb0(%x: tensor<4xi8>):
    vtl.yield %c : tensor<i1>
  }, {
  ^bb0(%x: tensor<4xi8>):
    // expected-error @+1 {{'test.inner' op is not supported on Veltran.}}
    %y = "test.inner"(%x) : (tensor<4xi8>) -> tensor<4xi8>
    vtl.yield %y : tensor<4xi8>
  }) : (tensor<4xi8>) -> tensor<4xi8>
  // expected-error @+1 {{'vtl.cwise' op results don't have static shapes.}}
  %1 = "vtl.cwise"(%0, %0) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<*xi8>
  return
}

// -----

// An operation with a syntax of its own is shown in the generic form too.
// PRINT: error: 'arith.constant' op is not supported on Veltran. See current operation:
// PRINT-NEXT: {{^  }}%0 = "arith.constant"() <{value = dense<1> : tensor<4xi8>}> : () -> tensor<4xi8>
// expected-error @+1 {{found illegal ops in func registered: arith.constant}}
func.func @registered() -> tensor<4xi8> {
  // expected-error @+1 {{'arith.constant' op is not supported on Veltran. See current operation:}}
  %c = arith.constant dense<1> : tensor<4xi8>
  return %c : tensor<4xi8>
}
