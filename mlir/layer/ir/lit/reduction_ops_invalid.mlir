// RUN: vtl-opt %s -split-input-file -verify-diagnostics

func.func @valid(%a: tensor<1x8x8x16xf32>) {
  %0 = "vtl.reduction"(%a) {op_type = "SUM", dimensions = dense<[1, 2]> : tensor<2xi32>} : (tensor<1x8x8x16xf32>) -> tensor<1x1x1x16xf32>
  %1 = "vtl.reduction"(%a) {op_type = "MAX", dimensions = dense<-1> : tensor<i32>} : (tensor<1x8x8x16xf32>) -> tensor<1x8x8x1xf32>
  %2 = "vtl.normalization"(%a) {activation_function = "RECIPROCAL_SQRT", normalization_type = "LAYER", stddev_inv_max = 1.0 : f32, epsilon = 0.1 : f32} : (tensor<1x8x8x16xf32>) -> tensor<1x8x8x16xf32>
  %3 = "vtl.normalization"(%a) {activation_function = "RECIPROCAL_SQRT", normalization_type = "L2", epsilon = 0.1 : f32} : (tensor<1x8x8x16xf32>) -> tensor<1x8x8x16xf32>
  %4 = "vtl.normalization"(%a) {activation_function = "RECIPROCAL_SQRT", normalization_type = "L2"} : (tensor<1x8x8x16xf32>) -> tensor<1x8x8x16xf32>
  %5 = "vtl.normalization"(%a) {activation_function = "RECIPROCAL_SQRT", normalization_type = "BIASED", alpha = 0.5 : f32} : (tensor<1x8x8x16xf32>) -> tensor<1x8x8x16xf32>
  return
}

// -----

func.func @f(%a: tensor<1x8x8x16xf32>) {
  // expected-error@+1 {{'vtl.reduction' op result type 'tensor<1x16xf32>' mismatches from the inferred shape [1, 1, 1, 16]}}
  %0 = "vtl.reduction"(%a) {op_type = "SUM", dimensions = dense<[1, 2]> : tensor<2xi32>} : (tensor<1x8x8x16xf32>) -> tensor<1x16xf32>
  return
}

// -----

func.func @f(%a: tensor<1x8x8x16xf32>) {
  // expected-error@+1 {{'vtl.reduction' op invalid reduction dimension (dimension 4, input rank 4)}}
  %0 = "vtl.reduction"(%a) {op_type = "SUM", dimensions = dense<[1, 4]> : tensor<2xi32>} : (tensor<1x8x8x16xf32>) -> tensor<1x1x8x16xf32>
  return
}

// -----

func.func @f(%a: tensor<1x8x8x16xf32>) {
  // expected-error@+1 {{'vtl.reduction' op invalid reduction dimension (dimension -5, input rank 4)}}
  %0 = "vtl.reduction"(%a) {op_type = "SUM", dimensions = dense<-5> : tensor<1xi32>} : (tensor<1x8x8x16xf32>) -> tensor<*xf32>
  return
}

// -----

func.func @f(%a: tensor<1x8x8x16xf32>) {
  // expected-error@+1 {{'vtl.reduction' op attribute 'dimensions' failed to satisfy constraint: axes must be an 1D tensor of I32 elements}}
  %0 = "vtl.reduction"(%a) {op_type = "SUM", dimensions = dense<[[1, 2]]> : tensor<1x2xi32>} : (tensor<1x8x8x16xf32>) -> tensor<1x1x1x16xf32>
  return
}

// -----

func.func @f(%a: tensor<1x8x8x16xf32>) {
  // expected-error@+1 {{'vtl.reduction' op attribute 'dimensions' failed to satisfy constraint: axes must be an 1D tensor of I32 elements}}
  %0 = "vtl.reduction"(%a) {op_type = "SUM", dimensions = dense<[1, 2]> : tensor<2xi64>} : (tensor<1x8x8x16xf32>) -> tensor<1x1x1x16xf32>
  return
}

// -----

func.func @f(%a: tensor<1x8x8x16xf32>) {
  // expected-error@+1 {{'vtl.reduction' op attribute 'dimensions' failed to satisfy constraint: axes must be an 1D tensor of I32 elements}}
  %0 = "vtl.reduction"(%a) {op_type = "SUM", dimensions = dense<[1.0, 2.0]> : tensor<2xf32>} : (tensor<1x8x8x16xf32>) -> tensor<1x1x1x16xf32>
  return
}

// -----

