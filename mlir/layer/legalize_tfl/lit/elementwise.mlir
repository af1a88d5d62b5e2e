// RUN: vtl-opt %s -split-input-file -vtl-legalize-tfl 2>%t.err | FileCheck %s
// RUN: FileCheck %s --check-prefix=ERR < %t.err

// Quantized operands of different shapes pass unchanged, in order; the
// result keeps the root's shape and quantized type; nothing else is built.
// CHECK-LABEL: func.func @add_broadcast
// CHECK-NEXT: %[[R:.*]] = "vtl.cwise"(%arg0, %arg1) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "ADD"} : (tensor<1x4x4x8x!quant.uniform<i8:f32, 5.000000e-01:-1>>, tensor<8x!quant.uniform<i8:f32, 5.000000e-01:-1>>) -> tensor<1x4x4x8x!quant.uniform<i8:f32, 5.000000e-01:-1>>
// CHECK-NEXT: return %[[R]]
func.func @add_broadcast(%a: tensor<1x4x4x8x!quant.uniform<i8:f32, 0.5:-1>>, %b: tensor<8x!quant.uniform<i8:f32, 0.5:-1>>) -> tensor<1x4x4x8x!quant.uniform<i8:f32, 0.5:-1>> {
  %0 = "tfl.add"(%a, %b) {fused_activation_function = "NONE"} : (tensor<1x4x4x8x!quant.uniform<i8:f32, 0.5:-1>>, tensor<8x!quant.uniform<i8:f32, 0.5:-1>>) -> tensor<1x4x4x8x!quant.uniform<i8:f32, 0.5:-1>>
  return %0 : tensor<1x4x4x8x!quant.uniform<i8:f32, 0.5:-1>>
}

// -----

// Each fused activation of the four arithmetic roots, lhs kept as lhs.
// CHECK-LABEL: func.func @fused_activations
// CHECK: "vtl.cwise"(%arg0, %arg1) {activation_function = #vtl.activation_function<{name = "RELU"}>, op_type = "ADD"}
// CHECK: "vtl.cwise"(%arg0, %arg1) {activation_function = #vtl.activation_function<{name = "CLAMP_TO_N1_1"}>, op_type = "ADD"}
// CHECK: "vtl.cwise"(%arg0, %arg1) {activation_function = #vtl.activation_function<{name = "RELU6"}>, op_type = "ADD"}
// CHECK: "vtl.cwise"(%arg0, %arg1) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "SUBTRACT"}
// CHECK: "vtl.cwise"(%arg0, %arg1) {activation_function = #vtl.activation_function<{name = "RELU"}>, op_type = "SUBTRACT"}
// CHECK: "vtl.cwise"(%arg1, %arg0) {activation_function = #vtl.activation_function<{name = "CLAMP_TO_N1_1"}>, op_type = "SUBTRACT"}
// CHECK: "vtl.cwise"(%arg0, %arg1) {activation_function = #vtl.activation_function<{name = "RELU6"}>, op_type = "SUBTRACT"}
// CHECK: "vtl.cwise"(%arg0, %arg1) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "MULTIPLY"}
// CHECK: "vtl.cwise"(%arg0, %arg1) {activation_function = #vtl.activation_function<{name = "RELU"}>, op_type = "MULTIPLY"}
// CHECK: "vtl.cwise"(%arg0, %arg1) {activation_function = #vtl.activation_function<{name = "CLAMP_TO_N1_1"}>, op_type = "MULTIPLY"}
// CHECK: "vtl.cwise"(%arg0, %arg1) {activation_function = #vtl.activation_function<{name = "RELU6"}>, op_type = "MULTIPLY"}
// CHECK: "vtl.cwise"(%arg1, %arg0) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "DIVIDE"}
// CHECK: "vtl.cwise"(%arg0, %arg1) {activation_function = #vtl.activation_function<{name = "RELU"}>, op_type = "DIVIDE"}
// CHECK: "vtl.cwise"(%arg0, %arg1) {activation_function = #vtl.activation_function<{name = "CLAMP_TO_N1_1"}>, op_type = "DIVIDE"}
// CHECK: "vtl.cwise"(%arg0, %arg1) {activation_function = #vtl.activation_function<{name = "RELU6"}>, op_type = "DIVIDE"}
// CHECK-NOT: tfl.
func.func @fused_activations(%a: tensor<4xf32>, %b: tensor<4xf32>) -> (tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>) {
  %0 = "tfl.add"(%a, %b) {fused_activation_function = "RELU"} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %1 = "tfl.add"(%a, %b) {fused_activation_function = "RELU_N1_TO_1"} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %2 = "tfl.add"(%a, %b) {fused_activation_function = "RELU6"} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %3 = "tfl.sub"(%a, %b) {fused_activation_function = "NONE"} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %4 = "tfl.sub"(%a, %b) {fused_activation_function = "RELU"} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %5 = "tfl.sub"(%b, %a) {fused_activation_function = "RELU_N1_TO_1"} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %6 = "tfl.sub"(%a, %b) {fused_activation_function = "RELU6"} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %7 = "tfl.mul"(%a, %b) {fused_activation_function = "NONE"} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %8 = "tfl.mul"(%a, %b) {fused_activation_function = "RELU"} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %9 = "tfl.mul"(%a, %b) {fused_activation_function = "RELU_N1_TO_1"} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %10 = "tfl.mul"(%a, %b) {fused_activation_function = "RELU6"} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %11 = "tfl.div"(%b, %a) {fused_activation_function = "NONE"} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %12 = "tfl.div"(%a, %b) {fused_activation_function = "RELU"} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %13 = "tfl.div"(%a, %b) {fused_activation_function = "RELU_N1_TO_1"} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %14 = "tfl.div"(%a, %b) {fused_activation_function = "RELU6"} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  return %0, %1, %2, %3, %4, %5, %6, %7, %8, %9, %10, %11, %12, %13, %14 : tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>
}

