// RUN: vtl-opt %s -split-input-file -vtl-legalize-tfl | FileCheck %s
// RUN: vtl-opt %s -split-input-file -vtl-legalize-tfl -mlir-print-debuginfo | FileCheck %s --check-prefix=LOC

// A float cell: the concatenation of input and previous activation feeds
// four fully connected gates (quarters of the weights and biases, in
// order), sigmoid gates through a logistic, then c' = i * g + f * c and
// h' = o * tanh(c'), tanh recomputed from the two products.
// CHECK-LABEL: func.func @basic_float
// CHECK-DAG: %[[B3:.*]] = "vtl.generic_constant"() {value = dense<[6.000000e+00, 7.000000e+00]> : tensor<2xf32>}
// CHECK-DAG: %[[W3:.*]] = "vtl.generic_constant"() {value = dense<{{\[\[\[\[}}6.000000e+00, 6.000000e+00, 6.000000e+00, 6.000000e+00, 6.000000e+00]]], {{\[\[\[}}7.000000e+00, 7.000000e+00, 7.000000e+00, 7.000000e+00, 7.000000e+00]]]]> : tensor<2x1x1x5xf32>}
// CHECK-DAG: %[[B0:.*]] = "vtl.generic_constant"() {value = dense<[0.000000e+00, 1.000000e+00]> : tensor<2xf32>}
// CHECK-DAG: %[[B1:.*]] = "vtl.generic_constant"() {value = dense<[2.000000e+00, 3.000000e+00]> : tensor<2xf32>}
// CHECK-DAG: %[[B2:.*]] = "vtl.generic_constant"() {value = dense<[4.000000e+00, 5.000000e+00]> : tensor<2xf32>}
// CHECK-DAG: %[[W1:.*]] = "vtl.generic_constant"() {value = dense<{{\[\[\[\[}}2.000000e+00, {{.*}}3.000000e+00, 3.000000e+00]]]]> : tensor<2x1x1x5xf32>}
// CHECK-DAG: %[[W2:.*]] = "vtl.generic_constant"() {value = dense<{{\[\[\[\[}}4.000000e+00, {{.*}}5.000000e+00, 5.000000e+00]]]]> : tensor<2x1x1x5xf32>}
// CHECK: %[[X:.*]] = "vtl.concatenation"(%arg0, %arg1) {mode = -1 : i32} : (tensor<1x2xf32>, tensor<1x3xf32>) -> tensor<1x5xf32>
// CHECK-NEXT: %[[A0:.*]] = "vtl.fully_connected"(%[[X]], %{{.*}}, %[[B0]]) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<1x5xf32>, tensor<2x1x1x5xf32>, tensor<2xf32>) -> tensor<1x2xf32>
// CHECK: %[[I:.*]] = "vtl.rescaling"(%[[A0]], %{{.*}}) {activation_function = #vtl.activation_function<{name = "LOGISTIC"}>
// CHECK-NEXT: %[[G:.*]] = "vtl.fully_connected"(%[[X]], %[[W1]], %[[B1]]) {activation_function = "TANH", cell_operation = "MAC"}
// CHECK-NEXT: %[[A2:.*]] = "vtl.fully_connected"(%[[X]], %[[W2]], %[[B2]]) {activation_function = "NONE", cell_operation = "MAC"}
// CHECK: %[[F:.*]] = "vtl.rescaling"(%[[A2]], %{{.*}}) {activation_function = #vtl.activation_function<{name = "LOGISTIC"}>
// CHECK-NEXT: %[[A3:.*]] = "vtl.fully_connected"(%[[X]], %[[W3]], %[[B3]]) {activation_function = "NONE", cell_operation = "MAC"}
// CHECK: %[[O:.*]] = "vtl.rescaling"(%[[A3]], %{{.*}}) {activation_function = #vtl.activation_function<{name = "LOGISTIC"}>
// CHECK-NEXT: %[[M1:.*]] = "vtl.cwise"(%[[I]], %[[G]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "MULTIPLY"} : (tensor<1x2xf32>, tensor<1x2xf32>) -> tensor<1x2xf32>
// CHECK-NEXT: %[[M2:.*]] = "vtl.cwise"(%[[F]], %arg2) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "MULTIPLY"}
// CHECK-NEXT: %[[C:.*]] = "vtl.cwise"(%[[M1]], %[[M2]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "ADD"}
// CHECK-NEXT: %[[T:.*]] = "vtl.cwise"(%[[M1]], %[[M2]]) {activation_function = #vtl.activation_function<{name = "TANH"}>, op_type = "ADD"}
// CHECK-NEXT: %[[H:.*]] = "vtl.cwise"(%[[O]], %[[T]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "MULTIPLY"}
// CHECK-NEXT: return %[[H]], %[[C]]
// CHECK-NOT: tfl.
func.func @basic_float(%x: tensor<1x2xf32>, %h: tensor<1x3xf32>, %c: tensor<1x2xf32>) -> (tensor<1x2xf32>, tensor<1x2xf32>) {
  %w = "tfl.pseudo_const"() {value = dense<[[0.0, 0.0, 0.0, 0.0, 0.0], [1.0, 1.0, 1.0, 1.0, 1.0], [2.0, 2.0, 2.0, 2.0, 2.0], [3.0, 3.0, 3.0, 3.0, 3.0], [4.0, 4.0, 4.0, 4.0, 4.0], [5.0, 5.0, 5.0, 5.0, 5.0], [6.0, 6.0, 6.0, 6.0, 6.0], [7.0, 7.0, 7.0, 7.0, 7.0]]> : tensor<8x5xf32>} : () -> tensor<8x5xf32>
  %b = "tfl.pseudo_const"() {value = dense<[0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0]> : tensor<8xf32>} : () -> tensor<8xf32>
  %0:4 = "tfl.basic_lstm"(%x, %h, %w, %b, %c) {fused_activation_function = "TANH", cell_clip = 0.0 : f32, proj_clip = 0.0 : f32, kernel_type = "BASIC"} : (tensor<1x2xf32>, tensor<1x3xf32>, tensor<8x5xf32>, tensor<8xf32>, tensor<1x2xf32>) -> (tensor<1x2xf32>, tensor<1x2xf32>, tensor<1x5xf32>, tensor<1x8xf32>)
  return %0#0, %0#1 : tensor<1x2xf32>, tensor<1x2xf32>
}

