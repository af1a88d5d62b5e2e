// RUN: vtl-opt %s -split-input-file -verify-diagnostics

func.func @missing_stride(%in: tensor<1x5x5x8xi8>, %p: tensor<16x3x3x8xi8>, %b: none) {
  // expected-error@+1 {{'vtl.convolution' op requires attribute 'x_stride'}}
  %0 = "vtl.convolution"(%in, %p, %b) {y_stride = 1 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "VALID", cell_operation = "MAC"} : (tensor<1x5x5x8xi8>, tensor<16x3x3x8xi8>, none) -> tensor<1x3x3x16xi8>
  return
}

// -----

func.func @lower_case_pad(%in: tensor<1x5x5x8xi8>, %p: tensor<16x3x3x8xi8>, %b: none) {
  // expected-error@+1 {{'vtl.convolution' op attribute 'pad' failed to satisfy constraint: padding}}
  %0 = "vtl.convolution"(%in, %p, %b) {x_stride = 1 : i32, y_stride = 1 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "same", cell_operation = "MAC"} : (tensor<1x5x5x8xi8>, tensor<16x3x3x8xi8>, none) -> tensor<1x3x3x16xi8>
  return
}

// -----

func.func @bad_cell(%in: tensor<1x5x5x8xi8>, %p: tensor<16x3x3x8xi8>, %b: none) {
  // expected-error@+1 {{'vtl.convolution' op attribute 'cell_operation' failed to satisfy constraint: cell operation}}
  %0 = "vtl.convolution"(%in, %p, %b) {x_stride = 1 : i32, y_stride = 1 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "SAME", cell_operation = "MUL"} : (tensor<1x5x5x8xi8>, tensor<16x3x3x8xi8>, none) -> tensor<1x3x3x16xi8>
  return
}

// -----

func.func @string_activation(%in: tensor<1x5x5x8xi8>, %p: tensor<16x3x3x8xi8>, %b: none) {
  // expected-error@+1 {{'vtl.convolution' op attribute 'activation_function' failed to satisfy constraint: flexible activation function attribute}}
  %0 = "vtl.convolution"(%in, %p, %b) {x_stride = 1 : i32, y_stride = 1 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = "NONE", pad = "SAME", cell_operation = "MAC"} : (tensor<1x5x5x8xi8>, tensor<16x3x3x8xi8>, none) -> tensor<1x3x3x16xi8>
  return
}

// -----

func.func @i64_stride(%in: tensor<1x5x5x8xi8>, %p: tensor<16x3x3x8xi8>, %b: none) {
  // expected-error@+1 {{'vtl.convolution' op attribute 'y_stride' failed to satisfy constraint: 32-bit signless integer attribute}}
  %0 = "vtl.convolution"(%in, %p, %b) {x_stride = 1 : i32, y_stride = 1 : i64, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "SAME", cell_operation = "MAC"} : (tensor<1x5x5x8xi8>, tensor<16x3x3x8xi8>, none) -> tensor<1x5x5x16xi8>
  return
}

// -----

func.func @rank2_input(%in: tensor<5x8xi8>, %p: tensor<16x3x3x8xi8>, %b: none) {
  // expected-error@+1 {{'vtl.convolution' op operand #0 must be unranked or 3D/4D tensor of any type values, but got 'tensor<5x8xi8>'}}
  %0 = "vtl.convolution"(%in, %p, %b) {x_stride = 1 : i32, y_stride = 1 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "SAME", cell_operation = "MAC"} : (tensor<5x8xi8>, tensor<16x3x3x8xi8>, none) -> tensor<5x16xi8>
  return
}

// -----

func.func @scalar_bias(%in: tensor<1x5x5x8xi8>, %p: tensor<16x3x3x8xi8>, %b: i32) {
  // expected-error@+1 {{'vtl.convolution' op operand #2 must be tensor of any type values or none type, but got 'i32'}}
  %0 = "vtl.convolution"(%in, %p, %b) {x_stride = 1 : i32, y_stride = 1 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "SAME", cell_operation = "MAC"} : (tensor<1x5x5x8xi8>, tensor<16x3x3x8xi8>, i32) -> tensor<1x5x5x16xi8>
  return
}

// -----

func.func @two_operands(%in: tensor<1x5x5x8xi8>, %p: tensor<16x3x3x8xi8>) {
  // expected-error@+1 {{'vtl.convolution' op expected 3 operands, but found 2}}
  %0 = "vtl.convolution"(%in, %p) {x_stride = 1 : i32, y_stride = 1 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "SAME", cell_operation = "MAC"} : (tensor<1x5x5x8xi8>, tensor<16x3x3x8xi8>) -> tensor<1x5x5x16xi8>
  return
}

// -----

func.func @wrong_result(%in: tensor<1x5x5x8xi8>, %p: tensor<16x3x3x8xi8>, %b: none) {
  // expected-error@+1 {{'vtl.convolution' op result type 'tensor<1x2x2x16xi8>' mismatches from the inferred shape [1, 3, 3, 16]}}
  %0 = "vtl.convolution"(%in, %p, %b) {x_stride = 2 : i32, y_stride = 2 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "SAME", cell_operation = "MAC"} : (tensor<1x5x5x8xi8>, tensor<16x3x3x8xi8>, none) -> tensor<1x2x2x16xi8>
  return
}

// -----

// An unranked input makes the inference fail: the inferred-shape check
// passes.
func.func @unranked_input(%in: tensor<*xi8>, %p: tensor<16x3x3x8xi8>, %b: none) {
  %0 = "vtl.convolution"(%in, %p, %b) {x_stride = 2 : i32, y_stride = 2 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "SAME", cell_operation = "MAC"} : (tensor<*xi8>, tensor<16x3x3x8xi8>, none) -> tensor<1x2x2x16xi8>
  return
}

