// vtl-optimize's rescaling fusions, on functions marked or not.
// RUN: vtl-opt %s -split-input-file -vtl-optimize -mlir-print-debuginfo | FileCheck %s

// A rescaling that only adds a bias merges into the next one.
// CHECK-LABEL: func.func @bias_fusion
// CHECK-NEXT: %[[R:.*]] = "vtl.rescaling"(%arg0, %arg1) {activation_function = #vtl.activation_function<{name = "RELU"}>, output_activation_per_z_out_scales = [2.000000e+00 : f32], per_z_out_scales_padding = "NONE"}
// CHECK-NEXT: return %[[R]]
func.func @bias_fusion(%x: tensor<1x2x2x4xf32>, %b: tensor<4xf32>) -> tensor<1x2x2x4xf32> {
  %0 = "vtl.rescaling"(%x, %b) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x2x2x4xf32>, tensor<4xf32>) -> tensor<1x2x2x4xf32>
  %n = "vtl.const_none"() : () -> none
  %1 = "vtl.rescaling"(%0, %n) {output_activation_per_z_out_scales = [2.0 : f32], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "RELU"}>} : (tensor<1x2x2x4xf32>, none) -> tensor<1x2x2x4xf32>
  return %1 : tensor<1x2x2x4xf32>
}

// -----

// A quantized inner result, or an inner preprocessing function, blocks it.
// CHECK-LABEL: func.func @bias_fusion_blocked
// CHECK-COUNT-4: "vtl.rescaling"
func.func @bias_fusion_blocked(%x: tensor<1x2x2x4xf32>, %b: tensor<4xf32>) -> (tensor<1x2x2x4xf32>, tensor<1x2x2x4xf32>) {
  %n = "vtl.const_none"() : () -> none
  %0 = "vtl.rescaling"(%x, %b) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x2x2x4xf32>, tensor<4xf32>) -> tensor<1x2x2x4x!quant.uniform<u8:f32, 0.1>>
  %1 = "vtl.rescaling"(%0, %n) {output_activation_per_z_out_scales = [2.0 : f32], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "RELU"}>} : (tensor<1x2x2x4x!quant.uniform<u8:f32, 0.1>>, none) -> tensor<1x2x2x4xf32>
  %2 = "vtl.rescaling"(%x, %b) {preprocessing_function = "INTEGRAL_PART", output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x2x2x4xf32>, tensor<4xf32>) -> tensor<1x2x2x4xf32>
  %3 = "vtl.rescaling"(%2, %n) {output_activation_per_z_out_scales = [2.0 : f32], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "RELU"}>} : (tensor<1x2x2x4xf32>, none) -> tensor<1x2x2x4xf32>
  return %1, %3 : tensor<1x2x2x4xf32>, tensor<1x2x2x4xf32>
}

// -----

// One f32 value per output channel becomes the transposed convolution's
// bias, reshaped to rank 1.
// CHECK-LABEL: func.func @add_into_transposed_convolution
// CHECK-NEXT: %[[B:.*]] = "vtl.generic_constant"() {value = dense<[1.000000e+00, 2.000000e+00]> : tensor<2xf32>}
// CHECK-NEXT: %[[T:.*]] = "vtl.transposed_convolution"(%arg0, %arg1, %[[B]])
// CHECK-NEXT: return %[[T]]
func.func @add_into_transposed_convolution(%x: tensor<1x4x4x3xf32>, %w: tensor<2x3x3x3xf32>) -> tensor<1x8x8x2xf32> {
  %n = "vtl.const_none"() : () -> none
  %t = "vtl.transposed_convolution"(%x, %w, %n) {x_stride = 2 : i32, y_stride = 2 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "SAME", cell_operation = "MAC"} : (tensor<1x4x4x3xf32>, tensor<2x3x3x3xf32>, none) -> tensor<1x8x8x2xf32>
  %b = "vtl.generic_constant"() {value = dense<[[[[1.0, 2.0]]]]> : tensor<1x1x1x2xf32>} : () -> tensor<1x1x1x2xf32>
  %0 = "vtl.cwise"(%t, %b) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x8x8x2xf32>, tensor<1x1x1x2xf32>) -> tensor<1x8x8x2xf32>
  return %0 : tensor<1x8x8x2xf32>
}

