// RUN: vtl-opt %s -split-input-file -vtl-legalize-tfl | FileCheck %s
// RUN: vtl-opt %s -split-input-file -vtl-legalize-tfl -mlir-print-debuginfo | FileCheck %s --check-prefix=LOC

// Kept dimensions: one reduction of the root's type, no squeeze.
// CHECK-LABEL: func.func @sum_keep_dims
// CHECK: %[[R:.*]] = "vtl.reduction"(%arg0) {dimensions = dense<[1, 2]> : tensor<2xi32>, op_type = "SUM"} : (tensor<1x4x4x8xi8>) -> tensor<1x1x1x8xi8>
// CHECK-NEXT: return %[[R]]
func.func @sum_keep_dims(%x: tensor<1x4x4x8xi8>) -> tensor<1x1x1x8xi8> {
  %axes = "tfl.pseudo_const"() {value = dense<[1, 2]> : tensor<2xi32>} : () -> tensor<2xi32>
  %0 = "tfl.sum"(%x, %axes) {keep_dims = true} : (tensor<1x4x4x8xi8>, tensor<2xi32>) -> tensor<1x1x1x8xi8>
  return %0 : tensor<1x1x1x8xi8>
}

// -----

// Dropped dimensions: the reduction keeps them as 1, with the result's
// element type, and a squeeze of the same axes drops them.
// CHECK-LABEL: func.func @mean_drop_dims
// CHECK: %[[R:.*]] = "vtl.reduction"(%arg0) {dimensions = dense<[1, 2]> : tensor<2xi32>, op_type = "MEAN"} : (tensor<1x4x4x8x!quant.uniform<i8:f32, 5.000000e-01:-1>>) -> tensor<1x1x1x8x!quant.uniform<i8:f32, 2.500000e-01:3>>
// CHECK-NEXT: %[[S:.*]] = "vtl.pseudo_squeeze"(%[[R]]) {squeeze_dims = dense<[1, 2]> : tensor<2xi32>} : (tensor<1x1x1x8x!quant.uniform<i8:f32, 2.500000e-01:3>>) -> tensor<1x8x!quant.uniform<i8:f32, 2.500000e-01:3>>
// CHECK-NEXT: return %[[S]]
func.func @mean_drop_dims(%x: tensor<1x4x4x8x!quant.uniform<i8:f32, 0.5:-1>>) -> tensor<1x8x!quant.uniform<i8:f32, 0.25:3>> {
  %axes = "tfl.pseudo_const"() {value = dense<[1, 2]> : tensor<2xi32>} : () -> tensor<2xi32>
  %0 = "tfl.mean"(%x, %axes) {keep_dims = false} : (tensor<1x4x4x8x!quant.uniform<i8:f32, 0.5:-1>>, tensor<2xi32>) -> tensor<1x8x!quant.uniform<i8:f32, 0.25:3>>
  return %0 : tensor<1x8x!quant.uniform<i8:f32, 0.25:3>>
}

// -----

// 64-bit axes [-1, 3] become 32-bit; an 8-bit -1 is sign-extended; a
// negative axis counts from the end; a scalar axis is taken; an unranked
// input reduces to an unranked intermediate.
// CHECK-LABEL: func.func @axes
// CHECK: "vtl.reduction"(%arg0) {dimensions = dense<[-1, 3]> : tensor<2xi32>, op_type = "MAX"} : (tensor<1x4x4x8xf32>) -> tensor<1x4x4x1xf32>
// CHECK: "vtl.reduction"(%arg0) {dimensions = dense<-1> : tensor<1xi32>, op_type = "MAX"} : (tensor<1x4x4x8xf32>) -> tensor<1x4x4x1xf32>
// CHECK: "vtl.reduction"(%arg0) {dimensions = dense<0> : tensor<i32>, op_type = "SUM"} : (tensor<1x4x4x8xf32>) -> tensor<1x4x4x8xf32>
// CHECK: "vtl.reduction"(%arg1) {dimensions = dense<0> : tensor<i32>, op_type = "SUM"} : (tensor<*xf32>) -> tensor<*xf32>
// CHECK-NOT: tfl.
func.func @axes(%x: tensor<1x4x4x8xf32>, %u: tensor<*xf32>) -> (tensor<1x4x4xf32>, tensor<1x4x4xf32>, tensor<4x4x8xf32>, tensor<*xf32>) {
  %c0 = "tfl.pseudo_const"() {value = dense<[-1, 3]> : tensor<2xi64>} : () -> tensor<2xi64>
  %c1 = "tfl.pseudo_const"() {value = dense<-1> : tensor<1xi8>} : () -> tensor<1xi8>
  %c2 = "tfl.pseudo_const"() {value = dense<0> : tensor<i32>} : () -> tensor<i32>
  %0 = "tfl.reduce_max"(%x, %c0) {keep_dims = false} : (tensor<1x4x4x8xf32>, tensor<2xi64>) -> tensor<1x4x4xf32>
  %1 = "tfl.reduce_max"(%x, %c1) {keep_dims = false} : (tensor<1x4x4x8xf32>, tensor<1xi8>) -> tensor<1x4x4xf32>
  %2 = "tfl.sum"(%x, %c2) {keep_dims = false} : (tensor<1x4x4x8xf32>, tensor<i32>) -> tensor<4x4x8xf32>
  %3 = "tfl.sum"(%u, %c2) {keep_dims = false} : (tensor<*xf32>, tensor<i32>) -> tensor<*xf32>
  return %0, %1, %2, %3 : tensor<1x4x4xf32>, tensor<1x4x4xf32>, tensor<4x4x8xf32>, tensor<*xf32>
}