// -----

// An 8-bit cell with an unsigned state: the sigmoid gates take the range
// [0, 1] (scale 1/255, zero point 0), the candidate and the tanh values
// [-1, 1] (scale 2/255, zero point 128); the sigmoid sums are float.
// CHECK-LABEL: func.func @basic_unsigned_state
// CHECK: "vtl.fully_connected"({{.*}}) -> tensor<1x2xf32>
// CHECK-NEXT: vtl.const_none
// CHECK-NEXT: %[[I:.*]] = "vtl.rescaling"({{.*}}) -> tensor<1x2x!quant.uniform<u8:f32, 0.0039215688593685627>>
// CHECK-NEXT: %[[G:.*]] = "vtl.fully_connected"({{.*}}) {activation_function = "TANH", cell_operation = "MAC"} : ({{.*}}) -> tensor<1x2x!quant.uniform<u8:f32, 0.0078431377187371254:128>>
// CHECK: %[[M1:.*]] = "vtl.cwise"(%[[I]], %[[G]]) {{.*}} -> tensor<1x2x!quant.uniform<u8:f32, 0.0078431377187371254:128>>
// CHECK-NEXT: %[[M2:.*]] = "vtl.cwise"({{.*}}) -> tensor<1x2x!quant.uniform<u8:f32, 6.250000e-02:3>>
// CHECK-NEXT: "vtl.cwise"(%[[M1]], %[[M2]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "ADD"} : ({{.*}}) -> tensor<1x2x!quant.uniform<u8:f32, 6.250000e-02:3>>
// CHECK-NEXT: "vtl.cwise"(%[[M1]], %[[M2]]) {activation_function = #vtl.activation_function<{name = "TANH"}>, op_type = "ADD"} : ({{.*}}) -> tensor<1x2x!quant.uniform<u8:f32, 0.0078431377187371254:128>>
// CHECK-NEXT: "vtl.cwise"({{.*}}) -> tensor<1x2x!quant.uniform<u8:f32, 7.812500e-03:128>>
// CHECK-NOT: tfl.
!a = !quant.uniform<u8:f32, 0.0078125:128>
!s = !quant.uniform<u8:f32, 0.0625:3>
!w = !quant.uniform<u8:f32, 0.5:128>
!b = !quant.uniform<i32:f32, 0.00390625>
func.func @basic_unsigned_state(%x: tensor<1x2x!a>, %h: tensor<1x2x!a>, %c: tensor<1x2x!s>) -> (tensor<1x2x!a>, tensor<1x2x!s>) {
  %w = "tfl.pseudo_qconst"() {qtype = tensor<8x4x!w>, value = dense<7> : tensor<8x4xi8>} : () -> tensor<8x4x!w>
  %b = "tfl.pseudo_qconst"() {qtype = tensor<8x!b>, value = dense<[0, 1, 2, 3, 4, 5, 6, 7]> : tensor<8xi32>} : () -> tensor<8x!b>
  %0:4 = "tfl.basic_lstm"(%x, %h, %w, %b, %c) : (tensor<1x2x!a>, tensor<1x2x!a>, tensor<8x4x!w>, tensor<8x!b>, tensor<1x2x!s>) -> (tensor<1x2x!a>, tensor<1x2x!s>, tensor<1x4x!a>, tensor<1x8x!a>)
  return %0#0, %0#1 : tensor<1x2x!a>, tensor<1x2x!s>
}