// -----

// The addend on the left, a second user of the convolution, a single value
// for two channels or a spatially varying addend: nothing is folded.
// CHECK-LABEL: func.func @add_not_folded
// CHECK-NOT: "vtl.transposed_convolution"(%arg0, %arg1, %{{.*}}) {{.*}} (tensor<1x4x4x3xf32>, tensor<2x3x3x3xf32>, tensor
// CHECK-COUNT-4: "vtl.cwise"
func.func @add_not_folded(%x: tensor<1x4x4x3xf32>, %w: tensor<2x3x3x3xf32>) -> (tensor<1x8x8x2xf32>, tensor<1x8x8x2xf32>, tensor<1x8x8x2xf32>, tensor<1x8x8x2xf32>, tensor<1x8x8x2xf32>) {
  %n = "vtl.const_none"() : () -> none
  %t = "vtl.transposed_convolution"(%x, %w, %n) {x_stride = 2 : i32, y_stride = 2 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "SAME", cell_operation = "MAC"} : (tensor<1x4x4x3xf32>, tensor<2x3x3x3xf32>, none) -> tensor<1x8x8x2xf32>
  %b = "vtl.generic_constant"() {value = dense<[[[[1.0, 2.0]]]]> : tensor<1x1x1x2xf32>} : () -> tensor<1x1x1x2xf32>
  %0 = "vtl.cwise"(%b, %t) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x1x1x2xf32>, tensor<1x8x8x2xf32>) -> tensor<1x8x8x2xf32>
  %1 = "vtl.cwise"(%t, %b) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x8x8x2xf32>, tensor<1x1x1x2xf32>) -> tensor<1x8x8x2xf32>
  %u = "vtl.transposed_convolution"(%x, %w, %n) {x_stride = 2 : i32, y_stride = 2 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "SAME", cell_operation = "MAC"} : (tensor<1x4x4x3xf32>, tensor<2x3x3x3xf32>, none) -> tensor<1x8x8x2xf32>
  %s = "vtl.generic_constant"() {value = dense<1.0> : tensor<1x1x1x1xf32>} : () -> tensor<1x1x1x1xf32>
  %2 = "vtl.cwise"(%u, %s) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x8x8x2xf32>, tensor<1x1x1x1xf32>) -> tensor<1x8x8x2xf32>
  %v = "vtl.transposed_convolution"(%x, %w, %n) {x_stride = 2 : i32, y_stride = 2 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "SAME", cell_operation = "MAC"} : (tensor<1x4x4x3xf32>, tensor<2x3x3x3xf32>, none) -> tensor<1x8x8x2xf32>
  %g = "vtl.generic_constant"() {value = dense<1.0> : tensor<1x8x1x2xf32>} : () -> tensor<1x8x1x2xf32>
  %3 = "vtl.cwise"(%v, %g) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x8x8x2xf32>, tensor<1x8x1x2xf32>) -> tensor<1x8x8x2xf32>
  return %0, %1, %2, %3, %t : tensor<1x8x8x2xf32>, tensor<1x8x8x2xf32>, tensor<1x8x8x2xf32>, tensor<1x8x8x2xf32>, tensor<1x8x8x2xf32>
}

// -----