// -----

// The roots without an activation write "NONE"; comparisons keep the
// boolean result type.
// CHECK-LABEL: func.func @plain_binaries
// CHECK: "vtl.cwise"(%arg0, %arg1) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "MINIMUM"} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
// CHECK: "vtl.cwise"(%arg0, %arg1) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "MAXIMUM"} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
// CHECK: "vtl.cwise"(%arg0, %arg1) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "EQUAL"} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xi1>
// CHECK: "vtl.cwise"(%arg0, %arg1) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "NOT_EQUAL"} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xi1>
// CHECK: "vtl.cwise"(%arg0, %arg1) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "GREATER"} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xi1>
// CHECK: "vtl.cwise"(%arg0, %arg1) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "GREATER_EQUAL"} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xi1>
// CHECK: "vtl.cwise"(%arg1, %arg0) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "LESS"} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xi1>
// CHECK: "vtl.cwise"(%arg0, %arg1) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "LESS_EQUAL"} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xi1>
// CHECK: "vtl.cwise"(%arg0, %arg0) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "MULTIPLY"} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
// CHECK: "vtl.cwise"(%arg1, %arg1) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "SUBTRACT"} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
// CHECK: "vtl.cwise"(%arg2, %arg3) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "LOGICAL_AND"}
// CHECK: "vtl.cwise"(%arg2, %arg3) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "LOGICAL_OR"}
// CHECK-NOT: tfl.
func.func @plain_binaries(%a: tensor<4xf32>, %b: tensor<4xf32>, %p: tensor<4xi1>, %q: tensor<4xi1>) -> (tensor<4xf32>, tensor<4xf32>, tensor<4xi1>, tensor<4xi1>, tensor<4xi1>, tensor<4xi1>, tensor<4xi1>, tensor<4xi1>, tensor<4xf32>, tensor<4xf32>, tensor<4xi1>, tensor<4xi1>) {
  %0 = "tfl.minimum"(%a, %b) : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %1 = "tfl.maximum"(%a, %b) : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %2 = "tfl.equal"(%a, %b) : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xi1>
  %3 = "tfl.not_equal"(%a, %b) : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xi1>
  %4 = "tfl.greater"(%a, %b) : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xi1>
  %5 = "tfl.greater_equal"(%a, %b) : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xi1>
  %6 = "tfl.less"(%b, %a) : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xi1>
  %7 = "tfl.less_equal"(%a, %b) : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xi1>
  %8 = "tfl.square"(%a) : (tensor<4xf32>) -> tensor<4xf32>
  %9 = "tfl.zeros_like"(%b) : (tensor<4xf32>) -> tensor<4xf32>
  %10 = "tfl.logical_and"(%p, %q) : (tensor<4xi1>, tensor<4xi1>) -> tensor<4xi1>
  %11 = "tfl.logical_or"(%p, %q) : (tensor<4xi1>, tensor<4xi1>) -> tensor<4xi1>
  return %0, %1, %2, %3, %4, %5, %6, %7, %8, %9, %10, %11 : tensor<4xf32>, tensor<4xf32>, tensor<4xi1>, tensor<4xi1>, tensor<4xi1>, tensor<4xi1>, tensor<4xi1>, tensor<4xi1>, tensor<4xf32>, tensor<4xf32>, tensor<4xi1>, tensor<4xi1>
}

// -----

