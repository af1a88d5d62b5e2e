// Float truncation of a module's entry function.
// RUN: vtl-opt %s -split-input-file -verify-diagnostics -vtl-truncate-floats="entry-function=main truncation-target=BFLOAT" | FileCheck %s
// RUN: vtl-opt %s -split-input-file -vtl-truncate-floats="entry-function=main truncation-target=NONE" | FileCheck %s --check-prefix=NONE

// NONE changes nothing and fails on nothing, host edges and a missing
// entry function included.
// NONE-NOT: bf16
// NONE: "vtl.input"(%arg0)
// NONE-NOT: bf16

// The signature stays: operands are converted in, with one none value
// made before them, and the returned result back, with a second one. An
// argument that is only returned needs nothing.
// CHECK-LABEL: func.func @main(%arg0: tensor<1x2x2x4xf32>, %arg1: tensor<1x2x2x4xf32>) -> (tensor<1x2x2x4xf32>, tensor<1x2x2x4xf32>)
// CHECK-NEXT: %[[N:.*]] = "vtl.const_none"()
// CHECK-NEXT: %[[A:.*]] = "vtl.rescaling"(%arg0, %[[N]]) {{.*}} -> tensor<1x2x2x4xbf16>
// CHECK-NEXT: %[[B:.*]] = "vtl.rescaling"(%arg1, %[[N]]) {{.*}} -> tensor<1x2x2x4xbf16>
// CHECK-NEXT: %[[S:.*]] = "vtl.cwise"(%[[A]], %[[B]]) {{.*}} -> tensor<1x2x2x4xbf16>
// CHECK-NEXT: %[[M:.*]] = "vtl.const_none"()
// CHECK-NEXT: %[[R:.*]] = "vtl.rescaling"(%[[S]], %[[M]]) {{.*}} -> tensor<1x2x2x4xf32>
// CHECK-NEXT: return %[[R]], %arg1
func.func @main(%x: tensor<1x2x2x4xf32>, %y: tensor<1x2x2x4xf32>) -> (tensor<1x2x2x4xf32>, tensor<1x2x2x4xf32>) {
  %0 = "vtl.cwise"(%x, %y) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x2x2x4xf32>, tensor<1x2x2x4xf32>) -> tensor<1x2x2x4xf32>
  return %0, %y : tensor<1x2x2x4xf32>, tensor<1x2x2x4xf32>
}

// -----

// The filter is the constant's rounded data, the bias stays f32, the input
// is converted and the convolution computes in bf16.
// CHECK-LABEL: func.func @main
// CHECK-DAG: %[[W:.*]] = "vtl.const"() {{.*}} : () -> tensor<4x1x1x4xbf16>
// CHECK-DAG: %[[B:.*]] = "vtl.bias_parameter"() {{.*}} : () -> tensor<4xf32>
// CHECK-DAG: %[[X:.*]] = "vtl.rescaling"(%arg0, %{{.*}}) {{.*}} -> tensor<1x2x2x4xbf16>
// CHECK: "vtl.convolution"(%[[X]], %[[W]], %[[B]]) {{.*}} : (tensor<1x2x2x4xbf16>, tensor<4x1x1x4xbf16>, tensor<4xf32>) -> tensor<1x2x2x4xbf16>
func.func @main(%x: tensor<1x2x2x4xf32>) -> tensor<1x2x2x4xf32> {
  %w = "vtl.const"() {value = dense<0.5> : tensor<4x1x1x4xf32>} : () -> tensor<4x1x1x4xf32>
  %b = "vtl.bias_parameter"() {value = dense<1.0> : tensor<4xf32>} : () -> tensor<4xf32>
  %0 = "vtl.convolution"(%x, %w, %b) {x_stride = 1 : i32, y_stride = 1 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "VALID", cell_operation = "MAC"} : (tensor<1x2x2x4xf32>, tensor<4x1x1x4xf32>, tensor<4xf32>) -> tensor<1x2x2x4xf32>
  return %0 : tensor<1x2x2x4xf32>
}

// -----