// A conversion there and back around a dynamic slice goes.
// CHECK-LABEL: func.func @dynamic_slice
// CHECK-NEXT: %[[S:.*]] = "vtl.dynamic_slice"(%arg0, %arg1) {mode = 0 : i32, slice_size = 2 : i32} : (tensor<8xf32>, tensor<1xi32>) -> tensor<2xf32>
// CHECK-NEXT: return %[[S]]
func.func @dynamic_slice(%x: tensor<8xf32>, %i: tensor<1xi32>) -> tensor<2xf32> {
  %n = "vtl.const_none"() : () -> none
  %0 = "vtl.rescaling"(%x, %n) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<8xf32>, none) -> tensor<8xbf16>
  %1 = "vtl.dynamic_slice"(%0, %i) {mode = 0 : i32, slice_size = 2 : i32} : (tensor<8xbf16>, tensor<1xi32>) -> tensor<2xbf16>
  %2 = "vtl.rescaling"(%1, %n) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<2xbf16>, none) -> tensor<2xf32>
  return %2 : tensor<2xf32>
}

// -----

// A slice with a second user keeps both conversions.
// CHECK-LABEL: func.func @dynamic_slice_two_users
// CHECK-COUNT-2: "vtl.rescaling"
func.func @dynamic_slice_two_users(%x: tensor<8xf32>, %i: tensor<1xi32>) -> (tensor<2xf32>, tensor<2xbf16>) {
  %n = "vtl.const_none"() : () -> none
  %0 = "vtl.rescaling"(%x, %n) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<8xf32>, none) -> tensor<8xbf16>
  %1 = "vtl.dynamic_slice"(%0, %i) {mode = 0 : i32, slice_size = 2 : i32} : (tensor<8xbf16>, tensor<1xi32>) -> tensor<2xbf16>
  %2 = "vtl.rescaling"(%1, %n) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<2xbf16>, none) -> tensor<2xf32>
  return %2, %1 : tensor<2xf32>, tensor<2xbf16>
}

// -----

// Only plain conversions go: a preprocessing, output scales, a padding of
// the scales or an activation on either side keeps both.
// CHECK-LABEL: func.func @dynamic_slice_not_plain
// CHECK-COUNT-8: "vtl.rescaling"
// CHECK-NOT: "vtl.rescaling"
// CHECK: return
func.func @dynamic_slice_not_plain(%x: tensor<8xf32>, %i: tensor<1xi32>) -> (tensor<2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<2xf32>) {
  %n = "vtl.const_none"() : () -> none
  %a0 = "vtl.rescaling"(%x, %n) {preprocessing_function = "INTEGRAL_PART", output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<8xf32>, none) -> tensor<8xbf16>
  %a1 = "vtl.dynamic_slice"(%a0, %i) {mode = 0 : i32, slice_size = 2 : i32} : (tensor<8xbf16>, tensor<1xi32>) -> tensor<2xbf16>
  %a2 = "vtl.rescaling"(%a1, %n) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<2xbf16>, none) -> tensor<2xf32>
  %b0 = "vtl.rescaling"(%x, %n) {output_activation_per_z_out_scales = [2.0 : f32], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<8xf32>, none) -> tensor<8xbf16>
  %b1 = "vtl.dynamic_slice"(%b0, %i) {mode = 0 : i32, slice_size = 2 : i32} : (tensor<8xbf16>, tensor<1xi32>) -> tensor<2xbf16>
  %b2 = "vtl.rescaling"(%b1, %n) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<2xbf16>, none) -> tensor<2xf32>
  %c0 = "vtl.rescaling"(%x, %n) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<8xf32>, none) -> tensor<8xbf16>
  %c1 = "vtl.dynamic_slice"(%c0, %i) {mode = 0 : i32, slice_size = 2 : i32} : (tensor<8xbf16>, tensor<1xi32>) -> tensor<2xbf16>
  %c2 = "vtl.rescaling"(%c1, %n) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "FLOAT_ZERO", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<2xbf16>, none) -> tensor<2xf32>
  %d0 = "vtl.rescaling"(%x, %n) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<8xf32>, none) -> tensor<8xbf16>
  %d1 = "vtl.dynamic_slice"(%d0, %i) {mode = 0 : i32, slice_size = 2 : i32} : (tensor<8xbf16>, tensor<1xi32>) -> tensor<2xbf16>
  %d2 = "vtl.rescaling"(%d1, %n) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "RELU"}>} : (tensor<2xbf16>, none) -> tensor<2xf32>
  return %a2, %b2, %c2, %d2 : tensor<2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<2xf32>
}

