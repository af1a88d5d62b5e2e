// RUN: vtl-opt %s -split-input-file -verify-diagnostics -allow-unregistered-dialect

func.func @xelo(%a: tensor<4xi8>, %b: tensor<2xf32>) -> tensor<4xi8> attributes {vtl.codegen = "model_compiler"} {
  return %a : tensor<4xi8>
}
func.func @die(%a: tensor<4xi8>) -> tensor<4xi8> {
  return %a : tensor<4xi8>
}
module @m {
  module @n {
    func.func private @f()
    func.func private @g()
  }
  func.func private @f()
}
func.func @valid(%a: tensor<4xi8>, %b: tensor<2xf32>) {
  // The results are not compared with what the body yields.
  %0 = "vtl.device_launch"() ({
    vtl.yield %a, %a : tensor<4xi8>, tensor<4xi8>
  }) {device_type = "DIE", instance_id = 0 : i32} : () -> tensor<4xi8>
  // Two copies: A, A, B, B in and C, C out; then the two trace buffers.
  %1:4 = "vtl.device_launch_func"(%a, %a, %b, %b) {device_type = "XELO", instance_id = 1 : i32, num_data_parallelisms = 2 : i32, has_extra_trace_output, func = @xelo} : (tensor<4xi8>, tensor<4xi8>, tensor<2xf32>, tensor<2xf32>) -> (tensor<4xi8>, tensor<4xi8>, tensor<8xui8>, tensor<*xui8>)
  // A DIE callee needs no marker.
  %2 = "vtl.device_launch_func"(%a) {device_type = "DIE", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @die} : (tensor<4xi8>) -> tensor<4xi8>
  %3 = "vtl.extern_call"(%a) {func_name = @m::@n::@f} : (tensor<4xi8>) -> tensor<4xi8>
  %4 = "vtl.extern_call"(%a) {func_name = @m::@f} : (tensor<4xi8>) -> tensor<4xi8>
  // The leaf is looked up in the innermost module only.
  "vtl.extern_call"() {func_name = @m::@n::@g} : () -> ()
  // A root naming a module is enough; with a file nothing is looked up.
  "vtl.extern_call"() {func_name = @m} : () -> ()
  "vtl.extern_call"() {func_name = @elsewhere, file_path = "lib/ops.so"} : () -> ()
  return
}

// -----

func.func @f() {
  // expected-error@+2 {{'vtl.device_launch' op expects regions to end with 'vtl.yield', found 'test.end'}}
  // expected-note@+1 {{in custom textual format, the absence of terminator implies 'vtl.yield'}}
  "vtl.device_launch"() ({
    "test.end"() : () -> ()
  }) {device_type = "DIE", instance_id = 0 : i32} : () -> ()
  return
}

// -----

func.func @f() {
  // expected-error@+1 {{'vtl.device_launch' op region #0 ('body') failed to verify constraint: region with 1 blocks}}
  "vtl.device_launch"() ({
  }) {device_type = "DIE", instance_id = 0 : i32} : () -> ()
  return
}

// -----

func.func @f() {
  // expected-error@+1 {{'vtl.device_launch' op expects region #0 to have 0 or 1 blocks}}
  "vtl.device_launch"() ({
    vtl.yield
  ^bb1:
    vtl.yield
  }) {device_type = "DIE", instance_id = 0 : i32} : () -> ()
  return
}

// -----

func.func @f() {
  // expected-error@+1 {{'vtl.device_launch' op attribute 'device_type' failed to satisfy constraint: device type for launch op}}
  "vtl.device_launch"() ({
    vtl.yield
  }) {device_type = "xelo", instance_id = 0 : i32} : () -> ()
  return
}

// -----

func.func @f() {
  // expected-error@+1 {{'vtl.device_launch' op attribute 'instance_id' failed to satisfy constraint: 32-bit signless integer attribute whose value is non-negative}}
  "vtl.device_launch"() ({
    vtl.yield
  }) {device_type = "DIE", instance_id = -1 : i32} : () -> ()
  return
}

// -----

func.func @f(%a: tensor<4xi8>) {
  // expected-error@+1 {{'vtl.device_launch' op requires zero operands}}
  "vtl.device_launch"(%a) ({
    vtl.yield
  }) {device_type = "DIE", instance_id = 0 : i32} : (tensor<4xi8>) -> ()
  return
}

// -----

module @not_a_function {}
func.func @f() {
  // expected-error@+1 {{'vtl.device_launch_func' op func refers to an undefined function : not_a_function}}
  "vtl.device_launch_func"() {device_type = "DIE", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @not_a_function} : () -> ()
  return
}

// -----

func.func @f() {
  // expected-error@+1 {{'vtl.device_launch_func' op func refers to an undefined function : missing}}
  "vtl.device_launch_func"() {device_type = "DIE", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @missing} : () -> ()
  return
}

// -----

func.func @f() {
  // expected-error@+1 {{'vtl.device_launch_func' op attribute 'func' failed to satisfy constraint: flat symbol reference attribute}}
  "vtl.device_launch_func"() {device_type = "DIE", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @m::@g} : () -> ()
  return
}

// -----

func.func @f() {
  // expected-error@+1 {{'vtl.device_launch_func' op requires attribute 'num_data_parallelisms'}}
  "vtl.device_launch_func"() {device_type = "DIE", instance_id = 0 : i32, func = @f} : () -> ()
  return
}

// -----

func.func @f() {
  // expected-error@+1 {{'vtl.device_launch_func' op attribute 'num_data_parallelisms' failed to satisfy constraint: 32-bit signless integer attribute whose value is positive}}
  "vtl.device_launch_func"() {device_type = "DIE", instance_id = 0 : i32, num_data_parallelisms = 0 : i32, func = @f} : () -> ()
  return
}

