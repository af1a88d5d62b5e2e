// REQUIRES: shared-models
// Every shared model but conv_int16 imports; its text re-parses,
// verifies and prints the same again.
// RUN: tfl-translate --import-tflite %models/add_int8.tflite -mlir-print-debuginfo | vtl-opt -mlir-print-debuginfo -o %t.add_int8
// RUN: vtl-opt %t.add_int8 -mlir-print-debuginfo | diff %t.add_int8 -
// RUN: tfl-translate --import-tflite %models/anomaly_fc_float_io.tflite -mlir-print-debuginfo | vtl-opt -mlir-print-debuginfo -o %t.anomaly_fc_float_io
// RUN: vtl-opt %t.anomaly_fc_float_io -mlir-print-debuginfo | diff %t.anomaly_fc_float_io -
// RUN: tfl-translate --import-tflite %models/anomaly_fc_int8.tflite -mlir-print-debuginfo | vtl-opt -mlir-print-debuginfo -o %t.anomaly_fc_int8
// RUN: vtl-opt %t.anomaly_fc_int8 -mlir-print-debuginfo | diff %t.anomaly_fc_int8 -
// RUN: tfl-translate --import-tflite %models/foreign_custom_op_int8.tflite -mlir-print-debuginfo | vtl-opt -mlir-print-debuginfo -o %t.foreign_custom_op_int8
// RUN: vtl-opt %t.foreign_custom_op_int8 -mlir-print-debuginfo | diff %t.foreign_custom_op_int8 -
// RUN: tfl-translate --import-tflite %models/hello_world_float.tflite -mlir-print-debuginfo | vtl-opt -mlir-print-debuginfo -o %t.hello_world_float
// RUN: vtl-opt %t.hello_world_float -mlir-print-debuginfo | diff %t.hello_world_float -
// RUN: tfl-translate --import-tflite %models/hello_world_int8.tflite -mlir-print-debuginfo | vtl-opt -mlir-print-debuginfo -o %t.hello_world_int8
// RUN: vtl-opt %t.hello_world_int8 -mlir-print-debuginfo | diff %t.hello_world_int8 -
// RUN: tfl-translate --import-tflite %models/kws_dscnn_int8.tflite -mlir-print-debuginfo | vtl-opt -mlir-print-debuginfo -o %t.kws_dscnn_int8
// RUN: vtl-opt %t.kws_dscnn_int8 -mlir-print-debuginfo | diff %t.kws_dscnn_int8 -
// RUN: tfl-translate --import-tflite %models/micro_speech_int8.tflite -mlir-print-debuginfo | vtl-opt -mlir-print-debuginfo -o %t.micro_speech_int8
// RUN: vtl-opt %t.micro_speech_int8 -mlir-print-debuginfo | diff %t.micro_speech_int8 -
