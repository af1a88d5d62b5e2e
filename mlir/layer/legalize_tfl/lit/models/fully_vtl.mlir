// REQUIRES: shared-models
// Both passes of the first conversion pipeline leave no tfl operation in
// the shared models; only the foreign model keeps its custom operator.
// RUN: tfl-translate --import-tflite %models/add_int8.tflite | vtl-opt --vtl-legalize-tfl-variable-tensors=entry-function=main --vtl-legalize-tfl | FileCheck %s --check-prefix=VTL --implicit-check-not='"tfl.'
// RUN: tfl-translate --import-tflite %models/hello_world_int8.tflite | vtl-opt --vtl-legalize-tfl-variable-tensors=entry-function=main --vtl-legalize-tfl | FileCheck %s --check-prefix=HELLO --implicit-check-not='"tfl.'
// RUN: tfl-translate --import-tflite %models/micro_speech_int8.tflite | vtl-opt --vtl-legalize-tfl-variable-tensors=entry-function=main --vtl-legalize-tfl | FileCheck %s --check-prefix=VTL --implicit-check-not='"tfl.'
// RUN: tfl-translate --import-tflite %models/kws_dscnn_int8.tflite | vtl-opt --vtl-legalize-tfl-variable-tensors=entry-function=main --vtl-legalize-tfl | FileCheck %s --check-prefix=VTL --implicit-check-not='"tfl.'
// RUN: tfl-translate --import-tflite %models/anomaly_fc_int8.tflite | vtl-opt --vtl-legalize-tfl-variable-tensors=entry-function=main --vtl-legalize-tfl | FileCheck %s --check-prefix=VTL --implicit-check-not='"tfl.'
// RUN: tfl-translate --import-tflite %models/anomaly_fc_float_io.tflite | vtl-opt --vtl-legalize-tfl-variable-tensors=entry-function=main --vtl-legalize-tfl | FileCheck %s --check-prefix=VTL --implicit-check-not='"tfl.'
// RUN: tfl-translate --import-tflite %models/foreign_custom_op_int8.tflite | vtl-opt --vtl-legalize-tfl-variable-tensors=entry-function=main --vtl-legalize-tfl | FileCheck %s --check-prefix=FOREIGN

// VTL: func.func @main

// Three fully connected layers, each with a [z_out, 1, 1, z_in] parameter
// and an i32 bias.
// HELLO-COUNT-3: "vtl.fully_connected"({{.*}}) {{.*}} : (tensor<1x{{[0-9]+}}x!quant.uniform<i8:f32, {{.*}}>>, tensor<{{[0-9]+}}x1x1x{{[0-9]+}}x!quant.uniform<i8:f32, {{.*}}>>, tensor<{{[0-9]+}}xi32>)

// FOREIGN: "tfl.custom"
