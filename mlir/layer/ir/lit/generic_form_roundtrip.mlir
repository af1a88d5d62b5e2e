// Every operation prints in the generic form and parses back to the same
// text.
// RUN: vtl-opt %s > %t.printed
// RUN: vtl-opt %t.printed > %t.again
// RUN: diff %t.printed %t.again
// RUN: FileCheck %s < %t.printed

// CHECK-DAG: "vtl.argument_copy"(
// CHECK-DAG: "vtl.pseudo_dynamic_reshape"(
// CHECK-DAG: "vtl.transposed_convolution"(
// CHECK-DAG: "vtl.gather"(
// CHECK-DAG: "vtl.cwise"(
// CHECK-DAG: "vtl.external_const"(
// CHECK-DAG: "vtl.bias_parameter"(
// CHECK-DAG: "vtl.parameter"(
// CHECK-DAG: "vtl.const"(
// CHECK-DAG: "vtl.bitcast"(
// CHECK-DAG: "vtl.cast"(
// CHECK-DAG: "vtl.classifier"(
// CHECK-DAG: "vtl.concatenation"(
// CHECK-DAG: "vtl.const_none"(
// CHECK-DAG: "vtl.convolution"(
// CHECK-DAG: "vtl.depthwise_convolution"(
// CHECK-DAG: "vtl.dynamic_slice"(
// CHECK-DAG: "vtl.dynamic_update_slice"(
// CHECK-DAG: "vtl.fetch"(
// CHECK-DAG: "vtl.fully_connected"(
// CHECK-DAG: "vtl.generic_constant"(
// CHECK-DAG: "vtl.identity"(
// CHECK-DAG: "vtl.indexed_slice"(
// CHECK-DAG: "vtl.input"(
// CHECK-DAG: "vtl.input_shard"(
// CHECK-DAG: "vtl.inter_die_input"(
// CHECK-DAG: "vtl.inter_die_output"(
// CHECK-DAG: "vtl.internal_padding"(
// CHECK-DAG: "vtl.matrix_multiply"(
// CHECK-DAG: "vtl.multinomial"(
// CHECK-DAG: "vtl.normalization"(
// CHECK-DAG: "vtl.output"(
// CHECK-DAG: "vtl.output_shard"(
// CHECK-DAG: "vtl.pooling"(
// CHECK-DAG: "vtl.pseudo_dynamic_pad"(
// CHECK-DAG: "vtl.pseudo_expand_dims"(
// CHECK-DAG: "vtl.pseudo_split"(
// CHECK-DAG: "vtl.pseudo_squeeze"(
// CHECK-DAG: "vtl.reduction"(
// CHECK-DAG: "vtl.rescaling"(
// CHECK-DAG: "vtl.reshape"(
// CHECK-DAG: "vtl.reverse"(
// CHECK-DAG: "vtl.scalar"(
// CHECK-DAG: "vtl.select"(
// CHECK-DAG: "vtl.slice"(
// CHECK-DAG: "vtl.sparse_fully_connected"(
// CHECK-DAG: "vtl.sparse_parameter"(
// CHECK-DAG: "vtl.spill"(
// CHECK-DAG: "vtl.top_k"(
// CHECK-DAG: "vtl.transpose"(
// CHECK-DAG: "vtl.uniform_random_number_generation"(
// CHECK-DAG: "vtl.zero_padding"(
// CHECK-DAG: "vtl.if"(
// CHECK-DAG: "vtl.while"(
// CHECK-DAG: vtl.yield %
// CHECK-DAG: "vtl.functional_if"(
// CHECK-DAG: "vtl.functional_while"(
// CHECK-DAG: vtl.branch %
// CHECK-DAG: vtl.jump ^
// CHECK-DAG: "vtl.loop_info"(
// CHECK-DAG: "vtl.device_launch"(
// CHECK-DAG: "vtl.device_launch_func"(
// CHECK-DAG: "vtl.extern_call"(

