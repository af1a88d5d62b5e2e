// Rank normalization: every tensor inside the function becomes
// four-dimensional; the host outputs keep the model's ranks.
// RUN: vtl-opt %s -split-input-file -verify-diagnostics -vtl-normalize-tensor-rank=lower-all-functions | FileCheck %s

// Without a batch the extents of 1 go in front; a four-dimensional input
// alone shows no batch when its extent 0 is 1.
// CHECK-LABEL: func.func @no_batch
// CHECK-NEXT: %[[A:.*]] = "vtl.input"(%arg0) : (tensor<8x10xf32>) -> tensor<1x1x8x10xf32>
// CHECK-NEXT: %[[S:.*]] = "vtl.cwise"(%[[A]], %[[A]]) {{.*}} : (tensor<1x1x8x10xf32>, tensor<1x1x8x10xf32>) -> tensor<1x1x8x10xf32>
// CHECK-NEXT: "vtl.output"(%[[S]]) : (tensor<1x1x8x10xf32>) -> tensor<8x10xf32>
func.func @no_batch(%a: tensor<8x10xf32>) -> tensor<8x10xf32> {
  %0 = "vtl.input"(%a) : (tensor<8x10xf32>) -> tensor<8x10xf32>
  %1 = "vtl.cwise"(%0, %0) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<8x10xf32>, tensor<8x10xf32>) -> tensor<8x10xf32>
  %2 = "vtl.output"(%1) : (tensor<8x10xf32>) -> tensor<8x10xf32>
  return %2 : tensor<8x10xf32>
}

// -----

// A convolution on a batch of two makes the model batched: the other
// input keeps its first extent in front. The bias parameter keeps its rank.
// CHECK-LABEL: func.func @batched
// CHECK: "vtl.input"(%arg1) : (tensor<2x10xf32>) -> tensor<2x1x1x10xf32>
// CHECK: "vtl.convolution"(%{{.*}}, %{{.*}}, %[[B:.*]]) {{.*}} : (tensor<2x4x4x3xf32>, tensor<8x1x1x3xf32>, tensor<8xf32>) -> tensor<2x4x4x8xf32>
func.func @batched(%a: tensor<1x2x4x4x3xf32>, %b: tensor<2x10xf32>) -> tensor<2x10xf32> {
  %0 = "vtl.input"(%a) : (tensor<1x2x4x4x3xf32>) -> tensor<2x4x4x3xf32>
  %1 = "vtl.input"(%b) : (tensor<2x10xf32>) -> tensor<2x10xf32>
  %p = "vtl.parameter"() {value = dense<1.0> : tensor<8x1x1x3xf32>} : () -> tensor<8x1x1x3xf32>
  %bias = "vtl.bias_parameter"() {value = dense<0.0> : tensor<8xf32>} : () -> tensor<8xf32>
  %2 = "vtl.convolution"(%0, %p, %bias) {x_stride = 1 : i32, y_stride = 1 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "SAME", cell_operation = "MAC"} : (tensor<2x4x4x3xf32>, tensor<8x1x1x3xf32>, tensor<8xf32>) -> tensor<2x4x4x8xf32>
  %3 = "vtl.output"(%1) : (tensor<2x10xf32>) -> tensor<2x10xf32>
  return %3 : tensor<2x10xf32>
}

// -----

// A batched constant added to an activation of its rank cannot keep a
// batch: the conservative attempt runs instead, and there a reshape of a
// batched-looking input keeps no batch either.
// CHECK-LABEL: func.func @batched_constant
// CHECK: "vtl.input"(%arg1) : (tensor<4x10xf32>) -> tensor<1x1x4x10xf32>
// CHECK: "vtl.const"() {value = dense<1.000000e+00> : tensor<1x1x4x10xf32>} : () -> tensor<1x1x4x10xf32>
// CHECK: "vtl.cwise"({{.*}} : (tensor<1x1x4x10xf32>, tensor<1x1x4x10xf32>) -> tensor<1x1x4x10xf32>
// CHECK: "vtl.reshape"(%{{.*}}) : (tensor<2x4x4x3xf32>) -> tensor<1x1x2x48xf32>
// expected-remark@+1 {{Batch-aware rank normalization failed. Try running conservative rank normalization...}}
func.func @batched_constant(%a: tensor<2x4x4x3xf32>, %b: tensor<4x10xf32>) -> tensor<4x10xf32> {
  %0 = "vtl.input"(%a) : (tensor<2x4x4x3xf32>) -> tensor<2x4x4x3xf32>
  %1 = "vtl.input"(%b) : (tensor<4x10xf32>) -> tensor<4x10xf32>
  %c = "vtl.const"() {value = dense<1.0> : tensor<4x10xf32>} : () -> tensor<4x10xf32>
  %2 = "vtl.cwise"(%1, %c) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4x10xf32>, tensor<4x10xf32>) -> tensor<4x10xf32>
  %r = "vtl.reshape"(%0) : (tensor<2x4x4x3xf32>) -> tensor<2x48xf32>
  %3 = "vtl.output"(%2) : (tensor<4x10xf32>) -> tensor<4x10xf32>
  return %3 : tensor<4x10xf32>
}

// -----

// A vector whose rescaling has a slope per channel cannot keep a batch: the
// batch-aware form would make its channels the batch, and the slopes would
// have no channels to go with. The conservative attempt runs instead.
// CHECK-LABEL: func.func @sloped_vector
// CHECK: "vtl.input"(%arg1) : (tensor<4xf32>) -> tensor<1x1x1x4xf32>
// CHECK: "vtl.rescaling"({{.*}} -> tensor<1x1x1x4xf32>
// expected-remark@+1 {{Batch-aware rank normalization failed. Try running conservative rank normalization...}}
func.func @sloped_vector(%a: tensor<2x4x4x3xf32>, %b: tensor<4xf32>) -> tensor<4xf32> {
  %0 = "vtl.input"(%a) : (tensor<2x4x4x3xf32>) -> tensor<2x4x4x3xf32>
  %1 = "vtl.input"(%b) : (tensor<4xf32>) -> tensor<4xf32>
  %n = "vtl.const_none"() : () -> none
  %2 = "vtl.rescaling"(%1, %n) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE", scale_pred = "LT_ZERO", per_z_out_scales = [0.5 : f32, 0.25 : f32, 0.125 : f32, 2.0 : f32]}>} : (tensor<4xf32>, none) -> tensor<4xf32>
  %3 = "vtl.output"(%2) : (tensor<4xf32>) -> tensor<4xf32>
  return %3 : tensor<4xf32>
}

