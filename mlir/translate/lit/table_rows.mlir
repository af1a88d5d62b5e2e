// RUN: vtl-opt %s -split-input-file -vtl-test-legalize-vtl-conversion | FileCheck %s

// CHECK-LABEL: func.func @compare
// CHECK: "vtg.lt"
// CHECK: "vtg.ge"
// CHECK: "vtg.ne"
// CHECK-NOT: vtl.
func.func @compare(%a: tensor<4xi8>, %b: tensor<4xi8>) -> (tensor<4xi1>, tensor<4xi1>, tensor<4xi1>) {
  %0 = "vtl.cwise"(%a, %b) {op_type = "LESS", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi1>
  %1 = "vtl.cwise"(%a, %b) {op_type = "GREATER_EQUAL", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi1>
  %2 = "vtl.cwise"(%a, %b) {op_type = "NOT_EQUAL", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi1>
  return %0, %1, %2 : tensor<4xi1>, tensor<4xi1>, tensor<4xi1>
}

// -----

// Booleans count one byte each, as does every element narrower than a byte;
// wider ones their bytes.
// CHECK-LABEL: func.func @copies
// CHECK: "vtg.memory_copy"({{.*}}) {size_bytes = 24 : i32}
// CHECK: "vtg.memory_copy"({{.*}}) {size_bytes = 3 : i32}
// CHECK: "vtg.memory_copy"({{.*}}) {size_bytes = 10 : i32}
// CHECK: "vtg.memory_copy"({{.*}}) {size_bytes = 12 : i32}
func.func @copies(%a: tensor<1x2x3x4xi8>, %b: tensor<3xi1>, %c: tensor<10xi4>, %d: tensor<2x3xi16>) -> (tensor<24xi8>, tensor<1x3xi1>, tensor<2x5xi4>, tensor<6xi16>) {
  %0 = "vtl.reshape"(%a) : (tensor<1x2x3x4xi8>) -> tensor<24xi8>
  %1 = "vtl.reshape"(%b) : (tensor<3xi1>) -> tensor<1x3xi1>
  %2 = "vtl.reshape"(%c) : (tensor<10xi4>) -> tensor<2x5xi4>
  %3 = "vtl.reshape"(%d) : (tensor<2x3xi16>) -> tensor<6xi16>
  return %0, %1, %2, %3 : tensor<24xi8>, tensor<1x3xi1>, tensor<2x5xi4>, tensor<6xi16>
}

// -----

// CHECK-LABEL: func.func @axes
// CHECK: "vtg.reduction"({{.*}}) {dimensions = dense<3> : tensor<1xsi32>, op_type = "SUM"}
// CHECK: "vtg.slice"({{.*}}) {in_begin = 0 : i32, in_size = 2 : i32, mode = 2 : i32}
func.func @axes(%a: tensor<1x2x3x4xi8>) -> (tensor<1x2x3x1xi8>, tensor<1x2x2x4xi8>) {
  %0 = "vtl.reduction"(%a) {dimensions = dense<[-1]> : tensor<1xi32>, op_type = "SUM"} : (tensor<1x2x3x4xi8>) -> tensor<1x2x3x1xi8>
  %1 = "vtl.slice"(%a) {mode = -2 : i32, in_begin = 0 : i32, in_size = 2 : i32} : (tensor<1x2x3x4xi8>) -> tensor<1x2x2x4xi8>
  return %0, %1 : tensor<1x2x3x1xi8>, tensor<1x2x2x4xi8>
}

// -----

// The random-number operation's shape operand is not passed on.
// CHECK-LABEL: func.func @random
// CHECK: "vtg.uniform_random_number_generation"(%arg0, %{{.*}}) :
func.func @random(%key: tensor<4xi32>, %shape: tensor<1xi32>) -> tensor<8xui8> {
  %0 = "vtl.uniform_random_number_generation"(%key, %shape) : (tensor<4xi32>, tensor<1xi32>) -> tensor<8xui8>
  return %0 : tensor<8xui8>
}

// -----

// CHECK-LABEL: func.func @selects
// CHECK: "vtg.select"
// CHECK: "vtg.const"
// CHECK: "vtg.add"
func.func @selects(%c: tensor<4xi1>, %a: tensor<4xi8>, %b: tensor<4xi8>) -> (tensor<4xi8>, tensor<4xi8>) {
  %0 = "vtl.select"(%c, %a, %b) : (tensor<4xi1>, tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
  %k = "vtl.const"() {value = dense<1> : tensor<4xi8>} : () -> tensor<4xi8>
  %1 = "vtl.cwise"(%a, %k) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
  return %0, %1 : tensor<4xi8>, tensor<4xi8>
}

// -----

// Every row of the table gives its own operation.
// CHECK-LABEL: func.func @every_row
// CHECK: "vtg.add"(%arg0, %arg1, %{{[0-9]+}}) : (memref<4xi8>, memref<4xi8>, memref<4xi8>) -> ()
// CHECK: "vtg.mul"(%arg0, %arg1, %{{[0-9]+}}) : (memref<4xi8>, memref<4xi8>, memref<4xi8>) -> ()
// CHECK: "vtg.sub"(%arg0, %arg1, %{{[0-9]+}}) : (memref<4xi8>, memref<4xi8>, memref<4xi8>) -> ()
// CHECK: "vtg.maximum"(%arg0, %arg1, %{{[0-9]+}}) : (memref<4xi8>, memref<4xi8>, memref<4xi8>) -> ()
// CHECK: "vtg.minimum"(%arg0, %arg1, %{{[0-9]+}}) : (memref<4xi8>, memref<4xi8>, memref<4xi8>) -> ()
// CHECK: "vtg.pow"(%arg2, %arg2, %{{[0-9]+}}) : (memref<4xi32>, memref<4xi32>, memref<4xi32>) -> ()
// CHECK: "vtg.bitwise_and"(%arg0, %arg1, %{{[0-9]+}}) : (memref<4xi8>, memref<4xi8>, memref<4xi8>) -> ()
// CHECK: "vtg.logical_and"(%arg3, %arg3, %{{[0-9]+}}) : (memref<4xi1>, memref<4xi1>, memref<4xi1>) -> ()
// CHECK: "vtg.arithmetic_right_shift"(%arg0, %arg1, %{{[0-9]+}}) : (memref<4xi8>, memref<4xi8>, memref<4xi8>) -> ()
// CHECK: "vtg.le"(%arg0, %arg1, %{{[0-9]+}}) : (memref<4xi8>, memref<4xi8>, memref<4xi1>) -> ()
// CHECK: "vtg.gt"(%arg0, %arg1, %{{[0-9]+}}) : (memref<4xi8>, memref<4xi8>, memref<4xi1>) -> ()
// CHECK: "vtg.eq"(%arg0, %arg1, %{{[0-9]+}}) : (memref<4xi8>, memref<4xi8>, memref<4xi1>) -> ()
// CHECK: "vtg.memory_copy"(%arg4, %{{[0-9]+}}) {size_bytes = 16 : i32} : (memref<4xf32>, memref<4xui32>) -> ()
// CHECK: "vtg.transform_landmarks"(%arg5, %arg6, %{{[0-9]+}}) : (memref<1x468x3xf32>, memref<1x3x3xf32>, memref<1x468x3xf32>) -> ()
// CHECK: "vtg.transform_tensor_bilinear"(%arg7, %arg6, %{{[0-9]+}}) {output_height = 32 : i32, output_width = 16 : i32} : (memref<1x64x64x3xf32>, memref<1x3x3xf32>, memref<1x32x16x3xf32>) -> ()
func.func @every_row(%a: tensor<4xi8>, %b: tensor<4xi8>, %i: tensor<4xi32>, %p: tensor<4xi1>, %x: tensor<4xf32>, %l: tensor<1x468x3xf32>, %m: tensor<1x3x3xf32>, %img: tensor<1x64x64x3xf32>) -> (tensor<4xi8>, tensor<4xi8>, tensor<4xi8>, tensor<4xi8>, tensor<4xi8>, tensor<4xi32>, tensor<4xi8>, tensor<4xi1>, tensor<4xi8>, tensor<4xi1>, tensor<4xi1>, tensor<4xi1>, tensor<4xui32>, tensor<1x468x3xf32>, tensor<1x32x16x3xf32>) {
  %0 = "vtl.cwise"(%a, %b) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
  %1 = "vtl.cwise"(%a, %b) {op_type = "MULTIPLY", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
  %2 = "vtl.cwise"(%a, %b) {op_type = "SUBTRACT", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
  %3 = "vtl.cwise"(%a, %b) {op_type = "MAXIMUM", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
  %4 = "vtl.cwise"(%a, %b) {op_type = "MINIMUM", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
  %5 = "vtl.cwise"(%i, %i) {op_type = "POW", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi32>, tensor<4xi32>) -> tensor<4xi32>
  %6 = "vtl.cwise"(%a, %b) {op_type = "BITWISE_AND", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
  %7 = "vtl.cwise"(%p, %p) {op_type = "LOGICAL_AND", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi1>, tensor<4xi1>) -> tensor<4xi1>
  %8 = "vtl.cwise"(%a, %b) {op_type = "ARITHMETIC_RIGHT_SHIFT", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
  %9 = "vtl.cwise"(%a, %b) {op_type = "LESS_EQUAL", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi1>
  %10 = "vtl.cwise"(%a, %b) {op_type = "GREATER", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi1>
  %11 = "vtl.cwise"(%a, %b) {op_type = "EQUAL", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi1>
  %12 = "vtl.bitcast"(%x) : (tensor<4xf32>) -> tensor<4xui32>
  %13 = "vtl.transform_landmarks"(%l, %m) : (tensor<1x468x3xf32>, tensor<1x3x3xf32>) -> tensor<1x468x3xf32>
  %14 = "vtl.transform_tensor_bilinear"(%img, %m) {output_height = 32 : i32, output_width = 16 : i32} : (tensor<1x64x64x3xf32>, tensor<1x3x3xf32>) -> tensor<1x32x16x3xf32>
  return %0, %1, %2, %3, %4, %5, %6, %7, %8, %9, %10, %11, %12, %13, %14 : tensor<4xi8>, tensor<4xi8>, tensor<4xi8>, tensor<4xi8>, tensor<4xi8>, tensor<4xi32>, tensor<4xi8>, tensor<4xi1>, tensor<4xi8>, tensor<4xi1>, tensor<4xi1>, tensor<4xi1>, tensor<4xui32>, tensor<1x468x3xf32>, tensor<1x32x16x3xf32>
}