// -----

// reduce_any without "keep_dims", or with one that is no boolean, drops the
// dimensions.
// CHECK-LABEL: func.func @reduce_any
// CHECK: %[[R0:.*]] = "vtl.reduction"(%arg0) {dimensions = dense<0> : tensor<1xi32>, op_type = "LOGICAL_OR"} : (tensor<2x3xi1>) -> tensor<1x3xi1>
// CHECK-NEXT: "vtl.pseudo_squeeze"(%[[R0]]) {squeeze_dims = dense<0> : tensor<1xi32>} : (tensor<1x3xi1>) -> tensor<3xi1>
// CHECK: %[[R1:.*]] = "vtl.reduction"(%arg0) {dimensions = dense<0> : tensor<1xi32>, op_type = "LOGICAL_OR"} : (tensor<2x3xi1>) -> tensor<1x3xi1>
// CHECK-NEXT: "vtl.pseudo_squeeze"(%[[R1]])
func.func @reduce_any(%x: tensor<2x3xi1>) -> (tensor<3xi1>, tensor<3xi1>) {
  %axes = "tfl.pseudo_const"() {value = dense<0> : tensor<1xi32>} : () -> tensor<1xi32>
  %0 = "tfl.reduce_any"(%x, %axes) : (tensor<2x3xi1>, tensor<1xi32>) -> tensor<3xi1>
  %1 = "tfl.reduce_any"(%x, %axes) {keep_dims = "yes"} : (tensor<2x3xi1>, tensor<1xi32>) -> tensor<3xi1>
  return %0, %1 : tensor<3xi1>, tensor<3xi1>
}

// -----

// min(x) = -max(-x): one none value shared by both negations, which keep
// the operand types.
// CHECK-LABEL: func.func @reduce_min
// CHECK: %[[N:.*]] = "vtl.const_none"() : () -> none
// CHECK-NEXT: %[[A:.*]] = "vtl.rescaling"(%arg0, %[[N]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, output_activation_per_z_out_scales = [-1.000000e+00 : f32], per_z_out_scales_padding = "NONE"} : (tensor<1x4x8x!quant.uniform<i8:f32, 5.000000e-01:-1>>, none) -> tensor<1x4x8x!quant.uniform<i8:f32, 5.000000e-01:-1>>
// CHECK-NEXT: %[[M:.*]] = "vtl.reduction"(%[[A]]) {dimensions = dense<1> : tensor<1xi32>, op_type = "MAX"} : (tensor<1x4x8x!quant.uniform<i8:f32, 5.000000e-01:-1>>) -> tensor<1x1x8x!quant.uniform<i8:f32, 5.000000e-01:-1>>
// CHECK-NEXT: %[[S:.*]] = "vtl.pseudo_squeeze"(%[[M]]) {squeeze_dims = dense<1> : tensor<1xi32>} : (tensor<1x1x8x!quant.uniform<i8:f32, 5.000000e-01:-1>>) -> tensor<1x8x!quant.uniform<i8:f32, 5.000000e-01:-1>>
// CHECK-NEXT: %[[B:.*]] = "vtl.rescaling"(%[[S]], %[[N]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, output_activation_per_z_out_scales = [-1.000000e+00 : f32], per_z_out_scales_padding = "NONE"} : (tensor<1x8x!quant.uniform<i8:f32, 5.000000e-01:-1>>, none) -> tensor<1x8x!quant.uniform<i8:f32, 5.000000e-01:-1>>
// CHECK-NEXT: return %[[B]]
func.func @reduce_min(%x: tensor<1x4x8x!quant.uniform<i8:f32, 0.5:-1>>) -> tensor<1x8x!quant.uniform<i8:f32, 0.5:-1>> {
  %axes = "tfl.pseudo_const"() {value = dense<1> : tensor<1xi32>} : () -> tensor<1xi32>
  %0 = "tfl.reduce_min"(%x, %axes) {keep_dims = false} : (tensor<1x4x8x!quant.uniform<i8:f32, 0.5:-1>>, tensor<1xi32>) -> tensor<1x8x!quant.uniform<i8:f32, 0.5:-1>>
  return %0 : tensor<1x8x!quant.uniform<i8:f32, 0.5:-1>>
}

