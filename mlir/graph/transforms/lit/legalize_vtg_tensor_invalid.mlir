// RUN: vtl-opt %s -split-input-file -legalize-vtg-tensor -verify-diagnostics
// RUN: not vtl-opt %s -split-input-file -legalize-vtg-tensor -mlir-print-ir-after-failure 2>&1 | FileCheck %s

// A per-axis quantized tensor has no buffer form: the operation is named.
// expected-error@+1 {{legalize-vtg-tensor pass failed.}}
module {
  func.func @f(%a: tensor<4xf32>) -> tensor<2x2xf32> {
    // expected-error@+2 {{failed to legalize operation 'vtg_tensor.memory_copy'}}
    // expected-error@+1 {{'vtg_tensor.memory_copy' op has a result type with no buffer form: 'tensor<2x2x!quant.uniform<i8:f32:1, {1.000000e+00,2.000000e+00}>>'}}
    %0 = "vtg_tensor.memory_copy"(%a) {size_bytes = 16 : i32} : (tensor<4xf32>) -> tensor<2x2x!quant.uniform<i8:f32:1, {1.0, 2.0}>>
    %1 = "vtg_tensor.memory_copy"(%0) {size_bytes = 4 : i32} : (tensor<2x2x!quant.uniform<i8:f32:1, {1.0, 2.0}>>) -> tensor<2x2xf32>
    return %1 : tensor<2x2xf32>
  }
}

// -----

// An operation of another dialect cannot be legalized; the module is left
// as it was.
// CHECK-LABEL: IR Dump After LegalizeVtgTensorPass Failed
// CHECK: func.func @g(%arg0: tensor<4xf32>) -> tensor<4xf32>
// CHECK-NEXT: "vtg_tensor.add"(%arg0, %arg0) : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
// CHECK-NEXT: "vtl.const"
// CHECK-NEXT: return %{{.*}} : tensor<4xf32>
// expected-error@+1 {{legalize-vtg-tensor pass failed.}}
module {
  func.func @g(%a: tensor<4xf32>) -> tensor<4xf32> {
    %0 = "vtg_tensor.add"(%a, %a) : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
    // expected-error@+1 {{failed to legalize operation 'vtl.const'}}
    %1 = "vtl.const"() {value = dense<1.0> : tensor<4xf32>} : () -> tensor<4xf32>
    return %0 : tensor<4xf32>
  }
}

// -----

// A scalar argument never becomes a buffer, so its function stays illegal.
// expected-error@+1 {{legalize-vtg-tensor pass failed.}}
module {
  // expected-error@+1 {{failed to legalize operation 'func.func'}}
  func.func @h(%a: f32) {
    return
  }
}
