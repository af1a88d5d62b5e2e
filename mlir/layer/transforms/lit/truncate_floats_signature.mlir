// Float truncation of the entry function's inputs and outputs.
// RUN: vtl-opt %s -split-input-file -verify-diagnostics -vtl-truncate-floats="entry-function=main truncation-target=HALF truncate-function-inputs-outputs=true" | FileCheck %s

// f32 only read by a multinomial, and an unused f32, stay; f64 goes to f16
// whoever reads it; every float result is f16.
// CHECK-LABEL: func.func @main(%arg0: tensor<1x1x1x4xf32>, %arg1: tensor<1x1x1x4xf16>, %arg2: tensor<1x1x1x1xf32>, %arg3: tensor<4xf32>) -> (tensor<1x1x1x1xi32>, tensor<1x1x1x4xf16>, tensor<1x1x1x4xf16>)
// CHECK: "vtl.multinomial"(%arg0, %arg2)
// CHECK: "vtl.rescaling"(%arg1, %arg1) {{.*}} : (tensor<1x1x1x4xf16>, tensor<1x1x1x4xf16>) -> tensor<1x1x1x4xf16>
// CHECK: return %{{.*}}, %arg1, %{{.*}} : tensor<1x1x1x1xi32>, tensor<1x1x1x4xf16>, tensor<1x1x1x4xf16>
func.func @main(%p: tensor<1x1x1x4xf32>, %d: tensor<1x1x1x4xf64>, %r: tensor<1x1x1x1xf32>, %unused: tensor<4xf32>) -> (tensor<1x1x1x1xi32>, tensor<1x1x1x4xf64>, tensor<1x1x1x4xf32>) {
  %m = "vtl.multinomial"(%p, %r) {is_normalized = true} : (tensor<1x1x1x4xf32>, tensor<1x1x1x1xf32>) -> tensor<1x1x1x1xi32>
  %c = "vtl.reshape"(%d) : (tensor<1x1x1x4xf64>) -> tensor<1x1x1x4xf64>
  %e = "vtl.rescaling"(%c, %c) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x1x1x4xf64>, tensor<1x1x1x4xf64>) -> tensor<1x1x1x4xf32>
  return %m, %d, %e : tensor<1x1x1x1xi32>, tensor<1x1x1x4xf64>, tensor<1x1x1x4xf32>
}

// -----

// Only the entry function is truncated; a bodiless one has no signature to
// truncate from.
// expected-error @+1 {{module doesn't contain entry function 'main'}}
module {
  func.func private @main(tensor<4xf32>) -> tensor<4xf32>
}
