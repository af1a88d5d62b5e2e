// RUN: vtl-opt %s -split-input-file -vtl-legalize-tfl | FileCheck %s

// A float cell without peepholes or layer normalisation: per gate an input
// and a recurrent fully connected layer and one addition that applies the
// gate's activation; then c' = i * g + f * c, tanh(c') recomputed from the
// two products, the output product and the projection. The returned states
// are the new ones.
// CHECK-LABEL: func.func @plain
// CHECK: %[[N:.*]] = "vtl.const_none"
// CHECK-COUNT-2: "vtl.fully_connected"
// CHECK-NEXT: %[[I:.*]] = "vtl.cwise"({{.*}}) {activation_function = #vtl.activation_function<{name = "LOGISTIC"}>, op_type = "ADD"}
// CHECK-COUNT-2: "vtl.fully_connected"
// CHECK-NEXT: %[[F:.*]] = "vtl.cwise"({{.*}}) {activation_function = #vtl.activation_function<{name = "LOGISTIC"}>, op_type = "ADD"}
// CHECK-COUNT-2: "vtl.fully_connected"
// CHECK-NEXT: %[[G:.*]] = "vtl.cwise"({{.*}}) {activation_function = #vtl.activation_function<{name = "TANH"}>, op_type = "ADD"}
// CHECK-NEXT: %[[M1:.*]] = "vtl.cwise"(%[[I]], %[[G]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "MULTIPLY"}
// CHECK-NEXT: %[[M2:.*]] = "vtl.cwise"(%[[F]], %arg2) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "MULTIPLY"}
// CHECK-NEXT: %[[C:.*]] = "vtl.cwise"(%[[M1]], %[[M2]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "ADD"}
// CHECK-COUNT-2: "vtl.fully_connected"
// CHECK-NEXT: %[[O:.*]] = "vtl.cwise"({{.*}}) {activation_function = #vtl.activation_function<{name = "LOGISTIC"}>, op_type = "ADD"}
// CHECK-NEXT: %[[T:.*]] = "vtl.cwise"(%[[M1]], %[[M2]]) {activation_function = #vtl.activation_function<{name = "TANH"}>, op_type = "ADD"}
// CHECK-NEXT: %[[H:.*]] = "vtl.cwise"(%[[O]], %[[T]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "MULTIPLY"}
// CHECK-NEXT: %[[Y:.*]] = "vtl.fully_connected"(%[[H]], %{{.*}}, %[[N]])
// CHECK-NEXT: return %[[Y]], %[[Y]], %[[C]]
// CHECK-NOT: tfl.
func.func @plain(%x: tensor<1x2xf32>, %h: tensor<1x2xf32>, %c: tensor<1x2xf32>) -> (tensor<1x2xf32>, tensor<1x2xf32>, tensor<1x2xf32>) {
  %none = "tfl.no_value"() {value} : () -> none
  %w0 = "tfl.pseudo_const"() {value = dense<1.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w1 = "tfl.pseudo_const"() {value = dense<2.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w2 = "tfl.pseudo_const"() {value = dense<3.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w3 = "tfl.pseudo_const"() {value = dense<4.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w4 = "tfl.pseudo_const"() {value = dense<5.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w5 = "tfl.pseudo_const"() {value = dense<6.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w6 = "tfl.pseudo_const"() {value = dense<7.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w7 = "tfl.pseudo_const"() {value = dense<8.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %b0 = "tfl.pseudo_const"() {value = dense<0.5> : tensor<2xf32>} : () -> tensor<2xf32>
  %b1 = "tfl.pseudo_const"() {value = dense<1.5> : tensor<2xf32>} : () -> tensor<2xf32>
  %b2 = "tfl.pseudo_const"() {value = dense<2.5> : tensor<2xf32>} : () -> tensor<2xf32>
  %b3 = "tfl.pseudo_const"() {value = dense<3.5> : tensor<2xf32>} : () -> tensor<2xf32>
  %pw = "tfl.pseudo_const"() {value = dense<3.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %0 = "tfl.lstm"(%x, %w0, %w1, %w2, %w3, %w4, %w5, %w6, %w7, %none, %none, %none, %b0, %b1, %b2, %b3, %pw, %none, %h, %c, %none, %none, %none, %none) {fused_activation_function = "TANH", cell_clip = 0.0 : f32, proj_clip = 0.0 : f32, kernel_type = "FULL"} : (tensor<1x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, none, none, none, tensor<2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<2x2xf32>, none, tensor<1x2xf32>, tensor<1x2xf32>, none, none, none, none) -> tensor<1x2xf32>
  return %0, %h, %c : tensor<1x2xf32>, tensor<1x2xf32>, tensor<1x2xf32>
}

// -----

// Peepholes: each sigmoid gate's first addition applies no activation and
// the peephole addition applies the logistic, once; the output gate's
// peephole multiplies by the new cell state.
// CHECK-LABEL: func.func @peephole
// CHECK-COUNT-2: "vtl.fully_connected"
// CHECK-NEXT: %[[S:.*]] = "vtl.cwise"({{.*}}) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "ADD"}
// CHECK-NEXT: %[[P:.*]] = "vtl.cwise"(%{{.*}}, %arg2) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "MULTIPLY"} : (tensor<2xf32>, tensor<1x2xf32>) -> tensor<1x2xf32>
// CHECK-NEXT: "vtl.cwise"(%[[S]], %[[P]]) {activation_function = #vtl.activation_function<{name = "LOGISTIC"}>, op_type = "ADD"}
// CHECK: {activation_function = #vtl.activation_function<{name = "TANH"}>, op_type = "ADD"}
// CHECK-NEXT: op_type = "MULTIPLY"
// CHECK-NEXT: op_type = "MULTIPLY"
// CHECK-NEXT: %[[C:.*]] = "vtl.cwise"({{.*}}) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "ADD"}
// CHECK-COUNT-2: "vtl.fully_connected"
// CHECK-NEXT: %[[S3:.*]] = "vtl.cwise"({{.*}}) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "ADD"}
// CHECK-NEXT: %[[P3:.*]] = "vtl.cwise"(%{{.*}}, %[[C]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "MULTIPLY"}
// CHECK-NEXT: "vtl.cwise"(%[[S3]], %[[P3]]) {activation_function = #vtl.activation_function<{name = "LOGISTIC"}>, op_type = "ADD"}
// CHECK-NOT: tfl.
func.func @peephole(%x: tensor<1x2xf32>, %h: tensor<1x2xf32>, %c: tensor<1x2xf32>) -> (tensor<1x2xf32>, tensor<1x2xf32>, tensor<1x2xf32>) {
  %none = "tfl.no_value"() {value} : () -> none
  %w0 = "tfl.pseudo_const"() {value = dense<1.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w1 = "tfl.pseudo_const"() {value = dense<2.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w2 = "tfl.pseudo_const"() {value = dense<3.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w3 = "tfl.pseudo_const"() {value = dense<4.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w4 = "tfl.pseudo_const"() {value = dense<5.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w5 = "tfl.pseudo_const"() {value = dense<6.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w6 = "tfl.pseudo_const"() {value = dense<7.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w7 = "tfl.pseudo_const"() {value = dense<8.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %p0 = "tfl.pseudo_const"() {value = dense<0.1> : tensor<2xf32>} : () -> tensor<2xf32>
  %p1 = "tfl.pseudo_const"() {value = dense<0.2> : tensor<2xf32>} : () -> tensor<2xf32>
  %p2 = "tfl.pseudo_const"() {value = dense<0.3> : tensor<2xf32>} : () -> tensor<2xf32>
  %b0 = "tfl.pseudo_const"() {value = dense<0.5> : tensor<2xf32>} : () -> tensor<2xf32>
  %b1 = "tfl.pseudo_const"() {value = dense<1.5> : tensor<2xf32>} : () -> tensor<2xf32>
  %b2 = "tfl.pseudo_const"() {value = dense<2.5> : tensor<2xf32>} : () -> tensor<2xf32>
  %b3 = "tfl.pseudo_const"() {value = dense<3.5> : tensor<2xf32>} : () -> tensor<2xf32>
  %pw = "tfl.pseudo_const"() {value = dense<3.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %0 = "tfl.lstm"(%x, %w0, %w1, %w2, %w3, %w4, %w5, %w6, %w7, %p0, %p1, %p2, %b0, %b1, %b2, %b3, %pw, %none, %h, %c, %none, %none, %none, %none) {fused_activation_function = "TANH", cell_clip = 0.0 : f32, proj_clip = 0.0 : f32, kernel_type = "FULL"} : (tensor<1x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<2x2xf32>, none, tensor<1x2xf32>, tensor<1x2xf32>, none, none, none, none) -> tensor<1x2xf32>
  return %0, %h, %c : tensor<1x2xf32>, tensor<1x2xf32>, tensor<1x2xf32>
}

// -----

// Layer normalisation of a quantized cell: the input-side layers take no
// bias; each gate is a layer normalisation and a rescaling by the
// coefficients (0.5 and 1.0 dequantized) with the bias b * 2^-10 / c
// truncated: 1024 with 0.5 gives 2, -1536 with 1.0 gives -1.
// CHECK-LABEL: func.func @layer_norm
// CHECK: %[[B:.*]] = "vtl.generic_constant"() {value = dense<[2, -1]> : tensor<2xi32>} : () -> tensor<2xi32>
// CHECK: "vtl.fully_connected"(%arg0, %{{.*}}, %[[N:.*]]) {{.*}}, none)
// CHECK-NEXT: "vtl.fully_connected"(%arg1, %{{.*}}, %[[N]])
// CHECK-NEXT: %[[S:.*]] = "vtl.cwise"({{.*}}) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "ADD"}
// CHECK-NEXT: %[[L:.*]] = "vtl.normalization"(%[[S]]) {activation_function = "RECIPROCAL_SQRT", normalization_type = "LAYER", stddev_inv_max = 1.000000e+00 : f32} : (tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>) -> tensor<1x2x!quant.uniform<i16:f32, 5.000000e-01>>
// CHECK-NEXT: "vtl.rescaling"(%[[L]], %[[B]]) {activation_function = #vtl.activation_function<{name = "LOGISTIC"}>, output_activation_per_z_out_scales = [5.000000e-01 : f32, 1.000000e+00 : f32], per_z_out_scales_padding = "NONE"} : (tensor<1x2x!quant.uniform<i16:f32, 5.000000e-01>>, tensor<2xi32>) -> tensor<1x2x!quant.uniform<i16:f32, 3.0518509447574615E-5:-32768>>
// CHECK-COUNT-3: "vtl.normalization"
// CHECK-NOT: tfl.
func.func @layer_norm(%x: tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, %h: tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, %c: tensor<1x2x!quant.uniform<i16:f32, 1.000000e+00>>) -> (tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, tensor<1x2x!quant.uniform<i16:f32, 1.000000e+00>>) {
  %none = "tfl.no_value"() {value} : () -> none
  %w0 = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<1> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %w1 = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<2> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %w2 = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<3> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %w3 = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<4> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %w4 = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<5> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %w5 = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<6> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %w6 = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<7> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %w7 = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<8> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %b0 = "tfl.pseudo_qconst"() {qtype = tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>, value = dense<[1024, -1536]> : tensor<2xi32>} : () -> tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>
  %b1 = "tfl.pseudo_qconst"() {qtype = tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>, value = dense<[1024, -1536]> : tensor<2xi32>} : () -> tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>
  %b2 = "tfl.pseudo_qconst"() {qtype = tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>, value = dense<[1024, -1536]> : tensor<2xi32>} : () -> tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>
  %b3 = "tfl.pseudo_qconst"() {qtype = tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>, value = dense<[1024, -1536]> : tensor<2xi32>} : () -> tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>
  %pw = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<3> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %n0 = "tfl.pseudo_qconst"() {qtype = tensor<2x!quant.uniform<i16:f32, 5.000000e-01>>, value = dense<[1, 2]> : tensor<2xi16>} : () -> tensor<2x!quant.uniform<i16:f32, 5.000000e-01>>
  %n1 = "tfl.pseudo_qconst"() {qtype = tensor<2x!quant.uniform<i16:f32, 5.000000e-01>>, value = dense<[1, 2]> : tensor<2xi16>} : () -> tensor<2x!quant.uniform<i16:f32, 5.000000e-01>>
  %n2 = "tfl.pseudo_qconst"() {qtype = tensor<2x!quant.uniform<i16:f32, 5.000000e-01>>, value = dense<[1, 2]> : tensor<2xi16>} : () -> tensor<2x!quant.uniform<i16:f32, 5.000000e-01>>
  %n3 = "tfl.pseudo_qconst"() {qtype = tensor<2x!quant.uniform<i16:f32, 5.000000e-01>>, value = dense<[1, 2]> : tensor<2xi16>} : () -> tensor<2x!quant.uniform<i16:f32, 5.000000e-01>>
  %0 = "tfl.lstm"(%x, %w0, %w1, %w2, %w3, %w4, %w5, %w6, %w7, %none, %none, %none, %b0, %b1, %b2, %b3, %pw, %none, %h, %c, %n0, %n1, %n2, %n3) {fused_activation_function = "TANH", cell_clip = 0.0 : f32, proj_clip = 0.0 : f32, kernel_type = "FULL"} : (tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, none, none, none, tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>, tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>, tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>, tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, none, tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, tensor<1x2x!quant.uniform<i16:f32, 1.000000e+00>>, tensor<2x!quant.uniform<i16:f32, 5.000000e-01>>, tensor<2x!quant.uniform<i16:f32, 5.000000e-01>>, tensor<2x!quant.uniform<i16:f32, 5.000000e-01>>, tensor<2x!quant.uniform<i16:f32, 5.000000e-01>>) -> tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>
  return %0, %h, %c : tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, tensor<1x2x!quant.uniform<i16:f32, 1.000000e+00>>
}

// -----

// A zero coefficient (the bias quotient would be undefined), coefficient
// lists shorter than the cell state, and a missing input-gate bias leave
// the cell tfl.
// CHECK-LABEL: func.func @zero_coefficient
// CHECK: "tfl.lstm"
// CHECK-LABEL: func.func @short_coefficients
// CHECK: "tfl.lstm"
// CHECK-LABEL: func.func @no_input_gate_bias
// CHECK: "tfl.lstm"
func.func @zero_coefficient(%x: tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, %h: tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, %c: tensor<1x2x!quant.uniform<i16:f32, 1.000000e+00>>) -> (tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, tensor<1x2x!quant.uniform<i16:f32, 1.000000e+00>>) {
  %none = "tfl.no_value"() {value} : () -> none
  %w0 = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<1> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %w1 = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<2> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %w2 = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<3> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %w3 = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<4> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %w4 = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<5> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %w5 = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<6> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %w6 = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<7> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %w7 = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<8> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %b0 = "tfl.pseudo_qconst"() {qtype = tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>, value = dense<[1024, -1536]> : tensor<2xi32>} : () -> tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>
  %b1 = "tfl.pseudo_qconst"() {qtype = tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>, value = dense<[1024, -1536]> : tensor<2xi32>} : () -> tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>
  %b2 = "tfl.pseudo_qconst"() {qtype = tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>, value = dense<[1024, -1536]> : tensor<2xi32>} : () -> tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>
  %b3 = "tfl.pseudo_qconst"() {qtype = tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>, value = dense<[1024, -1536]> : tensor<2xi32>} : () -> tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>
  %pw = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<3> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %n0 = "tfl.pseudo_qconst"() {qtype = tensor<2x!quant.uniform<i16:f32, 5.000000e-01>>, value = dense<[1, 0]> : tensor<2xi16>} : () -> tensor<2x!quant.uniform<i16:f32, 5.000000e-01>>
  %n1 = "tfl.pseudo_qconst"() {qtype = tensor<2x!quant.uniform<i16:f32, 5.000000e-01>>, value = dense<[1, 0]> : tensor<2xi16>} : () -> tensor<2x!quant.uniform<i16:f32, 5.000000e-01>>
  %n2 = "tfl.pseudo_qconst"() {qtype = tensor<2x!quant.uniform<i16:f32, 5.000000e-01>>, value = dense<[1, 0]> : tensor<2xi16>} : () -> tensor<2x!quant.uniform<i16:f32, 5.000000e-01>>
  %n3 = "tfl.pseudo_qconst"() {qtype = tensor<2x!quant.uniform<i16:f32, 5.000000e-01>>, value = dense<[1, 0]> : tensor<2xi16>} : () -> tensor<2x!quant.uniform<i16:f32, 5.000000e-01>>
  %0 = "tfl.lstm"(%x, %w0, %w1, %w2, %w3, %w4, %w5, %w6, %w7, %none, %none, %none, %b0, %b1, %b2, %b3, %pw, %none, %h, %c, %n0, %n1, %n2, %n3) {fused_activation_function = "TANH", cell_clip = 0.0 : f32, proj_clip = 0.0 : f32, kernel_type = "FULL"} : (tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, none, none, none, tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>, tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>, tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>, tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, none, tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, tensor<1x2x!quant.uniform<i16:f32, 1.000000e+00>>, tensor<2x!quant.uniform<i16:f32, 5.000000e-01>>, tensor<2x!quant.uniform<i16:f32, 5.000000e-01>>, tensor<2x!quant.uniform<i16:f32, 5.000000e-01>>, tensor<2x!quant.uniform<i16:f32, 5.000000e-01>>) -> tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>
  return %0, %h, %c : tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, tensor<1x2x!quant.uniform<i16:f32, 1.000000e+00>>
}

func.func @short_coefficients(%x: tensor<1x2xf32>, %h: tensor<1x2xf32>, %c: tensor<1x2xf32>) -> (tensor<1x2xf32>, tensor<1x2xf32>, tensor<1x2xf32>) {
  %none = "tfl.no_value"() {value} : () -> none
  %w0 = "tfl.pseudo_const"() {value = dense<1.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w1 = "tfl.pseudo_const"() {value = dense<2.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w2 = "tfl.pseudo_const"() {value = dense<3.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w3 = "tfl.pseudo_const"() {value = dense<4.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w4 = "tfl.pseudo_const"() {value = dense<5.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w5 = "tfl.pseudo_const"() {value = dense<6.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w6 = "tfl.pseudo_const"() {value = dense<7.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w7 = "tfl.pseudo_const"() {value = dense<8.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %b0 = "tfl.pseudo_const"() {value = dense<0.5> : tensor<2xf32>} : () -> tensor<2xf32>
  %b1 = "tfl.pseudo_const"() {value = dense<1.5> : tensor<2xf32>} : () -> tensor<2xf32>
  %b2 = "tfl.pseudo_const"() {value = dense<2.5> : tensor<2xf32>} : () -> tensor<2xf32>
  %b3 = "tfl.pseudo_const"() {value = dense<3.5> : tensor<2xf32>} : () -> tensor<2xf32>
  %pw = "tfl.pseudo_const"() {value = dense<3.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %n0 = "tfl.pseudo_const"() {value = dense<0.5> : tensor<1xf32>} : () -> tensor<1xf32>
  %n1 = "tfl.pseudo_const"() {value = dense<0.5> : tensor<1xf32>} : () -> tensor<1xf32>
  %n2 = "tfl.pseudo_const"() {value = dense<0.5> : tensor<1xf32>} : () -> tensor<1xf32>
  %n3 = "tfl.pseudo_const"() {value = dense<0.5> : tensor<1xf32>} : () -> tensor<1xf32>
  %0 = "tfl.lstm"(%x, %w0, %w1, %w2, %w3, %w4, %w5, %w6, %w7, %none, %none, %none, %b0, %b1, %b2, %b3, %pw, %none, %h, %c, %n0, %n1, %n2, %n3) {fused_activation_function = "TANH", cell_clip = 0.0 : f32, proj_clip = 0.0 : f32, kernel_type = "FULL"} : (tensor<1x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, none, none, none, tensor<2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<2x2xf32>, none, tensor<1x2xf32>, tensor<1x2xf32>, tensor<1xf32>, tensor<1xf32>, tensor<1xf32>, tensor<1xf32>) -> tensor<1x2xf32>
  return %0, %h, %c : tensor<1x2xf32>, tensor<1x2xf32>, tensor<1x2xf32>
}

func.func @no_input_gate_bias(%x: tensor<1x2xf32>, %h: tensor<1x2xf32>, %c: tensor<1x2xf32>) -> (tensor<1x2xf32>, tensor<1x2xf32>, tensor<1x2xf32>) {
  %none = "tfl.no_value"() {value} : () -> none
  %w0 = "tfl.pseudo_const"() {value = dense<1.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w1 = "tfl.pseudo_const"() {value = dense<2.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w2 = "tfl.pseudo_const"() {value = dense<3.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w3 = "tfl.pseudo_const"() {value = dense<4.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w4 = "tfl.pseudo_const"() {value = dense<5.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w5 = "tfl.pseudo_const"() {value = dense<6.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w6 = "tfl.pseudo_const"() {value = dense<7.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w7 = "tfl.pseudo_const"() {value = dense<8.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %b0 = "tfl.no_value"() {value} : () -> none
  %b1 = "tfl.pseudo_const"() {value = dense<1.5> : tensor<2xf32>} : () -> tensor<2xf32>
  %b2 = "tfl.pseudo_const"() {value = dense<2.5> : tensor<2xf32>} : () -> tensor<2xf32>
  %b3 = "tfl.pseudo_const"() {value = dense<3.5> : tensor<2xf32>} : () -> tensor<2xf32>
  %pw = "tfl.pseudo_const"() {value = dense<3.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %0 = "tfl.lstm"(%x, %w0, %w1, %w2, %w3, %w4, %w5, %w6, %w7, %none, %none, %none, %b0, %b1, %b2, %b3, %pw, %none, %h, %c, %none, %none, %none, %none) {fused_activation_function = "TANH", cell_clip = 0.0 : f32, proj_clip = 0.0 : f32, kernel_type = "FULL"} : (tensor<1x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, none, none, none, none, tensor<2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<2x2xf32>, none, tensor<1x2xf32>, tensor<1x2xf32>, none, none, none, none) -> tensor<1x2xf32>
  return %0, %h, %c : tensor<1x2xf32>, tensor<1x2xf32>, tensor<1x2xf32>
}

// -----

// Without projection weights the final fully connected layer keeps the
// none filter and stays tfl.
// CHECK-LABEL: func.func @no_projection
// CHECK: "tfl.fully_connected"(%{{.*}}, %[[N:.*]], %[[N]])
// CHECK-NOT: "tfl.lstm"
func.func @no_projection(%x: tensor<1x2xf32>, %h: tensor<1x2xf32>, %c: tensor<1x2xf32>) -> (tensor<1x2xf32>, tensor<1x2xf32>, tensor<1x2xf32>) {
  %none = "tfl.no_value"() {value} : () -> none
  %w0 = "tfl.pseudo_const"() {value = dense<1.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w1 = "tfl.pseudo_const"() {value = dense<2.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w2 = "tfl.pseudo_const"() {value = dense<3.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w3 = "tfl.pseudo_const"() {value = dense<4.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w4 = "tfl.pseudo_const"() {value = dense<5.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w5 = "tfl.pseudo_const"() {value = dense<6.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w6 = "tfl.pseudo_const"() {value = dense<7.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w7 = "tfl.pseudo_const"() {value = dense<8.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %b0 = "tfl.pseudo_const"() {value = dense<0.5> : tensor<2xf32>} : () -> tensor<2xf32>
  %b1 = "tfl.pseudo_const"() {value = dense<1.5> : tensor<2xf32>} : () -> tensor<2xf32>
  %b2 = "tfl.pseudo_const"() {value = dense<2.5> : tensor<2xf32>} : () -> tensor<2xf32>
  %b3 = "tfl.pseudo_const"() {value = dense<3.5> : tensor<2xf32>} : () -> tensor<2xf32>
  %0 = "tfl.lstm"(%x, %w0, %w1, %w2, %w3, %w4, %w5, %w6, %w7, %none, %none, %none, %b0, %b1, %b2, %b3, %none, %none, %h, %c, %none, %none, %none, %none) {fused_activation_function = "TANH", cell_clip = 0.0 : f32, proj_clip = 0.0 : f32, kernel_type = "FULL"} : (tensor<1x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, none, none, none, tensor<2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<2xf32>, none, none, tensor<1x2xf32>, tensor<1x2xf32>, none, none, none, none) -> tensor<1x2xf32>
  return %0, %h, %c : tensor<1x2xf32>, tensor<1x2xf32>, tensor<1x2xf32>
}

// -----

// A quantized cell's intermediate attributes type its gates: each gate's
// two fully connected layers take that gate's intermediate type, and its
// activated sum the range of its activation on that storage; the tanh of
// the new cell state takes the range [-1, 1] of the state's storage, and
// the hidden product the effective hidden scale.
// CHECK-LABEL: func.func @intermediates
// CHECK-COUNT-2: "vtl.fully_connected"{{.*}} -> tensor<1x2x!quant.uniform<i16:f32, 1.000000e-03>>
// CHECK-NEXT: "vtl.cwise"{{.*}}"LOGISTIC"{{.*}} -> tensor<1x2x!quant.uniform<i16:f32, 3.0518509447574615E-5:-32768>>
// CHECK-COUNT-2: "vtl.fully_connected"{{.*}} -> tensor<1x2x!quant.uniform<i16:f32, 2.000000e-03>>
// CHECK-NEXT: "vtl.cwise"{{.*}}"LOGISTIC"{{.*}} -> tensor<1x2x!quant.uniform<i16:f32, 3.0518509447574615E-5:-32768>>
// CHECK-COUNT-2: "vtl.fully_connected"{{.*}} -> tensor<1x2x!quant.uniform<i16:f32, 3.000000e-03>>
// CHECK-NEXT: "vtl.cwise"{{.*}}"TANH"{{.*}} -> tensor<1x2x!quant.uniform<i16:f32, 6.1037018895149231E-5:-16384>>
// CHECK-COUNT-2: "vtl.fully_connected"{{.*}} -> tensor<1x2x!quant.uniform<i16:f32, 4.000000e-03>>
// CHECK-NEXT: "vtl.cwise"{{.*}}"LOGISTIC"{{.*}} -> tensor<1x2x!quant.uniform<i16:f32, 3.0518509447574615E-5:-32768>>
// CHECK-NEXT: "vtl.cwise"{{.*}}"TANH"{{.*}} -> tensor<1x2x!quant.uniform<i16:f32, 6.1037018895149231E-5:-16384>>
// CHECK-NEXT: "vtl.cwise"{{.*}}"MULTIPLY"{{.*}} -> tensor<1x2x!quant.uniform<i8:f32, 7.000000e-03:5>>
// CHECK-NOT: tfl.
func.func @intermediates(%x: tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, %h: tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, %c: tensor<1x2x!quant.uniform<i16:f32, 1.000000e+00>>) -> (tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, tensor<1x2x!quant.uniform<i16:f32, 1.000000e+00>>) {
  %none = "tfl.no_value"() {value} : () -> none
  %w0 = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<1> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %w1 = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<2> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %w2 = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<3> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %w3 = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<4> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %w4 = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<5> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %w5 = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<6> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %w6 = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<7> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %w7 = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<8> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %b0 = "tfl.pseudo_qconst"() {qtype = tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>, value = dense<1> : tensor<2xi32>} : () -> tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>
  %b1 = "tfl.pseudo_qconst"() {qtype = tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>, value = dense<2> : tensor<2xi32>} : () -> tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>
  %b2 = "tfl.pseudo_qconst"() {qtype = tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>, value = dense<3> : tensor<2xi32>} : () -> tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>
  %b3 = "tfl.pseudo_qconst"() {qtype = tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>, value = dense<4> : tensor<2xi32>} : () -> tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>
  %pw = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<3> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %0 = "tfl.lstm"(%x, %w0, %w1, %w2, %w3, %w4, %w5, %w6, %w7, %none, %none, %none, %b0, %b1, %b2, %b3, %pw, %none, %h, %c, %none, %none, %none, %none) {fused_activation_function = "TANH", cell_clip = 0.0 : f32, proj_clip = 0.0 : f32, kernel_type = "FULL", input_to_input_intermediate = !quant.uniform<i16:f32, 1.000000e-03>, input_to_forget_intermediate = !quant.uniform<i16:f32, 2.000000e-03>, input_to_cell_intermediate = !quant.uniform<i16:f32, 3.000000e-03>, input_to_output_intermediate = !quant.uniform<i16:f32, 4.000000e-03>, effective_hidden_scale_intermediate = !quant.uniform<i8:f32, 7.000000e-03:5>} : (tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, none, none, none, tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>, tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>, tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>, tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, none, tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, tensor<1x2x!quant.uniform<i16:f32, 1.000000e+00>>, none, none, none, none) -> tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>
  return %0, %h, %c : tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, tensor<1x2x!quant.uniform<i16:f32, 1.000000e+00>>
}
// -----

// An activated gate on a 32-bit quantized intermediate has no range to
// take: the cell stays tfl.
// CHECK-LABEL: func.func @wide_intermediate
// CHECK-NOT: "vtl.cwise"
// CHECK: "tfl.lstm"
// CHECK-NOT: "vtl.cwise"
func.func @wide_intermediate(%x: tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, %h: tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, %c: tensor<1x2x!quant.uniform<i16:f32, 1.000000e+00>>) -> (tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, tensor<1x2x!quant.uniform<i16:f32, 1.000000e+00>>) {
  %none = "tfl.no_value"() {value} : () -> none
  %w0 = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<1> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %w1 = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<2> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %w2 = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<3> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %w3 = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<4> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %w4 = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<5> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %w5 = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<6> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %w6 = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<7> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %w7 = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<8> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %b0 = "tfl.pseudo_qconst"() {qtype = tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>, value = dense<1> : tensor<2xi32>} : () -> tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>
  %b1 = "tfl.pseudo_qconst"() {qtype = tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>, value = dense<2> : tensor<2xi32>} : () -> tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>
  %b2 = "tfl.pseudo_qconst"() {qtype = tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>, value = dense<3> : tensor<2xi32>} : () -> tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>
  %b3 = "tfl.pseudo_qconst"() {qtype = tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>, value = dense<4> : tensor<2xi32>} : () -> tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>
  %pw = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<3> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %0 = "tfl.lstm"(%x, %w0, %w1, %w2, %w3, %w4, %w5, %w6, %w7, %none, %none, %none, %b0, %b1, %b2, %b3, %pw, %none, %h, %c, %none, %none, %none, %none) {fused_activation_function = "TANH", cell_clip = 0.0 : f32, proj_clip = 0.0 : f32, kernel_type = "FULL", input_to_input_intermediate = !quant.uniform<i16:f32, 1.000000e-03>, input_to_forget_intermediate = !quant.uniform<i32:f32, 2.000000e-03>} : (tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, none, none, none, tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>, tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>, tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>, tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, none, tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, tensor<1x2x!quant.uniform<i16:f32, 1.000000e+00>>, none, none, none, none) -> tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>
  return %0, %h, %c : tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, tensor<1x2x!quant.uniform<i16:f32, 1.000000e+00>>
}
// -----

// Every operand of a float cell with peepholes and layer normalisation in
// its place: each gate reads its own input, recurrent and peephole weights
// (the output gate's peephole on the new cell state), its own coefficients
// as scales and its bias divided by them (12 / 0.5, 13 / 0.25, 14 / 2 and
// 15 / 4); the peephole additions carry no activation.
// CHECK-LABEL: func.func @operand_mapping
// CHECK-DAG: %[[W1:.*]] = "vtl.generic_constant"() {value = dense<1.000000e+00> : tensor<2x1x1x2xf32>}
// CHECK-DAG: %[[W2:.*]] = "vtl.generic_constant"() {value = dense<2.000000e+00> : tensor<2x1x1x2xf32>}
// CHECK-DAG: %[[W3:.*]] = "vtl.generic_constant"() {value = dense<3.000000e+00> : tensor<2x1x1x2xf32>}
// CHECK-DAG: %[[W4:.*]] = "vtl.generic_constant"() {value = dense<4.000000e+00> : tensor<2x1x1x2xf32>}
// CHECK-DAG: %[[W5:.*]] = "vtl.generic_constant"() {value = dense<5.000000e+00> : tensor<2x1x1x2xf32>}
// CHECK-DAG: %[[W6:.*]] = "vtl.generic_constant"() {value = dense<6.000000e+00> : tensor<2x1x1x2xf32>}
// CHECK-DAG: %[[W7:.*]] = "vtl.generic_constant"() {value = dense<7.000000e+00> : tensor<2x1x1x2xf32>}
// CHECK-DAG: %[[W8:.*]] = "vtl.generic_constant"() {value = dense<8.000000e+00> : tensor<2x1x1x2xf32>}
// CHECK-DAG: %[[P9:.*]] = "vtl.generic_constant"() {value = dense<9.000000e+00> : tensor<2xf32>}
// CHECK-DAG: %[[P10:.*]] = "vtl.generic_constant"() {value = dense<1.000000e+01> : tensor<2xf32>}
// CHECK-DAG: %[[P11:.*]] = "vtl.generic_constant"() {value = dense<1.100000e+01> : tensor<2xf32>}
// CHECK-DAG: %[[BI:.*]] = "vtl.generic_constant"() {value = dense<2.400000e+01> : tensor<2xf32>}
// CHECK-DAG: %[[BF:.*]] = "vtl.generic_constant"() {value = dense<5.200000e+01> : tensor<2xf32>}
// CHECK-DAG: %[[BG:.*]] = "vtl.generic_constant"() {value = dense<7.000000e+00> : tensor<2xf32>}
// CHECK-DAG: %[[BO:.*]] = "vtl.generic_constant"() {value = dense<3.750000e+00> : tensor<2xf32>}
// CHECK: "vtl.fully_connected"(%arg0, %[[W1]],
// CHECK-NEXT: "vtl.fully_connected"(%arg1, %[[W5]],
// CHECK-NEXT: %[[SI:.*]] = "vtl.cwise"{{.*}}"NONE"{{.*}}"ADD"
// CHECK-NEXT: %[[PI:.*]] = "vtl.cwise"(%[[P9]], %arg2) {{.*}}"MULTIPLY"
// CHECK-NEXT: "vtl.cwise"(%[[SI]], %[[PI]]) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "ADD"}
// CHECK-NEXT: "vtl.normalization"
// CHECK-NEXT: %[[I:.*]] = "vtl.rescaling"(%{{.*}}, %[[BI]]) {activation_function = #vtl.activation_function<{name = "LOGISTIC"}>, output_activation_per_z_out_scales = [5.000000e-01 : f32, 5.000000e-01 : f32]
// CHECK-NEXT: "vtl.fully_connected"(%arg0, %[[W2]],
// CHECK-NEXT: "vtl.fully_connected"(%arg1, %[[W6]],
// CHECK-NEXT: %[[SF:.*]] = "vtl.cwise"
// CHECK-NEXT: %[[PF:.*]] = "vtl.cwise"(%[[P10]], %arg2)
// CHECK-NEXT: "vtl.cwise"(%[[SF]], %[[PF]]) {activation_function = #vtl.activation_function<{name = "NONE"}>
// CHECK-NEXT: "vtl.normalization"
// CHECK-NEXT: %[[F:.*]] = "vtl.rescaling"(%{{.*}}, %[[BF]]) {activation_function = #vtl.activation_function<{name = "LOGISTIC"}>, output_activation_per_z_out_scales = [2.500000e-01 : f32, 2.500000e-01 : f32]
// CHECK-NEXT: "vtl.fully_connected"(%arg0, %[[W3]],
// CHECK-NEXT: "vtl.fully_connected"(%arg1, %[[W7]],
// CHECK-NEXT: "vtl.cwise"
// CHECK-NEXT: "vtl.normalization"
// CHECK-NEXT: %[[G:.*]] = "vtl.rescaling"(%{{.*}}, %[[BG]]) {activation_function = #vtl.activation_function<{name = "TANH"}>, output_activation_per_z_out_scales = [2.000000e+00 : f32, 2.000000e+00 : f32]
// CHECK-NEXT: %[[M1:.*]] = "vtl.cwise"(%[[I]], %[[G]])
// CHECK-NEXT: %[[M2:.*]] = "vtl.cwise"(%[[F]], %arg2)
// CHECK-NEXT: %[[C:.*]] = "vtl.cwise"(%[[M1]], %[[M2]])
// CHECK-NEXT: "vtl.fully_connected"(%arg0, %[[W4]],
// CHECK-NEXT: "vtl.fully_connected"(%arg1, %[[W8]],
// CHECK-NEXT: %[[SO:.*]] = "vtl.cwise"
// CHECK-NEXT: %[[PO:.*]] = "vtl.cwise"(%[[P11]], %[[C]])
// CHECK-NEXT: "vtl.cwise"(%[[SO]], %[[PO]]) {activation_function = #vtl.activation_function<{name = "NONE"}>
// CHECK-NEXT: "vtl.normalization"
// CHECK-NEXT: "vtl.rescaling"(%{{.*}}, %[[BO]]) {activation_function = #vtl.activation_function<{name = "LOGISTIC"}>, output_activation_per_z_out_scales = [4.000000e+00 : f32, 4.000000e+00 : f32]
// CHECK-NOT: tfl.
func.func @operand_mapping(%x: tensor<1x2xf32>, %h: tensor<1x2xf32>, %c: tensor<1x2xf32>) -> (tensor<1x2xf32>, tensor<1x2xf32>, tensor<1x2xf32>) {
  %none = "tfl.no_value"() {value} : () -> none
  %w1 = "tfl.pseudo_const"() {value = dense<1.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w2 = "tfl.pseudo_const"() {value = dense<2.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w3 = "tfl.pseudo_const"() {value = dense<3.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w4 = "tfl.pseudo_const"() {value = dense<4.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w5 = "tfl.pseudo_const"() {value = dense<5.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w6 = "tfl.pseudo_const"() {value = dense<6.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w7 = "tfl.pseudo_const"() {value = dense<7.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w8 = "tfl.pseudo_const"() {value = dense<8.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %p9 = "tfl.pseudo_const"() {value = dense<9.0> : tensor<2xf32>} : () -> tensor<2xf32>
  %p10 = "tfl.pseudo_const"() {value = dense<10.0> : tensor<2xf32>} : () -> tensor<2xf32>
  %p11 = "tfl.pseudo_const"() {value = dense<11.0> : tensor<2xf32>} : () -> tensor<2xf32>
  %b12 = "tfl.pseudo_const"() {value = dense<12.0> : tensor<2xf32>} : () -> tensor<2xf32>
  %b13 = "tfl.pseudo_const"() {value = dense<13.0> : tensor<2xf32>} : () -> tensor<2xf32>
  %b14 = "tfl.pseudo_const"() {value = dense<14.0> : tensor<2xf32>} : () -> tensor<2xf32>
  %b15 = "tfl.pseudo_const"() {value = dense<15.0> : tensor<2xf32>} : () -> tensor<2xf32>
  %w16 = "tfl.pseudo_const"() {value = dense<16.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %n20 = "tfl.pseudo_const"() {value = dense<0.5> : tensor<2xf32>} : () -> tensor<2xf32>
  %n21 = "tfl.pseudo_const"() {value = dense<0.25> : tensor<2xf32>} : () -> tensor<2xf32>
  %n22 = "tfl.pseudo_const"() {value = dense<2.0> : tensor<2xf32>} : () -> tensor<2xf32>
  %n23 = "tfl.pseudo_const"() {value = dense<4.0> : tensor<2xf32>} : () -> tensor<2xf32>
  %0 = "tfl.lstm"(%x, %w1, %w2, %w3, %w4, %w5, %w6, %w7, %w8, %p9, %p10, %p11, %b12, %b13, %b14, %b15, %w16, %none, %h, %c, %n20, %n21, %n22, %n23) {fused_activation_function = "TANH", cell_clip = 0.0 : f32, proj_clip = 0.0 : f32, kernel_type = "FULL"} : (tensor<1x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<2x2xf32>, none, tensor<1x2xf32>, tensor<1x2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<2xf32>) -> tensor<1x2xf32>
  return %0, %h, %c : tensor<1x2xf32>, tensor<1x2xf32>, tensor<1x2xf32>
}

// -----

// Quantized coefficients are read against their zero point: stored 1 and
// 2 at zero point -1 and scale 0.5 are 1.0 and 1.5, which also divide the
// bias: 1024 * 2^-10 / 1.0 gives 1, -1536 * 2^-10 / 1.5 gives -1.
// CHECK-LABEL: func.func @coefficient_zero_point
// CHECK: %[[B:.*]] = "vtl.generic_constant"() {value = dense<[1, -1]> : tensor<2xi32>} : () -> tensor<2xi32>
// CHECK: "vtl.rescaling"(%{{.*}}, %[[B]]) {activation_function = #vtl.activation_function<{name = "LOGISTIC"}>, output_activation_per_z_out_scales = [1.000000e+00 : f32, 1.500000e+00 : f32]
func.func @coefficient_zero_point(%x: tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, %h: tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, %c: tensor<1x2x!quant.uniform<i16:f32, 1.000000e+00>>) -> (tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, tensor<1x2x!quant.uniform<i16:f32, 1.000000e+00>>) {
  %none = "tfl.no_value"() {value} : () -> none
  %w0 = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<1> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %w1 = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<2> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %w2 = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<3> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %w3 = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<4> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %w4 = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<5> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %w5 = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<6> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %w6 = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<7> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %w7 = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<8> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %b0 = "tfl.pseudo_qconst"() {qtype = tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>, value = dense<[1024, -1536]> : tensor<2xi32>} : () -> tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>
  %b1 = "tfl.pseudo_qconst"() {qtype = tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>, value = dense<[1024, -1536]> : tensor<2xi32>} : () -> tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>
  %b2 = "tfl.pseudo_qconst"() {qtype = tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>, value = dense<[1024, -1536]> : tensor<2xi32>} : () -> tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>
  %b3 = "tfl.pseudo_qconst"() {qtype = tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>, value = dense<[1024, -1536]> : tensor<2xi32>} : () -> tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>
  %pw = "tfl.pseudo_qconst"() {qtype = tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, value = dense<3> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>
  %n0 = "tfl.pseudo_qconst"() {qtype = tensor<2x!quant.uniform<i16:f32, 5.000000e-01:-1>>, value = dense<[1, 2]> : tensor<2xi16>} : () -> tensor<2x!quant.uniform<i16:f32, 5.000000e-01:-1>>
  %n1 = "tfl.pseudo_qconst"() {qtype = tensor<2x!quant.uniform<i16:f32, 5.000000e-01:-1>>, value = dense<[1, 2]> : tensor<2xi16>} : () -> tensor<2x!quant.uniform<i16:f32, 5.000000e-01:-1>>
  %n2 = "tfl.pseudo_qconst"() {qtype = tensor<2x!quant.uniform<i16:f32, 5.000000e-01:-1>>, value = dense<[1, 2]> : tensor<2xi16>} : () -> tensor<2x!quant.uniform<i16:f32, 5.000000e-01:-1>>
  %n3 = "tfl.pseudo_qconst"() {qtype = tensor<2x!quant.uniform<i16:f32, 5.000000e-01:-1>>, value = dense<[1, 2]> : tensor<2xi16>} : () -> tensor<2x!quant.uniform<i16:f32, 5.000000e-01:-1>>
  %0 = "tfl.lstm"(%x, %w0, %w1, %w2, %w3, %w4, %w5, %w6, %w7, %none, %none, %none, %b0, %b1, %b2, %b3, %pw, %none, %h, %c, %n0, %n1, %n2, %n3) {fused_activation_function = "TANH", cell_clip = 0.0 : f32, proj_clip = 0.0 : f32, kernel_type = "FULL"} : (tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, none, none, none, tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>, tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>, tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>, tensor<2x!quant.uniform<i32:f32, 1.250000e-01>>, tensor<2x2x!quant.uniform<i8:f32, 2.500000e-01>>, none, tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, tensor<1x2x!quant.uniform<i16:f32, 1.000000e+00>>, tensor<2x!quant.uniform<i16:f32, 5.000000e-01:-1>>, tensor<2x!quant.uniform<i16:f32, 5.000000e-01:-1>>, tensor<2x!quant.uniform<i16:f32, 5.000000e-01:-1>>, tensor<2x!quant.uniform<i16:f32, 5.000000e-01:-1>>) -> tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>
  return %0, %h, %c : tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, tensor<1x2x!quant.uniform<i8:f32, 5.000000e-01>>, tensor<1x2x!quant.uniform<i16:f32, 1.000000e+00>>
}

// -----

// Coefficients as many as the bias has elements but fewer than a batch of
// two cell states leave the cell tfl.
// CHECK-LABEL: func.func @batched_coefficients
// CHECK: "tfl.lstm"
func.func @batched_coefficients(%x: tensor<2x2xf32>, %h: tensor<2x2xf32>, %c: tensor<2x2xf32>) -> (tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>) {
  %none = "tfl.no_value"() {value} : () -> none
  %w0 = "tfl.pseudo_const"() {value = dense<1.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w1 = "tfl.pseudo_const"() {value = dense<2.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w2 = "tfl.pseudo_const"() {value = dense<3.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w3 = "tfl.pseudo_const"() {value = dense<4.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w4 = "tfl.pseudo_const"() {value = dense<5.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w5 = "tfl.pseudo_const"() {value = dense<6.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w6 = "tfl.pseudo_const"() {value = dense<7.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %w7 = "tfl.pseudo_const"() {value = dense<8.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %b0 = "tfl.pseudo_const"() {value = dense<0.5> : tensor<2xf32>} : () -> tensor<2xf32>
  %b1 = "tfl.pseudo_const"() {value = dense<1.5> : tensor<2xf32>} : () -> tensor<2xf32>
  %b2 = "tfl.pseudo_const"() {value = dense<2.5> : tensor<2xf32>} : () -> tensor<2xf32>
  %b3 = "tfl.pseudo_const"() {value = dense<3.5> : tensor<2xf32>} : () -> tensor<2xf32>
  %pw = "tfl.pseudo_const"() {value = dense<3.0> : tensor<2x2xf32>} : () -> tensor<2x2xf32>
  %n0 = "tfl.pseudo_const"() {value = dense<0.5> : tensor<2xf32>} : () -> tensor<2xf32>
  %n1 = "tfl.pseudo_const"() {value = dense<0.5> : tensor<2xf32>} : () -> tensor<2xf32>
  %n2 = "tfl.pseudo_const"() {value = dense<0.5> : tensor<2xf32>} : () -> tensor<2xf32>
  %n3 = "tfl.pseudo_const"() {value = dense<0.5> : tensor<2xf32>} : () -> tensor<2xf32>
  %0 = "tfl.lstm"(%x, %w0, %w1, %w2, %w3, %w4, %w5, %w6, %w7, %none, %none, %none, %b0, %b1, %b2, %b3, %pw, %none, %h, %c, %n0, %n1, %n2, %n3) {fused_activation_function = "TANH", cell_clip = 0.0 : f32, proj_clip = 0.0 : f32, kernel_type = "FULL"} : (tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>, none, none, none, tensor<2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<2x2xf32>, none, tensor<2x2xf32>, tensor<2x2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<2xf32>, tensor<2xf32>) -> tensor<2x2xf32>
  return %0, %h, %c : tensor<2x2xf32>, tensor<2x2xf32>, tensor<2x2xf32>
}