// -----

// A constant with a leading 1 never counts as batched.
// CHECK-LABEL: func.func @unbatched_constant
// CHECK: "vtl.input"(%arg1) : (tensor<4x10xf32>) -> tensor<4x1x1x10xf32>
// CHECK: "vtl.const"() {value = dense<1.000000e+00> : tensor<1x1x1x10xf32>} : () -> tensor<1x1x1x10xf32>
func.func @unbatched_constant(%a: tensor<2x4x4x3xf32>, %b: tensor<4x10xf32>) -> tensor<4x10xf32> {
  %0 = "vtl.input"(%a) : (tensor<2x4x4x3xf32>) -> tensor<2x4x4x3xf32>
  %1 = "vtl.input"(%b) : (tensor<4x10xf32>) -> tensor<4x10xf32>
  %c = "vtl.const"() {value = dense<1.0> : tensor<1x10xf32>} : () -> tensor<1x10xf32>
  %2 = "vtl.cwise"(%1, %c) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4x10xf32>, tensor<1x10xf32>) -> tensor<4x10xf32>
  %3 = "vtl.output"(%2) : (tensor<4x10xf32>) -> tensor<4x10xf32>
  return %3 : tensor<4x10xf32>
}

// -----

// Axes keep their distance from the end: concatenation "mode" 1 of [2, 3]
// becomes 3, reduction dimensions [0, 2] of [5, 6, 7] become [1, 3], and
// "mode" -1 becomes 3. A constant's values keep their order.
// CHECK-LABEL: func.func @axes
// CHECK: "vtl.concatenation"(%{{.*}}, %{{.*}}) {mode = 3 : i32} : (tensor<1x1x2x3xf32>, tensor<1x1x2x3xf32>) -> tensor<1x1x2x6xf32>
// CHECK: "vtl.reduction"(%{{.*}}) {dimensions = dense<[1, 3]> : tensor<2xi32>, op_type = "SUM"} : (tensor<1x5x6x7xf32>) -> tensor<1x1x6x1xf32>
// CHECK: "vtl.concatenation"(%{{.*}}, %{{.*}}) {mode = 3 : i32} : (tensor<1x1x2x3xf32>, tensor<1x1x2x3xf32>) -> tensor<1x1x2x6xf32>
// CHECK: "vtl.const"() {value = dense<{{\[\[\[\[}}1, 2, 3]]]]> : tensor<1x1x1x3xi32>} : () -> tensor<1x1x1x3xi32>
// CHECK: "vtl.const"() {value = dense<5> : tensor<1x1x1x1xi32>} : () -> tensor<1x1x1x1xi32>
func.func @axes(%a: tensor<2x3xf32>, %b: tensor<5x6x7xf32>) {
  %0 = "vtl.input"(%a) : (tensor<2x3xf32>) -> tensor<2x3xf32>
  %1 = "vtl.concatenation"(%0, %0) {mode = 1 : i32} : (tensor<2x3xf32>, tensor<2x3xf32>) -> tensor<2x6xf32>
  %2 = "vtl.input"(%b) : (tensor<5x6x7xf32>) -> tensor<5x6x7xf32>
  %3 = "vtl.reduction"(%2) {op_type = "SUM", dimensions = dense<[0, 2]> : tensor<2xi32>} : (tensor<5x6x7xf32>) -> tensor<1x6x1xf32>
  %4 = "vtl.concatenation"(%0, %0) {mode = -1 : i32} : (tensor<2x3xf32>, tensor<2x3xf32>) -> tensor<2x6xf32>
  %5 = "vtl.const"() {value = dense<[1, 2, 3]> : tensor<3xi32>} : () -> tensor<3xi32>
  %6 = "vtl.const"() {value = dense<5> : tensor<i32>} : () -> tensor<i32>
  return
}

// -----

// In a batched model a concatenation along the other axis of two [n, c]
// tensors, rewritten to [n, 1, 1, c], goes along z.
// CHECK-LABEL: func.func @batched_concatenation
// CHECK: "vtl.concatenation"(%{{.*}}, %{{.*}}) {mode = 3 : i32} : (tensor<3x1x1x5xf32>, tensor<3x1x1x5xf32>) -> tensor<3x1x1x10xf32>
func.func @batched_concatenation(%a: tensor<3x5xf32>, %b: tensor<2x4x4x3xf32>) {
  %x = "vtl.input"(%b) : (tensor<2x4x4x3xf32>) -> tensor<2x4x4x3xf32>
  %0 = "vtl.input"(%a) : (tensor<3x5xf32>) -> tensor<3x5xf32>
  %1 = "vtl.concatenation"(%0, %0) {mode = 1 : i32} : (tensor<3x5xf32>, tensor<3x5xf32>) -> tensor<3x10xf32>
  return
}

// -----