// -----

// An IDENTITY preprocessing is none.
// CHECK-LABEL: func.func @dynamic_slice_identity
// CHECK-NEXT: %[[S:.*]] = "vtl.dynamic_slice"(%arg0, %arg1) {mode = 0 : i32, slice_size = 2 : i32} : (tensor<8xf32>, tensor<1xi32>) -> tensor<2xf32>
// CHECK-NEXT: return %[[S]]
func.func @dynamic_slice_identity(%x: tensor<8xf32>, %i: tensor<1xi32>) -> tensor<2xf32> {
  %n = "vtl.const_none"() : () -> none
  %0 = "vtl.rescaling"(%x, %n) {preprocessing_function = "IDENTITY", output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<8xf32>, none) -> tensor<8xbf16>
  %1 = "vtl.dynamic_slice"(%0, %i) {mode = 0 : i32, slice_size = 2 : i32} : (tensor<8xbf16>, tensor<1xi32>) -> tensor<2xbf16>
  %2 = "vtl.rescaling"(%1, %n) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<2xbf16>, none) -> tensor<2xf32>
  return %2 : tensor<2xf32>
}

// -----

// A quantized conversion moves above a reshape, and above a concatenation
// onto each of its operands.
// CHECK-LABEL: func.func @hoist
// CHECK-DAG: %[[A:.*]] = "vtl.rescaling"(%arg0, %{{.*}}) {{.*}} -> tensor<1x2x2x4x!quant.uniform<i8:f32, 2.000000e-01>>
// CHECK-DAG: "vtl.reshape"(%[[A]]) : (tensor<1x2x2x4x!quant.uniform<i8:f32, 2.000000e-01>>) -> tensor<1x4x4x!quant.uniform<i8:f32, 2.000000e-01>>
// CHECK-DAG: %[[B:.*]] = "vtl.rescaling"(%arg1, %{{.*}}) {{.*}} -> tensor<1x2x2x4x!quant.uniform<i8:f32, 2.000000e-01>>
// CHECK-DAG: %[[C:.*]] = "vtl.rescaling"(%arg2, %{{.*}}) {{.*}} -> tensor<1x2x2x4x!quant.uniform<i8:f32, 2.000000e-01>>
// CHECK-DAG: "vtl.concatenation"(%[[B]], %[[C]]) {mode = 3 : i32} : ({{.*}}) -> tensor<1x2x2x8x!quant.uniform<i8:f32, 2.000000e-01>>
func.func @hoist(%x: tensor<1x2x2x4x!quant.uniform<i8:f32, 0.1>>, %y: tensor<1x2x2x4x!quant.uniform<i8:f32, 0.1>>, %z: tensor<1x2x2x4x!quant.uniform<i8:f32, 0.1>>) -> (tensor<1x4x4x!quant.uniform<i8:f32, 0.2>>, tensor<1x2x2x8x!quant.uniform<i8:f32, 0.2>>) {
  %n = "vtl.const_none"() : () -> none
  %0 = "vtl.reshape"(%x) : (tensor<1x2x2x4x!quant.uniform<i8:f32, 0.1>>) -> tensor<1x4x4x!quant.uniform<i8:f32, 0.1>>
  %1 = "vtl.rescaling"(%0, %n) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x4x4x!quant.uniform<i8:f32, 0.1>>, none) -> tensor<1x4x4x!quant.uniform<i8:f32, 0.2>>
  %2 = "vtl.concatenation"(%y, %z) {mode = 3 : i32} : (tensor<1x2x2x4x!quant.uniform<i8:f32, 0.1>>, tensor<1x2x2x4x!quant.uniform<i8:f32, 0.1>>) -> tensor<1x2x2x8x!quant.uniform<i8:f32, 0.1>>
  %3 = "vtl.rescaling"(%2, %n) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x2x2x8x!quant.uniform<i8:f32, 0.1>>, none) -> tensor<1x2x2x8x!quant.uniform<i8:f32, 0.2>>
  return %1, %3 : tensor<1x4x4x!quant.uniform<i8:f32, 0.2>>, tensor<1x2x2x8x!quant.uniform<i8:f32, 0.2>>
}