func.func @classification_ops_0(%in: tensor<1x10xf32>, %s1: tensor<1x1x1x1000xf32>, %r1: tensor<1x1x1x1xf32>, %s2: tensor<1x4x1000xf32>, %r2: tensor<4x1xf32>, %dyn: tensor<?x40000xf32>, %r3: tensor<*xf32>) {
  %0 = "vtl.classifier"(%in) {beta = 1.0 : f32, op_type = "SOFTMAX_ON_TILE"} : (tensor<1x10xf32>) -> tensor<1x10xf32>
  // All-ones random shapes have no batch to compare.
  %1 = "vtl.multinomial"(%s1, %r1) {is_normalized = false} : (tensor<1x1x1x1000xf32>, tensor<1x1x1x1xf32>) -> tensor<1x1x1x1xi32>
  %2 = "vtl.multinomial"(%s2, %r2) {is_normalized = true} : (tensor<1x4x1000xf32>, tensor<4x1xf32>) -> tensor<4x1xi32>
  // A dynamic input leaves only the compatible-shapes test.
  %3 = "vtl.multinomial"(%dyn, %r2) {is_normalized = true} : (tensor<?x40000xf32>, tensor<4x1xf32>) -> tensor<4x?xi32>
  // An unranked random-number tensor is compatible with any result.
  %4 = "vtl.multinomial"(%dyn, %r3) {is_normalized = true} : (tensor<?x40000xf32>, tensor<*xf32>) -> tensor<4x1xi32>
  return
}

func.func @classification_ops_1(%in: tensor<1x32767xf32>, %r: tensor<1x1xf32>) {
  %0 = "vtl.multinomial"(%in, %r) {is_normalized = true} : (tensor<1x32767xf32>, tensor<1x1xf32>) -> tensor<1x1xi32>
  return
}

func.func @classification_ops_2(%in: tensor<1x1x1x300x!quant.uniform<u8:f32, 0.5>>, %in3: tensor<7x1x300x!quant.uniform<u8:f32, 0.5>>) {
  %0 = "vtl.top_k"(%in) {z_out_dim = 5 : i32} : (tensor<1x1x1x300x!quant.uniform<u8:f32, 0.5>>) -> tensor<1x1x1x5xi32>
  // Only dimension 1 is tested at rank 3.
  %1 = "vtl.top_k"(%in3) {z_out_dim = 5 : i32} : (tensor<7x1x300x!quant.uniform<u8:f32, 0.5>>) -> tensor<7x1x5xi32>
  return
}

func.func @classification_ops_3(%key: tensor<4xi32>, %any: tensor<2xi32>) {
  %shape = "vtl.generic_constant"() {value = dense<[2, 3]> : tensor<2xi32>} : () -> tensor<2xi32>
  %splat = "vtl.generic_constant"() {value = dense<2> : tensor<2xi32>} : () -> tensor<2xi32>
  %0 = "vtl.uniform_random_number_generation"(%key, %shape) : (tensor<4xi32>, tensor<2xi32>) -> tensor<2x3xui8>
  %1 = "vtl.uniform_random_number_generation"(%key, %shape) : (tensor<4xi32>, tensor<2xi32>) -> tensor<2x?xui8>
  %2 = "vtl.uniform_random_number_generation"(%key, %splat) : (tensor<4xi32>, tensor<2xi32>) -> tensor<2x2xui8>
  // A shape of another origin is not compared.
  %3 = "vtl.uniform_random_number_generation"(%key, %any) : (tensor<4xi32>, tensor<2xi32>) -> tensor<9xui8>
  // Nor is an unranked result.
  %4 = "vtl.uniform_random_number_generation"(%key, %shape) : (tensor<4xi32>, tensor<2xi32>) -> tensor<*xui8>
  return
}

func.func @concatenation_ops_4(%a: tensor<1x4x4x3xf32>, %b: tensor<1x4x4x5xf32>, %c: tensor<2x3x4xf32>, %d: tensor<1x?x4x5xf32>, %u: tensor<*xf32>, %r: tensor<1x8x8x3xf32>) {
  %0 = "vtl.concatenation"(%a, %b) {mode = -1 : i32} : (tensor<1x4x4x3xf32>, tensor<1x4x4x5xf32>) -> tensor<1x4x4x8xf32>
  %1 = "vtl.concatenation"(%c, %c) {mode = -3 : i32} : (tensor<2x3x4xf32>, tensor<2x3x4xf32>) -> tensor<4x3x4xf32>
  // A dynamic size off the axis passes; an unranked input skips the check.
  %2 = "vtl.concatenation"(%a, %d) {mode = 3 : i32} : (tensor<1x4x4x3xf32>, tensor<1x?x4x5xf32>) -> tensor<1x4x4x8xf32>
  %3 = "vtl.concatenation"(%a, %u) {mode = 3 : i32} : (tensor<1x4x4x3xf32>, tensor<*xf32>) -> tensor<1x4x4x8xf32>
  // Only the shapes are compared.
  %4 = "vtl.reverse"(%r) {dimensions = dense<[1, 2]> : tensor<2xi32>} : (tensor<1x8x8x3xf32>) -> tensor<1x8x8x3xi8>
  return
}