// Along the batch itself it cannot: counted from the end the axis would
// land on an inserted extent of 1 and interleave the rows. The
// conservative attempt concatenates along x.
// CHECK-LABEL: func.func @batch_concatenation
// CHECK: "vtl.concatenation"(%{{.*}}, %{{.*}}) {mode = 2 : i32} : (tensor<1x1x3x5xf32>, tensor<1x1x3x5xf32>) -> tensor<1x1x6x5xf32>
// CHECK: "vtl.reduction"(%{{.*}}) {dimensions = dense<2> : tensor<1xi32>, op_type = "SUM"} : (tensor<1x1x3x5xf32>) -> tensor<1x1x1x5xf32>
// expected-remark@+1 {{Batch-aware rank normalization failed. Try running conservative rank normalization...}}
func.func @batch_concatenation(%a: tensor<3x5xf32>, %b: tensor<2x4x4x3xf32>) {
  %x = "vtl.input"(%b) : (tensor<2x4x4x3xf32>) -> tensor<2x4x4x3xf32>
  %0 = "vtl.input"(%a) : (tensor<3x5xf32>) -> tensor<3x5xf32>
  %1 = "vtl.concatenation"(%0, %0) {mode = 0 : i32} : (tensor<3x5xf32>, tensor<3x5xf32>) -> tensor<6x5xf32>
  %2 = "vtl.reduction"(%0) {op_type = "SUM", dimensions = dense<0> : tensor<1xi32>} : (tensor<3x5xf32>) -> tensor<1x5xf32>
  return
}

// -----

// A 5-D slice folds its two leading extents; axis 2 becomes 1.
// CHECK-LABEL: func.func @slice_5d
// CHECK: "vtl.input"(%arg0) : (tensor<2x3x4x5x6xf32>) -> tensor<6x4x5x6xf32>
// CHECK: "vtl.slice"(%{{.*}}) {in_begin = 0 : i32, in_size = 1 : i32, mode = 1 : i32} : (tensor<6x4x5x6xf32>) -> tensor<6x1x5x6xf32>
func.func @slice_5d(%a: tensor<2x3x4x5x6xf32>) {
  %0 = "vtl.input"(%a) : (tensor<2x3x4x5x6xf32>) -> tensor<2x3x4x5x6xf32>
  %1 = "vtl.slice"(%0) {mode = 2 : i32, in_begin = 0 : i32, in_size = 1 : i32} : (tensor<2x3x4x5x6xf32>) -> tensor<2x3x1x5x6xf32>
  return
}

// -----

// Along axis 0 the slice would cut the folded extent: both attempts fail.
// expected-remark@+2 {{Batch-aware rank normalization failed. Try running conservative rank normalization...}}
// expected-error@+1 {{vtl-normalize-tensor-rank pass failed.}}
func.func @slice_5d_outer(%a: tensor<2x3x4x5x6xf32>) {
  %0 = "vtl.input"(%a) : (tensor<2x3x4x5x6xf32>) -> tensor<2x3x4x5x6xf32>
  // expected-error@+1 {{failed to legalize operation 'vtl.slice'}}
  %1 = "vtl.slice"(%0) {mode = 0 : i32, in_begin = 0 : i32, in_size = 1 : i32} : (tensor<2x3x4x5x6xf32>) -> tensor<1x3x4x5x6xf32>
  return
}

// -----

// An operation without a pattern here fails both attempts.
// expected-remark@+2 {{Batch-aware rank normalization failed. Try running conservative rank normalization...}}
// expected-error@+1 {{vtl-normalize-tensor-rank pass failed.}}
func.func @gather(%a: tensor<5x6xf32>, %i: tensor<1xi32>) {
  %0 = "vtl.input"(%a) : (tensor<5x6xf32>) -> tensor<5x6xf32>
  %1 = "vtl.input"(%i) : (tensor<1xi32>) -> tensor<1xi32>
  // expected-error@+1 {{failed to legalize operation 'vtl.gather'}}
  %2 = "vtl.gather"(%0, %1) {axis = 1 : i32} : (tensor<5x6xf32>, tensor<1xi32>) -> tensor<5x1xf32>
  return
}

// -----

// Transposes: the permutation shifts behind the inserted extents, behind
// the kept batch in the batch-aware form.
// CHECK-LABEL: func.func @transposes
// CHECK: "vtl.transpose"(%{{.*}}) {permutation = dense<[0, 3, 1, 2]> : tensor<4xi32>} : (tensor<1x2x3x4xf32>) -> tensor<1x4x2x3xf32>
// CHECK: "vtl.transpose"(%{{.*}}) {permutation = dense<[0, 1, 3, 2]> : tensor<4xi32>} : (tensor<1x1x2x3xf32>) -> tensor<1x1x3x2xf32>
func.func @transposes(%a: tensor<2x3x4xf32>, %b: tensor<2x3xf32>) {
  %0 = "vtl.input"(%a) : (tensor<2x3x4xf32>) -> tensor<2x3x4xf32>
  %1 = "vtl.transpose"(%0) {permutation = dense<[2, 0, 1]> : tensor<3xi32>} : (tensor<2x3x4xf32>) -> tensor<4x2x3xf32>
  %2 = "vtl.input"(%b) : (tensor<2x3xf32>) -> tensor<2x3xf32>
  %3 = "vtl.transpose"(%2) {permutation = dense<[1, 0]> : tensor<2xi32>} : (tensor<2x3xf32>) -> tensor<3x2xf32>
  return
}

// -----

// CHECK-LABEL: func.func @batched_transposes
// CHECK: "vtl.transpose"(%{{.*}}) {permutation = dense<[0, 1, 3, 2]> : tensor<4xi32>} : (tensor<3x1x4x5xf32>) -> tensor<3x1x5x4xf32>
func.func @batched_transposes(%c: tensor<3x4x5xf32>, %x: tensor<2x4x4x3xf32>) {
  %in = "vtl.input"(%x) : (tensor<2x4x4x3xf32>) -> tensor<2x4x4x3xf32>
  %4 = "vtl.input"(%c) : (tensor<3x4x5xf32>) -> tensor<3x4x5xf32>
  %5 = "vtl.transpose"(%4) {permutation = dense<[0, 2, 1]> : tensor<3xi32>} : (tensor<3x4x5xf32>) -> tensor<3x5x4xf32>
  return
}

// -----