// Activations no element-wise rule writes, and a fused activation that is
// not a string, leave the root as it is.
// CHECK-LABEL: func.func @refused_activations
// CHECK: "tfl.mul"(%arg0, %arg1) {fused_activation_function = "TANH"}
// CHECK: "tfl.add"(%arg0, %arg1) {fused_activation_function = "SIGN_BIT"}
// CHECK: "tfl.add"(%arg0, %arg1) {fused_activation_function = "relu"}
// CHECK: "tfl.add"(%arg0, %arg1) {fused_activation_function = 0 : i32}
// CHECK: "tfl.sub"(%arg0, %arg1) :
// CHECK-NOT: vtl.cwise
func.func @refused_activations(%a: tensor<4xf32>, %b: tensor<4xf32>) -> (tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>) {
  %0 = "tfl.mul"(%a, %b) {fused_activation_function = "TANH"} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %1 = "tfl.add"(%a, %b) {fused_activation_function = "SIGN_BIT"} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %2 = "tfl.add"(%a, %b) {fused_activation_function = "relu"} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %3 = "tfl.add"(%a, %b) {fused_activation_function = 0 : i32} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %4 = "tfl.sub"(%a, %b) : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  return %0, %1, %2, %3, %4 : tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>
}

// -----

// (a - b)^2 ends as the difference of the broadcast type multiplied by
// itself, with no tfl operation left.
// CHECK-LABEL: func.func @squared_difference
// CHECK-NEXT: %[[D:.*]] = "vtl.cwise"(%arg0, %arg1) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "SUBTRACT"} : (tensor<1x8xf32>, tensor<8xf32>) -> tensor<1x8xf32>
// CHECK-NEXT: %[[S:.*]] = "vtl.cwise"(%[[D]], %[[D]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "MULTIPLY"} : (tensor<1x8xf32>, tensor<1x8xf32>) -> tensor<1x8xf32>
// CHECK-NEXT: return %[[S]]
func.func @squared_difference(%a: tensor<1x8xf32>, %b: tensor<8xf32>) -> tensor<1x8xf32> {
  %0 = "tfl.squared_difference"(%a, %b) : (tensor<1x8xf32>, tensor<8xf32>) -> tensor<1x8xf32>
  return %0 : tensor<1x8xf32>
}

// -----

// Only 32-bit float operands are taken, and only boolean ones by the
// logical rules.
// CHECK-LABEL: func.func @refused_types
// CHECK: "tfl.squared_difference"(%arg0, %arg0) : (tensor<4x!quant.uniform<i8:f32, 5.000000e-01:-1>>
// CHECK: "tfl.squared_difference"(%arg1, %arg1) : (tensor<4xi32>
// CHECK: "tfl.squared_difference"(%arg2, %arg2) : (tensor<4xf16>
// CHECK: "tfl.squared_difference"(%arg3, %arg3) : (tensor<4xf64>
// CHECK: "tfl.logical_and"(%arg1, %arg1)
// CHECK: "tfl.logical_or"(%arg1, %arg1)
// CHECK-NOT: vtl.cwise
func.func @refused_types(%q: tensor<4x!quant.uniform<i8:f32, 0.5:-1>>, %i: tensor<4xi32>, %h: tensor<4xf16>, %d: tensor<4xf64>) -> (tensor<4x!quant.uniform<i8:f32, 0.5:-1>>, tensor<4xi32>, tensor<4xf16>, tensor<4xf64>, tensor<4xi1>, tensor<4xi1>) {
  %0 = "tfl.squared_difference"(%q, %q) : (tensor<4x!quant.uniform<i8:f32, 0.5:-1>>, tensor<4x!quant.uniform<i8:f32, 0.5:-1>>) -> tensor<4x!quant.uniform<i8:f32, 0.5:-1>>
  %1 = "tfl.squared_difference"(%i, %i) : (tensor<4xi32>, tensor<4xi32>) -> tensor<4xi32>
  %2 = "tfl.squared_difference"(%h, %h) : (tensor<4xf16>, tensor<4xf16>) -> tensor<4xf16>
  %3 = "tfl.squared_difference"(%d, %d) : (tensor<4xf64>, tensor<4xf64>) -> tensor<4xf64>
  %4 = "tfl.logical_and"(%i, %i) : (tensor<4xi32>, tensor<4xi32>) -> tensor<4xi1>
  %5 = "tfl.logical_or"(%i, %i) : (tensor<4xi32>, tensor<4xi32>) -> tensor<4xi1>
  return %0, %1, %2, %3, %4, %5 : tensor<4x!quant.uniform<i8:f32, 0.5:-1>>, tensor<4xi32>, tensor<4xf16>, tensor<4xf64>, tensor<4xi1>, tensor<4xi1>
}

// -----

