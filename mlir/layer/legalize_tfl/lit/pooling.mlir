// RUN: vtl-opt %s -split-input-file -vtl-legalize-tfl -mlir-print-debuginfo | FileCheck %s

// A 2x2 max pool, strides 2, "VALID", fused "RELU6"; a 3x5 filter with
// stride_h 1 and stride_w 2, height to y and width to x; then every other
// padding and activation of the table. The pooling's activation is a plain
// string and it stands at the root's location.
// CHECK-LABEL: func.func @max_pool
// CHECK: "vtl.pooling"(%arg0) {activation_function = "RELU6", kernel_x_dim = 2 : i32, kernel_y_dim = 2 : i32, pad = "VALID", pool = "MAX", x_stride = 2 : i32, y_stride = 2 : i32} : (tensor<1x4x4x8xf32>) -> tensor<1x2x2x8xf32> loc(#[[LOC:.*]])
// CHECK: "vtl.pooling"(%arg1) {activation_function = "NONE", kernel_x_dim = 5 : i32, kernel_y_dim = 3 : i32, pad = "SAME", pool = "MAX", x_stride = 2 : i32, y_stride = 1 : i32}
// CHECK: "vtl.pooling"(%arg1) {activation_function = "CLAMP_TO_N1_1", {{.*}} pad = "SAME", pool = "MAX"
// CHECK: "vtl.pooling"(%arg1) {activation_function = "RELU", {{.*}} pad = "VALID", pool = "MAX"
// CHECK: "vtl.pooling"(%arg1) {activation_function = "RELU", {{.*}} pad = "SAME", pool = "MAX"
// CHECK: "vtl.pooling"(%arg1) {activation_function = "RELU6", {{.*}} pad = "SAME", pool = "MAX"
// CHECK: "vtl.pooling"(%arg1) {activation_function = "NONE", {{.*}} pad = "VALID", pool = "MAX"
// CHECK: "vtl.pooling"(%arg1) {activation_function = "CLAMP_TO_N1_1", {{.*}} pad = "VALID", pool = "MAX"
// CHECK-NOT: tfl.
// CHECK: #[[LOC]] = loc("pool")
func.func @max_pool(%x: tensor<1x4x4x8xf32>, %y: tensor<1x6x10x8xf32>) -> (tensor<1x2x2x8xf32>, tensor<1x6x5x8xf32>, tensor<1x6x5x8xf32>, tensor<1x4x3x8xf32>, tensor<1x6x5x8xf32>, tensor<1x6x5x8xf32>, tensor<1x4x3x8xf32>, tensor<1x4x3x8xf32>) {
  %0 = "tfl.max_pool_2d"(%x) {filter_height = 2 : i32, filter_width = 2 : i32, fused_activation_function = "RELU6", padding = "VALID", stride_h = 2 : i32, stride_w = 2 : i32} : (tensor<1x4x4x8xf32>) -> tensor<1x2x2x8xf32> loc("pool")
  %1 = "tfl.max_pool_2d"(%y) {filter_height = 3 : i32, filter_width = 5 : i32, fused_activation_function = "NONE", padding = "SAME", stride_h = 1 : i32, stride_w = 2 : i32} : (tensor<1x6x10x8xf32>) -> tensor<1x6x5x8xf32>
  %2 = "tfl.max_pool_2d"(%y) {filter_height = 3 : i32, filter_width = 5 : i32, fused_activation_function = "RELU_N1_TO_1", padding = "SAME", stride_h = 1 : i32, stride_w = 2 : i32} : (tensor<1x6x10x8xf32>) -> tensor<1x6x5x8xf32>
  %3 = "tfl.max_pool_2d"(%y) {filter_height = 3 : i32, filter_width = 5 : i32, fused_activation_function = "RELU", padding = "VALID", stride_h = 1 : i32, stride_w = 2 : i32} : (tensor<1x6x10x8xf32>) -> tensor<1x4x3x8xf32>
  %4 = "tfl.max_pool_2d"(%y) {filter_height = 3 : i32, filter_width = 5 : i32, fused_activation_function = "RELU", padding = "SAME", stride_h = 1 : i32, stride_w = 2 : i32} : (tensor<1x6x10x8xf32>) -> tensor<1x6x5x8xf32>
  %5 = "tfl.max_pool_2d"(%y) {filter_height = 3 : i32, filter_width = 5 : i32, fused_activation_function = "RELU6", padding = "SAME", stride_h = 1 : i32, stride_w = 2 : i32} : (tensor<1x6x10x8xf32>) -> tensor<1x6x5x8xf32>
  %6 = "tfl.max_pool_2d"(%y) {filter_height = 3 : i32, filter_width = 5 : i32, fused_activation_function = "NONE", padding = "VALID", stride_h = 1 : i32, stride_w = 2 : i32} : (tensor<1x6x10x8xf32>) -> tensor<1x4x3x8xf32>
  %7 = "tfl.max_pool_2d"(%y) {filter_height = 3 : i32, filter_width = 5 : i32, fused_activation_function = "RELU_N1_TO_1", padding = "VALID", stride_h = 1 : i32, stride_w = 2 : i32} : (tensor<1x6x10x8xf32>) -> tensor<1x4x3x8xf32>
  return %0, %1, %2, %3, %4, %5, %6, %7 : tensor<1x2x2x8xf32>, tensor<1x6x5x8xf32>, tensor<1x6x5x8xf32>, tensor<1x4x3x8xf32>, tensor<1x6x5x8xf32>, tensor<1x6x5x8xf32>, tensor<1x4x3x8xf32>, tensor<1x4x3x8xf32>
}