// expected-remark@+2 {{Batch-aware rank normalization failed. Try running conservative rank normalization...}}
// expected-error@+1 {{vtl-normalize-tensor-rank pass failed.}}
func.func @transpose_5d(%a: tensor<1x2x3x4x5xf32>) {
  %0 = "vtl.input"(%a) : (tensor<1x2x3x4x5xf32>) -> tensor<1x2x3x4x5xf32>
  // expected-error@+2 {{'vtl.transpose' op transpose op does not support more than 4d}}
  // expected-error@+1 {{failed to legalize operation 'vtl.transpose'}}
  %1 = "vtl.transpose"(%0) {permutation = dense<[0, 1, 2, 4, 3]> : tensor<5xi32>} : (tensor<1x2x3x4x5xf32>) -> tensor<1x2x3x5x4xf32>
  return
}

// -----

// A batched transpose that moves the batch is refused in the batch-aware
// attempt; the conservative one puts the batch behind extents of 1.
// CHECK-LABEL: func.func @transpose_batch
// CHECK: "vtl.transpose"(%{{.*}}) {permutation = dense<[0, 2, 1, 3]> : tensor<4xi32>} : (tensor<1x3x4x5xf32>) -> tensor<1x4x3x5xf32>
// expected-remark@+1 {{Batch-aware rank normalization failed. Try running conservative rank normalization...}}
func.func @transpose_batch(%a: tensor<3x4x5xf32>, %x: tensor<2x4x4x3xf32>) {
  %in = "vtl.input"(%x) : (tensor<2x4x4x3xf32>) -> tensor<2x4x4x3xf32>
  %0 = "vtl.input"(%a) : (tensor<3x4x5xf32>) -> tensor<3x4x5xf32>
  %1 = "vtl.transpose"(%0) {permutation = dense<[1, 0, 2]> : tensor<3xi32>} : (tensor<3x4x5xf32>) -> tensor<4x3x5xf32>
  return
}

// -----

// Folding [65536, 65536] into one extent would pass int32: the input is
// left illegal rather than given a wrapped extent.
// expected-remark@+2 {{Batch-aware rank normalization failed. Try running conservative rank normalization...}}
// expected-error@+1 {{vtl-normalize-tensor-rank pass failed.}}
func.func @huge_fold(%a: tensor<65536x65536x1x1x1xi8>) {
  // expected-error@+1 {{failed to legalize operation 'vtl.input'}}
  %0 = "vtl.input"(%a) : (tensor<65536x65536x1x1x1xi8>) -> tensor<65536x65536x1x1x1xi8>
  return
}

// -----

// A conditional and a loop on 2-D values: their results and the loop's
// region arguments take the conservative form, the condition and the
// operations inside the regions are rewritten by their own patterns.
// CHECK-LABEL: func.func @control_flow
// CHECK: %[[A:.*]] = "vtl.input"(%arg0) : (tensor<2x3xf32>) -> tensor<1x1x2x3xf32>
// CHECK: %[[C:.*]] = "vtl.input"(%arg1) : (tensor<1xi32>) -> tensor<1x1x1x1xi32>
// CHECK: %[[I:.*]] = "vtl.if"(%[[C]]) ({
// CHECK-NEXT: %[[T:.*]] = "vtl.cwise"(%[[A]], %[[A]]) {{.*}} -> tensor<1x1x2x3xf32>
// CHECK-NEXT: vtl.yield %[[T]] : tensor<1x1x2x3xf32>
// CHECK: }) : (tensor<1x1x1x1xi32>) -> tensor<1x1x2x3xf32>
// CHECK: %[[W:.*]] = "vtl.while"(%[[I]]) ({
// CHECK-NEXT: ^bb0(%[[X:.*]]: tensor<1x1x2x3xf32>):
// CHECK-NEXT: vtl.yield %[[C]], %[[X]] : tensor<1x1x1x1xi32>, tensor<1x1x2x3xf32>
// CHECK: ^bb0(%[[Y:.*]]: tensor<1x1x2x3xf32>):
// CHECK-NEXT: %[[S:.*]] = "vtl.cwise"(%[[Y]], %[[Y]]) {{.*}} -> tensor<1x1x2x3xf32>
// CHECK-NEXT: vtl.yield %[[S]] : tensor<1x1x2x3xf32>
// CHECK: }) : (tensor<1x1x2x3xf32>) -> tensor<1x1x2x3xf32>
// CHECK: "vtl.output"(%[[W]]) : (tensor<1x1x2x3xf32>) -> tensor<2x3xf32>
func.func @control_flow(%a: tensor<2x3xf32>, %c: tensor<1xi32>) -> tensor<2x3xf32> {
  %0 = "vtl.input"(%a) : (tensor<2x3xf32>) -> tensor<2x3xf32>
  %1 = "vtl.input"(%c) : (tensor<1xi32>) -> tensor<1xi32>
  %2 = "vtl.if"(%1) ({
    %t = "vtl.cwise"(%0, %0) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<2x3xf32>, tensor<2x3xf32>) -> tensor<2x3xf32>
    "vtl.yield"(%t) : (tensor<2x3xf32>) -> ()
  }, {
    "vtl.yield"(%0) : (tensor<2x3xf32>) -> ()
  }) : (tensor<1xi32>) -> tensor<2x3xf32>
  %3 = "vtl.while"(%2) ({
  ^bb0(%x: tensor<2x3xf32>):
    "vtl.yield"(%1, %x) : (tensor<1xi32>, tensor<2x3xf32>) -> ()
  }, {
  ^bb0(%y: tensor<2x3xf32>):
    %s = "vtl.cwise"(%y, %y) {op_type = "MULTIPLY", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<2x3xf32>, tensor<2x3xf32>) -> tensor<2x3xf32>
    "vtl.yield"(%s) : (tensor<2x3xf32>) -> ()
  }) : (tensor<2x3xf32>) -> tensor<2x3xf32>
  %4 = "vtl.output"(%3) : (tensor<2x3xf32>) -> tensor<2x3xf32>
  return %4 : tensor<2x3xf32>
}

