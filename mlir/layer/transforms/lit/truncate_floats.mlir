// Float truncation of a module's entry function.
// RUN: vtl-opt %s -split-input-file -verify-diagnostics -vtl-truncate-floats="entry-function=main truncation-target=BFLOAT" | FileCheck %s
// RUN: vtl-opt %s -split-input-file -vtl-truncate-floats="entry-function=main truncation-target=NONE" | FileCheck %s --check-prefix=NONE

// NONE changes nothing and fails on nothing, host edges and a missing
// entry function included.
// NONE-NOT: bf16
// NONE: "vtl.input"(%arg0)
// NONE-NOT: bf16

// The signature stays: operands are converted in, with one none value
// made before them, and the returned result back, with a second one. An
// argument that is only returned needs nothing.
// CHECK-LABEL: func.func @main(%arg0: tensor<1x2x2x4xf32>, %arg1: tensor<1x2x2x4xf32>) -> (tensor<1x2x2x4xf32>, tensor<1x2x2x4xf32>)
// CHECK-NEXT: %[[N:.*]] = "vtl.const_none"()
// CHECK-NEXT: %[[A:.*]] = "vtl.rescaling"(%arg0, %[[N]]) {{.*}} -> tensor<1x2x2x4xbf16>
// CHECK-NEXT: %[[B:.*]] = "vtl.rescaling"(%arg1, %[[N]]) {{.*}} -> tensor<1x2x2x4xbf16>
// CHECK-NEXT: %[[S:.*]] = "vtl.cwise"(%[[A]], %[[B]]) {{.*}} -> tensor<1x2x2x4xbf16>
// CHECK-NEXT: %[[M:.*]] = "vtl.const_none"()
// CHECK-NEXT: %[[R:.*]] = "vtl.rescaling"(%[[S]], %[[M]]) {{.*}} -> tensor<1x2x2x4xf32>
// CHECK-NEXT: return %[[R]], %arg1
func.func @main(%x: tensor<1x2x2x4xf32>, %y: tensor<1x2x2x4xf32>) -> (tensor<1x2x2x4xf32>, tensor<1x2x2x4xf32>) {
  %0 = "vtl.cwise"(%x, %y) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x2x2x4xf32>, tensor<1x2x2x4xf32>) -> tensor<1x2x2x4xf32>
  return %0, %y : tensor<1x2x2x4xf32>, tensor<1x2x2x4xf32>
}

// -----

// The filter is the constant's rounded data, the bias stays f32, the input
// is converted and the convolution computes in bf16.
// CHECK-LABEL: func.func @main
// CHECK-DAG: %[[W:.*]] = "vtl.const"() {{.*}} : () -> tensor<4x1x1x4xbf16>
// CHECK-DAG: %[[B:.*]] = "vtl.bias_parameter"() {{.*}} : () -> tensor<4xf32>
// CHECK-DAG: %[[X:.*]] = "vtl.rescaling"(%arg0, %{{.*}}) {{.*}} -> tensor<1x2x2x4xbf16>
// CHECK: "vtl.convolution"(%[[X]], %[[W]], %[[B]]) {{.*}} : (tensor<1x2x2x4xbf16>, tensor<4x1x1x4xbf16>, tensor<4xf32>) -> tensor<1x2x2x4xbf16>
func.func @main(%x: tensor<1x2x2x4xf32>) -> tensor<1x2x2x4xf32> {
  %w = "vtl.const"() {value = dense<0.5> : tensor<4x1x1x4xf32>} : () -> tensor<4x1x1x4xf32>
  %b = "vtl.bias_parameter"() {value = dense<1.0> : tensor<4xf32>} : () -> tensor<4xf32>
  %0 = "vtl.convolution"(%x, %w, %b) {x_stride = 1 : i32, y_stride = 1 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "VALID", cell_operation = "MAC"} : (tensor<1x2x2x4xf32>, tensor<4x1x1x4xf32>, tensor<4xf32>) -> tensor<1x2x2x4xf32>
  return %0 : tensor<1x2x2x4xf32>
}

// -----

// Loop-carried values, block arguments and results go to bf16; the
// operations inside are truncated by their own rules.
// CHECK-LABEL: func.func @main
// CHECK: "vtl.while"(%{{.*}}) ({
// CHECK-NEXT: ^bb0(%{{.*}}: tensor<1x2x2x4xbf16>):
// CHECK-NEXT: vtl.yield %arg1 : tensor<i1>
// CHECK: ^bb0(%[[A:.*]]: tensor<1x2x2x4xbf16>):
// CHECK-NEXT: %[[N:.*]] = "vtl.cwise"(%[[A]], %[[A]]) {{.*}} -> tensor<1x2x2x4xbf16>
// CHECK-NEXT: vtl.yield %[[N]] : tensor<1x2x2x4xbf16>
// CHECK-NEXT: }) : (tensor<1x2x2x4xbf16>) -> tensor<1x2x2x4xbf16>
func.func @main(%x: tensor<1x2x2x4xf32>, %f: tensor<i1>) -> tensor<1x2x2x4xf32> {
  %1 = "vtl.while"(%x) ({
  ^bb0(%a: tensor<1x2x2x4xf32>):
    vtl.yield %f : tensor<i1>
  }, {
  ^bb0(%a: tensor<1x2x2x4xf32>):
    %n = "vtl.cwise"(%a, %a) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x2x2x4xf32>, tensor<1x2x2x4xf32>) -> tensor<1x2x2x4xf32>
    vtl.yield %n : tensor<1x2x2x4xf32>
  }) : (tensor<1x2x2x4xf32>) -> tensor<1x2x2x4xf32>
  return %1 : tensor<1x2x2x4xf32>
}