func.func @convolution_ops_5(%in: tensor<*xi8>, %p: tensor<16x3x3x8xi8>, %b: none) {
  %0 = "vtl.convolution"(%in, %p, %b) {x_stride = 2 : i32, y_stride = 2 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "SAME", cell_operation = "MAC"} : (tensor<*xi8>, tensor<16x3x3x8xi8>, none) -> tensor<1x2x2x16xi8>
  return
}

func.func @convolution_ops_6(%in: tensor<1x5x5x8xi8>, %dyn: tensor<?x5x5x8xi8>, %p: tensor<16x3x3x1xi8>, %p12: tensor<12x3x3x1xi8>, %b: none) {
  %0 = "vtl.depthwise_convolution"(%in, %p, %b) {x_stride = 1 : i32, y_stride = 1 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "SAME", cell_operation = "MAC", depth_multiplier = 2 : i32} : (tensor<1x5x5x8xi8>, tensor<16x3x3x1xi8>, none) -> tensor<1x5x5x16xi8>
  // With a dynamic input only the last parameter dimension is checked.
  %1 = "vtl.depthwise_convolution"(%dyn, %p12, %b) {x_stride = 1 : i32, y_stride = 1 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "SAME", cell_operation = "MAC", depth_multiplier = 2 : i32} : (tensor<?x5x5x8xi8>, tensor<12x3x3x1xi8>, none) -> tensor<?x5x5x12xi8>
  return
}

func.func @die_boundary_ops_7(%a: tensor<1x16xf32>) {
  %0 = "vtl.inter_die_input"(%a) {virtual_traffic_id = 0 : i32} : (tensor<1x16xf32>) -> tensor<1x1x4x4xf32>
  %1 = "vtl.inter_die_output"(%0) {virtual_traffic_id = 3 : i32} : (tensor<1x1x4x4xf32>) -> tensor<1x16xf32>
  %2 = "vtl.spill"(%a) {spill_location = "DRAM"} : (tensor<1x16xf32>) -> tensor<1x16xf32>
  %3 = "vtl.fetch"(%2) {spill_location = "WIDE_MEMORY"} : (tensor<1x16xf32>) -> tensor<1x16xf32>
  return
}

func.func @fully_connected_ops_8(%a: tensor<1x64xi8>, %dyn: tensor<?x63xi8>, %p: tensor<10x1x1x64xi8>, %n: none) {
  %0 = "vtl.fully_connected"(%a, %p, %n) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<1x64xi8>, tensor<10x1x1x64xi8>, none) -> tensor<1x10xi8>
  // A dynamic input skips the depth test; only the output depth counts.
  %1 = "vtl.fully_connected"(%dyn, %p, %n) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<?x63xi8>, tensor<10x1x1x64xi8>, none) -> tensor<?x10xi8>
  return
}

func.func @fully_connected_ops_9(%a: tensor<1x7xi8>) {
  %p = "vtl.sparse_parameter"() {value = dense<1> : tensor<200x1x1x10xi8>, block_size = 4 : i32, nonzero_map = dense<1> : tensor<4xi8>, num_bits_in_nonzero_map = 8 : i32} : () -> tensor<200x1x1x10xi8>
  %n = "vtl.const_none"() : () -> none
  %0 = "vtl.sparse_fully_connected"(%a, %p, %n) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<1x7xi8>, tensor<200x1x1x10xi8>, none) -> tensor<1x10xi8>
  return
}