// -----

// Every operation kind with a pattern of its own, each on 1- to 3-D data:
// each takes the conservative four-dimensional form, and a kind without its
// pattern would stay illegal and fail both attempts. A scalar without
// operands, which has no shape to infer, takes the form of its result.
// CHECK-LABEL: func.func @every_kind
// CHECK: "vtl.classifier"({{.*}} -> tensor<1x1x1x4xf32>
// CHECK: "vtl.convolution"({{.*}} -> tensor<1x4x6x8xf32>
// CHECK: "vtl.concatenation"({{.*}} {mode = 3 : i32} : {{.*}} -> tensor<1x1x1x8xf32>
// CHECK: "vtl.const"() {{.*}} -> tensor<1x1x1x4xf32>
// CHECK: "vtl.cwise"({{.*}} -> tensor<1x1x1x4xf32>
// CHECK: "vtl.depthwise_convolution"({{.*}} -> tensor<1x4x6x3xf32>
// CHECK: "vtl.depth_to_space"({{.*}} -> tensor<1x4x6x3xf32>
// CHECK: "vtl.dynamic_slice"({{.*}} {mode = 3 : i32, slice_size = 2 : i32} : {{.*}} -> tensor<1x1x1x2xf32>
// CHECK: "vtl.dynamic_update_slice"({{.*}} {mode = 3 : i32} : {{.*}} -> tensor<1x1x1x4xf32>
// CHECK: "vtl.fully_connected"({{.*}} -> tensor<1x1x1x2xf32>
// CHECK: "vtl.image_interpolation"({{.*}} -> tensor<1x8x12x3xf32>
// CHECK: "vtl.matrix_multiply"({{.*}} -> tensor<1x1x2x4xf32>
// CHECK: "vtl.multinomial"({{.*}} -> tensor<1x1x1x1xi32>
// CHECK: "vtl.normalization"({{.*}} -> tensor<1x4x6x3xf32>
// CHECK: "vtl.one_hot_xelo"({{.*}} dimension_index = 3 : i32{{.*}} -> tensor<1x1x7x2xf32>
// CHECK: "vtl.pooling"({{.*}} -> tensor<1x2x3x3xf32>
// CHECK: "vtl.reduction"({{.*}} {dimensions = dense<3> : tensor<1xi32>{{.*}} -> tensor<1x4x6x1xf32>
// CHECK: "vtl.rescaling"({{.*}} -> tensor<1x1x1x4xf32>
// CHECK: "vtl.reverse"({{.*}} {dimensions = dense<2> : tensor<1xi32>} : {{.*}} -> tensor<1x4x6x3xf32>
// CHECK: "vtl.scalar"({{.*}} -> tensor<1x1x1x1xi32>
// CHECK: "vtl.scalar"() {immediate = 3 : i32, op_type = "IDENTITY"} : () -> tensor<1x1x1x1xi32>
// CHECK: "vtl.select"({{.*}} -> tensor<1x1x1x4xf32>
// CHECK: "vtl.slice"({{.*}} {in_begin = 0 : i32, in_size = 2 : i32, mode = 2 : i32} : {{.*}} -> tensor<1x4x2x3xf32>
// CHECK: "vtl.space_to_depth"({{.*}} -> tensor<1x2x3x12xf32>
// CHECK: "vtl.sparse_fully_connected"({{.*}} -> tensor<1x1x1x10xf32>
// CHECK: "vtl.transpose"({{.*}} {permutation = dense<[0, 2, 1, 3]> : tensor<4xi32>} : {{.*}} -> tensor<1x6x4x3xf32>
// CHECK: "vtl.transposed_convolution"({{.*}} -> tensor<1x8x8x2xf32>
// CHECK: "vtl.zero_padding"({{.*}} {dimension = 2 : i32{{.*}} -> tensor<1x4x8x3xf32>
func.func @every_kind(%a: tensor<4x6x3xf32>, %v: tensor<4xf32>, %e: tensor<8xf32>, %i: tensor<1xi32>, %k: tensor<4xi1>, %h: tensor<7xi32>, %m: tensor<1x2x3xf32>, %mm: tensor<1x3x4xf32>, %sp: tensor<1x7xf32>, %tc: tensor<4x4x3xf32>, %d: tensor<2x3x12xf32>, %mi: tensor<1x4xf32>, %r: tensor<1x1xf32>, %u: tensor<1xi32>) {
  %n = "vtl.const_none"() : () -> none
  %x = "vtl.input"(%a) : (tensor<4x6x3xf32>) -> tensor<4x6x3xf32>
  %xv = "vtl.input"(%v) : (tensor<4xf32>) -> tensor<4xf32>
  %xe = "vtl.input"(%e) : (tensor<8xf32>) -> tensor<8xf32>
  %xi = "vtl.input"(%i) : (tensor<1xi32>) -> tensor<1xi32>
  %xk = "vtl.input"(%k) : (tensor<4xi1>) -> tensor<4xi1>
  %xh = "vtl.input"(%h) : (tensor<7xi32>) -> tensor<7xi32>
  %xm = "vtl.input"(%m) : (tensor<1x2x3xf32>) -> tensor<1x2x3xf32>
  %xmm = "vtl.input"(%mm) : (tensor<1x3x4xf32>) -> tensor<1x3x4xf32>
  %xsp = "vtl.input"(%sp) : (tensor<1x7xf32>) -> tensor<1x7xf32>
  %xtc = "vtl.input"(%tc) : (tensor<4x4x3xf32>) -> tensor<4x4x3xf32>
  %xd = "vtl.input"(%d) : (tensor<2x3x12xf32>) -> tensor<2x3x12xf32>
  %xmi = "vtl.input"(%mi) : (tensor<1x4xf32>) -> tensor<1x4xf32>
  %xr = "vtl.input"(%r) : (tensor<1x1xf32>) -> tensor<1x1xf32>
  %xu = "vtl.input"(%u) : (tensor<1xi32>) -> tensor<1xi32>
  %1 = "vtl.classifier"(%xv) {beta = 1.0 : f32, op_type = "SOFTMAX"} : (tensor<4xf32>) -> tensor<4xf32>
  %w = "vtl.parameter"() {value = dense<1.0> : tensor<8x1x1x3xf32>} : () -> tensor<8x1x1x3xf32>
  %2 = "vtl.convolution"(%x, %w, %n) {x_stride = 1 : i32, y_stride = 1 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "VALID", cell_operation = "MAC"} : (tensor<4x6x3xf32>, tensor<8x1x1x3xf32>, none) -> tensor<4x6x8xf32>
  %3 = "vtl.concatenation"(%xv, %xv) {mode = 0 : i32} : (tensor<4xf32>, tensor<4xf32>) -> tensor<8xf32>
  %c = "vtl.const"() {value = dense<[1.0, 2.0, 3.0, 4.0]> : tensor<4xf32>} : () -> tensor<4xf32>
  %4 = "vtl.cwise"(%xv, %c) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %dw = "vtl.parameter"() {value = dense<1.0> : tensor<3x3x3x1xf32>} : () -> tensor<3x3x3x1xf32>
  %5 = "vtl.depthwise_convolution"(%x, %dw, %n) {x_stride = 1 : i32, y_stride = 1 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "SAME", cell_operation = "MAC", depth_multiplier = 1 : i32} : (tensor<4x6x3xf32>, tensor<3x3x3x1xf32>, none) -> tensor<4x6x3xf32>
  %6 = "vtl.depth_to_space"(%xd) {block_size = 2 : i32} : (tensor<2x3x12xf32>) -> tensor<4x6x3xf32>
  %7 = "vtl.dynamic_slice"(%xe, %xi) {mode = 0 : i32, slice_size = 2 : i32} : (tensor<8xf32>, tensor<1xi32>) -> tensor<2xf32>
  %8 = "vtl.dynamic_update_slice"(%xv, %7, %xi) {mode = 0 : i32} : (tensor<4xf32>, tensor<2xf32>, tensor<1xi32>) -> tensor<4xf32>
  %fw = "vtl.parameter"() {value = dense<1.0> : tensor<2x1x1x4xf32>} : () -> tensor<2x1x1x4xf32>
  %9 = "vtl.fully_connected"(%xv, %fw, %n) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<4xf32>, tensor<2x1x1x4xf32>, none) -> tensor<2xf32>
  %11 = "vtl.image_interpolation"(%x) {algorithm = "BILINEAR", stride_method = "TENSORFLOW_DEFAULT"} : (tensor<4x6x3xf32>) -> tensor<8x12x3xf32>
  %12 = "vtl.matrix_multiply"(%xm, %xmm) : (tensor<1x2x3xf32>, tensor<1x3x4xf32>) -> tensor<1x2x4xf32>
  %13 = "vtl.multinomial"(%xmi, %xr) {is_normalized = false} : (tensor<1x4xf32>, tensor<1x1xf32>) -> tensor<1x1xi32>
  %14 = "vtl.normalization"(%x) {activation_function = "RECIPROCAL_SQRT", normalization_type = "LAYER", stddev_inv_max = 1.0 : f32} : (tensor<4x6x3xf32>) -> tensor<4x6x3xf32>
  %15 = "vtl.one_hot_xelo"(%xh) {depth = 2 : i32, on_value = 1.0 : f16, off_value = 0 : i8, dimension_index = -1 : si32} : (tensor<7xi32>) -> tensor<7x2xf32>
  %16 = "vtl.pooling"(%x) {kernel_y_dim = 2 : i32, kernel_x_dim = 2 : i32, pad = "VALID", y_stride = 2 : i32, x_stride = 2 : i32, activation_function = "NONE", pool = "MAX"} : (tensor<4x6x3xf32>) -> tensor<2x3x3xf32>
  %17 = "vtl.reduction"(%x) {dimensions = dense<[-1]> : tensor<1xi32>, op_type = "SUM"} : (tensor<4x6x3xf32>) -> tensor<4x6x1xf32>
  %18 = "vtl.rescaling"(%xv, %n) {output_activation_per_z_out_scales = [2.0 : f32], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "RELU"}>} : (tensor<4xf32>, none) -> tensor<4xf32>
  %19 = "vtl.reverse"(%x) {dimensions = dense<1> : tensor<1xi32>} : (tensor<4x6x3xf32>) -> tensor<4x6x3xf32>
  %20 = "vtl.scalar"(%xu, %xu) {op_type = "ADD"} : (tensor<1xi32>, tensor<1xi32>) -> tensor<1xi32>
  %imm = "vtl.scalar"() {immediate = 3 : i32, op_type = "IDENTITY"} : () -> tensor<1xi32>
  %21 = "vtl.select"(%xk, %xv, %xv) : (tensor<4xi1>, tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %22 = "vtl.slice"(%x) {mode = -2 : i32, in_begin = 0 : i32, in_size = 2 : i32} : (tensor<4x6x3xf32>) -> tensor<4x2x3xf32>
  %24 = "vtl.space_to_depth"(%x) {block_size = 2 : i32} : (tensor<4x6x3xf32>) -> tensor<2x3x12xf32>
  %sw = "vtl.sparse_parameter"() {value = dense<1> : tensor<200x1x1x10xi8>, block_size = 4 : i32, nonzero_map = dense<1> : tensor<4xi8>, num_bits_in_nonzero_map = 8 : i32} : () -> tensor<200x1x1x10xi8>
  %25 = "vtl.sparse_fully_connected"(%xsp, %sw, %n) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<1x7xf32>, tensor<200x1x1x10xi8>, none) -> tensor<1x10xf32>
  %26 = "vtl.transpose"(%x) {permutation = dense<[1, 0, 2]> : tensor<3xi32>} : (tensor<4x6x3xf32>) -> tensor<6x4x3xf32>
  %tw = "vtl.parameter"() {value = dense<1.0> : tensor<2x3x3x3xf32>} : () -> tensor<2x3x3x3xf32>
  %27 = "vtl.transposed_convolution"(%xtc, %tw, %n) {x_stride = 2 : i32, y_stride = 2 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "SAME", cell_operation = "MAC"} : (tensor<4x4x3xf32>, tensor<2x3x3x3xf32>, none) -> tensor<8x8x2xf32>
  %29 = "vtl.zero_padding"(%x) {dimension = 1 : i32, pre_padding = 1 : i32, post_padding = 1 : i32} : (tensor<4x6x3xf32>) -> tensor<4x8x3xf32>
  return
}

