// Element types without a mapping are reported at an unknown location,
// which the diagnostic verifier cannot match; checked on standard error.
// RUN: not vtl-opt %s -split-input-file -vtl-legalize-int-and-quant-types=lower-all-functions 2>&1 | FileCheck %s
// RUN: not vtl-opt %s -split-input-file -vtl-legalize-int-and-quant-types="lower-all-functions convert-signed-int-with-rescaling-ops" 2>&1 | FileCheck %s --check-prefix=FLIP

// CHECK: error: unsupported type f64
// CHECK: error: failed to legalize operation 'vtl.input'
// CHECK: error: vtl-legalize-int-and-quant-types pass failed.
func.func @unsupported(%a: tensor<2xf64>) {
  %0 = "vtl.input"(%a) : (tensor<2xf64>) -> tensor<2xf64>
  return
}

// -----

// CHECK: error: unsupported type i64
// CHECK: error: failed to legalize operation 'vtl.input'
// CHECK: error: vtl-legalize-int-and-quant-types pass failed.
func.func @unsupported(%a: tensor<2xi64>) {
  %0 = "vtl.input"(%a) : (tensor<2xi64>) -> tensor<2xi64>
  return
}

// -----

// CHECK: error: unsupported type si8
// CHECK: error: failed to legalize operation 'vtl.input'
// CHECK: error: vtl-legalize-int-and-quant-types pass failed.
func.func @unsupported(%a: tensor<2xsi8>) {
  %0 = "vtl.input"(%a) : (tensor<2xsi8>) -> tensor<2xsi8>
  return
}

// -----

// CHECK: error: unsupported type ui32
// CHECK: error: failed to legalize operation 'vtl.input'
// CHECK: error: vtl-legalize-int-and-quant-types pass failed.
func.func @unsupported(%a: tensor<2xui32>) {
  %0 = "vtl.input"(%a) : (tensor<2xui32>) -> tensor<2xui32>
  return
}

// -----

// CHECK: error: 'vtl.const' op has an unsupported constant value element type: f64
// CHECK: error: failed to legalize operation 'vtl.const'
// CHECK: error: vtl-legalize-int-and-quant-types pass failed.
func.func @wide_constant() {
  %0 = "vtl.const"() {value = dense<1.0> : tensor<2xf64>} : () -> tensor<2xf64>
  return
}

// -----

// A signed per-axis host edge has one zero point per channel and so no
// single flip function: refused when asked to flip, converted otherwise.
// CHECK-LABEL: func.func @per_axis_edge
// CHECK: "vtl.input"(%arg0) {host_data_type = !quant.uniform<i8:f32:1, {1.000000e+00,2.000000e+00:-128,3.000000e+00:127}>} : ({{.*}}) -> tensor<1x3x!quant.uniform<u8:f32:1, {1.000000e+00:128,2.000000e+00,3.000000e+00:255}>>
// FLIP: error: 'vtl.input' op cannot flip the sign bits of 'tensor<1x3x!quant.uniform<u8:f32:1, {1.000000e+00:128,2.000000e+00,3.000000e+00:255}>>': only per-tensor quantized types have one flip function
// FLIP: error: failed to legalize operation 'vtl.input'
// FLIP: error: vtl-legalize-int-and-quant-types pass failed.
func.func @per_axis_edge(%a: tensor<1x3x!quant.uniform<i8:f32:1, {1.0:0, 2.0:-128, 3.0:127}>>) {
  %0 = "vtl.input"(%a) : (tensor<1x3x!quant.uniform<i8:f32:1, {1.0:0, 2.0:-128, 3.0:127}>>) -> tensor<1x3x!quant.uniform<i8:f32:1, {1.0:0, 2.0:-128, 3.0:127}>>
  return
}
