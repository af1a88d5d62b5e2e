// REQUIRES: shared-models
// The fully connected models become vtl whole: each fully connected layer
// takes a [z_out, 1, 1, z_in] parameter, and an i32 bias in the int8
// models; anomaly_fc_float_io's quantize and dequantize at its float
// boundary become plain rescalings. Their constants are all vtl, none arith.
// RUN: tfl-translate --import-tflite %models/hello_world_int8.tflite | vtl-opt --vtl-legalize-tfl | FileCheck %s --check-prefix=HELLO --implicit-check-not='"tfl.' --implicit-check-not=arith.
// RUN: tfl-translate --import-tflite %models/hello_world_float.tflite | vtl-opt --vtl-legalize-tfl | FileCheck %s --check-prefix=HELLOF --implicit-check-not='"tfl.' --implicit-check-not=arith.
// RUN: tfl-translate --import-tflite %models/anomaly_fc_int8.tflite | vtl-opt --vtl-legalize-tfl | FileCheck %s --check-prefix=ANOMALY --implicit-check-not='"tfl.' --implicit-check-not=arith.
// RUN: tfl-translate --import-tflite %models/anomaly_fc_float_io.tflite | vtl-opt --vtl-legalize-tfl | FileCheck %s --check-prefix=FLOATIO --implicit-check-not='"tfl.' --implicit-check-not=arith.
// The softmax of both speech models becomes a classifier.
// RUN: tfl-translate --import-tflite %models/kws_dscnn_int8.tflite | vtl-opt --vtl-legalize-tfl | FileCheck %s --check-prefix=SOFTMAX
// RUN: tfl-translate --import-tflite %models/micro_speech_int8.tflite | vtl-opt --vtl-legalize-tfl | FileCheck %s --check-prefix=SOFTMAX

// HELLO: "vtl.generic_constant"
// HELLO-COUNT-3: "vtl.fully_connected"({{.*}}) {activation_function = "{{RELU|NONE}}", cell_operation = "MAC"} : (tensor<1x{{[0-9]+}}x!quant.uniform<i8:f32, {{[^>]*}}>>, tensor<{{[0-9]+}}x1x1x{{[0-9]+}}x!quant.uniform<i8:f32, {{[^>]*}}>>, tensor<{{[0-9]+}}xi32>)
// HELLO-NOT: "vtl.fully_connected"

// HELLOF: "vtl.generic_constant"
// HELLOF-COUNT-3: "vtl.fully_connected"({{.*}}) {activation_function = "{{RELU|NONE}}", cell_operation = "MAC"} : (tensor<1x{{[0-9]+}}xf32>, tensor<{{[0-9]+}}x1x1x{{[0-9]+}}xf32>, tensor<{{[0-9]+}}xf32>)

// ANOMALY: "vtl.generic_constant"
// ANOMALY-COUNT-10: "vtl.fully_connected"({{.*}}tensor<{{[0-9]+}}x1x1x{{[0-9]+}}x!quant.uniform<i8:f32, {{[^>]*}}>>, tensor<{{[0-9]+}}xi32>)

// FLOATIO: func.func @main(%arg0: tensor<1x640xf32>) -> tensor<1x640xf32>
// FLOATIO: "vtl.generic_constant"
// FLOATIO: %[[N0:.*]] = "vtl.const_none"() : () -> none
// FLOATIO-NEXT: %[[IN:.*]] = "vtl.rescaling"(%arg0, %[[N0]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE"} : (tensor<1x640xf32>, none) -> tensor<1x640x!quant.uniform<i8:f32, {{.*}}>>
// FLOATIO-COUNT-10: "vtl.fully_connected"
// FLOATIO: %[[OUT:.*]] = "vtl.rescaling"(%{{.*}}, %{{.*}}) {activation_function = #vtl.activation_function<{name = "NONE"}>, output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE"} : (tensor<1x640x!quant.uniform<i8:f32, {{.*}}>>, none) -> tensor<1x640xf32>
// FLOATIO: return %[[OUT]]

// SOFTMAX: "vtl.fully_connected"
// SOFTMAX: "vtl.classifier"({{.*}}) {beta = 1.000000e+00 : f32, op_type = "SOFTMAX"}
// SOFTMAX-NOT: "tfl.softmax"