// -----

// A matrix multiply of rank 3 with a leading extent of 2 makes the model
// batched: the other input keeps its first extent in front.
// CHECK-LABEL: func.func @batched_matrix_multiply
// CHECK: "vtl.input"(%arg2) : (tensor<2x10xf32>) -> tensor<2x1x1x10xf32>
func.func @batched_matrix_multiply(%a: tensor<2x3x4xf32>, %b: tensor<2x4x5xf32>, %c: tensor<2x10xf32>) {
  %0 = "vtl.input"(%a) : (tensor<2x3x4xf32>) -> tensor<2x3x4xf32>
  %1 = "vtl.input"(%b) : (tensor<2x4x5xf32>) -> tensor<2x4x5xf32>
  %2 = "vtl.input"(%c) : (tensor<2x10xf32>) -> tensor<2x10xf32>
  %3 = "vtl.matrix_multiply"(%0, %1) : (tensor<2x3x4xf32>, tensor<2x4x5xf32>) -> tensor<2x3x5xf32>
  return
}

// -----

// Of rank 5 or more it is the product of all extents that counts, here 2
// with a leading extent of 1.
// CHECK-LABEL: func.func @batched_5d_matrix_multiply
// CHECK: "vtl.input"(%arg2) : (tensor<2x10xf32>) -> tensor<2x1x1x10xf32>
func.func @batched_5d_matrix_multiply(%a: tensor<1x2x1x3x4xf32>, %b: tensor<1x2x1x4x5xf32>, %c: tensor<2x10xf32>) {
  %0 = "vtl.input"(%a) : (tensor<1x2x1x3x4xf32>) -> tensor<1x2x1x3x4xf32>
  %1 = "vtl.input"(%b) : (tensor<1x2x1x4x5xf32>) -> tensor<1x2x1x4x5xf32>
  %2 = "vtl.input"(%c) : (tensor<2x10xf32>) -> tensor<2x10xf32>
  %3 = "vtl.matrix_multiply"(%0, %1) : (tensor<1x2x1x3x4xf32>, tensor<1x2x1x4x5xf32>) -> tensor<1x2x1x3x5xf32>
  return
}

