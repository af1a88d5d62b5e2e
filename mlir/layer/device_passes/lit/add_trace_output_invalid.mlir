// Modules the trace pass cannot widen.
// RUN: vtl-opt %s -split-input-file -verify-diagnostics -vtl-add-trace-output="scalar-memory-rows-reserve-for-tracing=8 narrow-memory-rows-reserve-for-tracing=64"
// Without rows to reserve there is nothing to do, "main" or not.
// RUN: vtl-opt %s -split-input-file -vtl-add-trace-output | FileCheck %s
// CHECK-LABEL: func.func @other
// A negative row count is refused before any type is built from it.
// RUN: not vtl-opt %s -split-input-file -vtl-add-trace-output=scalar-memory-rows-reserve-for-tracing=-1 2>&1 | FileCheck %s --check-prefix=NEGATIVE
// NEGATIVE: error: 'builtin.module' op trace rows must not be negative

// expected-error @+1 {{MLIR Module has no main function.}}
module {
  func.func @other() {
    return
  }
}

// -----

// The function gains two results while its return would get two per
// launch: only one launch is provided for.
// expected-error @+2 {{vtl-add-trace-output pass failed.}}
// expected-error @+1 {{expected one device launch in the entry block, found 2}}
func.func @main() {
  "vtl.device_launch_func"() {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @x} : () -> ()
  "vtl.device_launch_func"() {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @x} : () -> ()
  return
}
func.func private @x() attributes {vtl.codegen = "model_compiler"}

// -----

// expected-error @+1 {{vtl-add-trace-output pass failed.}}
func.func @main() {
  "vtl.device_launch_func"() {device_type = "DIE", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @die0} : () -> ()
  return
}
// expected-error @+1 {{expected one device launch in the entry block, found 0}}
func.func private @die0() {
  return
}

// -----

// A die function that launches itself is refused instead of being widened
// without end.
// expected-error @+1 {{vtl-add-trace-output pass failed.}}
func.func @main() {
  "vtl.device_launch_func"() {device_type = "DIE", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @loop} : () -> ()
  return
}
// expected-error @+1 {{function is launched while it is traced: @loop}}
func.func private @loop() {
  "vtl.device_launch_func"() {device_type = "DIE", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @loop} : () -> ()
  return
}

// -----

// The names cannot be extended without both lists.
// expected-error @+1 {{tf.entry_function needs both its "inputs" and "outputs" names}}
func.func @main() attributes {tf.entry_function = {outputs = "y"}} {
  "vtl.device_launch_func"() {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @x} : () -> ()
  return
}
func.func private @x() attributes {vtl.codegen = "model_compiler"}
