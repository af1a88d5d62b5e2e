// Malformed operations: each gets one error naming it, and vtl-opt exits
// with status 1 (`not` fails on a crash or an assertion).
// RUN: not vtl-opt %s -split-input-file 2>&1 | FileCheck %s --implicit-check-not="error:"

// CHECK: error: 'vtl.convolution' op requires attribute 'cell_operation'
func.func @f(%in: tensor<1x5x5x8xi8>, %p: tensor<16x3x3x8xi8>, %b: none) {
  %0 = "vtl.convolution"(%in, %p, %b) {x_stride = 0 : i32, y_stride = 0 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "SAME"} : (tensor<1x5x5x8xi8>, tensor<16x3x3x8xi8>, none) -> tensor<1x5x5x16xi8>
  return
}

// -----

// CHECK: error: 'vtl.depthwise_convolution' op 'parameter' does not have a 4-D shape
func.func @f(%in: tensor<1x5x5x8xi8>, %p: tensor<16xi8>, %b: none) {
  %0 = "vtl.depthwise_convolution"(%in, %p, %b) {x_stride = 0 : i32, y_stride = 1 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "SAME", cell_operation = "MAC", depth_multiplier = 2 : i32} : (tensor<1x5x5x8xi8>, tensor<16xi8>, none) -> tensor<1x5x5x16xi8>
  return
}

// -----

// CHECK: error: 'vtl.fully_connected' op expect 4d parameter, got 'tensor<f32>'
func.func @f(%a: tensor<f32>, %p: tensor<f32>, %n: none) {
  %0 = "vtl.fully_connected"(%a, %p, %n) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<f32>, tensor<f32>, none) -> tensor<f32>
  return
}

// -----

// CHECK: error: 'vtl.matrix_multiply' op expect at least 2d inputs
func.func @f(%l: tensor<f32>, %r: tensor<f32>) {
  %0 = "vtl.matrix_multiply"(%l, %r) : (tensor<f32>, tensor<f32>) -> tensor<f32>
  return
}

// -----

// CHECK: error: 'vtl.pooling' op requires attribute 'kernel_y_dim'
func.func @f(%in: tensor<1x8x8x16xf32>) {
  %0 = "vtl.pooling"(%in) {kernel_x_dim = 0 : i32, pad = "VALID", y_stride = 0 : i32, x_stride = 0 : i32, activation_function = "NONE", pool = "MAX"} : (tensor<1x8x8x16xf32>) -> tensor<1x4x4x16xf32>
  return
}

// -----

// CHECK: error: 'vtl.top_k' op input z dim exceeds uint16 maximum limit
func.func @f(%in: tensor<!quant.uniform<u8:f32, 0.5>>) {
  %0 = "vtl.top_k"(%in) {z_out_dim = 5 : i32} : (tensor<!quant.uniform<u8:f32, 0.5>>) -> tensor<5xi32>
  return
}

// -----

// CHECK: error: 'vtl.cwise' op cannot broadcast on dimension higher than 5D
func.func @f(%a: tensor<2x3x4x5x6xf32>, %b: tensor<1x3x4x5x6xf32>) {
  %0 = "vtl.cwise"(%a, %b) {op_type = "MAXIMUM", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<2x3x4x5x6xf32>, tensor<1x3x4x5x6xf32>) -> tensor<2x3x4x5x6xf32>
  return
}

// -----

// CHECK: error: 'vtl.reduction' op invalid reduction dimension (dimension 7, input rank 2)
func.func @f(%a: tensor<2x3xf32>) {
  %0 = "vtl.reduction"(%a) {op_type = "SUM", dimensions = dense<[7, -9]> : tensor<2xi32>} : (tensor<2x3xf32>) -> tensor<2x1xf32>
  return
}

// -----

// CHECK: error: invalid slice mode (mode 9, input rank 2)
func.func @f(%a: tensor<2x3xf32>) {
  %0 = "vtl.slice"(%a) {mode = 9 : i32, in_begin = 0 : i32, in_size = 1 : i32} : (tensor<2x3xf32>) -> tensor<2x1xf32>
  return
}

// -----