func.func @fully_connected_ops_10(%l: tensor<2x3x4xi8>, %r: tensor<2x4x5xi8>, %rt: tensor<2x5x4xi8>, %l2: tensor<3x4xi8>, %r2: tensor<4x5xi8>) {
  %0 = "vtl.matrix_multiply"(%l, %r) : (tensor<2x3x4xi8>, tensor<2x4x5xi8>) -> tensor<2x3x5xi8>
  %1 = "vtl.matrix_multiply"(%l, %rt) {transpose_rhs = true} : (tensor<2x3x4xi8>, tensor<2x5x4xi8>) -> tensor<2x3x5xi8>
  // Unequal ranks skip the batch test, and the inference fails on them.
  %2 = "vtl.matrix_multiply"(%l2, %r) : (tensor<3x4xi8>, tensor<2x4x5xi8>) -> tensor<3x5xi8>
  %3 = "vtl.matrix_multiply"(%l, %r2) : (tensor<2x3x4xi8>, tensor<4x5xi8>) -> tensor<2x3x5xi8>
  return
}

func.func @graph_io_ops_11(%a: tensor<1x8xf32>, %q: tensor<1x8x!quant.uniform<i8:f32, 0.5>>, %s: tensor<1x10x12x3xf32>, %t: tensor<1x5x12x3x!quant.uniform<i8:f32, 0.5>>) {
  %0 = "vtl.input"(%a) : (tensor<1x8xf32>) -> tensor<1x1x1x8xf32>
  %1 = "vtl.input"(%q) {host_data_type = !quant.uniform<i8:f32, 0.5>} : (tensor<1x8x!quant.uniform<i8:f32, 0.5>>) -> tensor<1x8x!quant.uniform<i8:f32, 0.5>>
  %2 = "vtl.output"(%q) {host_data_type = !quant.uniform<i8:f32, 0.25>} : (tensor<1x8x!quant.uniform<i8:f32, 0.5>>) -> tensor<1x8xf32>
  %3 = "vtl.input_shard"(%s) {sharded_y_in_begin = 0 : i32, sharded_y_in_dim = 5 : i32, sharded_x_in_begin = 0 : i32, sharded_x_in_dim = 6 : i32} : (tensor<1x10x12x3xf32>) -> tensor<1x5x6x3xf32>
  %4 = "vtl.output_shard"(%t) {sharded_y_out_begin = 5 : i32, sharded_y_out_dim = 5 : i32, y_out_dim = 10 : i32, output_layer_name = "out", host_data_type = !quant.uniform<i8:f32, 0.5>} : (tensor<1x5x12x3x!quant.uniform<i8:f32, 0.5>>) -> tensor<1x10x12x3xf32>
  %5 = "vtl.identity"(%a) : (tensor<1x8xf32>) -> tensor<1x8xf32>
  %6 = "vtl.argument_copy"(%a) : (tensor<1x8xf32>) -> tensor<1x8xf32>
  return
}

func.func @padding_ops_12(%a: tensor<1x4x4x3xf32>, %p: tensor<4x2xi64>) {
  %0 = "vtl.zero_padding"(%a) {dimension = -1 : i32, pre_padding = 1 : i32, post_padding = 2 : i32} : (tensor<1x4x4x3xf32>) -> tensor<1x4x4x6xf32>
  %1 = "vtl.zero_padding"(%a) {dimension = 3 : ui32, pre_padding = 1 : i32, post_padding = 0 : i32} : (tensor<1x4x4x3xf32>) -> tensor<1x4x4x4xf32>
  // An out-of-range dimension fails only the inference, which the check skips.
  %2 = "vtl.zero_padding"(%a) {dimension = 4 : i32, pre_padding = 1 : i32, post_padding = 0 : i32} : (tensor<1x4x4x3xf32>) -> tensor<1x4x4x4xf32>
  %3 = "vtl.internal_padding"(%a) {output_shape = [
      {pattern = [[false, 0 : i32, 0 : i32]], pattern_repeat = 1 : i32},
      {pattern = [[false, 0 : i32, 3 : i32]], pattern_repeat = 1 : i32},
      {pattern = [[false, 0 : i32, 3 : i32], [true, 5 : i32, 5 : i32]], pattern_repeat = 2 : i32},
      {pattern = [[false, 0 : i32, 2 : i32]], pattern_repeat = 1 : i32}]} : (tensor<1x4x4x3xf32>) -> tensor<1x4x10x3xf32>
  %4 = "vtl.pseudo_dynamic_pad"(%a, %p) : (tensor<1x4x4x3xf32>, tensor<4x2xi64>) -> tensor<1x6x6x3xf32>
  return
}