// -----

// Only the minimum tests its input: rank 5 or an unknown dimension leave it,
// while the maximum of the same inputs is rewritten.
// CHECK-LABEL: func.func @reduce_min_input
// CHECK: "tfl.reduce_min"(%arg0
// CHECK: "tfl.reduce_min"(%arg1
// CHECK: "vtl.reduction"(%arg0)
// CHECK: "vtl.reduction"(%arg1)
func.func @reduce_min_input(%x: tensor<1x2x2x2x2xf32>, %d: tensor<?x4xf32>) -> (tensor<1x2x2x2x1xf32>, tensor<?x1xf32>, tensor<1x2x2x2x1xf32>, tensor<?x1xf32>) {
  %axes = "tfl.pseudo_const"() {value = dense<-1> : tensor<1xi32>} : () -> tensor<1xi32>
  %0 = "tfl.reduce_min"(%x, %axes) {keep_dims = true} : (tensor<1x2x2x2x2xf32>, tensor<1xi32>) -> tensor<1x2x2x2x1xf32>
  %1 = "tfl.reduce_min"(%d, %axes) {keep_dims = true} : (tensor<?x4xf32>, tensor<1xi32>) -> tensor<?x1xf32>
  %2 = "tfl.reduce_max"(%x, %axes) {keep_dims = true} : (tensor<1x2x2x2x2xf32>, tensor<1xi32>) -> tensor<1x2x2x2x1xf32>
  %3 = "tfl.reduce_max"(%d, %axes) {keep_dims = true} : (tensor<?x4xf32>, tensor<1xi32>) -> tensor<?x1xf32>
  return %0, %1, %2, %3 : tensor<1x2x2x2x1xf32>, tensor<?x1xf32>, tensor<1x2x2x2x1xf32>, tensor<?x1xf32>
}

// -----