// CHECK: error: 'vtl.concatenation' op invalid mode attribute (mode 5, output rank 2)
func.func @f(%a: tensor<2x3xf32>) {
  %0 = "vtl.concatenation"(%a, %a) {mode = 5 : i32} : (tensor<2x3xf32>, tensor<2x3xf32>) -> tensor<2x6xf32>
  return
}

// -----

// CHECK: error: 'vtl.transpose' op permutation[0] has invalid axis 2147483647
func.func @f(%a: tensor<2x3xf32>) {
  %0 = "vtl.transpose"(%a) {permutation = dense<[2147483647, 0]> : tensor<2xi32>} : (tensor<2x3xf32>) -> tensor<3x2xf32>
  return
}

// -----

// CHECK: error: Dimension is out of range.
func.func @f(%a: tensor<2x3xf32>) {
  %0 = "vtl.pseudo_expand_dims"(%a) {dims = dense<-2147483648> : tensor<1xi32>} : (tensor<2x3xf32>) -> tensor<1x2x3xf32>
  return
}

// -----

// CHECK: error: Dimension is out of range.
func.func @f(%a: tensor<f32>) {
  %0 = "vtl.pseudo_squeeze"(%a) {squeeze_dims = dense<0> : tensor<1xi32>} : (tensor<f32>) -> tensor<f32>
  return
}

// -----

// CHECK: error: 'split_dim' should be in [-rank, rank)
func.func @f(%a: tensor<f32>) {
  %d = "vtl.generic_constant"() {value = dense<0> : tensor<1xi32>} : () -> tensor<1xi32>
  %0:1 = "vtl.pseudo_split"(%d, %a) {num_splits = 1 : i32} : (tensor<1xi32>, tensor<f32>) -> (tensor<f32>)
  return
}

// -----

// CHECK: error: 'vtl.pseudo_split' op attribute 'num_splits' failed to satisfy constraint: 32-bit signless integer attribute whose value is positive
func.func @f(%d: tensor<1xi32>, %a: tensor<4xf32>) {
  "vtl.pseudo_split"(%d, %a) {num_splits = 0 : i32} : (tensor<1xi32>, tensor<4xf32>) -> ()
  return
}

// -----

// CHECK: error: 'vtl.zero_padding' op result type 'tensor<1x4xf32>' mismatches from the inferred shape [1, 4294967298]
func.func @f(%a: tensor<1x4xf32>) {
  %0 = "vtl.zero_padding"(%a) {dimension = 1 : i32, pre_padding = 2147483647 : i32, post_padding = 2147483647 : i32} : (tensor<1x4xf32>) -> tensor<1x4xf32>
  return
}

// -----

// CHECK: error: 'vtl.internal_padding' op output_shape must has same length as output rank
func.func @f(%a: tensor<1x4x4x3xf32>) {
  %0 = "vtl.internal_padding"(%a) {output_shape = []} : (tensor<1x4x4x3xf32>) -> tensor<1x4x4x3xf32>
  return
}

// -----

// CHECK: error: 'vtl.input_shard' op operand #0 must be 3D/4D tensor of any type values, but got 'tensor<f32>'
func.func @f(%s: tensor<f32>) {
  %0 = "vtl.input_shard"(%s) {sharded_y_in_begin = 0 : i32, sharded_y_in_dim = 5 : i32, sharded_x_in_begin = 0 : i32, sharded_x_in_dim = 6 : i32} : (tensor<f32>) -> tensor<5x6x3xf32>
  return
}

// -----

// CHECK: error: 'vtl.generic_constant' op result and attribute shapes don't match
func.func @f() {
  %0 = "vtl.generic_constant"() {value = dense<0> : tensor<2x3xi32>} : () -> tensor<6xi32>
  return
}

// -----

// CHECK: error: 'vtl.cwise' op requires one result
func.func @f(%a: tensor<4xf32>) {
  %0:2 = "vtl.cwise"(%a, %a) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xf32>, tensor<4xf32>) -> (tensor<4xf32>, tensor<4xf32>)
  return
}

// -----

// CHECK: error: unknown flexible activation function name: relu
func.func @f(%a: tensor<4xf32>) {
  %0 = "vtl.cwise"(%a, %a) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "relu"}>} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  return
}