// -----

// An inter-die output, like a host output, keeps the model's rank and takes
// the rewritten operand.
// CHECK-LABEL: func.func @inter_die_edges
// CHECK: %[[I:.*]] = "vtl.inter_die_input"(%arg0) {virtual_traffic_id = 1 : i32} : (tensor<2x3xf32>) -> tensor<1x1x2x3xf32>
// CHECK: "vtl.inter_die_output"(%[[I]]) {virtual_traffic_id = 2 : i32} : (tensor<1x1x2x3xf32>) -> tensor<2x3xf32>
func.func @inter_die_edges(%a: tensor<2x3xf32>) -> tensor<2x3xf32> {
  %0 = "vtl.inter_die_input"(%a) {virtual_traffic_id = 1 : i32} : (tensor<2x3xf32>) -> tensor<2x3xf32>
  %1 = "vtl.inter_die_output"(%0) {virtual_traffic_id = 2 : i32} : (tensor<2x3xf32>) -> tensor<2x3xf32>
  return %1 : tensor<2x3xf32>
}

// -----

// Along the batch alone, each kind of axis attribute refuses: the
// concatenation's mode...
// CHECK-LABEL: func.func @batch_concatenation_alone
// CHECK: "vtl.concatenation"(%{{.*}}, %{{.*}}) {mode = 2 : i32} : (tensor<1x1x3x5xf32>, tensor<1x1x3x5xf32>) -> tensor<1x1x6x5xf32>
// expected-remark@+1 {{Batch-aware rank normalization failed. Try running conservative rank normalization...}}
func.func @batch_concatenation_alone(%a: tensor<3x5xf32>, %b: tensor<2x4x4x3xf32>) {
  %x = "vtl.input"(%b) : (tensor<2x4x4x3xf32>) -> tensor<2x4x4x3xf32>
  %0 = "vtl.input"(%a) : (tensor<3x5xf32>) -> tensor<3x5xf32>
  %1 = "vtl.concatenation"(%0, %0) {mode = 0 : i32} : (tensor<3x5xf32>, tensor<3x5xf32>) -> tensor<6x5xf32>
  return
}

// -----

// ...and the reduction's dimensions.
// CHECK-LABEL: func.func @batch_reduction_alone
// CHECK: "vtl.reduction"(%{{.*}}) {dimensions = dense<2> : tensor<1xi32>, op_type = "SUM"} : (tensor<1x1x3x5xf32>) -> tensor<1x1x1x5xf32>
// expected-remark@+1 {{Batch-aware rank normalization failed. Try running conservative rank normalization...}}
func.func @batch_reduction_alone(%a: tensor<3x5xf32>, %b: tensor<2x4x4x3xf32>) {
  %x = "vtl.input"(%b) : (tensor<2x4x4x3xf32>) -> tensor<2x4x4x3xf32>
  %0 = "vtl.input"(%a) : (tensor<3x5xf32>) -> tensor<3x5xf32>
  %2 = "vtl.reduction"(%0) {op_type = "SUM", dimensions = dense<0> : tensor<1xi32>} : (tensor<3x5xf32>) -> tensor<1x5xf32>
  return
}