// -----

func.func @depthwise(%in: tensor<1x5x5x8xi8>, %dyn: tensor<?x5x5x8xi8>, %p: tensor<16x3x3x1xi8>, %p12: tensor<12x3x3x1xi8>, %b: none) {
  %0 = "vtl.depthwise_convolution"(%in, %p, %b) {x_stride = 1 : i32, y_stride = 1 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "SAME", cell_operation = "MAC", depth_multiplier = 2 : i32} : (tensor<1x5x5x8xi8>, tensor<16x3x3x1xi8>, none) -> tensor<1x5x5x16xi8>
  // With a dynamic input only the last parameter dimension is checked.
  %1 = "vtl.depthwise_convolution"(%dyn, %p12, %b) {x_stride = 1 : i32, y_stride = 1 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "SAME", cell_operation = "MAC", depth_multiplier = 2 : i32} : (tensor<?x5x5x8xi8>, tensor<12x3x3x1xi8>, none) -> tensor<?x5x5x12xi8>
  return
}

// -----

func.func @depthwise_wrong_depth(%in: tensor<1x5x5x8xi8>, %p: tensor<12x3x3x1xi8>, %b: none) {
  // expected-error@+1 {{'vtl.depthwise_convolution' op 'parameter' type 'tensor<12x3x3x1xi8>' is not in [z_out, kernel_y, kernel_x, 1] format}}
  %0 = "vtl.depthwise_convolution"(%in, %p, %b) {x_stride = 1 : i32, y_stride = 1 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "SAME", cell_operation = "MAC", depth_multiplier = 2 : i32} : (tensor<1x5x5x8xi8>, tensor<12x3x3x1xi8>, none) -> tensor<1x5x5x12xi8>
  return
}

// -----

func.func @depthwise_last_not_one(%in: tensor<1x5x5x8xi8>, %p: tensor<16x3x3x2xi8>, %b: none) {
  // expected-error@+1 {{'vtl.depthwise_convolution' op 'parameter' type 'tensor<16x3x3x2xi8>' is not in [z_out, kernel_y, kernel_x, 1] format}}
  %0 = "vtl.depthwise_convolution"(%in, %p, %b) {x_stride = 1 : i32, y_stride = 1 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "SAME", cell_operation = "MAC", depth_multiplier = 2 : i32} : (tensor<1x5x5x8xi8>, tensor<16x3x3x2xi8>, none) -> tensor<1x5x5x16xi8>
  return
}

// -----

func.func @depthwise_dynamic_parameter(%in: tensor<1x5x5x8xi8>, %p: tensor<?x3x3x1xi8>, %b: none) {
  // expected-error@+1 {{'vtl.depthwise_convolution' op 'parameter' does not have a static shape}}
  %0 = "vtl.depthwise_convolution"(%in, %p, %b) {x_stride = 1 : i32, y_stride = 1 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "SAME", cell_operation = "MAC", depth_multiplier = 2 : i32} : (tensor<1x5x5x8xi8>, tensor<?x3x3x1xi8>, none) -> tensor<1x5x5x16xi8>
  return
}

// -----

func.func @depthwise_rank3_parameter(%in: tensor<1x5x5x8xi8>, %p: tensor<16x3x3xi8>, %b: none) {
  // expected-error@+1 {{'vtl.depthwise_convolution' op 'parameter' does not have a 4-D shape}}
  %0 = "vtl.depthwise_convolution"(%in, %p, %b) {x_stride = 1 : i32, y_stride = 1 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "SAME", cell_operation = "MAC", depth_multiplier = 2 : i32} : (tensor<1x5x5x8xi8>, tensor<16x3x3xi8>, none) -> tensor<1x5x5x16xi8>
  return
}

// -----

func.func @transposed(%in: tensor<1x5x5x8xi8>, %p: tensor<16x3x3x8xi8>, %b: none) {
  // expected-error@+1 {{'vtl.transposed_convolution' op result #0 must be statically shaped 3D/4D tensor of any type values, but got 'tensor<1x?x10x16xi8>'}}
  %0 = "vtl.transposed_convolution"(%in, %p, %b) {x_stride = 2 : i32, y_stride = 2 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "SAME", cell_operation = "MAC"} : (tensor<1x5x5x8xi8>, tensor<16x3x3x8xi8>, none) -> tensor<1x?x10x16xi8>
  return
}

// -----

func.func @transposed_rank2(%in: tensor<1x5x5x8xi8>, %p: tensor<16x3x3x8xi8>, %b: none) {
  // expected-error@+1 {{'vtl.transposed_convolution' op result #0 must be statically shaped 3D/4D tensor of any type values, but got 'tensor<10x16xi8>'}}
  %0 = "vtl.transposed_convolution"(%in, %p, %b) {x_stride = 2 : i32, y_stride = 2 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "SAME", cell_operation = "MAC"} : (tensor<1x5x5x8xi8>, tensor<16x3x3x8xi8>, none) -> tensor<10x16xi8>
  return
}

// -----

func.func @transposed_unranked_input(%in: tensor<*xi8>, %p: tensor<16x3x3x8xi8>, %b: none) {
  // expected-error@+1 {{'vtl.transposed_convolution' op operand #0 must be 3D/4D tensor of any type values, but got 'tensor<*xi8>'}}
  %0 = "vtl.transposed_convolution"(%in, %p, %b) {x_stride = 2 : i32, y_stride = 2 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "SAME", cell_operation = "MAC"} : (tensor<*xi8>, tensor<16x3x3x8xi8>, none) -> tensor<1x10x10x16xi8>
  return
}