// -----

func.func @f() {
  // expected-error@+1 {{'vtl.device_launch_func' op attribute 'has_extra_trace_output' failed to satisfy constraint: unit attribute}}
  "vtl.device_launch_func"() {device_type = "DIE", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, has_extra_trace_output = 1 : i32, func = @f} : () -> ()
  return
}

// -----

func.func @g() attributes {vtl.codegen = "other"} { return }
func.func @f() {
  // expected-error@+1 {{'vtl.device_launch_func' op target function attribute 'vtl.codegen' should be set to 'model_compiler' if device_type is XELO}}
  "vtl.device_launch_func"() {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @g} : () -> ()
  return
}

// -----

func.func @g() { return }
func.func @f() {
  // expected-error@+1 {{'vtl.device_launch_func' op target function attribute 'vtl.codegen' should be set to 'model_compiler' if device_type is XELO}}
  "vtl.device_launch_func"() {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @g} : () -> ()
  return
}

// -----

func.func @g() { return }
func.func @f() {
  // expected-error@+1 {{'vtl.device_launch_func' op requires num_data_parallelisms being applied on device type of XELO only}}
  "vtl.device_launch_func"() {device_type = "DIE", instance_id = 0 : i32, num_data_parallelisms = 2 : i32, func = @g} : () -> ()
  return
}

// -----

func.func @g(%a: tensor<4xi8>, %b: tensor<2xf32>) attributes {vtl.codegen = "model_compiler"} { return }
func.func @f(%a: tensor<4xi8>, %b: tensor<2xf32>) {
  // expected-error@+1 {{'vtl.device_launch_func' op requires operand types matches the input types of launch function ((tensor<4xi8>, tensor<2xf32>) -> ())}}
  "vtl.device_launch_func"(%a, %b, %a, %b) {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 2 : i32, func = @g} : (tensor<4xi8>, tensor<2xf32>, tensor<4xi8>, tensor<2xf32>) -> ()
  return
}

// -----

func.func @g(%a: tensor<4xi8>) { return }
func.func @f(%a: tensor<4xi8>) {
  // expected-error@+1 {{'vtl.device_launch_func' op requires operand types matches the input types of launch function ((tensor<4xi8>) -> ())}}
  "vtl.device_launch_func"(%a, %a) {device_type = "DIE", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @g} : (tensor<4xi8>, tensor<4xi8>) -> ()
  return
}

// -----

func.func private @g() -> tensor<4xi8>
func.func @f() {
  // expected-error@+1 {{'vtl.device_launch_func' op requires result types matches the result types of launch function (() -> tensor<4xi8>)}}
  %0 = "vtl.device_launch_func"() {device_type = "DIE", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @g} : () -> tensor<4xf32>
  return
}

// -----

func.func private @g() -> tensor<4xi8>
func.func @f() {
  // expected-error@+1 {{'vtl.device_launch_func' op next to last result type must be a UINT8 tensor if has_extra_trace_output attribute is present on launch function (() -> tensor<4xi8>)}}
  %0:3 = "vtl.device_launch_func"() {device_type = "DIE", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, has_extra_trace_output, func = @g} : () -> (tensor<4xi8>, tensor<8xi8>, tensor<8xui8>)
  return
}

// -----

func.func private @g() -> tensor<4xi8>
func.func @f() {
  // expected-error@+1 {{'vtl.device_launch_func' op last result type must be a UINT8 tensor if has_extra_trace_output attribute is present on launch function (() -> tensor<4xi8>)}}
  %0:3 = "vtl.device_launch_func"() {device_type = "DIE", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, has_extra_trace_output, func = @g} : () -> (tensor<4xi8>, tensor<8xui8>, tensor<8xi8>)
  return
}

// -----

func.func @f() {
  // expected-error@+1 {{'vtl.extern_call' op If file_path is provided, func_name must not be nested}}
  "vtl.extern_call"() {func_name = @m::@f, file_path = "lib/ops.so"} : () -> ()
  return
}

// -----

func.func private @g()
func.func @f() {
  // expected-error@+1 {{'vtl.extern_call' op invalid root reference : g}}
  "vtl.extern_call"() {func_name = @g} : () -> ()
  return
}

// -----

module @m {
  func.func private @f()
}
func.func @f() {
  // expected-error@+1 {{'vtl.extern_call' op invalid nested reference : n}}
  "vtl.extern_call"() {func_name = @m::@n::@f} : () -> ()
  return
}

// -----

module @m {
  module @n {}
}
func.func @f() {
  // expected-error@+1 {{'vtl.extern_call' op invalid leaf reference : f}}
  "vtl.extern_call"() {func_name = @m::@n::@f} : () -> ()
  return
}

// -----

func.func @f() {
  // expected-error@+1 {{'vtl.extern_call' op attribute 'file_path' failed to satisfy constraint: string attribute}}
  "vtl.extern_call"() {func_name = @m, file_path = 3 : i32} : () -> ()
  return
}

// -----

func.func @f(%a: i8) {
  // expected-error@+1 {{'vtl.extern_call' op operand #0 must be variadic of tensor of any type values, but got 'i8'}}
  "vtl.extern_call"(%a) {func_name = @m} : (i8) -> ()
  return
}

// -----

module @m {
  module @n {
  }
}
func.func @f() {
  // A leaf naming a module is no function.
  // expected-error@+1 {{'vtl.extern_call' op invalid leaf reference : n}}
  "vtl.extern_call"() {func_name = @m::@n} : () -> ()
  return
}

