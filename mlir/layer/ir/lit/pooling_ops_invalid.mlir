// RUN: vtl-opt %s -split-input-file -verify-diagnostics

func.func @valid(%in: tensor<1x8x8x16xf32>, %q: tensor<1x8x8x16x!quant.uniform<i8:f32, 0.5>>, %dyn: tensor<1x?x8x16xf32>) {
  %0 = "vtl.pooling"(%in) {kernel_y_dim = 2 : i32, kernel_x_dim = 2 : i32, pad = "VALID", y_stride = 2 : i32, x_stride = 2 : i32, activation_function = "NONE", pool = "MAX"} : (tensor<1x8x8x16xf32>) -> tensor<1x4x4x16xf32>
  // Quantized element types may differ under MAX, any under ARGMAX.
  %1 = "vtl.pooling"(%q) {kernel_y_dim = 2 : i32, kernel_x_dim = 2 : i32, pad = "VALID", y_stride = 2 : i32, x_stride = 2 : i32, activation_function = "NONE", pool = "MAX"} : (tensor<1x8x8x16x!quant.uniform<i8:f32, 0.5>>) -> tensor<1x4x4x16x!quant.uniform<i8:f32, 0.25>>
  %2 = "vtl.pooling"(%in) {kernel_y_dim = 2 : i32, kernel_x_dim = 2 : i32, pad = "VALID", y_stride = 2 : i32, x_stride = 2 : i32, activation_function = "NONE", pool = "ARGMAX"} : (tensor<1x8x8x16xf32>) -> tensor<1x4x4x16xi32>
  // A dynamic input passes the inferred-shape check.
  %3 = "vtl.pooling"(%dyn) {kernel_y_dim = 2 : i32, kernel_x_dim = 2 : i32, pad = "VALID", y_stride = 2 : i32, x_stride = 2 : i32, activation_function = "NONE", pool = "AVERAGE"} : (tensor<1x?x8x16xf32>) -> tensor<1x5x5x16xf32>
  return
}

// -----

func.func @f(%in: tensor<1x8x8x16xf32>) {
  // expected-error@+1 {{'vtl.pooling' op floating point input element type 'f32' does not match output element type 'f16'}}
  %0 = "vtl.pooling"(%in) {kernel_y_dim = 2 : i32, kernel_x_dim = 2 : i32, pad = "VALID", y_stride = 2 : i32, x_stride = 2 : i32, activation_function = "NONE", pool = "MAX"} : (tensor<1x8x8x16xf32>) -> tensor<1x4x4x16xf16>
  return
}

// -----

func.func @f(%in: tensor<1x8x8x16xf32>) {
  // expected-error@+1 {{'vtl.pooling' op attribute 'pool' failed to satisfy constraint: pool operation}}
  %0 = "vtl.pooling"(%in) {kernel_y_dim = 2 : i32, kernel_x_dim = 2 : i32, pad = "VALID", y_stride = 2 : i32, x_stride = 2 : i32, activation_function = "NONE", pool = "max"} : (tensor<1x8x8x16xf32>) -> tensor<1x4x4x16xf32>
  return
}

// -----

func.func @f(%in: tensor<1x8x8x16xf32>) {
  // expected-error@+1 {{'vtl.pooling' op attribute 'activation_function' failed to satisfy constraint: allowed string cases: 'NONE', 'LINEAR', 'SQRT', 'RECIPROCAL_SQRT', 'RECIPROCAL', 'RELU', 'RELU6', 'TANH', 'LOGISTIC', 'EXP', 'CLAMP_TO_N1_1', 'CLIPPED_LINEAR', 'CLAMP_POSITIVE_TO_ZERO', 'CLASSIFY_NEGATIVE_ZERO_POSITIVE', 'SOFTPLUS'}}
  %0 = "vtl.pooling"(%in) {kernel_y_dim = 2 : i32, kernel_x_dim = 2 : i32, pad = "VALID", y_stride = 2 : i32, x_stride = 2 : i32, activation_function = "RELU_N1_TO_1", pool = "MAX"} : (tensor<1x8x8x16xf32>) -> tensor<1x4x4x16xf32>
  return
}

// -----

func.func @f(%in: tensor<1x8x8x16xf32>) {
  // expected-error@+1 {{'vtl.pooling' op requires attribute 'kernel_x_dim'}}
  %0 = "vtl.pooling"(%in) {kernel_y_dim = 2 : i32, pad = "VALID", y_stride = 2 : i32, x_stride = 2 : i32, activation_function = "NONE", pool = "MAX"} : (tensor<1x8x8x16xf32>) -> tensor<1x4x4x16xf32>
  return
}

// -----

func.func @f(%in: tensor<1x8x8x16xf32>) {
  // expected-error@+1 {{'vtl.pooling' op result type 'tensor<1x4x4x16xf32>' mismatches from the inferred shape [1, 3, 3, 16]}}
  %0 = "vtl.pooling"(%in) {kernel_y_dim = 3 : i32, kernel_x_dim = 3 : i32, pad = "VALID", y_stride = 2 : i32, x_stride = 2 : i32, activation_function = "NONE", pool = "MAX"} : (tensor<1x8x8x16xf32>) -> tensor<1x4x4x16xf32>
  return
}

// -----

func.func @f(%in: tensor<1x8x8x16xf32>, %other: tensor<1x8x8x16xf32>) {
  // expected-error@+1 {{'vtl.pooling' op requires a single operand}}
  %0 = "vtl.pooling"(%in, %other) {kernel_y_dim = 3 : i32, kernel_x_dim = 3 : i32, pad = "VALID", y_stride = 2 : i32, x_stride = 2 : i32, activation_function = "NONE", pool = "MAX"} : (tensor<1x8x8x16xf32>, tensor<1x8x8x16xf32>) -> tensor<1x3x3x16xf32>
  return
}