// -----

// A signed state moves the zero points to the signed range, bit 7
// inverted: 0 becomes -128 for [0, 1], 128 becomes 0 for [-1, 1]. A
// signed 16-bit state takes 32768 levels and bit 15.
// CHECK-LABEL: func.func @basic_signed_states
// CHECK: "vtl.rescaling"({{.*}}) -> tensor<1x2x!quant.uniform<i8:f32, 0.0039215688593685627:-128>>
// CHECK: "vtl.fully_connected"({{.*}}) {activation_function = "TANH", cell_operation = "MAC"} : ({{.*}}) -> tensor<1x2x!quant.uniform<i8:f32, 0.0078431377187371254>>
// CHECK: "vtl.rescaling"({{.*}}) -> tensor<1x2x!quant.uniform<i16:f32, 3.0518509447574615E-5:-32768>>
// CHECK: "vtl.fully_connected"({{.*}}) {activation_function = "TANH", cell_operation = "MAC"} : ({{.*}}) -> tensor<1x2x!quant.uniform<i16:f32, 6.1037018895149231E-5:-16384>>
!a = !quant.uniform<u8:f32, 0.0078125:128>
!s = !quant.uniform<i8:f32, 0.0625:3>
!s16 = !quant.uniform<i16:f32, 0.0625>
!w = !quant.uniform<u8:f32, 0.5:128>
!b = !quant.uniform<i32:f32, 0.00390625>
func.func @basic_signed_states(%x: tensor<1x2x!a>, %h: tensor<1x2x!a>, %c: tensor<1x2x!s>, %c16: tensor<1x2x!s16>) -> (tensor<1x2x!a>, tensor<1x2x!s>, tensor<1x2x!a>, tensor<1x2x!s16>) {
  %w = "tfl.pseudo_qconst"() {qtype = tensor<8x4x!w>, value = dense<7> : tensor<8x4xi8>} : () -> tensor<8x4x!w>
  %b = "tfl.pseudo_qconst"() {qtype = tensor<8x!b>, value = dense<[0, 1, 2, 3, 4, 5, 6, 7]> : tensor<8xi32>} : () -> tensor<8x!b>
  %0:4 = "tfl.basic_lstm"(%x, %h, %w, %b, %c) : (tensor<1x2x!a>, tensor<1x2x!a>, tensor<8x4x!w>, tensor<8x!b>, tensor<1x2x!s>) -> (tensor<1x2x!a>, tensor<1x2x!s>, tensor<1x4x!a>, tensor<1x8x!a>)
  %1:4 = "tfl.basic_lstm"(%x, %h, %w, %b, %c16) : (tensor<1x2x!a>, tensor<1x2x!a>, tensor<8x4x!w>, tensor<8x!b>, tensor<1x2x!s16>) -> (tensor<1x2x!a>, tensor<1x2x!s16>, tensor<1x4x!a>, tensor<1x8x!a>)
  return %0#0, %0#1, %1#0, %1#1 : tensor<1x2x!a>, tensor<1x2x!s>, tensor<1x2x!a>, tensor<1x2x!s16>
}

// -----

