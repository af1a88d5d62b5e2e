// An argmax with 16-bit float positions feeding an index-unpool is rebuilt
// with 16-bit unsigned indices, once per unpool.
// RUN: vtl-opt %s -split-input-file -vtl-lower-argmax-index-unpool=lower-all-functions | FileCheck %s
// Once is enough: a second run finds no 16-bit float argmax.
// RUN: vtl-opt %s -split-input-file -vtl-lower-argmax-index-unpool=lower-all-functions -vtl-lower-argmax-index-unpool=lower-all-functions | FileCheck %s

// CHECK-LABEL: func.func @two_unpools
// CHECK-DAG: %[[I1:.*]] = "vtl.pooling"(%arg0) {{.*}}pool = "ARGMAX"{{.*}} -> tensor<1x2x2x4x!quant.uniform<u16:f32, 1.000000e+00>>
// CHECK-DAG: %[[I2:.*]] = "vtl.pooling"(%arg0) {{.*}}pool = "ARGMAX"{{.*}} -> tensor<1x2x2x4x!quant.uniform<u16:f32, 1.000000e+00>>
// CHECK-DAG: "vtl.index_unpool"(%arg1, %[[I1]])
// CHECK-DAG: "vtl.index_unpool"(%arg1, %[[I2]])
// CHECK-NOT: "vtl.pooling"
func.func @two_unpools(%in: tensor<1x4x4x4xbf16>, %v: tensor<1x2x2x4xbf16>) -> (tensor<1x4x4x4xbf16>, tensor<1x4x4x4xbf16>) {
  %idx = "vtl.pooling"(%in) {kernel_y_dim = 2 : i32, kernel_x_dim = 2 : i32, pad = "VALID", y_stride = 2 : i32, x_stride = 2 : i32, activation_function = "NONE", pool = "ARGMAX"} : (tensor<1x4x4x4xbf16>) -> tensor<1x2x2x4xbf16>
  %0 = "vtl.index_unpool"(%v, %idx) {y_out_length = 4 : i32, x_out_length = 4 : i32} : (tensor<1x2x2x4xbf16>, tensor<1x2x2x4xbf16>) -> tensor<1x4x4x4xbf16>
  %1 = "vtl.index_unpool"(%v, %idx) {y_out_length = 4 : i32, x_out_length = 4 : i32} : (tensor<1x2x2x4xbf16>, tensor<1x2x2x4xbf16>) -> tensor<1x4x4x4xbf16>
  return %0, %1 : tensor<1x4x4x4xbf16>, tensor<1x4x4x4xbf16>
}

// -----

// Positions from a MAX pooling or an f32 argmax are left.
// CHECK-LABEL: func.func @kept
// CHECK-NOT: quant.uniform
// CHECK: return
func.func @kept(%in: tensor<1x4x4x4xf16>, %f: tensor<1x4x4x4xf32>, %v: tensor<1x2x2x4xf16>, %w: tensor<1x2x2x4xf32>) -> (tensor<1x4x4x4xf16>, tensor<1x4x4x4xf32>) {
  %max = "vtl.pooling"(%in) {kernel_y_dim = 2 : i32, kernel_x_dim = 2 : i32, pad = "VALID", y_stride = 2 : i32, x_stride = 2 : i32, activation_function = "NONE", pool = "MAX"} : (tensor<1x4x4x4xf16>) -> tensor<1x2x2x4xf16>
  %0 = "vtl.index_unpool"(%v, %max) {y_out_length = 4 : i32, x_out_length = 4 : i32} : (tensor<1x2x2x4xf16>, tensor<1x2x2x4xf16>) -> tensor<1x4x4x4xf16>
  %arg = "vtl.pooling"(%f) {kernel_y_dim = 2 : i32, kernel_x_dim = 2 : i32, pad = "VALID", y_stride = 2 : i32, x_stride = 2 : i32, activation_function = "NONE", pool = "ARGMAX"} : (tensor<1x4x4x4xf32>) -> tensor<1x2x2x4xf32>
  %1 = "vtl.index_unpool"(%w, %arg) {y_out_length = 4 : i32, x_out_length = 4 : i32} : (tensor<1x2x2x4xf32>, tensor<1x2x2x4xf32>) -> tensor<1x4x4x4xf32>
  return %0, %1 : tensor<1x4x4x4xf16>, tensor<1x4x4x4xf32>
}

// -----

// The rebuilt argmax keeps the window, the strides and the padding, height
// to y and width to x, and the unpool keeps its output lengths.
// CHECK-LABEL: func.func @non_square
// CHECK: %[[I:.*]] = "vtl.pooling"(%arg0) {activation_function = "NONE", kernel_x_dim = 2 : i32, kernel_y_dim = 3 : i32, pad = "SAME", pool = "ARGMAX", x_stride = 2 : i32, y_stride = 3 : i32} : (tensor<1x6x4x4xf16>) -> tensor<1x2x2x4x!quant.uniform<u16:f32, 1.000000e+00>>
// CHECK: "vtl.index_unpool"(%arg1, %[[I]]) {x_out_length = 4 : i32, y_out_length = 6 : i32}
func.func @non_square(%in: tensor<1x6x4x4xf16>, %v: tensor<1x2x2x4xf16>) -> tensor<1x6x4x4xf16> {
  %idx = "vtl.pooling"(%in) {kernel_y_dim = 3 : i32, kernel_x_dim = 2 : i32, pad = "SAME", y_stride = 3 : i32, x_stride = 2 : i32, activation_function = "NONE", pool = "ARGMAX"} : (tensor<1x6x4x4xf16>) -> tensor<1x2x2x4xf16>
  %0 = "vtl.index_unpool"(%v, %idx) {y_out_length = 6 : i32, x_out_length = 4 : i32} : (tensor<1x2x2x4xf16>, tensor<1x2x2x4xf16>) -> tensor<1x6x4x4xf16>
  return %0 : tensor<1x6x4x4xf16>
}
