// REQUIRES: shared-models
// Every convolution, depthwise convolution, the average pool, the fully
// connected layer and the softmax become vtl, and the reshape a pseudo
// reshape over a rank-1 i32 shape constant: no tfl is left. The four
// depthwise filters are moved from [1, 3, 3, 64] on axis 3 to
// [64, 3, 3, 1] on axis 0.
// RUN: tfl-translate --import-tflite %models/kws_dscnn_int8.tflite | vtl-opt --vtl-legalize-tfl | FileCheck %s --implicit-check-not='"tfl.' --implicit-check-not='tensor<1x3x3x64x!quant'

// CHECK-LABEL: func.func @main
// CHECK-COUNT-4: "vtl.generic_constant"() {value = {{.*}} : tensor<64x3x3x1xi8>} : () -> tensor<64x3x3x1x!quant.uniform<i8:f32:0, {
// CHECK: %[[SHAPE:.*]] = "vtl.generic_constant"() {value = dense<[-1, 64]> : tensor<2xi32>} : () -> tensor<2xi32>
// CHECK: "vtl.convolution"(%arg0,
// CHECK: "vtl.depthwise_convolution"
// CHECK: "vtl.convolution"
// CHECK: "vtl.depthwise_convolution"
// CHECK: "vtl.convolution"
// CHECK: "vtl.depthwise_convolution"
// CHECK: "vtl.convolution"
// CHECK: "vtl.depthwise_convolution"
// CHECK: "vtl.convolution"
// CHECK: "vtl.pooling"({{.*}}) {activation_function = "LINEAR", {{.*}}pool = "AVERAGE"
// CHECK: "vtl.pseudo_dynamic_reshape"(%{{.*}}, %[[SHAPE]]) : (tensor<1x1x1x64x!quant.uniform<i8:f32, {{.*}}>>, tensor<2xi32>) -> tensor<1x64x!quant.uniform<i8:f32, {{.*}}>>
// CHECK: "vtl.fully_connected"
// CHECK: "vtl.classifier"
