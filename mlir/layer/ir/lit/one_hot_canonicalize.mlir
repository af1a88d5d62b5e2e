// RUN: vtl-opt %s -split-input-file -canonicalize | FileCheck %s

// CHECK-LABEL: func.func @to_xelo
// The appended unit dimension: a pseudo expand-dims, which canonicalizes to
// a reshape.
// CHECK: %[[E:.*]] = "vtl.reshape"(%arg0) : (tensor<1x1x6xi32>) -> tensor<1x1x6x1xi32>
// CHECK: "vtl.one_hot_xelo"(%[[E]]) {depth = 3 : i32, dimension_index = -1 : i32, off_value = 0.000000e+00 : f32, on_value = 1.000000e+00 : f32} : (tensor<1x1x6x1xi32>) -> tensor<1x1x6x3xf32>
// CHECK-NOT: "vtl.one_hot"(
func.func @to_xelo(%in: tensor<1x1x6xi32>) -> tensor<1x1x6x3xf32> {
  %d = "vtl.generic_constant"() {value = dense<3> : tensor<i32>} : () -> tensor<i32>
  %on = "vtl.generic_constant"() {value = dense<1.0> : tensor<f32>} : () -> tensor<f32>
  %off = "vtl.generic_constant"() {value = dense<0.0> : tensor<f32>} : () -> tensor<f32>
  %0 = "vtl.one_hot"(%in, %d, %on, %off) {axis = -1 : i32} : (tensor<1x1x6xi32>, tensor<i32>, tensor<f32>, tensor<f32>) -> tensor<1x1x6x3xf32>
  return %0 : tensor<1x1x6x3xf32>
}

// -----

// Depth 4 is above the accelerator's limit; axis 0 fails both patterns.
// CHECK-LABEL: func.func @unchanged
// CHECK: "vtl.one_hot"(%arg0
// CHECK: "vtl.one_hot"(%arg0
// CHECK-NOT: one_hot_xelo
func.func @unchanged(%in: tensor<1x1x6xi32>) -> (tensor<1x1x6x4xf32>, tensor<3x1x1x6xf32>) {
  %d = "vtl.generic_constant"() {value = dense<4> : tensor<i32>} : () -> tensor<i32>
  %d3 = "vtl.generic_constant"() {value = dense<3> : tensor<i32>} : () -> tensor<i32>
  %on = "vtl.generic_constant"() {value = dense<1.0> : tensor<f32>} : () -> tensor<f32>
  %off = "vtl.generic_constant"() {value = dense<0.0> : tensor<f32>} : () -> tensor<f32>
  %0 = "vtl.one_hot"(%in, %d, %on, %off) {axis = -1 : i32} : (tensor<1x1x6xi32>, tensor<i32>, tensor<f32>, tensor<f32>) -> tensor<1x1x6x4xf32>
  %1 = "vtl.one_hot"(%in, %d3, %on, %off) {axis = 0 : i32} : (tensor<1x1x6xi32>, tensor<i32>, tensor<f32>, tensor<f32>) -> tensor<3x1x1x6xf32>
  return %0, %1 : tensor<1x1x6x4xf32>, tensor<3x1x1x6xf32>
}

// -----

// CHECK-LABEL: func.func @squeeze
// CHECK: %[[S:.*]] = "vtl.{{pseudo_squeeze|reshape}}"(%arg0{{.*}} -> tensor<7xi32>
// CHECK: %[[O:.*]] = "vtl.one_hot"(%[[S]], {{.*}} -> tensor<7x10xf32>
// CHECK: "vtl.{{pseudo_expand_dims|reshape}}"(%[[O]]{{.*}} -> tensor<7x1x10xf32>
func.func @squeeze(%in: tensor<7x1xi32>) -> tensor<7x1x10xf32> {
  %d = "vtl.generic_constant"() {value = dense<10> : tensor<i32>} : () -> tensor<i32>
  %on = "vtl.generic_constant"() {value = dense<1.0> : tensor<f32>} : () -> tensor<f32>
  %off = "vtl.generic_constant"() {value = dense<0.0> : tensor<f32>} : () -> tensor<f32>
  %0 = "vtl.one_hot"(%in, %d, %on, %off) {axis = -1 : i32} : (tensor<7x1xi32>, tensor<i32>, tensor<f32>, tensor<f32>) -> tensor<7x1x10xf32>
  return %0 : tensor<7x1x10xf32>
}

// -----

// The squeeze and the expansion before the accelerator form merge into one
// reshape.
// CHECK-LABEL: func.func @squeeze_then_xelo
// CHECK: "vtl.one_hot_xelo"({{.*}} {depth = 2 : i32, {{.*}} -> tensor<7x2xf32>
// CHECK-NOT: "vtl.one_hot"(
func.func @squeeze_then_xelo(%in: tensor<7x1xi32>) -> tensor<7x1x2xf32> {
  %d = "vtl.generic_constant"() {value = dense<2> : tensor<i32>} : () -> tensor<i32>
  %on = "vtl.generic_constant"() {value = dense<1.0> : tensor<f32>} : () -> tensor<f32>
  %off = "vtl.generic_constant"() {value = dense<0.0> : tensor<f32>} : () -> tensor<f32>
  %0 = "vtl.one_hot"(%in, %d, %on, %off) {axis = -1 : i32} : (tensor<7x1xi32>, tensor<i32>, tensor<f32>, tensor<f32>) -> tensor<7x1x2xf32>
  return %0 : tensor<7x1x2xf32>
}

// -----

// Only rank-2 indices lose their trailing unit dimension.
// CHECK-LABEL: func.func @rank3_trailing_unit
// CHECK: "vtl.one_hot"(%arg0
// CHECK-NOT: pseudo_squeeze
func.func @rank3_trailing_unit(%in: tensor<2x3x1xi32>) -> tensor<2x3x1x10xf32> {
  %d = "vtl.generic_constant"() {value = dense<10> : tensor<i32>} : () -> tensor<i32>
  %on = "vtl.generic_constant"() {value = dense<1.0> : tensor<f32>} : () -> tensor<f32>
  %off = "vtl.generic_constant"() {value = dense<0.0> : tensor<f32>} : () -> tensor<f32>
  %0 = "vtl.one_hot"(%in, %d, %on, %off) {axis = -1 : i32} : (tensor<2x3x1xi32>, tensor<i32>, tensor<f32>, tensor<f32>) -> tensor<2x3x1x10xf32>
  return %0 : tensor<2x3x1x10xf32>
}

