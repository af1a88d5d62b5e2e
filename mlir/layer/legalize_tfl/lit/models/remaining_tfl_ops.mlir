// REQUIRES: shared-models
// The fully connected models keep only the tfl operations that later rule
// sets take: fully_connected, and quantize and dequantize in
// anomaly_fc_float_io. Their constants are all vtl, none arith.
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

// FLOATIO: "vtl.generic_constant"
// FLOATIO: "tfl.quantize"
// FLOATIO-COUNT-10: "tfl.fully_connected"
// FLOATIO: "tfl.dequantize"

// SOFTMAX: "tfl.fully_connected"
// SOFTMAX-NEXT: "vtl.classifier"({{.*}}) {beta = 1.000000e+00 : f32, op_type = "SOFTMAX"}
// SOFTMAX-NOT: "tfl.softmax"
