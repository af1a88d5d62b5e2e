// REQUIRES: shared-models
// The fully connected models keep only the tfl operations that later rule
// sets take: quantize and dequantize in anomaly_fc_float_io. Their
// constants are all vtl, none arith; each fully connected layer takes a
// [z_out, 1, 1, z_in] parameter, and an i32 bias in the int8 models.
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

// FLOATIO: "vtl.generic_constant"
// FLOATIO: "tfl.quantize"
// FLOATIO-COUNT-10: "vtl.fully_connected"
// FLOATIO: "tfl.dequantize"

// SOFTMAX: "vtl.fully_connected"
// SOFTMAX: "vtl.classifier"({{.*}}) {beta = 1.000000e+00 : f32, op_type = "SOFTMAX"}
// SOFTMAX-NOT: "tfl.softmax"
