// REQUIRES: shared-models
// The one addition becomes one vtl.cwise ADD with the model's quantized
// types unchanged.
// RUN: tfl-translate --import-tflite %models/add_int8.tflite | vtl-opt --vtl-legalize-tfl | FileCheck %s

// CHECK: func.func @main(%arg0: tensor<1x128x128x1x!quant.uniform<i8:f32, 0.040725365281105042:-2>>, %arg1: tensor<1x128x128x1x!quant.uniform<i8:f32, 0.041245613247156143:-1>>)
// CHECK-NEXT: %[[R:.*]] = "vtl.cwise"(%arg0, %arg1) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "ADD"} : (tensor<1x128x128x1x!quant.uniform<i8:f32, 0.040725365281105042:-2>>, tensor<1x128x128x1x!quant.uniform<i8:f32, 0.041245613247156143:-1>>) -> tensor<1x128x128x1x!quant.uniform<i8:f32, 0.058377411216497421:-3>>
// CHECK-NEXT: return %[[R]]
// CHECK-NOT: tfl.
