// REQUIRES: shared-models
// The depthwise convolution, the fully connected layer and the softmax
// become vtl, and the reshape to [-1, 49, 40, 1] a pseudo reshape over a
// rank-1 i32 shape constant: no tfl is left. The filter moves from
// [1, 10, 8, 8] on axis 3 to [8, 10, 8, 1] on axis 0.
// RUN: tfl-translate --import-tflite %models/micro_speech_int8.tflite | vtl-opt --vtl-legalize-tfl | FileCheck %s --implicit-check-not='"tfl.'

// CHECK-LABEL: func.func @main
// CHECK: "vtl.generic_constant"() {value = {{.*}} : tensor<8x10x8x1xi8>} : () -> tensor<8x10x8x1x!quant.uniform<i8:f32:0, {
// CHECK: %[[SHAPE:.*]] = "vtl.generic_constant"() {value = dense<[-1, 49, 40, 1]> : tensor<4xi32>} : () -> tensor<4xi32>
// CHECK: "vtl.pseudo_dynamic_reshape"(%arg0, %[[SHAPE]]) : (tensor<1x1960x!quant.uniform<i8:f32, {{.*}}>>, tensor<4xi32>) -> tensor<1x49x40x1x!quant.uniform<i8:f32, {{.*}}>>
// CHECK: "vtl.depthwise_convolution"
// CHECK: "vtl.fully_connected"
// CHECK: "vtl.classifier"