// -----

// CHECK: error: 'vtl.branch' op 'operandSegmentSizes' attribute for specifying operand segments must have 3 elements, but got 1
func.func @f(%c: tensor<1xi1>) {
  "vtl.branch"(%c)[^e, ^e] {operandSegmentSizes = array<i32: 1>} : (tensor<1xi1>) -> ()
^e:
  return
}

// -----

// CHECK: error: 'vtl.branch' op requires dense i32 array attribute 'operandSegmentSizes'
func.func @f(%c: tensor<1xi1>) {
  "vtl.branch"(%c)[^e, ^e] : (tensor<1xi1>) -> ()
^e:
  return
}

// -----

// CHECK: error: 'vtl.branch' op expected 1 or more operands, but found 0
func.func @f(%c: tensor<1xi1>) {
  "vtl.branch"()[^e, ^e] {operandSegmentSizes = array<i32: 0, 0, 0>} : () -> ()
^e:
  return
}

// -----

// CHECK: error: 'vtl.loop_info' op 'operandSegmentSizes' attribute for specifying operand segments must have 3 elements, but got 2
func.func @f(%c: tensor<1xi1>) {
  "vtl.loop_info"(%c) {edge_attributes = [], iterations = dense<> : tensor<0xi32>, operandSegmentSizes = array<i32: 1, 0>} : (tensor<1xi1>) -> ()
  return
}

// -----

// CHECK: error: 'vtl.loop_info' op requires exactly one condition operand
func.func @f(%c: tensor<1xi1>) {
  "vtl.loop_info"(%c) {edge_attributes = [], iterations = dense<> : tensor<0xi32>, operandSegmentSizes = array<i32: 0, 1, 0>} : (tensor<1xi1>) -> ()
  return
}

// -----

// CHECK: error: 'vtl.jump' op requires 1 successor but found 0
func.func @f() {
  "vtl.jump"() : () -> ()
}

// -----

// CHECK: error: 'vtl.functional_if' op requires attribute 'then_branch'
func.func @f(%c: tensor<1xi1>) {
  "vtl.functional_if"(%c) {else_branch = @f} : (tensor<1xi1>) -> ()
  return
}

// -----

// CHECK: error: 'vtl.functional_while' op cond refers to an undefined function : c
func.func @f(%a: tensor<4xf32>) {
  "vtl.functional_while"(%a) {cond = @c, body = @f} : (tensor<4xf32>) -> ()
  return
}

// -----

// CHECK: error: 'vtl.functional_while' op requires the number of operands to be equal to the number of body function results. Found 1 and 0 respectively
func.func private @c(tensor<4xf32>) -> tensor<i1>
func.func @f(%a: tensor<4xf32>) {
  "vtl.functional_while"(%a) {cond = @c, body = @f} : (tensor<4xf32>) -> ()
  return
}

// -----

// CHECK: error: 'vtl.device_launch_func' op func refers to an undefined function : missing
func.func @f() {
  "vtl.device_launch_func"() {device_type = "DIE", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @missing} : () -> ()
  return
}

// -----

// CHECK: error: 'vtl.device_launch' op requires one region
func.func @f() {
  "vtl.device_launch"() {device_type = "DIE", instance_id = 0 : i32} : () -> ()
  return
}

// -----

// CHECK: error: 'vtl.while' op expected 2 regions
func.func @f() {
  "vtl.while"() ({
    vtl.yield
  }) : () -> ()
  return
}

// -----

// CHECK: error: 'vtl.while' op region #0 ('cond') failed to verify constraint: region with 1 blocks
func.func @f() {
  "vtl.while"() ({
  }, {
  }) : () -> ()
  return
}

// -----

// CHECK: error: 'vtl.if' op region #0 ('then_branch') failed to verify constraint: region with 1 blocks
func.func @f(%c: tensor<1xi1>) {
  "vtl.if"(%c) ({
  }, {
  }) : (tensor<1xi1>) -> ()
  return
}

// -----

// CHECK: error: 'vtl.extern_call' op requires attribute 'func_name'
func.func @f() {
  "vtl.extern_call"() : () -> ()
  return
}