func.func @pooling_ops_13(%in: tensor<1x8x8x16xf32>, %q: tensor<1x8x8x16x!quant.uniform<i8:f32, 0.5>>, %dyn: tensor<1x?x8x16xf32>) {
  %0 = "vtl.pooling"(%in) {kernel_y_dim = 2 : i32, kernel_x_dim = 2 : i32, pad = "VALID", y_stride = 2 : i32, x_stride = 2 : i32, activation_function = "NONE", pool = "MAX"} : (tensor<1x8x8x16xf32>) -> tensor<1x4x4x16xf32>
  // Quantized element types may differ under MAX, any under ARGMAX.
  %1 = "vtl.pooling"(%q) {kernel_y_dim = 2 : i32, kernel_x_dim = 2 : i32, pad = "VALID", y_stride = 2 : i32, x_stride = 2 : i32, activation_function = "NONE", pool = "MAX"} : (tensor<1x8x8x16x!quant.uniform<i8:f32, 0.5>>) -> tensor<1x4x4x16x!quant.uniform<i8:f32, 0.25>>
  %2 = "vtl.pooling"(%in) {kernel_y_dim = 2 : i32, kernel_x_dim = 2 : i32, pad = "VALID", y_stride = 2 : i32, x_stride = 2 : i32, activation_function = "NONE", pool = "ARGMAX"} : (tensor<1x8x8x16xf32>) -> tensor<1x4x4x16xi32>
  // A dynamic input passes the inferred-shape check.
  %3 = "vtl.pooling"(%dyn) {kernel_y_dim = 2 : i32, kernel_x_dim = 2 : i32, pad = "VALID", y_stride = 2 : i32, x_stride = 2 : i32, activation_function = "NONE", pool = "AVERAGE"} : (tensor<1x?x8x16xf32>) -> tensor<1x5x5x16xf32>
  return
}

func.func @reduction_ops_14(%a: tensor<1x8x8x16xf32>) {
  %0 = "vtl.reduction"(%a) {op_type = "SUM", dimensions = dense<[1, 2]> : tensor<2xi32>} : (tensor<1x8x8x16xf32>) -> tensor<1x1x1x16xf32>
  %1 = "vtl.reduction"(%a) {op_type = "MAX", dimensions = dense<-1> : tensor<i32>} : (tensor<1x8x8x16xf32>) -> tensor<1x8x8x1xf32>
  %2 = "vtl.normalization"(%a) {activation_function = "RECIPROCAL_SQRT", normalization_type = "LAYER", stddev_inv_max = 1.0 : f32, epsilon = 0.1 : f32} : (tensor<1x8x8x16xf32>) -> tensor<1x8x8x16xf32>
  %3 = "vtl.normalization"(%a) {activation_function = "RECIPROCAL_SQRT", normalization_type = "L2", epsilon = 0.1 : f32} : (tensor<1x8x8x16xf32>) -> tensor<1x8x8x16xf32>
  %4 = "vtl.normalization"(%a) {activation_function = "RECIPROCAL_SQRT", normalization_type = "L2"} : (tensor<1x8x8x16xf32>) -> tensor<1x8x8x16xf32>
  %5 = "vtl.normalization"(%a) {activation_function = "RECIPROCAL_SQRT", normalization_type = "BIASED", alpha = 0.5 : f32} : (tensor<1x8x8x16xf32>) -> tensor<1x8x8x16xf32>
  return
}

