// Float truncation rounds constant data once, to nearest even, from the
// double value; bias data becomes f32 and nothing narrower.
// RUN: vtl-opt %s -vtl-truncate-floats="entry-function=main truncation-target=HALF" -mlir-print-elementsattrs-with-hex-if-larger=1 | FileCheck %s --check-prefixes=CHECK,HALF
// RUN: vtl-opt %s -vtl-truncate-floats="entry-function=main truncation-target=BFLOAT" -mlir-print-elementsattrs-with-hex-if-larger=1 | FileCheck %s --check-prefixes=CHECK,BFLOAT

// 1.0, 0.1 and 65504.0: f16 0x3C00 0x2E66 0x7BFF, bf16 0x3F80 0x3DCD 0x4780
// (little-endian bytes below). 1 + 2^-11 + 2^-30 in f64 is just above the
// midpoint of two f16 values, so 0x3C01; through f32 it would be 0x3C00.
// CHECK-LABEL: func.func @main
// HALF-DAG: "vtl.const"() {value = dense<"0x003C662EFF7B"> : tensor<3xf16>}
// BFLOAT-DAG: "vtl.const"() {value = dense<"0x803FCD3D8047"> : tensor<3xbf16>}
// HALF-DAG: "vtl.generic_constant"() {value = dense<"0x013C003C"> : tensor<2xf16>}
// CHECK-DAG: "vtl.bias_parameter"() {value = dense<"0x0000803F0000C03F"> : tensor<2xf32>} : () -> tensor<2xf32>
// CHECK-DAG: "vtl.bias_parameter"() {value = dense<"0x0000803F00000040"> : tensor<2xf32>} : () -> tensor<2xf32>
// CHECK-DAG: "vtl.bias_parameter"() {value = dense<"0x0300000004000000"> : tensor<2xi32>} : () -> tensor<2xi32>
func.func @main() -> (tensor<3xf32>, tensor<2xf64>, tensor<2xf64>, tensor<2xf32>, tensor<2xi32>) {
  %c = "vtl.const"() {value = dense<[1.0, 0.1, 65504.0]> : tensor<3xf32>} : () -> tensor<3xf32>
  %g = "vtl.generic_constant"() {value = dense<[1.0004882821813226, 1.0]> : tensor<2xf64>} : () -> tensor<2xf64>
  %b = "vtl.bias_parameter"() {value = dense<[1.0, 1.5]> : tensor<2xf64>} : () -> tensor<2xf64>
  %f = "vtl.bias_parameter"() {value = dense<[1.0, 2.0]> : tensor<2xf32>} : () -> tensor<2xf32>
  %i = "vtl.bias_parameter"() {value = dense<[3, 4]> : tensor<2xi32>} : () -> tensor<2xi32>
  return %c, %g, %b, %f, %i : tensor<3xf32>, tensor<2xf64>, tensor<2xf64>, tensor<2xf32>, tensor<2xi32>
}
