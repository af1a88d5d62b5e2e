// RUN: vtl-opt %s -split-input-file -canonicalize | FileCheck %s

// Reduced dimensions of size 1 are dropped from the list.
// CHECK-LABEL: func @drops_unit_dimensions
// CHECK: "vtl.reduction"(%{{.*}}) {dimensions = dense<2> : tensor<1xi32>, op_type = "MEAN"}
func.func @drops_unit_dimensions(%a: tensor<1x1x8x16xf32>) -> tensor<1x1x1x16xf32> {
  %0 = "vtl.reduction"(%a) {op_type = "MEAN", dimensions = dense<[0, 1, 2]> : tensor<3xi32>} : (tensor<1x1x8x16xf32>) -> tensor<1x1x1x16xf32>
  return %0 : tensor<1x1x1x16xf32>
}

// -----

// Nothing left to reduce and the same type: the input itself.
// CHECK-LABEL: func @becomes_its_input
// CHECK-SAME: (%[[A:.*]]: tensor<1x1x8x16xf32>)
// CHECK-NOT: vtl.reduction
// CHECK: return %[[A]]
func.func @becomes_its_input(%a: tensor<1x1x8x16xf32>) -> tensor<1x1x8x16xf32> {
  %0 = "vtl.reduction"(%a) {op_type = "MEAN", dimensions = dense<[0, 1]> : tensor<2xi32>} : (tensor<1x1x8x16xf32>) -> tensor<1x1x8x16xf32>
  return %0 : tensor<1x1x8x16xf32>
}

// -----

// Nothing left to reduce but another type: a rescaling.
// CHECK-LABEL: func @becomes_a_rescaling
// CHECK: %[[NONE:.*]] = "vtl.const_none"() : () -> none
// CHECK: "vtl.rescaling"(%{{.*}}, %[[NONE]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE"} : (tensor<1x1x8x16x!quant.uniform<i8:f32, 5.000000e-01>>, none) -> tensor<1x1x8x16x!quant.uniform<i8:f32, 2.500000e-01>>
// CHECK-NOT: vtl.reduction
func.func @becomes_a_rescaling(%a: tensor<1x1x8x16x!quant.uniform<i8:f32, 0.5>>) -> tensor<1x1x8x16x!quant.uniform<i8:f32, 0.25>> {
  %0 = "vtl.reduction"(%a) {op_type = "MEAN", dimensions = dense<[0, 1]> : tensor<2xi32>} : (tensor<1x1x8x16x!quant.uniform<i8:f32, 0.5>>) -> tensor<1x1x8x16x!quant.uniform<i8:f32, 0.25>>
  return %0 : tensor<1x1x8x16x!quant.uniform<i8:f32, 0.25>>
}

// -----

// Every reduced dimension counts, and a dynamic input is left alone.
// CHECK-LABEL: func @unchanged
// CHECK: dimensions = dense<[2, 3]> : tensor<2xi32>
// CHECK: dimensions = dense<[0, 1]> : tensor<2xi32>
func.func @unchanged(%a: tensor<1x1x8x16xf32>, %d: tensor<1x1x?x16xf32>) -> (tensor<1x1x1x1xf32>, tensor<1x1x?x16xf32>) {
  %0 = "vtl.reduction"(%a) {op_type = "MEAN", dimensions = dense<[2, 3]> : tensor<2xi32>} : (tensor<1x1x8x16xf32>) -> tensor<1x1x1x1xf32>
  %1 = "vtl.reduction"(%d) {op_type = "MEAN", dimensions = dense<[0, 1]> : tensor<2xi32>} : (tensor<1x1x?x16xf32>) -> tensor<1x1x?x16xf32>
  return %0, %1 : tensor<1x1x1x1xf32>, tensor<1x1x?x16xf32>
}

// -----

// A negative axis names a dimension from the back; the kept ones stay as
// written.
// CHECK-LABEL: func @negative_axes
// CHECK: "vtl.reduction"(%{{.*}}) {dimensions = dense<-2> : tensor<1xi32>, op_type = "MEAN"}
func.func @negative_axes(%a: tensor<4x8x8x1xf32>) -> tensor<4x8x1x1xf32> {
  %0 = "vtl.reduction"(%a) {op_type = "MEAN", dimensions = dense<[-1, -2]> : tensor<2xi32>} : (tensor<4x8x8x1xf32>) -> tensor<4x8x1x1xf32>
  return %0 : tensor<4x8x1x1xf32>
}

