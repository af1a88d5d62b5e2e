// It verifies, prints back to what it parses from, and canonicalization
// leaves it as it is.
// RUN: vtl-opt %s > %t.printed
// RUN: vtl-opt %t.printed > %t.again
// RUN: diff %t.printed %t.again
// RUN: vtl-opt %s -canonicalize > %t.canonical
// RUN: diff %t.printed %t.canonical

// The layer-dialect form of the shared model micro_speech_int8.tflite: its
// shapes and int8 quantization, splat weights and zero biases. Each
// value's location names the model tensor it stands for.

module {
  func.func @micro_speech_int8(%arg0: tensor<1x1960x!quant.uniform<i8:f32, 0.101715684:-128>>) -> tensor<1x4x!quant.uniform<i8:f32, 0.00390625:-128>> attributes {tf.entry_function = {inputs = "Reshape_1", outputs = "labels_softmax"}} {
    %c0 = "vtl.generic_constant"() {value = dense<1> : tensor<8x10x8x1xi8>} : () -> tensor<8x10x8x1x!quant.uniform<i8:f32:0, {0.000622243679, 0.000142699544, 0.000753062021, 0.000436574483, 0.000563970127, 0.000483891927, 0.000807778619, 0.000661146012}>> loc("first_weights/read")
    %c1 = "vtl.generic_constant"() {value = dense<0> : tensor<8xi32>} : () -> tensor<8x!quant.uniform<i32:f32:0, {6.329194e-05, 1.45147815e-05, 7.65982186e-05, 4.44064717e-05, 5.73646066e-05, 4.92193976e-05, 8.21637514e-05, 6.72489186e-05}>> loc("Conv2D_bias")
    %c2 = "vtl.generic_constant"() {value = dense<1> : tensor<4x1x1x4000xi8>} : () -> tensor<4x1x1x4000x!quant.uniform<i8:f32, 0.000478705071>> loc("final_fc_weights/read/transpose")
    %c3 = "vtl.generic_constant"() {value = dense<0> : tensor<4xi32>} : () -> tensor<4x!quant.uniform<i32:f32, 4.03007361e-05>> loc("MatMul_bias")
    %0 = "vtl.input"(%arg0) : (tensor<1x1960x!quant.uniform<i8:f32, 0.101715684:-128>>) -> tensor<1x1960x!quant.uniform<i8:f32, 0.101715684:-128>> loc("Reshape_1")
    %1 = "vtl.reshape"(%0) : (tensor<1x1960x!quant.uniform<i8:f32, 0.101715684:-128>>) -> tensor<1x49x40x1x!quant.uniform<i8:f32, 0.101715684:-128>> loc("Reshape_2")
    %2 = "vtl.depthwise_convolution"(%1, %c0, %c1) {x_stride = 2 : i32, y_stride = 2 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "RELU"}>, pad = "SAME", cell_operation = "MAC", depth_multiplier = 8 : i32} : (tensor<1x49x40x1x!quant.uniform<i8:f32, 0.101715684:-128>>, tensor<8x10x8x1x!quant.uniform<i8:f32:0, {0.000622243679, 0.000142699544, 0.000753062021, 0.000436574483, 0.000563970127, 0.000483891927, 0.000807778619, 0.000661146012}>>, tensor<8x!quant.uniform<i32:f32:0, {6.329194e-05, 1.45147815e-05, 7.65982186e-05, 4.44064717e-05, 5.73646066e-05, 4.92193976e-05, 8.21637514e-05, 6.72489186e-05}>>) -> tensor<1x25x20x8x!quant.uniform<i8:f32, 0.0841869861:-128>> loc("Relu")
    %3 = "vtl.reshape"(%2) : (tensor<1x25x20x8x!quant.uniform<i8:f32, 0.0841869861:-128>>) -> tensor<1x4000x!quant.uniform<i8:f32, 0.0841869861:-128>>
    %4 = "vtl.fully_connected"(%3, %c2, %c3) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<1x4000x!quant.uniform<i8:f32, 0.0841869861:-128>>, tensor<4x1x1x4000x!quant.uniform<i8:f32, 0.000478705071>>, tensor<4x!quant.uniform<i32:f32, 4.03007361e-05>>) -> tensor<1x4x!quant.uniform<i8:f32, 0.0917319208:14>> loc("add_1")
    %5 = "vtl.classifier"(%4) {beta = 1.0 : f32, op_type = "SOFTMAX"} : (tensor<1x4x!quant.uniform<i8:f32, 0.0917319208:14>>) -> tensor<1x4x!quant.uniform<i8:f32, 0.00390625:-128>> loc("labels_softmax")
    %6 = "vtl.output"(%5) : (tensor<1x4x!quant.uniform<i8:f32, 0.00390625:-128>>) -> tensor<1x4x!quant.uniform<i8:f32, 0.00390625:-128>> loc("labels_softmax")
    return %6 : tensor<1x4x!quant.uniform<i8:f32, 0.00390625:-128>>
  }
}