// Refused: axes from an argument, of rank 2, of floats, not dense; a
// missing or non-boolean "keep_dims"; an axis outside the rank of a static
// input whose dimensions are dropped; and reduce_prod, which has no rule.
// CHECK-LABEL: func.func @refused
// CHECK-COUNT-9: "tfl.
// CHECK-NOT: vtl.reduction
func.func @refused(%x: tensor<2x3xf32>, %a: tensor<1xi32>) -> (tensor<3xf32>, tensor<3xf32>, tensor<3xf32>, tensor<3xf32>, tensor<3xf32>, tensor<3xf32>, tensor<3xf32>, tensor<3xf32>, tensor<3xf32>) {
  %rank2 = "tfl.pseudo_const"() {value = dense<0> : tensor<1x1xi32>} : () -> tensor<1x1xi32>
  %float = "tfl.pseudo_const"() {value = dense<0.0> : tensor<1xf32>} : () -> tensor<1xf32>
  %sparse = "tfl.pseudo_const"() {value = sparse<[[0]], [1]> : tensor<1xi32>} : () -> tensor<1xi32>
  %axis = "tfl.pseudo_const"() {value = dense<0> : tensor<1xi32>} : () -> tensor<1xi32>
  %beyond = "tfl.pseudo_const"() {value = dense<2> : tensor<1xi32>} : () -> tensor<1xi32>
  %0 = "tfl.sum"(%x, %a) {keep_dims = false} : (tensor<2x3xf32>, tensor<1xi32>) -> tensor<3xf32>
  %1 = "tfl.sum"(%x, %rank2) {keep_dims = false} : (tensor<2x3xf32>, tensor<1x1xi32>) -> tensor<3xf32>
  %2 = "tfl.sum"(%x, %float) {keep_dims = false} : (tensor<2x3xf32>, tensor<1xf32>) -> tensor<3xf32>
  %3 = "tfl.sum"(%x, %sparse) {keep_dims = false} : (tensor<2x3xf32>, tensor<1xi32>) -> tensor<3xf32>
  %4 = "tfl.mean"(%x, %axis) : (tensor<2x3xf32>, tensor<1xi32>) -> tensor<3xf32>
  %5 = "tfl.reduce_min"(%x, %axis) {keep_dims = 0 : i32} : (tensor<2x3xf32>, tensor<1xi32>) -> tensor<3xf32>
  %6 = "tfl.reduce_max"(%x, %beyond) {keep_dims = false} : (tensor<2x3xf32>, tensor<1xi32>) -> tensor<3xf32>
  %7 = "tfl.reduce_min"(%x, %beyond) {keep_dims = false} : (tensor<2x3xf32>, tensor<1xi32>) -> tensor<3xf32>
  %8 = "tfl.reduce_prod"(%x, %axis) {keep_dims = false} : (tensor<2x3xf32>, tensor<1xi32>) -> tensor<3xf32>
  return %0, %1, %2, %3, %4, %5, %6, %7, %8 : tensor<3xf32>, tensor<3xf32>, tensor<3xf32>, tensor<3xf32>, tensor<3xf32>, tensor<3xf32>, tensor<3xf32>, tensor<3xf32>, tensor<3xf32>
}

// -----

// The minimum's none value stands at its input's location, the negations
// and the reduction at the root's.
// CHECK-LABEL: func.func @located_minimum
// LOC-LABEL: func.func @located_minimum
// LOC: "vtl.rescaling"{{.*}}"RELU"
// LOC-NEXT: %[[N:.*]] = "vtl.const_none"() : () -> none loc(#[[X:loc[0-9]*]])
// LOC-NEXT: "vtl.rescaling"(%{{.*}}, %[[N]]) {{.*}} loc(#[[MIN:loc[0-9]*]])
// LOC-NEXT: "vtl.reduction"{{.*}} loc(#[[MIN]])
// LOC-NEXT: "vtl.rescaling"(%{{.*}}, %[[N]]) {{.*}} loc(#[[MIN]])
// LOC-DAG: #[[X]] = loc("x")
// LOC-DAG: #[[MIN]] = loc("min")
func.func @located_minimum(%a: tensor<1x4x8xf32>) -> tensor<1x1x8xf32> {
  %x = "tfl.relu"(%a) : (tensor<1x4x8xf32>) -> tensor<1x4x8xf32> loc("x")
  %axes = "tfl.pseudo_const"() {value = dense<1> : tensor<1xi32>} : () -> tensor<1xi32>
  %0 = "tfl.reduce_min"(%x, %axes) {keep_dims = true} : (tensor<1x4x8xf32>, tensor<1xi32>) -> tensor<1x1x8xf32> loc("min")
  return %0 : tensor<1x1x8xf32>
}

// -----

// An axis outside the input's rank stays tfl whether the dimensions are
// kept or dropped, and on an input of unknown extents too: vtl.reduction
// takes no such axis.
// CHECK-LABEL: func.func @axes_outside_rank
// CHECK-NOT: vtl.reduction
// CHECK-COUNT-2: "tfl.sum"
// CHECK-NOT: vtl.reduction
func.func @axes_outside_rank(%x: tensor<1x4x4x8xf32>, %d: tensor<?x8xf32>) -> (tensor<1x4x4x8xf32>, tensor<?xf32>) {
  %a = "tfl.pseudo_const"() {value = dense<5> : tensor<1xi32>} : () -> tensor<1xi32>
  %0 = "tfl.sum"(%x, %a) {keep_dims = true} : (tensor<1x4x4x8xf32>, tensor<1xi32>) -> tensor<1x4x4x8xf32>
  %b = "tfl.pseudo_const"() {value = dense<2> : tensor<1xi32>} : () -> tensor<1xi32>
  %1 = "tfl.sum"(%d, %b) {keep_dims = false} : (tensor<?x8xf32>, tensor<1xi32>) -> tensor<?xf32>
  return %0, %1 : tensor<1x4x4x8xf32>, tensor<?xf32>
}