func.func @f(%a: tensor<1x8x8x16xf32>) {
  // expected-error@+1 {{'vtl.reduction' op attribute 'op_type' failed to satisfy constraint: reduction type}}
  %0 = "vtl.reduction"(%a) {op_type = "PROD", dimensions = dense<[1, 2]> : tensor<2xi32>} : (tensor<1x8x8x16xf32>) -> tensor<1x1x1x16xf32>
  return
}

// -----

func.func @f(%a: tensor<1x8x8x16xf32>) {
  // expected-error@+1 {{'vtl.reduction' op requires attribute 'dimensions'}}
  %0 = "vtl.reduction"(%a) {op_type = "SUM"} : (tensor<1x8x8x16xf32>) -> tensor<1x1x1x16xf32>
  return
}

// -----

func.func @f(%a: tensor<1x8x8x16xf32>) {
  // expected-error@+1 {{invalid Layer normalization attributes}}
  %0 = "vtl.normalization"(%a) {activation_function = "RECIPROCAL_SQRT", normalization_type = "LAYER", epsilon = 0.1 : f32} : (tensor<1x8x8x16xf32>) -> tensor<1x8x8x16xf32>
  return
}

// -----

func.func @f(%a: tensor<1x8x8x16xf32>) {
  // expected-error@+1 {{invalid Biased normalization attributes}}
  %0 = "vtl.normalization"(%a) {activation_function = "RECIPROCAL_SQRT", normalization_type = "BIASED", alpha = 0.5 : f32, epsilon = 0.1 : f32} : (tensor<1x8x8x16xf32>) -> tensor<1x8x8x16xf32>
  return
}

// -----

func.func @f(%a: tensor<1x8x8x16xf32>) {
  // expected-error@+1 {{invalid L2 normalization attributes}}
  %0 = "vtl.normalization"(%a) {activation_function = "RECIPROCAL_SQRT", normalization_type = "L2", alpha = 0.5 : f32} : (tensor<1x8x8x16xf32>) -> tensor<1x8x8x16xf32>
  return
}

// -----

func.func @f(%a: tensor<1x8x8x16xf32>) {
  // expected-error@+1 {{invalid activation function}}
  %0 = "vtl.normalization"(%a) {activation_function = "RELU", normalization_type = "L2"} : (tensor<1x8x8x16xf32>) -> tensor<1x8x8x16xf32>
  return
}

// -----

func.func @f(%a: tensor<1x8x8x16xf32>) {
  // expected-error@+1 {{'vtl.normalization' op attribute 'alpha' failed to satisfy constraint: 32-bit float attribute}}
  %0 = "vtl.normalization"(%a) {activation_function = "RECIPROCAL_SQRT", normalization_type = "BIASED", alpha = 0.5 : f64} : (tensor<1x8x8x16xf32>) -> tensor<1x8x8x16xf32>
  return
}

// -----

func.func @f(%a: tensor<1x8x8x16xf32>) {
  // expected-error@+1 {{'vtl.normalization' op requires the same shape for all operands and results}}
  %0 = "vtl.normalization"(%a) {activation_function = "RECIPROCAL_SQRT", normalization_type = "L2"} : (tensor<1x8x8x16xf32>) -> tensor<1x8x8x8xf32>
  return
}

// -----

func.func @f(%a: tensor<1x8x8x16xf32>) {
  // expected-error@+1 {{invalid L2 normalization attributes}}
  %0 = "vtl.normalization"(%a) {activation_function = "RECIPROCAL_SQRT", normalization_type = "L2", stddev_inv_max = 1.0 : f32} : (tensor<1x8x8x16xf32>) -> tensor<1x8x8x16xf32>
  return
}

// -----

func.func @f(%a: tensor<1x8x8x16xf32>) {
  // expected-error@+1 {{invalid Biased normalization attributes}}
  %0 = "vtl.normalization"(%a) {activation_function = "RECIPROCAL_SQRT", normalization_type = "BIASED", alpha = 0.5 : f32, stddev_inv_max = 1.0 : f32} : (tensor<1x8x8x16xf32>) -> tensor<1x8x8x16xf32>
  return
}

// -----

func.func @f(%a: tensor<1x8x8x16xf32>) {
  // expected-error@+1 {{invalid Layer normalization attributes}}
  %0 = "vtl.normalization"(%a) {activation_function = "RECIPROCAL_SQRT", normalization_type = "LAYER", alpha = 0.5 : f32, stddev_inv_max = 1.0 : f32} : (tensor<1x8x8x16xf32>) -> tensor<1x8x8x16xf32>
  return
}