// The products and the tanh take the range of the new state's type, the
// candidate that of the previous state's: an unsigned previous state with
// a signed new one gives a zero point of 128 to the one, 0 to the others.
// CHECK-LABEL: func.func @state_types_differ
// CHECK: %[[G:.*]] = "vtl.fully_connected"({{.*}}) {activation_function = "TANH", cell_operation = "MAC"} : ({{.*}}) -> tensor<1x2x!quant.uniform<u8:f32, 0.0078431377187371254:128>>
// CHECK: %[[M1:.*]] = "vtl.cwise"({{.*}}, %[[G]]) {{.*}} -> tensor<1x2x!quant.uniform<i8:f32, 0.0078431377187371254>>
// CHECK-NEXT: %[[M2:.*]] = "vtl.cwise"({{.*}}) -> tensor<1x2x!quant.uniform<i8:f32, 1.250000e-01:-5>>
// CHECK-NEXT: "vtl.cwise"(%[[M1]], %[[M2]]) {{.*}}"NONE"}>, op_type = "ADD"} : ({{.*}}) -> tensor<1x2x!quant.uniform<i8:f32, 1.250000e-01:-5>>
// CHECK-NEXT: "vtl.cwise"(%[[M1]], %[[M2]]) {{.*}}"TANH"}>, op_type = "ADD"} : ({{.*}}) -> tensor<1x2x!quant.uniform<i8:f32, 0.0078431377187371254>>
!a = !quant.uniform<u8:f32, 0.0078125:128>
!s = !quant.uniform<u8:f32, 0.0625:3>
!so = !quant.uniform<i8:f32, 0.125:-5>
!w = !quant.uniform<u8:f32, 0.5:128>
!b = !quant.uniform<i32:f32, 0.00390625>
func.func @state_types_differ(%x: tensor<1x2x!a>, %h: tensor<1x2x!a>, %c: tensor<1x2x!s>) -> (tensor<1x2x!a>, tensor<1x2x!so>) {
  %w = "tfl.pseudo_qconst"() {qtype = tensor<8x4x!w>, value = dense<7> : tensor<8x4xi8>} : () -> tensor<8x4x!w>
  %b = "tfl.pseudo_qconst"() {qtype = tensor<8x!b>, value = dense<[0, 1, 2, 3, 4, 5, 6, 7]> : tensor<8xi32>} : () -> tensor<8x!b>
  %0:4 = "tfl.basic_lstm"(%x, %h, %w, %b, %c) : (tensor<1x2x!a>, tensor<1x2x!a>, tensor<8x4x!w>, tensor<8x!b>, tensor<1x2x!s>) -> (tensor<1x2x!a>, tensor<1x2x!so>, tensor<1x4x!a>, tensor<1x8x!a>)
  return %0#0, %0#1 : tensor<1x2x!a>, tensor<1x2x!so>
}

// -----