func.func @rescaling_ops_15(%q: tensor<1x8x8x16x!quant.uniform<i8:f32, 0.5>>, %a: tensor<1x4xf32>, %fb: tensor<16xf32>, %n: none) {
  %0 = "vtl.rescaling"(%q, %n) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x8x8x16x!quant.uniform<i8:f32, 0.5>>, none) -> tensor<1x8x8x16xf32>
  %1 = "vtl.rescaling"(%q, %n) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x8x8x16x!quant.uniform<i8:f32, 0.5>>, none) -> tensor<*xf32>
  %2 = "vtl.rescaling"(%a, %n) {output_activation_per_z_out_scales = [1.0 : f32], per_z_out_scales_padding = "FLOAT_MAX", activation_function = #vtl.activation_function<{name = "RELU"}>, preprocessing_function = "IDENTITY"} : (tensor<1x4xf32>, none) -> tensor<1x?xf32>
  // A float bias beside a quantized input is not examined further.
  %3 = "vtl.rescaling"(%q, %fb) {output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x8x8x16x!quant.uniform<i8:f32, 0.5>>, tensor<16xf32>) -> tensor<1x8x8x16xf32>
  return
}

func.func @reshape_ops_16(%a: tensor<2x3xf32>, %d: tensor<?x3xf32>, %s: tensor<1x2x1x3xf32>) {
  %0 = "vtl.reshape"(%a) : (tensor<2x3xf32>) -> tensor<3x2xf32>
  // Without two static shapes nothing is compared.
  %1 = "vtl.reshape"(%d) : (tensor<?x3xf32>) -> tensor<7xf32>
  %2 = "vtl.pseudo_expand_dims"(%a) {dims = dense<[0, 2]> : tensor<2xi32>} : (tensor<2x3xf32>) -> tensor<1x2x1x3xf32>
  %3 = "vtl.pseudo_squeeze"(%s) {squeeze_dims = dense<[]> : tensor<0xi32>} : (tensor<1x2x1x3xf32>) -> tensor<2x3xf32>
  return
}