// -----

// A float producer takes the conversion and a plain activation.
// CHECK-LABEL: func.func @into_producer
// CHECK-NEXT: %[[N:.*]] = "vtl.const_none"()
// CHECK-NEXT: %[[C:.*]] = "vtl.convolution"(%arg0, %arg1, %[[N]]) {activation_function = #vtl.activation_function<{name = "RELU6"}>{{.*}} -> tensor<1x2x2x4x!quant.uniform<u8:f32, 1.000000e-01>>
// CHECK-NEXT: return %[[C]]
func.func @into_producer(%x: tensor<1x2x2x4xf32>, %w: tensor<4x1x1x4xf32>) -> tensor<1x2x2x4x!quant.uniform<u8:f32, 0.1>> {
  %n = "vtl.const_none"() : () -> none
  %0 = "vtl.convolution"(%x, %w, %n) {x_stride = 1 : i32, y_stride = 1 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "VALID", cell_operation = "MAC"} : (tensor<1x2x2x4xf32>, tensor<4x1x1x4xf32>, none) -> tensor<1x2x2x4xf32>
  %1 = "vtl.rescaling"(%0, %n) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "RELU6"}>} : (tensor<1x2x2x4xf32>, none) -> tensor<1x2x2x4x!quant.uniform<u8:f32, 0.1>>
  return %1 : tensor<1x2x2x4x!quant.uniform<u8:f32, 0.1>>
}

// -----

// A max pooling changing type, a producer with its own activation, or an
// activation with parameters: each rescaling stays.
// CHECK-LABEL: func.func @not_into_producer
// CHECK-COUNT-3: "vtl.rescaling"
func.func @not_into_producer(%x: tensor<1x2x2x4xf32>, %w: tensor<4x1x1x4xf32>) -> (tensor<1x1x1x4xbf16>, tensor<1x2x2x4xf32>, tensor<1x2x2x4xf32>) {
  %n = "vtl.const_none"() : () -> none
  %p = "vtl.pooling"(%x) {kernel_y_dim = 2 : i32, kernel_x_dim = 2 : i32, pad = "VALID", y_stride = 2 : i32, x_stride = 2 : i32, activation_function = "NONE", pool = "MAX"} : (tensor<1x2x2x4xf32>) -> tensor<1x1x1x4xf32>
  %0 = "vtl.rescaling"(%p, %n) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x1x1x4xf32>, none) -> tensor<1x1x1x4xbf16>
  %c = "vtl.convolution"(%x, %w, %n) {x_stride = 1 : i32, y_stride = 1 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "TANH"}>, pad = "VALID", cell_operation = "MAC"} : (tensor<1x2x2x4xf32>, tensor<4x1x1x4xf32>, none) -> tensor<1x2x2x4xf32>
  %1 = "vtl.rescaling"(%c, %n) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "RELU"}>} : (tensor<1x2x2x4xf32>, none) -> tensor<1x2x2x4xf32>
  %d = "vtl.convolution"(%x, %w, %n) {x_stride = 1 : i32, y_stride = 1 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "VALID", cell_operation = "MAC"} : (tensor<1x2x2x4xf32>, tensor<4x1x1x4xf32>, none) -> tensor<1x2x2x4xf32>
  %2 = "vtl.rescaling"(%d, %n) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "CLAMP", clamp_min = 0.0 : f64, clamp_max = 1.0 : f64}>} : (tensor<1x2x2x4xf32>, none) -> tensor<1x2x2x4xf32>
  return %0, %1, %2 : tensor<1x1x1x4xbf16>, tensor<1x2x2x4xf32>, tensor<1x2x2x4xf32>
}