// Cells the rewrite refuses stay tfl: a used temporary (either one), a
// 32-bit quantized state, weights rows not a multiple of 4, a float cell
// with a quantized state, computed weights.
// CHECK-LABEL: func.func @refused
// CHECK-COUNT-6: "tfl.basic_lstm"
// CHECK-NOT: vtl.concatenation
!a = !quant.uniform<u8:f32, 0.0078125:128>
!s32 = !quant.uniform<i32:f32, 0.0625>
!w = !quant.uniform<u8:f32, 0.5:128>
!b = !quant.uniform<i32:f32, 0.00390625>
func.func @refused(%x: tensor<1x2x!a>, %h: tensor<1x2x!a>, %c: tensor<1x2x!s32>, %f: tensor<1x2xf32>, %vw: tensor<8x4xf32>) -> (tensor<1x4x!a>, tensor<1x8x!a>, tensor<1x2x!a>, tensor<1x2x!a>, tensor<1x2xf32>, tensor<1x2xf32>) {
  %w = "tfl.pseudo_qconst"() {qtype = tensor<8x4x!w>, value = dense<7> : tensor<8x4xi8>} : () -> tensor<8x4x!w>
  %w7 = "tfl.pseudo_qconst"() {qtype = tensor<7x4x!w>, value = dense<7> : tensor<7x4xi8>} : () -> tensor<7x4x!w>
  %b = "tfl.pseudo_qconst"() {qtype = tensor<8x!b>, value = dense<[0, 1, 2, 3, 4, 5, 6, 7]> : tensor<8xi32>} : () -> tensor<8x!b>
  %fw = "tfl.pseudo_const"() {value = dense<1.0> : tensor<8x4xf32>} : () -> tensor<8x4xf32>
  %fb = "tfl.pseudo_const"() {value = dense<1.0> : tensor<8xf32>} : () -> tensor<8xf32>
  %0:4 = "tfl.basic_lstm"(%x, %h, %w, %b, %h) : (tensor<1x2x!a>, tensor<1x2x!a>, tensor<8x4x!w>, tensor<8x!b>, tensor<1x2x!a>) -> (tensor<1x2x!a>, tensor<1x2x!a>, tensor<1x4x!a>, tensor<1x8x!a>)
  %1:4 = "tfl.basic_lstm"(%x, %h, %w, %b, %h) : (tensor<1x2x!a>, tensor<1x2x!a>, tensor<8x4x!w>, tensor<8x!b>, tensor<1x2x!a>) -> (tensor<1x2x!a>, tensor<1x2x!a>, tensor<1x4x!a>, tensor<1x8x!a>)
  %2:4 = "tfl.basic_lstm"(%x, %h, %w, %b, %c) : (tensor<1x2x!a>, tensor<1x2x!a>, tensor<8x4x!w>, tensor<8x!b>, tensor<1x2x!s32>) -> (tensor<1x2x!a>, tensor<1x2x!s32>, tensor<1x4x!a>, tensor<1x8x!a>)
  %3:4 = "tfl.basic_lstm"(%x, %h, %w7, %b, %h) : (tensor<1x2x!a>, tensor<1x2x!a>, tensor<7x4x!w>, tensor<8x!b>, tensor<1x2x!a>) -> (tensor<1x2x!a>, tensor<1x2x!a>, tensor<1x4x!a>, tensor<1x8x!a>)
  %4:4 = "tfl.basic_lstm"(%f, %f, %fw, %fb, %h) : (tensor<1x2xf32>, tensor<1x2xf32>, tensor<8x4xf32>, tensor<8xf32>, tensor<1x2x!a>) -> (tensor<1x2xf32>, tensor<1x2xf32>, tensor<1x4xf32>, tensor<1x8xf32>)
  %5:4 = "tfl.basic_lstm"(%f, %f, %vw, %fb, %f) : (tensor<1x2xf32>, tensor<1x2xf32>, tensor<8x4xf32>, tensor<8xf32>, tensor<1x2xf32>) -> (tensor<1x2xf32>, tensor<1x2xf32>, tensor<1x4xf32>, tensor<1x8xf32>)
  return %0#2, %1#3, %2#0, %3#0, %4#0, %5#0 : tensor<1x4x!a>, tensor<1x8x!a>, tensor<1x2x!a>, tensor<1x2x!a>, tensor<1x2xf32>, tensor<1x2xf32>
}

// -----

// Every operation of the cell, the gates' fully connected layers among
// them, stands at the cell's location.
// CHECK-LABEL: func.func @located
// LOC-LABEL: func.func @located
// LOC-COUNT-4: "vtl.fully_connected"{{.*}} loc(#[[CELL:loc[0-9]*]])
// LOC: #[[CELL]] = loc("cell")
func.func @located(%x: tensor<1x2xf32>, %h: tensor<1x3xf32>, %c: tensor<1x2xf32>) -> (tensor<1x2xf32>, tensor<1x2xf32>) {
  %w = "tfl.pseudo_const"() {value = dense<[[0.0, 0.0, 0.0, 0.0, 0.0], [1.0, 1.0, 1.0, 1.0, 1.0], [2.0, 2.0, 2.0, 2.0, 2.0], [3.0, 3.0, 3.0, 3.0, 3.0], [4.0, 4.0, 4.0, 4.0, 4.0], [5.0, 5.0, 5.0, 5.0, 5.0], [6.0, 6.0, 6.0, 6.0, 6.0], [7.0, 7.0, 7.0, 7.0, 7.0]]> : tensor<8x5xf32>} : () -> tensor<8x5xf32>
  %b = "tfl.pseudo_const"() {value = dense<[0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0]> : tensor<8xf32>} : () -> tensor<8xf32>
  %0:4 = "tfl.basic_lstm"(%x, %h, %w, %b, %c) {fused_activation_function = "TANH", cell_clip = 0.0 : f32, proj_clip = 0.0 : f32, kernel_type = "BASIC"} : (tensor<1x2xf32>, tensor<1x3xf32>, tensor<8x5xf32>, tensor<8xf32>, tensor<1x2xf32>) -> (tensor<1x2xf32>, tensor<1x2xf32>, tensor<1x5xf32>, tensor<1x8xf32>) loc("cell")
  return %0#0, %0#1 : tensor<1x2xf32>, tensor<1x2xf32>
}