// Loop-carried values, block arguments and results go to bf16; the
// operations inside are truncated by their own rules.
// CHECK-LABEL: func.func @main
// CHECK: "vtl.while"(%{{.*}}) ({
// CHECK-NEXT: ^bb0(%{{.*}}: tensor<1x2x2x4xbf16>):
// CHECK-NEXT: vtl.yield %arg1 : tensor<i1>
// CHECK: ^bb0(%[[A:.*]]: tensor<1x2x2x4xbf16>):
// CHECK-NEXT: %[[N:.*]] = "vtl.cwise"(%[[A]], %[[A]]) {{.*}} -> tensor<1x2x2x4xbf16>
// CHECK-NEXT: vtl.yield %[[N]] : tensor<1x2x2x4xbf16>
// CHECK-NEXT: }) : (tensor<1x2x2x4xbf16>) -> tensor<1x2x2x4xbf16>
func.func @main(%x: tensor<1x2x2x4xf32>, %f: tensor<i1>) -> tensor<1x2x2x4xf32> {
  %1 = "vtl.while"(%x) ({
  ^bb0(%a: tensor<1x2x2x4xf32>):
    vtl.yield %f : tensor<i1>
  }, {
  ^bb0(%a: tensor<1x2x2x4xf32>):
    %n = "vtl.cwise"(%a, %a) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x2x2x4xf32>, tensor<1x2x2x4xf32>) -> tensor<1x2x2x4xf32>
    vtl.yield %n : tensor<1x2x2x4xf32>
  }) : (tensor<1x2x2x4xf32>) -> tensor<1x2x2x4xf32>
  return %1 : tensor<1x2x2x4xf32>
}

// -----

// A non-trivial int8 rescaling is rebuilt as it was; a trivial f32 one
// keeps its types, its user converting its result; a multinomial reads
// f32, its truncated input converted back.
// CHECK-LABEL: func.func @main
// CHECK-DAG: "vtl.rescaling"(%arg0, %{{.*}}) {activation_function = #vtl.activation_function<{name = "RELU"}>, output_activation_per_z_out_scales = [2.000000e+00 : f32], per_z_out_scales_padding = "NONE"} : (tensor<1x1x1x4xi8>, none) -> tensor<1x1x1x4xi8>
// CHECK-DAG: %[[T:.*]] = "vtl.rescaling"(%arg1, %{{.*}}) {{.*}} : (tensor<1x1x1x4xf32>, none) -> tensor<1x1x1x4xf32>
// CHECK-DAG: %[[TB:.*]] = "vtl.rescaling"(%[[T]], %{{.*}}) {{.*}} : (tensor<1x1x1x4xf32>, none) -> tensor<1x1x1x4xbf16>
// CHECK-DAG: %[[C:.*]] = "vtl.cwise"(%[[TB]], %[[TB2:.*]]) {{.*}} -> tensor<1x1x1x4xbf16>
// CHECK-DAG: %[[W:.*]] = "vtl.rescaling"(%[[C]], %{{.*}}) {{.*}} : (tensor<1x1x1x4xbf16>, none) -> tensor<1x1x1x4xf32>
// CHECK-DAG: "vtl.multinomial"(%[[W]], %arg2) {is_normalized = false} : (tensor<1x1x1x4xf32>, tensor<1x1x1x1xf32>) -> tensor<1x1x1x1xi32>
func.func @main(%q: tensor<1x1x1x4xi8>, %x: tensor<1x1x1x4xf32>, %r: tensor<1x1x1x1xf32>) -> (tensor<1x1x1x4xi8>, tensor<1x1x1x1xi32>) {
  %n = "vtl.const_none"() : () -> none
  %0 = "vtl.rescaling"(%q, %n) {output_activation_per_z_out_scales = [2.0 : f32], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "RELU"}>} : (tensor<1x1x1x4xi8>, none) -> tensor<1x1x1x4xi8>
  %t = "vtl.rescaling"(%x, %n) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x1x1x4xf32>, none) -> tensor<1x1x1x4xf32>
  %c = "vtl.cwise"(%t, %t) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x1x1x4xf32>, tensor<1x1x1x4xf32>) -> tensor<1x1x1x4xf32>
  %m = "vtl.multinomial"(%c, %r) {is_normalized = false} : (tensor<1x1x1x4xf32>, tensor<1x1x1x1xf32>) -> tensor<1x1x1x1xi32>
  return %0, %m : tensor<1x1x1x4xi8>, tensor<1x1x1x1xi32>
}