func.func @scalar_select_cast_ops_17(%a: tensor<1xi32>, %b: tensor<1xi32>, %c: tensor<4xi1>, %q: tensor<4x!quant.uniform<u8:f32, 0.5>>, %x: tensor<4xf32>, %f: tensor<1x4xf32>) {
  %0 = "vtl.scalar"(%a, %b) {op_type = "ADD"} : (tensor<1xi32>, tensor<1xi32>) -> tensor<1xi32>
  %1 = "vtl.scalar"(%a) {op_type = "ADD", immediate = 3 : i32} : (tensor<1xi32>) -> tensor<1xi32>
  %2 = "vtl.scalar"() {op_type = "IDENTITY", immediate = 3 : i32} : () -> tensor<i32>
  %3 = "vtl.scalar"(%a) {op_type = "IDENTITY"} : (tensor<1xi32>) -> tensor<1xi32>
  %4 = "vtl.select"(%c, %x, %x) : (tensor<4xi1>, tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %5 = "vtl.select"(%q, %x, %x) : (tensor<4x!quant.uniform<u8:f32, 0.5>>, tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %6 = "vtl.cast"(%f) : (tensor<1x4xf32>) -> tensor<1x4xui8>
  %7 = "vtl.bitcast"(%x) : (tensor<4xf32>) -> tensor<4xui32>
  return
}

func.func @slice_ops_18(%a: tensor<1x8x8x16xf32>, %b: tensor<1xi64>, %c: tensor<1x10x4xf32>, %u: tensor<1x2x4xf32>, %i: tensor<2x6xf32>, %d: tensor<1xi32>) {
  %0 = "vtl.slice"(%a) {mode = 3 : i32, in_begin = 4 : i32, in_size = 8 : i32} : (tensor<1x8x8x16xf32>) -> tensor<1x8x8x8xf32>
  // An unsigned 32-bit mode passes the axis constraint.
  %1 = "vtl.slice"(%a) {mode = 3 : ui32, in_begin = 4 : i32, in_size = 8 : i32} : (tensor<1x8x8x16xf32>) -> tensor<1x8x8x8xf32>
  // The axis range is not verified.
  %2 = "vtl.dynamic_slice"(%c, %b) {mode = 7 : i32, slice_size = 3 : i32} : (tensor<1x10x4xf32>, tensor<1xi64>) -> tensor<1x3x4xf32>
  %3 = "vtl.dynamic_update_slice"(%c, %u, %d) {mode = 1 : i32} : (tensor<1x10x4xf32>, tensor<1x2x4xf32>, tensor<1xi32>) -> tensor<1x10x4xf32>
  %4 = "vtl.indexed_slice"(%i) {mode = 1 : i32, in_size = 6 : i32} : (tensor<2x6xf32>) -> tensor<2x6xf32>
  %5:2 = "vtl.pseudo_split"(%d, %c) {num_splits = 2 : i32} : (tensor<1xi32>, tensor<1x10x4xf32>) -> (tensor<1x10x4xf32>, tensor<1x7x4xf32>)
  return
}

func.func @transpose_ops_19(%a: tensor<2x3x4xf32>, %u: tensor<*xf32>) {
  %0 = "vtl.transpose"(%a) {permutation = dense<[2, 0, 1]> : tensor<3xi32>} : (tensor<2x3x4xf32>) -> tensor<4x2x3xf32>
  %1 = "vtl.transpose"(%a) {permutation = dense<[2, 0, 1]> : tensor<3xi32>} : (tensor<2x3x4xf32>) -> tensor<4x?x3xf32>
  // An unranked input is not checked against its entries.
  %2 = "vtl.transpose"(%u) {permutation = dense<[7, 7]> : tensor<2xi32>} : (tensor<*xf32>) -> tensor<*xf32>
  return
}

func.func @remaining(%a: tensor<4xf32>, %p: tensor<5x6xf32>, %i: tensor<2xi32>, %in: tensor<1x5x5x8xi8>, %w: tensor<16x3x3x8xi8>, %n: none, %b: tensor<2x12xf32>) {
  %0 = "vtl.const"() {value = dense<1.0> : tensor<4xf32>} : () -> tensor<4xf32>
  %1 = "vtl.parameter"() {value = dense<1> : tensor<2xi8>} : () -> tensor<2xi8>
  %2 = "vtl.bias_parameter"() {value = dense<2> : tensor<4xi32>} : () -> tensor<4xi32>
  %3 = "vtl.external_const"() {buffer_index = 3 : i32, attr_type = tensor<2xi8>} : () -> tensor<2xi8>
  %4 = "vtl.cwise"(%a, %0) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "CLAMP", clamp_min = 0.0 : f32, clamp_max = 6.0 : f32}>} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %5 = "vtl.gather"(%p, %i) {axis = 1 : i32} : (tensor<5x6xf32>, tensor<2xi32>) -> tensor<5x2xf32>
  %6 = "vtl.transposed_convolution"(%in, %w, %n) {x_stride = 2 : i32, y_stride = 2 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "SAME", cell_operation = "MAC"} : (tensor<1x5x5x8xi8>, tensor<16x3x3x8xi8>, none) -> tensor<1x10x10x16xi8>
  %s = "vtl.generic_constant"() {value = dense<[2, -1, 3]> : tensor<3xi32>} : () -> tensor<3xi32>
  %7 = "vtl.pseudo_dynamic_reshape"(%b, %s) : (tensor<2x12xf32>, tensor<3xi32>) -> tensor<2x4x3xf32>
  return
}

func.func private @then_branch(%a: tensor<4xf32>) -> tensor<4xf32>
func.func private @cond_function(%a: tensor<4xf32>) -> tensor<i1>
func.func private @device(%a: tensor<4xf32>) -> tensor<4xf32> attributes {vtl.codegen = "model_compiler"}
module @library {
  func.func private @op(tensor<4xf32>) -> tensor<4xf32>
}

