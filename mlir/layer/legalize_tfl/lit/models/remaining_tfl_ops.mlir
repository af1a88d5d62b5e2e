// REQUIRES: shared-models
// The fully connected models keep only fully_connected as tfl, which a
// later rule set takes; anomaly_fc_float_io's quantize and dequantize at
// its float boundary become plain rescalings. Their constants are all vtl,
// none arith.
// RUN: tfl-translate --import-tflite %models/hello_world_int8.tflite | vtl-opt --vtl-legalize-tfl | FileCheck %s --check-prefix=HELLO --implicit-check-not='"tfl.' --implicit-check-not=arith.
// RUN: tfl-translate --import-tflite %models/hello_world_float.tflite | vtl-opt --vtl-legalize-tfl | FileCheck %s --check-prefix=HELLO --implicit-check-not='"tfl.' --implicit-check-not=arith.
// RUN: tfl-translate --import-tflite %models/anomaly_fc_int8.tflite | vtl-opt --vtl-legalize-tfl | FileCheck %s --check-prefix=ANOMALY --implicit-check-not='"tfl.' --implicit-check-not=arith.
// RUN: tfl-translate --import-tflite %models/anomaly_fc_float_io.tflite | vtl-opt --vtl-legalize-tfl | FileCheck %s --check-prefix=FLOATIO --implicit-check-not='"tfl.' --implicit-check-not=arith.
// The softmax of both speech models becomes a classifier.
// RUN: tfl-translate --import-tflite %models/kws_dscnn_int8.tflite | vtl-opt --vtl-legalize-tfl | FileCheck %s --check-prefix=SOFTMAX
// RUN: tfl-translate --import-tflite %models/micro_speech_int8.tflite | vtl-opt --vtl-legalize-tfl | FileCheck %s --check-prefix=SOFTMAX

// HELLO: "vtl.generic_constant"
// HELLO-COUNT-3: "tfl.fully_connected"

// ANOMALY: "vtl.generic_constant"
// ANOMALY-COUNT-10: "tfl.fully_connected"

// FLOATIO: func.func @main(%arg0: tensor<1x640xf32>) -> tensor<1x640xf32>
// FLOATIO: "vtl.generic_constant"
// FLOATIO: %[[N0:.*]] = "vtl.const_none"() : () -> none
// FLOATIO-NEXT: %[[IN:.*]] = "vtl.rescaling"(%arg0, %[[N0]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE"} : (tensor<1x640xf32>, none) -> tensor<1x640x!quant.uniform<i8:f32, {{.*}}>>
// FLOATIO-NEXT: "tfl.fully_connected"(%[[IN]],
// FLOATIO-COUNT-9: "tfl.fully_connected"
// FLOATIO-NEXT: %[[N1:.*]] = "vtl.const_none"() : () -> none
// FLOATIO-NEXT: %[[OUT:.*]] = "vtl.rescaling"(%{{.*}}, %[[N1]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE"} : (tensor<1x640x!quant.uniform<i8:f32, {{.*}}>>, none) -> tensor<1x640xf32>
// FLOATIO-NEXT: return %[[OUT]]

// SOFTMAX: "tfl.fully_connected"
// SOFTMAX-NEXT: "vtl.classifier"({{.*}}) {beta = 1.000000e+00 : f32, op_type = "SOFTMAX"}
// SOFTMAX-NOT: "tfl.softmax"