// -----

// f64 bias data becomes f32 for every reader: an int8 convolution, legal
// as it is, reads the new bias directly; the return, which keeps its f64
// type, gets it through a rescaling.
// CHECK-LABEL: func.func @main
// CHECK-DAG: %[[B:.*]] = "vtl.bias_parameter"() {value = dense<[1.000000e+00, 1.500000e+00, 1.000000e-01, 2.000000e+00]> : tensor<4xf32>} : () -> tensor<4xf32>
// CHECK-DAG: %[[C:.*]] = "vtl.convolution"(%arg0, %{{.*}}, %[[B]]) {{.*}} : (tensor<1x2x2x4xi8>, tensor<4x1x1x4xi8>, tensor<4xf32>) -> tensor<1x2x2x4xi8>
// CHECK-DAG: %[[W:.*]] = "vtl.rescaling"(%[[B]], %{{.*}}) {{.*}} : (tensor<4xf32>, none) -> tensor<4xf64>
// CHECK: return %[[C]], %[[W]]
func.func @main(%x: tensor<1x2x2x4xi8>) -> (tensor<1x2x2x4xi8>, tensor<4xf64>) {
  %w = "vtl.const"() {value = dense<1> : tensor<4x1x1x4xi8>} : () -> tensor<4x1x1x4xi8>
  %b = "vtl.bias_parameter"() {value = dense<[1.0, 1.5, 0.1, 2.0]> : tensor<4xf64>} : () -> tensor<4xf64>
  %0 = "vtl.convolution"(%x, %w, %b) {x_stride = 1 : i32, y_stride = 1 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "VALID", cell_operation = "MAC"} : (tensor<1x2x2x4xi8>, tensor<4x1x1x4xi8>, tensor<4xf64>) -> tensor<1x2x2x4xi8>
  return %0, %b : tensor<1x2x2x4xi8>, tensor<4xf64>
}

// -----

// Host edges are illegal here: the pass fails.
// expected-error @+1 {{vtl-truncate-floats(module) pass failed.}}
module {
  func.func @main(%x: tensor<4xf32>) -> tensor<4xf32> {
    // expected-error @+1 {{failed to legalize operation 'vtl.input'}}
    %0 = "vtl.input"(%x) : (tensor<4xf32>) -> tensor<4xf32>
    return %0 : tensor<4xf32>
  }
}

// -----

// expected-error @+1 {{module doesn't contain entry function 'main'}}
module {
  func.func @other() {
    return
  }
}

// -----