// -----

// Average pooling takes only "NONE", written "LINEAR", with both paddings.
// CHECK-LABEL: func.func @average_pool
// CHECK: "vtl.pooling"(%arg0) {activation_function = "LINEAR", kernel_x_dim = 2 : i32, kernel_y_dim = 2 : i32, pad = "SAME", pool = "AVERAGE", x_stride = 2 : i32, y_stride = 2 : i32}
// CHECK: "vtl.pooling"(%arg0) {activation_function = "LINEAR", kernel_x_dim = 2 : i32, kernel_y_dim = 2 : i32, pad = "VALID", pool = "AVERAGE", x_stride = 2 : i32, y_stride = 2 : i32}
// CHECK-NOT: tfl.
func.func @average_pool(%x: tensor<1x4x4x8xf32>) -> (tensor<1x2x2x8xf32>, tensor<1x2x2x8xf32>) {
  %0 = "tfl.average_pool_2d"(%x) {filter_height = 2 : i32, filter_width = 2 : i32, fused_activation_function = "NONE", padding = "SAME", stride_h = 2 : i32, stride_w = 2 : i32} : (tensor<1x4x4x8xf32>) -> tensor<1x2x2x8xf32>
  %1 = "tfl.average_pool_2d"(%x) {filter_height = 2 : i32, filter_width = 2 : i32, fused_activation_function = "NONE", padding = "VALID", stride_h = 2 : i32, stride_w = 2 : i32} : (tensor<1x4x4x8xf32>) -> tensor<1x2x2x8xf32>
  return %0, %1 : tensor<1x2x2x8xf32>, tensor<1x2x2x8xf32>
}

// -----

// Refused, the operation left tfl: average pooling with "RELU", max
// pooling with "TANH", a padding outside the table, a filter size that is
// no integer, a missing stride.
// CHECK-LABEL: func.func @refused
// CHECK-NOT: vtl.pooling
// CHECK: "tfl.average_pool_2d"
// CHECK-COUNT-4: "tfl.max_pool_2d"
// CHECK-NOT: vtl.pooling
func.func @refused(%x: tensor<1x4x4x8xf32>) -> (tensor<1x2x2x8xf32>, tensor<1x2x2x8xf32>, tensor<1x2x2x8xf32>, tensor<1x2x2x8xf32>, tensor<1x2x2x8xf32>) {
  %0 = "tfl.average_pool_2d"(%x) {filter_height = 2 : i32, filter_width = 2 : i32, fused_activation_function = "RELU", padding = "SAME", stride_h = 2 : i32, stride_w = 2 : i32} : (tensor<1x4x4x8xf32>) -> tensor<1x2x2x8xf32>
  %1 = "tfl.max_pool_2d"(%x) {filter_height = 2 : i32, filter_width = 2 : i32, fused_activation_function = "TANH", padding = "SAME", stride_h = 2 : i32, stride_w = 2 : i32} : (tensor<1x4x4x8xf32>) -> tensor<1x2x2x8xf32>
  %2 = "tfl.max_pool_2d"(%x) {filter_height = 2 : i32, filter_width = 2 : i32, fused_activation_function = "NONE", padding = "same", stride_h = 2 : i32, stride_w = 2 : i32} : (tensor<1x4x4x8xf32>) -> tensor<1x2x2x8xf32>
  %3 = "tfl.max_pool_2d"(%x) {filter_height = 2.0 : f32, filter_width = 2 : i32, fused_activation_function = "NONE", padding = "SAME", stride_h = 2 : i32, stride_w = 2 : i32} : (tensor<1x4x4x8xf32>) -> tensor<1x2x2x8xf32>
  %4 = "tfl.max_pool_2d"(%x) {filter_height = 2 : i32, filter_width = 2 : i32, fused_activation_function = "NONE", padding = "SAME", stride_h = 2 : i32} : (tensor<1x4x4x8xf32>) -> tensor<1x2x2x8xf32>
  return %0, %1, %2, %3, %4 : tensor<1x2x2x8xf32>, tensor<1x2x2x8xf32>, tensor<1x2x2x8xf32>, tensor<1x2x2x8xf32>, tensor<1x2x2x8xf32>
}

// -----

// A none-typed input or result, which tfl admits, stays tfl.
// CHECK-LABEL: func.func @none_values
// CHECK-NOT: vtl.pooling
// CHECK: "tfl.max_pool_2d"
// CHECK: "tfl.average_pool_2d"
func.func @none_values(%x: tensor<1x4x4x8xf32>) -> (tensor<1x2x2x8xf32>, none) {
  %n = "tfl.no_value"() {value} : () -> none
  %0 = "tfl.max_pool_2d"(%n) {filter_height = 2 : i32, filter_width = 2 : i32, fused_activation_function = "NONE", padding = "SAME", stride_h = 2 : i32, stride_w = 2 : i32} : (none) -> tensor<1x2x2x8xf32>
  %1 = "tfl.average_pool_2d"(%x) {filter_height = 2 : i32, filter_width = 2 : i32, fused_activation_function = "NONE", padding = "SAME", stride_h = 2 : i32, stride_w = 2 : i32} : (tensor<1x4x4x8xf32>) -> none
  return %0, %1 : tensor<1x2x2x8xf32>, none
}