// Operands without a broadcast type: the root reports it and stays, with
// nothing built.
// ERR: error: non-broadcastable operands
// CHECK-LABEL: func.func @not_broadcastable
// CHECK-NEXT: %[[R:.*]] = "tfl.squared_difference"(%arg0, %arg1)
// CHECK-NEXT: return %[[R]]
func.func @not_broadcastable(%a: tensor<1x8xf32>, %b: tensor<3xf32>) -> tensor<1x3xf32> {
  %0 = "tfl.squared_difference"(%a, %b) : (tensor<1x8xf32>, tensor<3xf32>) -> tensor<1x3xf32>
  return %0 : tensor<1x3xf32>
}

// -----

// Each operand is tested on its own: a squared difference or a logical
// operation with one operand of another element type stays tfl.
// CHECK-LABEL: func.func @one_operand_refused
// CHECK-COUNT-2: "tfl.squared_difference"
// CHECK: "tfl.logical_and"
// CHECK: "tfl.logical_or"
// CHECK-NOT: vtl.cwise
func.func @one_operand_refused(%a: tensor<4xf16>, %b: tensor<4xf32>, %p: tensor<4xi8>, %q: tensor<4xi1>) -> (tensor<4xf32>, tensor<4xf32>, tensor<4xi1>, tensor<4xi1>) {
  %0 = "tfl.squared_difference"(%a, %b) : (tensor<4xf16>, tensor<4xf32>) -> tensor<4xf32>
  %1 = "tfl.squared_difference"(%b, %a) : (tensor<4xf32>, tensor<4xf16>) -> tensor<4xf32>
  %2 = "tfl.logical_and"(%p, %q) : (tensor<4xi8>, tensor<4xi1>) -> tensor<4xi1>
  %3 = "tfl.logical_or"(%q, %p) : (tensor<4xi1>, tensor<4xi8>) -> tensor<4xi1>
  return %0, %1, %2, %3 : tensor<4xf32>, tensor<4xf32>, tensor<4xi1>, tensor<4xi1>
}

// -----

// The difference takes the broadcast of both operands, also when the
// right-hand one is the larger.
// CHECK-LABEL: func.func @squared_difference_larger_rhs
// CHECK: %[[D:.*]] = "vtl.cwise"(%arg0, %arg1) {{.*}}"SUBTRACT"} : (tensor<8xf32>, tensor<1x8xf32>) -> tensor<1x8xf32>
// CHECK-NEXT: "vtl.cwise"(%[[D]], %[[D]]) {{.*}}"MULTIPLY"} : (tensor<1x8xf32>, tensor<1x8xf32>) -> tensor<1x8xf32>
func.func @squared_difference_larger_rhs(%a: tensor<8xf32>, %b: tensor<1x8xf32>) -> tensor<1x8xf32> {
  %0 = "tfl.squared_difference"(%a, %b) : (tensor<8xf32>, tensor<1x8xf32>) -> tensor<1x8xf32>
  return %0 : tensor<1x8xf32>
}

// -----

// The square carries the broadcast type, not the root's declared one, to
// the root's readers.
// CHECK-LABEL: func.func @squared_difference_declared_unranked
// CHECK: %[[D:.*]] = "vtl.cwise"(%arg0, %arg1) {{.*}}"SUBTRACT"} : (tensor<1x8xf32>, tensor<8xf32>) -> tensor<1x8xf32>
// CHECK-NEXT: %[[S:.*]] = "vtl.cwise"(%[[D]], %[[D]]) {{.*}}"MULTIPLY"} : (tensor<1x8xf32>, tensor<1x8xf32>) -> tensor<1x8xf32>
// CHECK: "vtl.rescaling"(%[[S]], {{.*}} : (tensor<1x8xf32>, none) -> tensor<*xf32>
func.func @squared_difference_declared_unranked(%a: tensor<1x8xf32>, %b: tensor<8xf32>) -> tensor<*xf32> {
  %0 = "tfl.squared_difference"(%a, %b) : (tensor<1x8xf32>, tensor<8xf32>) -> tensor<*xf32>
  %1 = "tfl.abs"(%0) : (tensor<*xf32>) -> tensor<*xf32>
  return %1 : tensor<*xf32>
}

// -----

// Returned as declared, a less refined root stays: the return must keep the
// function's result type.
// CHECK-LABEL: func.func @squared_difference_returned_unranked
// CHECK: "tfl.squared_difference"(%arg0, %arg1) : (tensor<1x8xf32>, tensor<8xf32>) -> tensor<*xf32>
// CHECK-NOT: vtl.cwise
func.func @squared_difference_returned_unranked(%a: tensor<1x8xf32>, %b: tensor<8xf32>) -> tensor<*xf32> {
  %0 = "tfl.squared_difference"(%a, %b) : (tensor<1x8xf32>, tensor<8xf32>) -> tensor<*xf32>
  return %0 : tensor<*xf32>
}