// -----

// A non-trivial int8 rescaling is rebuilt as it was; a trivial f32 one
// keeps its types, its user converting its result; a multinomial reads
// f32, its truncated input converted back.
// CHECK-LABEL: func.func @main
// CHECK-DAG: "vtl.rescaling"(%arg0, %{{.*}}) {activation_function = #vtl.activation_function<{name = "RELU"}>, output_activation_per_z_out_scales = [2.000000e+00 : f32], per_z_out_scales_padding = "NONE"} : (tensor<1x1x1x4xi8>, none) -> tensor<1x1x1x4xi8>
// CHECK-DAG: %[[T:.*]] = "vtl.rescaling"(%arg1, %{{.*}}) {{.*}} : (tensor<1x1x1x4xf32>, none) -> tensor<1x1x1x4xf32>
// CHECK-DAG: %[[TB:.*]] = "vtl.rescaling"(%[[T]], %{{.*}}) {{.*}} : (tensor<1x1x1x4xf32>, none) -> tensor<1x1x1x4xbf16>
// CHECK-DAG: %[[C:.*]] = "vtl.cwise"(%[[TB]], %[[TB2:.*]]) {{.*}} -> tensor<1x1x1x4xbf16>
// CHECK-DAG: %[[W:.*]] = "vtl.rescaling"(%[[C]], %{{.*}}) {{.*}} : (tensor<1x1x1x4xbf16>, none) -> tensor<1x1x1x4xf32>
// CHECK-DAG: "vtl.multinomial"(%[[W]], %arg2) {is_normalized = false} : (tensor<1x1x1x4xf32>, tensor<1x1x1x1xf32>) -> tensor<1x1x1x1xi32>
func.func @main(%q: tensor<1x1x1x4xi8>, %x: tensor<1x1x1x4xf32>, %r: tensor<1x1x1x1xf32>) -> (tensor<1x1x1x4xi8>, tensor<1x1x1x1xi32>) {
  %n = "vtl.const_none"() : () -> none
  %0 = "vtl.rescaling"(%q, %n) {output_activation_per_z_out_scales = [2.0 : f32], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "RELU"}>} : (tensor<1x1x1x4xi8>, none) -> tensor<1x1x1x4xi8>
  %t = "vtl.rescaling"(%x, %n) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x1x1x4xf32>, none) -> tensor<1x1x1x4xf32>
  %c = "vtl.cwise"(%t, %t) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x1x1x4xf32>, tensor<1x1x1x4xf32>) -> tensor<1x1x1x4xf32>
  %m = "vtl.multinomial"(%c, %r) {is_normalized = false} : (tensor<1x1x1x4xf32>, tensor<1x1x1x1xf32>) -> tensor<1x1x1x1xi32>
  return %0, %m : tensor<1x1x1x4xi8>, tensor<1x1x1x1xi32>
}

// -----

// f64 bias data becomes f32 for every reader: an int8 convolution, legal
// as it is, reads the new bias directly; the return, which keeps its f64
// type, gets it through a rescaling.
// CHECK-LABEL: func.func @main
// CHECK-DAG: %[[B:.*]] = "vtl.bias_parameter"() {value = dense<[1.000000e+00, 1.500000e+00, 1.000000e-01, 2.000000e+00]> : tensor<4xf32>} : () -> tensor<4xf32>
// CHECK-DAG: %[[C:.*]] = "vtl.convolution"(%arg0, %{{.*}}, %[[B]]) {{.*}} : (tensor<1x2x2x4xi8>, tensor<4x1x1x4xi8>, tensor<4xf32>) -> tensor<1x2x2x4xi8>
// CHECK-DAG: %[[W:.*]] = "vtl.rescaling"(%[[B]], %{{.*}}) {{.*}} : (tensor<4xf32>, none) -> tensor<4xf64>
// CHECK: return %[[C]], %[[W]]
func.func @main(%x: tensor<1x2x2x4xi8>) -> (tensor<1x2x2x4xi8>, tensor<4xf64>) {
  %w = "vtl.const"() {value = dense<1> : tensor<4x1x1x4xi8>} : () -> tensor<4x1x1x4xi8>
  %b = "vtl.bias_parameter"() {value = dense<[1.0, 1.5, 0.1, 2.0]> : tensor<4xf64>} : () -> tensor<4xf64>
  %0 = "vtl.convolution"(%x, %w, %b) {x_stride = 1 : i32, y_stride = 1 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "VALID", cell_operation = "MAC"} : (tensor<1x2x2x4xi8>, tensor<4x1x1x4xi8>, tensor<4xf64>) -> tensor<1x2x2x4xi8>
  return %0, %b : tensor<1x2x2x4xi8>, tensor<4xf64>
}

// -----

// Host edges are illegal here: the pass fails.
// expected-error @+1 {{vtl-truncate-floats(module) pass failed.}}
module {
  func.func @main(%x: tensor<4xf32>) -> tensor<4xf32> {
    // expected-error @+1 {{failed to legalize operation 'vtl.input'}}
    %0 = "vtl.input"(%x) : (tensor<4xf32>) -> tensor<4xf32>
    return %0 : tensor<4xf32>
  }
}

// -----

// expected-error @+1 {{module doesn't contain entry function 'main'}}
module {
  func.func @other() {
    return
  }
}
