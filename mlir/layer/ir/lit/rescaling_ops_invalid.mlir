// RUN: vtl-opt %s -split-input-file -verify-diagnostics

func.func @valid(%q: tensor<1x8x8x16x!quant.uniform<i8:f32, 0.5>>, %a: tensor<1x4xf32>, %fb: tensor<16xf32>, %n: none) {
  %0 = "vtl.rescaling"(%q, %n) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x8x8x16x!quant.uniform<i8:f32, 0.5>>, none) -> tensor<1x8x8x16xf32>
  %1 = "vtl.rescaling"(%q, %n) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x8x8x16x!quant.uniform<i8:f32, 0.5>>, none) -> tensor<*xf32>
  %2 = "vtl.rescaling"(%a, %n) {output_activation_per_z_out_scales = [1.0 : f32], per_z_out_scales_padding = "FLOAT_MAX", activation_function = #vtl.activation_function<{name = "RELU"}>, preprocessing_function = "IDENTITY"} : (tensor<1x4xf32>, none) -> tensor<1x?xf32>
  // A float bias beside a quantized input is not examined further.
  %3 = "vtl.rescaling"(%q, %fb) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x8x8x16x!quant.uniform<i8:f32, 0.5>>, tensor<16xf32>) -> tensor<1x8x8x16xf32>
  return
}

// -----

func.func @f(%a: tensor<1x4xf32>, %n: none) {
  // expected-error@+1 {{'vtl.rescaling' op failed to verify that input and output have compatible shapes}}
  %0 = "vtl.rescaling"(%a, %n) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x4xf32>, none) -> tensor<1x5xf32>
  return
}

// -----

func.func @f(%a: tensor<4x!quant.uniform<i8:f32, 0.5>>, %b: tensor<4x!quant.uniform<i32:f32, 0.25>>) {
  // expected-error@+1 {{'vtl.rescaling' op input and bias should have the same scale}}
  %0 = "vtl.rescaling"(%a, %b) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4x!quant.uniform<i8:f32, 0.5>>, tensor<4x!quant.uniform<i32:f32, 0.25>>) -> tensor<4xf32>
  return
}

// -----

func.func @f(%a: tensor<4x!quant.uniform<i8:f32, 0.5>>, %b: tensor<4x!quant.uniform<i8:f32, 0.5>>) {
  // expected-error@+1 {{'vtl.rescaling' op bias should have i32 storage type}}
  %0 = "vtl.rescaling"(%a, %b) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4x!quant.uniform<i8:f32, 0.5>>, tensor<4x!quant.uniform<i8:f32, 0.5>>) -> tensor<4xf32>
  return
}

// -----

func.func @f(%a: tensor<4x!quant.uniform<i8:f32, 0.5>>, %b: tensor<4x!quant.uniform<i32:f32, 0.5:3>>) {
  // expected-error@+1 {{'vtl.rescaling' op bias should have zero point of zero}}
  %0 = "vtl.rescaling"(%a, %b) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4x!quant.uniform<i8:f32, 0.5>>, tensor<4x!quant.uniform<i32:f32, 0.5:3>>) -> tensor<4xf32>
  return
}

// -----

func.func @f(%a: tensor<4x!quant.uniform<i8:f32, 0.5>>, %b: tensor<4x!quant.uniform<i32:f32:0, {0.5, 0.5, 0.5, 0.5}>>) {
  // expected-error@+1 {{'vtl.rescaling' op unsupported quant type}}
  %0 = "vtl.rescaling"(%a, %b) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4x!quant.uniform<i8:f32, 0.5>>, tensor<4x!quant.uniform<i32:f32:0, {0.5, 0.5, 0.5, 0.5}>>) -> tensor<4xf32>
  return
}

// -----

func.func @f(%a: tensor<4xf32>, %n: none) {
  // expected-error@+1 {{'vtl.rescaling' op requires attribute 'per_z_out_scales_padding'}}
  %0 = "vtl.rescaling"(%a, %n) {output_activation_per_z_out_scales = [], activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xf32>, none) -> tensor<4xf32>
  return
}

// -----

func.func @f(%a: tensor<4xf32>, %n: none) {
  // expected-error@+1 {{'vtl.rescaling' op attribute 'per_z_out_scales_padding' failed to satisfy constraint: padding method for scaling factors}}
  %0 = "vtl.rescaling"(%a, %n) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "ZERO", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xf32>, none) -> tensor<4xf32>
  return
}

// -----

func.func @f(%a: tensor<4xf32>, %n: none) {
  // expected-error@+1 {{'vtl.rescaling' op attribute 'preprocessing_function' failed to satisfy constraint: NLU preprocessing function}}
  %0 = "vtl.rescaling"(%a, %n) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>, preprocessing_function = "identity"} : (tensor<4xf32>, none) -> tensor<4xf32>
  return
}

// -----

func.func @f(%a: tensor<4xf32>, %n: none) {
  // expected-error@+1 {{'vtl.rescaling' op attribute 'output_activation_per_z_out_scales' failed to satisfy constraint: 32-bit float array attribute}}
  %0 = "vtl.rescaling"(%a, %n) {output_activation_per_z_out_scales = [1.0 : f64], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xf32>, none) -> tensor<4xf32>
  return
}

// -----

func.func @f(%a: tensor<4x!quant.uniform<i8:f32, 0.5>>, %b: tensor<4x!quant.uniform<u32:f32, 0.5>>) {
  // Unsigned 32-bit storage is no i32.
  // expected-error@+1 {{'vtl.rescaling' op bias should have i32 storage type}}
  %0 = "vtl.rescaling"(%a, %b) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4x!quant.uniform<i8:f32, 0.5>>, tensor<4x!quant.uniform<u32:f32, 0.5>>) -> tensor<4x!quant.uniform<i8:f32, 0.5>>
  return
}

// -----

func.func @f(%a: tensor<4x!quant.uniform<i8:f32:0, {0.5, 0.5, 0.5, 0.5}>>, %b: tensor<4x!quant.uniform<i32:f32, 0.5>>) {
  // expected-error@+1 {{'vtl.rescaling' op unsupported quant type}}
  %0 = "vtl.rescaling"(%a, %b) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4x!quant.uniform<i8:f32:0, {0.5, 0.5, 0.5, 0.5}>>, tensor<4x!quant.uniform<i32:f32, 0.5>>) -> tensor<4x!quant.uniform<i8:f32:0, {0.5, 0.5, 0.5, 0.5}>>
  return
}
