// RUN: vtl-opt %s -split-input-file -vtl-legalize-tfl | FileCheck %s

// The unpool of a 2x2, stride-2, SAME argmax pooling: the pooling becomes a
// MAX ("LINEAR") and an ARGMAX ("NONE") pooling where it stood, the unpool
// a vtl.index_unpool of the result's height and width. The unpool's own
// padding code is not compared.
// CHECK-LABEL: func.func @max_unpooling
// CHECK-NEXT: %[[M:.*]] = "vtl.pooling"(%arg0) {activation_function = "LINEAR", kernel_x_dim = 2 : i32, kernel_y_dim = 2 : i32, pad = "SAME", pool = "MAX", x_stride = 2 : i32, y_stride = 2 : i32} : (tensor<1x4x4x3xf32>) -> tensor<1x2x2x3xf32>
// CHECK-NEXT: %[[A:.*]] = "vtl.pooling"(%arg0) {activation_function = "NONE", kernel_x_dim = 2 : i32, kernel_y_dim = 2 : i32, pad = "SAME", pool = "ARGMAX", x_stride = 2 : i32, y_stride = 2 : i32} : (tensor<1x4x4x3xf32>) -> tensor<1x2x2x3xi32>
// CHECK-NEXT: %[[U:.*]] = "vtl.index_unpool"(%[[M]], %[[A]]) {x_out_length = 4 : i32, y_out_length = 4 : i32} : (tensor<1x2x2x3xf32>, tensor<1x2x2x3xi32>) -> tensor<1x4x4x3xf32>
// CHECK-NEXT: return %[[U]]
func.func @max_unpooling(%x: tensor<1x4x4x3xf32>) -> tensor<1x4x4x3xf32> {
  %0:2 = "tfl.custom"(%x) {custom_code = "MaxPoolingWithArgmax2D", custom_option = "\01\00\00\00\02\00\00\00\02\00\00\00\02\00\00\00\02\00\00\00"} : (tensor<1x4x4x3xf32>) -> (tensor<1x2x2x3xf32>, tensor<1x2x2x3xi32>)
  %1 = "tfl.custom"(%0#0, %0#1) {custom_code = "MaxUnpooling2D", custom_option = "\00\00\00\00\02\00\00\00\02\00\00\00\02\00\00\00\02\00\00\00"} : (tensor<1x2x2x3xf32>, tensor<1x2x2x3xi32>) -> tensor<1x4x4x3xf32>
  return %1 : tensor<1x4x4x3xf32>
}

// -----

// Non-square windows and strides from the record's fields in their order
// (padding, stride width, stride height, filter width, filter height), and
// output lengths from the unpool's height and width.
// CHECK-LABEL: func.func @max_unpooling_non_square
// CHECK-NEXT: %[[M:.*]] = "vtl.pooling"(%arg0) {activation_function = "LINEAR", kernel_x_dim = 2 : i32, kernel_y_dim = 3 : i32, pad = "VALID", pool = "MAX", x_stride = 2 : i32, y_stride = 3 : i32}
// CHECK-NEXT: %[[A:.*]] = "vtl.pooling"(%arg0) {activation_function = "NONE", kernel_x_dim = 2 : i32, kernel_y_dim = 3 : i32, pad = "VALID", pool = "ARGMAX", x_stride = 2 : i32, y_stride = 3 : i32}
// CHECK-NEXT: "vtl.index_unpool"(%[[M]], %[[A]]) {x_out_length = 4 : i32, y_out_length = 6 : i32}
func.func @max_unpooling_non_square(%x: tensor<1x6x4x3xf32>) -> tensor<1x6x4x3xf32> {
  %0:2 = "tfl.custom"(%x) {custom_code = "MaxPoolingWithArgmax2D", custom_option = "\02\00\00\00\02\00\00\00\03\00\00\00\02\00\00\00\03\00\00\00"} : (tensor<1x6x4x3xf32>) -> (tensor<1x2x2x3xf32>, tensor<1x2x2x3xi32>)
  %1 = "tfl.custom"(%0#0, %0#1) {custom_code = "MaxUnpooling2D", custom_option = "\00\00\00\00\02\00\00\00\03\00\00\00\02\00\00\00\03\00\00\00"} : (tensor<1x2x2x3xf32>, tensor<1x2x2x3xi32>) -> tensor<1x6x4x3xf32>
  return %1 : tensor<1x6x4x3xf32>
}

// -----

// Another filter in the unpool's options, pool padding 0, indices from
// another operation, options shorter than the record, and a code in other
// letter case are not matched.
// CHECK-LABEL: func.func @max_unpooling_not_matched
// CHECK-NOT: vtl.index_unpool
// CHECK-NOT: vtl.pooling
func.func @max_unpooling_not_matched(%x: tensor<1x4x4x3xf32>, %v: tensor<1x2x2x3xf32>, %i: tensor<1x2x2x3xi32>) -> (tensor<1x4x4x3xf32>, tensor<1x4x4x3xf32>, tensor<1x4x4x3xf32>, tensor<1x4x4x3xf32>, tensor<1x4x4x3xf32>, tensor<1x4x4x3xf32>) {
  %p:2 = "tfl.custom"(%x) {custom_code = "MaxPoolingWithArgmax2D", custom_option = "\01\00\00\00\02\00\00\00\02\00\00\00\02\00\00\00\02\00\00\00"} : (tensor<1x4x4x3xf32>) -> (tensor<1x2x2x3xf32>, tensor<1x2x2x3xi32>)
  %p0:2 = "tfl.custom"(%x) {custom_code = "MaxPoolingWithArgmax2D", custom_option = "\00\00\00\00\02\00\00\00\02\00\00\00\02\00\00\00\02\00\00\00"} : (tensor<1x4x4x3xf32>) -> (tensor<1x2x2x3xf32>, tensor<1x2x2x3xi32>)
  %ps:2 = "tfl.custom"(%x) {custom_code = "MaxPoolingWithArgmax2D", custom_option = "\01\00\00\00\02\00\00\00\02\00\00\00\02\00\00\00"} : (tensor<1x4x4x3xf32>) -> (tensor<1x2x2x3xf32>, tensor<1x2x2x3xi32>)
  %0 = "tfl.custom"(%p#0, %p#1) {custom_code = "MaxUnpooling2D", custom_option = "\00\00\00\00\02\00\00\00\02\00\00\00\03\00\00\00\03\00\00\00"} : (tensor<1x2x2x3xf32>, tensor<1x2x2x3xi32>) -> tensor<1x4x4x3xf32>
  %1 = "tfl.custom"(%p0#0, %p0#1) {custom_code = "MaxUnpooling2D", custom_option = "\00\00\00\00\02\00\00\00\02\00\00\00\02\00\00\00\02\00\00\00"} : (tensor<1x2x2x3xf32>, tensor<1x2x2x3xi32>) -> tensor<1x4x4x3xf32>
  %2 = "tfl.custom"(%v, %i) {custom_code = "MaxUnpooling2D", custom_option = "\00\00\00\00\02\00\00\00\02\00\00\00\02\00\00\00\02\00\00\00"} : (tensor<1x2x2x3xf32>, tensor<1x2x2x3xi32>) -> tensor<1x4x4x3xf32>
  %3 = "tfl.custom"(%p#0, %p#1) {custom_code = "MaxUnpooling2D", custom_option = "\01\00\00\00\02\00\00\00\02\00\00\00\02\00\00\00"} : (tensor<1x2x2x3xf32>, tensor<1x2x2x3xi32>) -> tensor<1x4x4x3xf32>
  %4 = "tfl.custom"(%ps#0, %ps#1) {custom_code = "MaxUnpooling2D", custom_option = "\00\00\00\00\02\00\00\00\02\00\00\00\02\00\00\00\02\00\00\00"} : (tensor<1x2x2x3xf32>, tensor<1x2x2x3xi32>) -> tensor<1x4x4x3xf32>
  %5 = "tfl.custom"(%p#0, %p#1) {custom_code = "maxunpooling2d", custom_option = "\00\00\00\00\02\00\00\00\02\00\00\00\02\00\00\00\02\00\00\00"} : (tensor<1x2x2x3xf32>, tensor<1x2x2x3xi32>) -> tensor<1x4x4x3xf32>
  return %0, %1, %2, %3, %4, %5 : tensor<1x4x4x3xf32>, tensor<1x4x4x3xf32>, tensor<1x4x4x3xf32>, tensor<1x4x4x3xf32>, tensor<1x4x4x3xf32>, tensor<1x4x4x3xf32>
}

// -----

// TransformLandmarks keeps its operands and result types; with a third
// operand, or in other letter case, it stays.
// CHECK-LABEL: func.func @transform_landmarks
// CHECK-NEXT: %[[L:.*]] = "vtl.transform_landmarks"(%arg0, %arg1) : (tensor<1x5x2xf32>, tensor<1x3x3xf32>) -> tensor<1x5x2xf32>
// CHECK-NEXT: %[[T:.*]] = "tfl.custom"(%arg0, %arg1, %arg1)
// CHECK-NEXT: %[[C:.*]] = "tfl.custom"(%arg0, %arg1) {custom_code = "TransformLandMarks"
// CHECK-NEXT: return %[[L]], %[[T]], %[[C]]
func.func @transform_landmarks(%x: tensor<1x5x2xf32>, %m: tensor<1x3x3xf32>) -> (tensor<1x5x2xf32>, tensor<1x5x2xf32>, tensor<1x5x2xf32>) {
  %0 = "tfl.custom"(%x, %m) {custom_code = "TransformLandmarks", custom_option = ""} : (tensor<1x5x2xf32>, tensor<1x3x3xf32>) -> tensor<1x5x2xf32>
  %1 = "tfl.custom"(%x, %m, %m) {custom_code = "TransformLandmarks", custom_option = ""} : (tensor<1x5x2xf32>, tensor<1x3x3xf32>, tensor<1x3x3xf32>) -> tensor<1x5x2xf32>
  %2 = "tfl.custom"(%x, %m) {custom_code = "TransformLandMarks", custom_option = ""} : (tensor<1x5x2xf32>, tensor<1x3x3xf32>) -> tensor<1x5x2xf32>
  return %0, %1, %2 : tensor<1x5x2xf32>, tensor<1x5x2xf32>, tensor<1x5x2xf32>
}

// -----

// WAVERNN_MULTINOMIAL drops its none third operand; 256 classes and a
// dynamic class count are taken, 40000 classes and a real third operand are
// not; 32767 classes are the most taken.
// CHECK-LABEL: func.func @multinomial
// CHECK: %[[M:.*]] = "vtl.multinomial"(%arg0, %arg1) {is_normalized = false} : (tensor<1x256xf32>, tensor<1x1xf32>) -> tensor<1x1xi32>
// CHECK-NEXT: %[[D:.*]] = "vtl.multinomial"(%arg2, %arg1) {is_normalized = false} : (tensor<1x?xf32>, tensor<1x1xf32>) -> tensor<1x1xi32>
// CHECK-NEXT: %[[W:.*]] = "tfl.custom"(%arg3, %arg1, %{{.*}}) {custom_code = "WAVERNN_MULTINOMIAL"
// CHECK-NEXT: %[[R:.*]] = "tfl.custom"(%arg0, %arg1, %arg1) {custom_code = "WAVERNN_MULTINOMIAL"
// CHECK-NEXT: %[[MOST:.*]] = "vtl.multinomial"(%arg4, %arg1) {is_normalized = false} : (tensor<1x32767xf32>, tensor<1x1xf32>) -> tensor<1x1xi32>
// CHECK-NEXT: %[[MORE:.*]] = "tfl.custom"(%arg5, %arg1, %{{.*}}) {custom_code = "WAVERNN_MULTINOMIAL"
// CHECK-NEXT: return %[[M]], %[[D]], %[[W]], %[[R]], %[[MOST]], %[[MORE]]
func.func @multinomial(%x: tensor<1x256xf32>, %r: tensor<1x1xf32>, %d: tensor<1x?xf32>, %wide: tensor<1x40000xf32>, %most: tensor<1x32767xf32>, %more: tensor<1x32768xf32>) -> (tensor<1x1xi32>, tensor<1x1xi32>, tensor<1x1xi32>, tensor<1x1xi32>, tensor<1x1xi32>, tensor<1x1xi32>) {
  %n = "tfl.no_value"() {value} : () -> none
  %0 = "tfl.custom"(%x, %r, %n) {custom_code = "WAVERNN_MULTINOMIAL", custom_option = ""} : (tensor<1x256xf32>, tensor<1x1xf32>, none) -> tensor<1x1xi32>
  %1 = "tfl.custom"(%d, %r, %n) {custom_code = "WAVERNN_MULTINOMIAL", custom_option = ""} : (tensor<1x?xf32>, tensor<1x1xf32>, none) -> tensor<1x1xi32>
  %2 = "tfl.custom"(%wide, %r, %n) {custom_code = "WAVERNN_MULTINOMIAL", custom_option = ""} : (tensor<1x40000xf32>, tensor<1x1xf32>, none) -> tensor<1x1xi32>
  %3 = "tfl.custom"(%x, %r, %r) {custom_code = "WAVERNN_MULTINOMIAL", custom_option = ""} : (tensor<1x256xf32>, tensor<1x1xf32>, tensor<1x1xf32>) -> tensor<1x1xi32>
  %4 = "tfl.custom"(%most, %r, %n) {custom_code = "WAVERNN_MULTINOMIAL", custom_option = ""} : (tensor<1x32767xf32>, tensor<1x1xf32>, none) -> tensor<1x1xi32>
  %5 = "tfl.custom"(%more, %r, %n) {custom_code = "WAVERNN_MULTINOMIAL", custom_option = ""} : (tensor<1x32768xf32>, tensor<1x1xf32>, none) -> tensor<1x1xi32>
  return %0, %1, %2, %3, %4, %5 : tensor<1x1xi32>, tensor<1x1xi32>, tensor<1x1xi32>, tensor<1x1xi32>, tensor<1x1xi32>, tensor<1x1xi32>
}

// -----

// TransformTensorBilinear's options cannot be read, so it stays, as does a
// code the compiler does not know.
// CHECK-LABEL: func.func @not_handled
// CHECK: "tfl.custom"(%arg0, %arg1) {custom_code = "TransformTensorBilinear"
// CHECK: "tfl.custom"(%arg0) {custom_code = "MyOwnOp"
func.func @not_handled(%x: tensor<1x4x4x3xf32>, %m: tensor<1x3x3xf32>) -> (tensor<1x2x2x3xf32>, tensor<1x4x4x3xf32>) {
  %0 = "tfl.custom"(%x, %m) {custom_code = "TransformTensorBilinear", custom_option = ""} : (tensor<1x4x4x3xf32>, tensor<1x3x3xf32>) -> tensor<1x2x2x3xf32>
  %1 = "tfl.custom"(%x) {custom_code = "MyOwnOp", custom_option = ""} : (tensor<1x4x4x3xf32>) -> tensor<1x4x4x3xf32>
  return %0, %1 : tensor<1x2x2x3xf32>, tensor<1x4x4x3xf32>
}

// -----

// A transposed convolution with a constant filter and no bias: dilation 1,
// activation "NONE", cell operation "MAC", strides from the record.
// CHECK-LABEL: func.func @transposed_convolution
// CHECK: %[[F:.*]] = "vtl.generic_constant"()
// CHECK: %[[N:.*]] = "vtl.const_none"()
// CHECK: "vtl.transposed_convolution"(%arg0, %[[F]], %[[N]]) {activation_function = #vtl.activation_function<{{.}}name = "NONE"{{.}}>, cell_operation = "MAC", pad = "SAME", x_dilation_rate = 1 : i32, x_stride = 3 : i32, y_dilation_rate = 1 : i32, y_stride = 2 : i32} : (tensor<1x4x4x8xf32>, tensor<16x3x3x8xf32>, none) -> tensor<1x8x12x16xf32>
func.func @transposed_convolution(%x: tensor<1x4x4x8xf32>) -> tensor<1x8x12x16xf32> {
  %f = "tfl.pseudo_const"() {value = dense<0.5> : tensor<16x3x3x8xf32>} : () -> tensor<16x3x3x8xf32>
  %n = "tfl.no_value"() {value} : () -> none
  %0 = "tfl.custom"(%x, %f, %n) {custom_code = "Convolution2DTransposeBias", custom_option = "\01\00\00\00\03\00\00\00\02\00\00\00"} : (tensor<1x4x4x8xf32>, tensor<16x3x3x8xf32>, none) -> tensor<1x8x12x16xf32>
  return %0 : tensor<1x8x12x16xf32>
}

// -----

// A filter computed at run time, options shorter than the record, and an
// unknown padding code are not matched.
// CHECK-LABEL: func.func @transposed_convolution_not_matched
// CHECK-NOT: vtl.transposed_convolution
// CHECK-COUNT-3: "tfl.custom"
// CHECK-NOT: vtl.transposed_convolution
func.func @transposed_convolution_not_matched(%x: tensor<1x4x4x8xf32>, %w: tensor<16x3x3x8xf32>) -> (tensor<1x8x8x16xf32>, tensor<1x8x8x16xf32>, tensor<1x8x8x16xf32>) {
  %f = "tfl.pseudo_const"() {value = dense<0.5> : tensor<16x3x3x8xf32>} : () -> tensor<16x3x3x8xf32>
  %n = "tfl.no_value"() {value} : () -> none
  %0 = "tfl.custom"(%x, %w, %n) {custom_code = "Convolution2DTransposeBias", custom_option = "\01\00\00\00\02\00\00\00\02\00\00\00"} : (tensor<1x4x4x8xf32>, tensor<16x3x3x8xf32>, none) -> tensor<1x8x8x16xf32>
  %1 = "tfl.custom"(%x, %f, %n) {custom_code = "Convolution2DTransposeBias", custom_option = "\01\00\00\00\02\00\00\00"} : (tensor<1x4x4x8xf32>, tensor<16x3x3x8xf32>, none) -> tensor<1x8x8x16xf32>
  %2 = "tfl.custom"(%x, %f, %n) {custom_code = "Convolution2DTransposeBias", custom_option = "\03\00\00\00\02\00\00\00\02\00\00\00"} : (tensor<1x4x4x8xf32>, tensor<16x3x3x8xf32>, none) -> tensor<1x8x8x16xf32>
  return %0, %1, %2 : tensor<1x8x8x16xf32>, tensor<1x8x8x16xf32>, tensor<1x8x8x16xf32>
}