// Every operation kind the truncation rebuilds from its operands, each on
// f32 data: each computes in bf16, and a kind without its pattern would
// stay illegal and fail the conversion.
// CHECK-LABEL: func.func @main
// CHECK: "vtl.batch_to_space"({{.*}} -> tensor<1x4x6x3xbf16>
// CHECK: "vtl.classifier"({{.*}} -> tensor<1x4xbf16>
// CHECK: "vtl.convolution"({{.*}} -> tensor<1x2x2x4xbf16>
// CHECK: "vtl.concatenation"({{.*}} -> tensor<8x4xbf16>
// CHECK: "vtl.cwise"({{.*}} -> tensor<4x4xbf16>
// CHECK: "vtl.depthwise_convolution"({{.*}} -> tensor<1x5x5x16xbf16>
// CHECK: "vtl.depth_to_space"({{.*}} -> tensor<1x4x6x3xbf16>
// CHECK: "vtl.dynamic_slice"({{.*}} -> tensor<2xbf16>
// CHECK: "vtl.dynamic_update_slice"({{.*}} -> tensor<8xbf16>
// CHECK: "vtl.fully_connected"({{.*}} -> tensor<1x1x1x2xbf16>
// CHECK: "vtl.if"(
// CHECK: }) : (tensor<1xi32>) -> tensor<4xbf16>
// CHECK: "vtl.image_interpolation"({{.*}} -> tensor<1x8x12x3xbf16>
// CHECK: "vtl.index_unpool"({{.*}} -> tensor<1x4x6x3xbf16>
// CHECK: "vtl.matrix_multiply"({{.*}} -> tensor<1x2x4xbf16>
// CHECK: "vtl.normalization"({{.*}} -> tensor<1x4x6x3xbf16>
// CHECK: "vtl.one_hot_xelo"({{.*}} -> tensor<7x2xbf16>
// CHECK: "vtl.pooling"({{.*}} -> tensor<1x2x3x3xbf16>
// CHECK: "vtl.reduction"({{.*}} -> tensor<1x4x6x1xbf16>
// CHECK: "vtl.rescaling"({{.*}} -> tensor<4xbf16>
// CHECK: "vtl.reshape"({{.*}} -> tensor<72xbf16>
// CHECK: "vtl.reverse"({{.*}} -> tensor<1x4x6x3xbf16>
// CHECK: "vtl.select"({{.*}} -> tensor<4xbf16>
// CHECK: "vtl.slice"({{.*}} -> tensor<1x4x2x3xbf16>
// CHECK: "vtl.space_to_batch"({{.*}} -> tensor<4x2x3x3xbf16>
// CHECK: "vtl.space_to_depth"({{.*}} -> tensor<1x2x3x12xbf16>
// CHECK: "vtl.sparse_fully_connected"({{.*}} -> tensor<1x10xbf16>
// CHECK: "vtl.transpose"({{.*}} -> tensor<1x6x4x3xbf16>
// CHECK: "vtl.transposed_convolution"({{.*}} -> tensor<1x8x8x2xbf16>
// CHECK: "vtl.while"(
// CHECK-NEXT: ^bb0(%{{.*}}: tensor<4xbf16>):
// CHECK: }) : (tensor<4xbf16>) -> tensor<4xbf16>
// CHECK: "vtl.zero_padding"({{.*}} -> tensor<1x6x6x3xbf16>
func.func @main(%x: tensor<1x4x6x3xf32>, %q: tensor<1x4xf32>, %v: tensor<4x4xf32>, %e: tensor<8xf32>, %f: tensor<1x5x5x8xf32>, %d: tensor<1x2x3x12xf32>, %s: tensor<4x2x3x3xf32>, %i: tensor<1xi32>, %c: tensor<1xi32>, %k: tensor<4xi1>, %h: tensor<7xi32>, %m: tensor<1x2x3xf32>, %mm: tensor<1x3x4xf32>, %sp: tensor<1x7xf32>, %tc: tensor<1x4x4x3xf32>) {
  %n = "vtl.const_none"() : () -> none
  %four = "vtl.slice"(%e) {mode = 0 : i32, in_begin = 0 : i32, in_size = 4 : i32} : (tensor<8xf32>) -> tensor<4xf32>
  %0 = "vtl.batch_to_space"(%s) {block_size = dense<2> : tensor<2xi32>, crop_amount = dense<0> : tensor<2x2xi32>} : (tensor<4x2x3x3xf32>) -> tensor<1x4x6x3xf32>
  %1 = "vtl.classifier"(%q) {beta = 1.0 : f32, op_type = "SOFTMAX"} : (tensor<1x4xf32>) -> tensor<1x4xf32>
  %w = "vtl.parameter"() {value = dense<1.0> : tensor<4x1x1x3xf32>} : () -> tensor<4x1x1x3xf32>
  %cv = "vtl.slice"(%x) {mode = 1 : i32, in_begin = 0 : i32, in_size = 2 : i32} : (tensor<1x4x6x3xf32>) -> tensor<1x2x6x3xf32>
  %cv2 = "vtl.slice"(%cv) {mode = 2 : i32, in_begin = 0 : i32, in_size = 2 : i32} : (tensor<1x2x6x3xf32>) -> tensor<1x2x2x3xf32>
  %2 = "vtl.convolution"(%cv2, %w, %n) {x_stride = 1 : i32, y_stride = 1 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "VALID", cell_operation = "MAC"} : (tensor<1x2x2x3xf32>, tensor<4x1x1x3xf32>, none) -> tensor<1x2x2x4xf32>
  %3 = "vtl.concatenation"(%v, %v) {mode = 0 : i32} : (tensor<4x4xf32>, tensor<4x4xf32>) -> tensor<8x4xf32>
  %4 = "vtl.cwise"(%v, %v) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4x4xf32>, tensor<4x4xf32>) -> tensor<4x4xf32>
  %dw = "vtl.parameter"() {value = dense<1.0> : tensor<16x3x3x1xf32>} : () -> tensor<16x3x3x1xf32>
  %5 = "vtl.depthwise_convolution"(%f, %dw, %n) {x_stride = 1 : i32, y_stride = 1 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "SAME", cell_operation = "MAC", depth_multiplier = 2 : i32} : (tensor<1x5x5x8xf32>, tensor<16x3x3x1xf32>, none) -> tensor<1x5x5x16xf32>
  %6 = "vtl.depth_to_space"(%d) {block_size = 2 : i32} : (tensor<1x2x3x12xf32>) -> tensor<1x4x6x3xf32>
  %7 = "vtl.dynamic_slice"(%e, %i) {mode = 0 : i32, slice_size = 2 : i32} : (tensor<8xf32>, tensor<1xi32>) -> tensor<2xf32>
  %8 = "vtl.dynamic_update_slice"(%e, %7, %i) {mode = 0 : i32} : (tensor<8xf32>, tensor<2xf32>, tensor<1xi32>) -> tensor<8xf32>
  %fw = "vtl.parameter"() {value = dense<1.0> : tensor<2x1x1x4xf32>} : () -> tensor<2x1x1x4xf32>
  %fi = "vtl.reshape"(%four) : (tensor<4xf32>) -> tensor<1x1x1x4xf32>
  %9 = "vtl.fully_connected"(%fi, %fw, %n) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<1x1x1x4xf32>, tensor<2x1x1x4xf32>, none) -> tensor<1x1x1x2xf32>
  %10 = "vtl.if"(%c) ({
    "vtl.yield"(%four) : (tensor<4xf32>) -> ()
  }, {
    "vtl.yield"(%four) : (tensor<4xf32>) -> ()
  }) : (tensor<1xi32>) -> tensor<4xf32>
  %11 = "vtl.image_interpolation"(%x) {algorithm = "BILINEAR", stride_method = "TENSORFLOW_DEFAULT"} : (tensor<1x4x6x3xf32>) -> tensor<1x8x12x3xf32>
  %idx = "vtl.pooling"(%x) {kernel_y_dim = 2 : i32, kernel_x_dim = 2 : i32, pad = "VALID", y_stride = 2 : i32, x_stride = 2 : i32, activation_function = "NONE", pool = "ARGMAX"} : (tensor<1x4x6x3xf32>) -> tensor<1x2x3x3xf32>
  %un = "vtl.index_unpool"(%idx, %idx) {y_out_length = 4 : i32, x_out_length = 6 : i32} : (tensor<1x2x3x3xf32>, tensor<1x2x3x3xf32>) -> tensor<1x4x6x3xf32>
  %12 = "vtl.matrix_multiply"(%m, %mm) : (tensor<1x2x3xf32>, tensor<1x3x4xf32>) -> tensor<1x2x4xf32>
  %14 = "vtl.normalization"(%x) {activation_function = "RECIPROCAL_SQRT", normalization_type = "LAYER", stddev_inv_max = 1.0 : f32} : (tensor<1x4x6x3xf32>) -> tensor<1x4x6x3xf32>
  %15 = "vtl.one_hot_xelo"(%h) {depth = 2 : i32, on_value = 1.0 : f16, off_value = 0 : i8, dimension_index = -1 : si32} : (tensor<7xi32>) -> tensor<7x2xf32>
  %16 = "vtl.pooling"(%x) {kernel_y_dim = 2 : i32, kernel_x_dim = 2 : i32, pad = "VALID", y_stride = 2 : i32, x_stride = 2 : i32, activation_function = "NONE", pool = "MAX"} : (tensor<1x4x6x3xf32>) -> tensor<1x2x3x3xf32>
  %17 = "vtl.reduction"(%x) {dimensions = dense<[-1]> : tensor<1xi32>, op_type = "SUM"} : (tensor<1x4x6x3xf32>) -> tensor<1x4x6x1xf32>
  %18 = "vtl.rescaling"(%four, %n) {output_activation_per_z_out_scales = [2.0 : f32], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "RELU"}>} : (tensor<4xf32>, none) -> tensor<4xf32>
  %19 = "vtl.reshape"(%x) : (tensor<1x4x6x3xf32>) -> tensor<72xf32>
  %rv = "vtl.reverse"(%x) {dimensions = dense<1> : tensor<1xi32>} : (tensor<1x4x6x3xf32>) -> tensor<1x4x6x3xf32>
  %21 = "vtl.select"(%k, %four, %four) : (tensor<4xi1>, tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %22 = "vtl.slice"(%x) {mode = -2 : i32, in_begin = 0 : i32, in_size = 2 : i32} : (tensor<1x4x6x3xf32>) -> tensor<1x4x2x3xf32>
  %23 = "vtl.space_to_batch"(%x) {block_size = dense<2> : tensor<2xi32>, padding_amount = dense<0> : tensor<2x2xi32>} : (tensor<1x4x6x3xf32>) -> tensor<4x2x3x3xf32>
  %24 = "vtl.space_to_depth"(%x) {block_size = 2 : i32} : (tensor<1x4x6x3xf32>) -> tensor<1x2x3x12xf32>
  %sw = "vtl.sparse_parameter"() {value = dense<1> : tensor<200x1x1x10xi8>, block_size = 4 : i32, nonzero_map = dense<1> : tensor<4xi8>, num_bits_in_nonzero_map = 8 : i32} : () -> tensor<200x1x1x10xi8>
  %25 = "vtl.sparse_fully_connected"(%sp, %sw, %n) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<1x7xf32>, tensor<200x1x1x10xi8>, none) -> tensor<1x10xf32>
  %26 = "vtl.transpose"(%x) {permutation = dense<[0, 2, 1, 3]> : tensor<4xi32>} : (tensor<1x4x6x3xf32>) -> tensor<1x6x4x3xf32>
  %tw = "vtl.parameter"() {value = dense<1.0> : tensor<2x3x3x3xf32>} : () -> tensor<2x3x3x3xf32>
  %27 = "vtl.transposed_convolution"(%tc, %tw, %n) {x_stride = 2 : i32, y_stride = 2 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "SAME", cell_operation = "MAC"} : (tensor<1x4x4x3xf32>, tensor<2x3x3x3xf32>, none) -> tensor<1x8x8x2xf32>
  %28 = "vtl.while"(%four) ({
  ^bb0(%arg: tensor<4xf32>):
    "vtl.yield"(%c, %arg) : (tensor<1xi32>, tensor<4xf32>) -> ()
  }, {
  ^bb0(%arg: tensor<4xf32>):
    "vtl.yield"(%arg) : (tensor<4xf32>) -> ()
  }) : (tensor<4xf32>) -> tensor<4xf32>
  %29 = "vtl.zero_padding"(%x) {dimension = 1 : i32, pre_padding = 1 : i32, post_padding = 1 : i32} : (tensor<1x4x6x3xf32>) -> tensor<1x6x6x3xf32>
  return
}

// -----

// A comparison reads floats but yields booleans: its operands are still
// converted, and the boolean result stays.
// CHECK-LABEL: func.func @main
// CHECK-NEXT: %[[N:.*]] = "vtl.const_none"()
// CHECK-NEXT: %[[A:.*]] = "vtl.rescaling"(%arg0, %[[N]]) {{.*}} -> tensor<4xbf16>
// CHECK-NEXT: %[[B:.*]] = "vtl.rescaling"(%arg1, %[[N]]) {{.*}} -> tensor<4xbf16>
// CHECK-NEXT: %[[G:.*]] = "vtl.cwise"(%[[A]], %[[B]]) {{.*}} : (tensor<4xbf16>, tensor<4xbf16>) -> tensor<4xi1>
// CHECK-NEXT: return %[[G]]
func.func @main(%x: tensor<4xf32>, %y: tensor<4xf32>) -> tensor<4xi1> {
  %0 = "vtl.cwise"(%x, %y) {op_type = "GREATER", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xi1>
  return %0 : tensor<4xi1>
}