// -----

// Where the bias fusion and the fold into the producer both apply, the
// fusion's higher benefit wins: its location fuses the outer rescaling, the
// inner one and the none value.
// CHECK-LABEL: func.func @fusion_first
// CHECK-NEXT: "vtl.rescaling"(%arg0, %arg1) {{.*}}name = "RELU"{{.*}} loc(#[[FUSED:.*]])
// CHECK: #[[FUSED]] = loc(fused[#{{.*}}, #{{.*}}, #{{.*}}])
func.func @fusion_first(%x: tensor<1x2x2x4xf32>, %b: tensor<4xf32>) -> tensor<1x2x2x4xf32> {
  %0 = "vtl.rescaling"(%x, %b) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x2x2x4xf32>, tensor<4xf32>) -> tensor<1x2x2x4xf32> loc("inner")
  %n = "vtl.const_none"() : () -> none loc("none")
  %1 = "vtl.rescaling"(%0, %n) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "RELU"}>} : (tensor<1x2x2x4xf32>, none) -> tensor<1x2x2x4xf32> loc("outer")
  return %1 : tensor<1x2x2x4xf32>
}

// -----

// A second reader keeps its type: a reshape or a convolution whose result
// is also returned takes no conversion, and both rescalings stay.
// CHECK-LABEL: func.func @second_reader
// CHECK: %[[S:.*]] = "vtl.reshape"(%arg0) : (tensor<1x2x2x4x!quant.uniform<i8:f32, 1.000000e-01>>) -> tensor<1x4x4x!quant.uniform<i8:f32, 1.000000e-01>>
// CHECK: "vtl.rescaling"(%[[S]], %{{.*}}) {{.*}} -> tensor<1x4x4x!quant.uniform<i8:f32, 2.000000e-01>>
// CHECK: %[[C:.*]] = "vtl.convolution"({{.*}} -> tensor<1x2x2x4xf32>
// CHECK: "vtl.rescaling"(%[[C]], %{{.*}}) {{.*}} -> tensor<1x2x2x4x!quant.uniform<u8:f32, 1.000000e-01>>
// CHECK: return %{{.*}}, %[[S]], %{{.*}}, %[[C]]
func.func @second_reader(%x: tensor<1x2x2x4x!quant.uniform<i8:f32, 0.1>>, %y: tensor<1x2x2x4xf32>, %w: tensor<4x1x1x4xf32>) -> (tensor<1x4x4x!quant.uniform<i8:f32, 0.2>>, tensor<1x4x4x!quant.uniform<i8:f32, 0.1>>, tensor<1x2x2x4x!quant.uniform<u8:f32, 0.1>>, tensor<1x2x2x4xf32>) {
  %n = "vtl.const_none"() : () -> none
  %0 = "vtl.reshape"(%x) : (tensor<1x2x2x4x!quant.uniform<i8:f32, 0.1>>) -> tensor<1x4x4x!quant.uniform<i8:f32, 0.1>>
  %1 = "vtl.rescaling"(%0, %n) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x4x4x!quant.uniform<i8:f32, 0.1>>, none) -> tensor<1x4x4x!quant.uniform<i8:f32, 0.2>>
  %c = "vtl.convolution"(%y, %w, %n) {x_stride = 1 : i32, y_stride = 1 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "VALID", cell_operation = "MAC"} : (tensor<1x2x2x4xf32>, tensor<4x1x1x4xf32>, none) -> tensor<1x2x2x4xf32>
  %2 = "vtl.rescaling"(%c, %n) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x2x2x4xf32>, none) -> tensor<1x2x2x4x!quant.uniform<u8:f32, 0.1>>
  return %1, %0, %2, %c : tensor<1x4x4x!quant.uniform<i8:f32, 0.2>>, tensor<1x4x4x!quant.uniform<i8:f32, 0.1>>, tensor<1x2x2x4x!quant.uniform<u8:f32, 0.1>>, tensor<1x2x2x4xf32>
}
