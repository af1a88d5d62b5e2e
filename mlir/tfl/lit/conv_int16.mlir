// REQUIRES: shared-models
// Its bias is INT64 with eight per-axis scales: wider than the 32 bits MLIR
// stores quantized values in, so the import refuses it, naming the tensor.
// RUN: not tfl-translate --import-tflite %models/conv_int16.tflite 2>&1 | FileCheck %s
// CHECK: error: tensor {{[0-9]+}} ("{{.*}}BiasAdd{{.*}}"): quantization MLIR refuses: illegal storage type size: 64
// CHECK-NOT: module