// -----

// A leading extent of 1 is no batch: axis 0 of [1, 5] is carried over
// from the end like any other axis.
// CHECK-LABEL: func.func @unit_leading_extent
// CHECK: "vtl.concatenation"(%{{.*}}, %{{.*}}) {mode = 2 : i32} : (tensor<1x1x1x5xf32>, tensor<1x1x1x5xf32>) -> tensor<1x1x2x5xf32>
func.func @unit_leading_extent(%a: tensor<1x5xf32>) {
  %0 = "vtl.input"(%a) : (tensor<1x5xf32>) -> tensor<1x5xf32>
  %1 = "vtl.concatenation"(%0, %0) {mode = 0 : i32} : (tensor<1x5xf32>, tensor<1x5xf32>) -> tensor<2x5xf32>
  return
}

// -----

// In a batched model a reshape keeps the batch in front only when its
// result starts with the input's first extent.
// CHECK-LABEL: func.func @batched_reshapes
// CHECK: "vtl.reshape"(%{{.*}}) : (tensor<2x1x3x4xf32>) -> tensor<2x1x1x12xf32>
// CHECK: "vtl.reshape"(%{{.*}}) : (tensor<2x1x3x4xf32>) -> tensor<1x1x3x8xf32>
func.func @batched_reshapes(%a: tensor<2x3x4xf32>, %b: tensor<2x4x4x3xf32>) {
  %x = "vtl.input"(%b) : (tensor<2x4x4x3xf32>) -> tensor<2x4x4x3xf32>
  %0 = "vtl.input"(%a) : (tensor<2x3x4xf32>) -> tensor<2x3x4xf32>
  %1 = "vtl.reshape"(%0) : (tensor<2x3x4xf32>) -> tensor<2x12xf32>
  %2 = "vtl.reshape"(%0) : (tensor<2x3x4xf32>) -> tensor<3x8xf32>
  return
}

// -----

// In a batched model a constant added to an activation of another rank
// keeps the batch-aware attempt: only one of its own rank is refused. The
// constant itself always takes the conservative form.
// CHECK-LABEL: func.func @broadcast_constant
// CHECK: "vtl.input"(%arg0) : (tensor<2x2x10xf32>) -> tensor<2x1x2x10xf32>
// CHECK: "vtl.const"() {value = dense<1.000000e+00> : tensor<1x1x2x10xf32>} : () -> tensor<1x1x2x10xf32>
func.func @broadcast_constant(%a: tensor<2x2x10xf32>, %b: tensor<2x4x4x3xf32>) {
  %x = "vtl.input"(%b) : (tensor<2x4x4x3xf32>) -> tensor<2x4x4x3xf32>
  %0 = "vtl.input"(%a) : (tensor<2x2x10xf32>) -> tensor<2x2x10xf32>
  %c = "vtl.const"() {value = dense<1.0> : tensor<2x10xf32>} : () -> tensor<2x10xf32>
  %1 = "vtl.cwise"(%c, %0) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<2x10xf32>, tensor<2x2x10xf32>) -> tensor<2x2x10xf32>
  return
}

// -----

// A quantized constant keeps its stored integers' element type.
// CHECK-LABEL: func.func @quantized_constant
// CHECK: "vtl.const"() {value = dense<{{\[\[\[\[}}1, 2, 3]]]]> : tensor<1x1x1x3xi8>} : () -> tensor<1x1x1x3x!quant.uniform<i8:f32, 5.000000e-01>>
func.func @quantized_constant() {
  %c = "vtl.const"() {value = dense<[1, 2, 3]> : tensor<3xi8>} : () -> tensor<3x!quant.uniform<i8:f32, 0.5>>
  return
}

// -----

// A depthwise or transposed convolution on a batch of two makes the model
// batched too.
// CHECK-LABEL: func.func @batched_depthwise
// CHECK: "vtl.input"(%arg1) : (tensor<2x10xf32>) -> tensor<2x1x1x10xf32>
func.func @batched_depthwise(%a: tensor<2x4x4x3xf32>, %b: tensor<2x10xf32>) {
  %n = "vtl.const_none"() : () -> none
  %0 = "vtl.input"(%a) : (tensor<2x4x4x3xf32>) -> tensor<2x4x4x3xf32>
  %1 = "vtl.input"(%b) : (tensor<2x10xf32>) -> tensor<2x10xf32>
  %w = "vtl.parameter"() {value = dense<1.0> : tensor<3x3x3x1xf32>} : () -> tensor<3x3x3x1xf32>
  %2 = "vtl.depthwise_convolution"(%0, %w, %n) {x_stride = 1 : i32, y_stride = 1 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "SAME", cell_operation = "MAC", depth_multiplier = 1 : i32} : (tensor<2x4x4x3xf32>, tensor<3x3x3x1xf32>, none) -> tensor<2x4x4x3xf32>
  return
}
// CHECK-LABEL: func.func @batched_transposed
// CHECK: "vtl.input"(%arg1) : (tensor<2x10xf32>) -> tensor<2x1x1x10xf32>
func.func @batched_transposed(%a: tensor<2x4x4x3xf32>, %b: tensor<2x10xf32>) {
  %n = "vtl.const_none"() : () -> none
  %0 = "vtl.input"(%a) : (tensor<2x4x4x3xf32>) -> tensor<2x4x4x3xf32>
  %1 = "vtl.input"(%b) : (tensor<2x10xf32>) -> tensor<2x10xf32>
  %w = "vtl.parameter"() {value = dense<1.0> : tensor<2x3x3x3xf32>} : () -> tensor<2x3x3x3xf32>
  %2 = "vtl.transposed_convolution"(%0, %w, %n) {x_stride = 2 : i32, y_stride = 2 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "SAME", cell_operation = "MAC"} : (tensor<2x4x4x3xf32>, tensor<2x3x3x3xf32>, none) -> tensor<2x8x8x2xf32>
  return
}