func.func @control_flow_and_launches(%c: tensor<1xi1>, %a: tensor<4xf32>) -> tensor<4xf32> {
  %0 = "vtl.if"(%c) ({
    vtl.yield %a : tensor<4xf32>
  }, {
    vtl.yield %a : tensor<4xf32>
  }) : (tensor<1xi1>) -> tensor<4xf32>
  %1 = "vtl.while"(%0) ({
  ^bb0(%x: tensor<4xf32>):
    vtl.yield %c : tensor<1xi1>
  }, {
  ^bb0(%x: tensor<4xf32>):
    vtl.yield %x : tensor<4xf32>
  }) : (tensor<4xf32>) -> tensor<4xf32>
  %2 = "vtl.functional_if"(%c, %1) {then_branch = @then_branch, else_branch = @then_branch} : (tensor<1xi1>, tensor<4xf32>) -> tensor<4xf32>
  %3 = "vtl.functional_while"(%2) {cond = @cond_function, body = @then_branch} : (tensor<4xf32>) -> tensor<4xf32>
  %4 = "vtl.device_launch"() ({
    %l = "vtl.device_launch_func"(%3) {device_type = "XELO", instance_id = 0 : i32, num_data_parallelisms = 1 : i32, func = @device} : (tensor<4xf32>) -> tensor<4xf32>
    vtl.yield %l : tensor<4xf32>
  }) {device_type = "DIE", instance_id = 1 : i32} : () -> tensor<4xf32>
  %5 = "vtl.extern_call"(%4) {func_name = @library::@op} : (tensor<4xf32>) -> tensor<4xf32>
  vtl.branch %c : tensor<1xi1>, ^loop(%5 : tensor<4xf32>), ^exit(%5 : tensor<4xf32>)
^loop(%y: tensor<4xf32>):
  "vtl.loop_info"(%c, %y, %5) {edge_attributes = ["BACKWARD"], iterations = dense<2> : tensor<1xi32>, operandSegmentSizes = array<i32: 1, 1, 1>} : (tensor<1xi1>, tensor<4xf32>, tensor<4xf32>) -> ()
  vtl.jump ^exit(%y : tensor<4xf32>)
^exit(%z: tensor<4xf32>):
  return %z : tensor<4xf32>
}

// Operations checked only by their verifiers, which must accept them.
func.func @layouts_and_transforms(%in: tensor<16x24x3xi8>, %l: tensor<1x468x3xf32>, %m: tensor<1x3x3xf32>, %img: tensor<1x64x64x3xf32>, %i: tensor<7xi32>, %vals: tensor<1x2x2x3xi8>, %idx: tensor<1x2x2x3xi32>, %s: tensor<1x4x6x3xi8>, %b: tensor<4x2x3x3xi8>, %x: tensor<1x2x2x8xi8>) {
  %0 = "vtl.image_interpolation"(%in) {algorithm = "LINEAR", stride_method = "CUSTOM", y = dense<[0, 1, 2]> : tensor<3xi32>, x = dense<[0, 1, 2]> : tensor<3xi64>} : (tensor<16x24x3xi8>) -> tensor<1x32x48x3xi8>
  %1 = "vtl.transform_landmarks"(%l, %m) : (tensor<1x468x3xf32>, tensor<1x3x3xf32>) -> tensor<1x468x3xf32>
  %2 = "vtl.transform_tensor_bilinear"(%img, %m) {output_height = 32 : i32, output_width = 16 : i32} : (tensor<1x64x64x3xf32>, tensor<1x3x3xf32>) -> tensor<1x32x16x3xf32>
  %3 = "vtl.one_hot_xelo"(%i) {depth = 2 : i32, on_value = 1.0 : f16, off_value = 0 : i8, dimension_index = -1 : si32} : (tensor<7xi32>) -> tensor<7x2xi8>
  %4 = "vtl.index_unpool"(%vals, %idx) {y_out_length = 4 : i32, x_out_length = 4 : i32} : (tensor<1x2x2x3xi8>, tensor<1x2x2x3xi32>) -> tensor<1x4x4x3xi8>
  %5 = "vtl.space_to_depth"(%s) {block_size = 2 : i32} : (tensor<1x4x6x3xi8>) -> tensor<1x2x3x12xi8>
  // A block of one leaves the tensor as it is.
  %6 = "vtl.space_to_depth"(%s) {block_size = 1 : i32} : (tensor<1x4x6x3xi8>) -> tensor<1x4x6x3xi8>
  %7 = "vtl.depth_to_space"(%5) {block_size = 2 : i32} : (tensor<1x2x3x12xi8>) -> tensor<1x4x6x3xi8>
  %8 = "vtl.batch_to_space"(%b) {block_size = dense<2> : tensor<2xi32>, crop_amount = dense<0> : tensor<2x2xi32>} : (tensor<4x2x3x3xi8>) -> tensor<1x4x6x3xi8>
  %9 = "vtl.interleave"(%x, %x) {mode = 3 : ui32} : (tensor<1x2x2x8xi8>, tensor<1x2x2x8xi8>) -> tensor<1x2x2x16xi8>
  return
}
