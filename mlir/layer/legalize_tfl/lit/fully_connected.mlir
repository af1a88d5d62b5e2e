// RUN: vtl-opt %s -split-input-file -vtl-legalize-tfl | FileCheck %s
// RUN: vtl-opt %s -split-input-file -vtl-legalize-tfl 2>&1 >/dev/null | FileCheck %s --check-prefix=DIAG

// A shuffled [8, 32] filter is unshuffled (4x16 blocks, element 64 to row
// 0 column 16, element 16 to row 1 column 0, bit 7 inverted), then the
// re-created fully connected becomes a vtl.fully_connected.
// CHECK-LABEL: func.func @shuffled
// CHECK-DAG: "vtl.generic_constant"() {value = dense<"0x808182838485868788898A8B8C8D8E8FC0C1C2C3C4C5C6C7C8C9CACBCCCDCECF909192939495969798999A9B9C9D9E9FD0D1D2D3D4D5D6D7D8D9DADBDCDDDEDFA0A1A2A3A4A5A6A7A8A9AAABACADAEAFE0E1E2E3E4E5E6E7E8E9EAEBECEDEEEFB0B1B2B3B4B5B6B7B8B9BABBBCBDBEBFF0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF000102030405060708090A0B0C0D0E0F404142434445464748494A4B4C4D4E4F101112131415161718191A1B1C1D1E1F505152535455565758595A5B5C5D5E5F202122232425262728292A2B2C2D2E2F606162636465666768696A6B6C6D6E6F303132333435363738393A3B3C3D3E3F707172737475767778797A7B7C7D7E7F"> : tensor<8x1x1x32xi8>} : () -> tensor<8x1x1x32x!quant.uniform<u8:f32, 5.000000e-01:128>>
// CHECK-DAG: %[[B:.*]] = "vtl.generic_constant"() {value = dense<0> : tensor<8xi32>} : () -> tensor<8xi32>
// CHECK: %[[FC:.*]] = "vtl.fully_connected"(%arg0, %{{.*}}, %[[B]]) {activation_function = "RELU6", cell_operation = "MAC"} : (tensor<1x32xi8>, tensor<8x1x1x32x!quant.uniform<u8:f32, 5.000000e-01:128>>, tensor<8xi32>) -> tensor<1x8xi8>
// CHECK-NEXT: return %[[FC]]
// CHECK-NOT: tfl.
func.func @shuffled(%x: tensor<1x32xi8>) -> tensor<1x8xi8> {
  %w = "tfl.pseudo_qconst"() {qtype = tensor<8x32x!quant.uniform<u8:f32, 0.5:128>>, value = dense<[[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31], [32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63], [64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95], [96, 97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127], [-128, -127, -126, -125, -124, -123, -122, -121, -120, -119, -118, -117, -116, -115, -114, -113, -112, -111, -110, -109, -108, -107, -106, -105, -104, -103, -102, -101, -100, -99, -98, -97], [-96, -95, -94, -93, -92, -91, -90, -89, -88, -87, -86, -85, -84, -83, -82, -81, -80, -79, -78, -77, -76, -75, -74, -73, -72, -71, -70, -69, -68, -67, -66, -65], [-64, -63, -62, -61, -60, -59, -58, -57, -56, -55, -54, -53, -52, -51, -50, -49, -48, -47, -46, -45, -44, -43, -42, -41, -40, -39, -38, -37, -36, -35, -34, -33], [-32, -31, -30, -29, -28, -27, -26, -25, -24, -23, -22, -21, -20, -19, -18, -17, -16, -15, -14, -13, -12, -11, -10, -9, -8, -7, -6, -5, -4, -3, -2, -1]]> : tensor<8x32xi8>} : () -> tensor<8x32x!quant.uniform<u8:f32, 0.5:128>>
  %b = "tfl.pseudo_const"() {value = dense<0> : tensor<8xi32>} : () -> tensor<8xi32>
  %0, %1 = "tfl.fully_connected"(%x, %w, %b) {fused_activation_function = "RELU6", weights_format = "SHUFFLED4x16INT8", keep_num_dims = true} : (tensor<1x32xi8>, tensor<8x32x!quant.uniform<u8:f32, 0.5:128>>, tensor<8xi32>) -> (tensor<1x8xi8>, tensor<1x32xi8>)
  return %0 : tensor<1x8xi8>
}

// -----

// A used second result blocks every case, shuffled or not.
// CHECK-LABEL: func.func @used_second_result
// CHECK: "tfl.fully_connected"
// CHECK: "tfl.fully_connected"
// CHECK-NOT: vtl.fully_connected
func.func @used_second_result(%x: tensor<1x32xi8>, %y: tensor<1x4xf32>) -> (tensor<1x32xi8>, tensor<1x10xf32>) {
  %w = "tfl.pseudo_qconst"() {qtype = tensor<8x32x!quant.uniform<u8:f32, 0.5:128>>, value = dense<0> : tensor<8x32xi8>} : () -> tensor<8x32x!quant.uniform<u8:f32, 0.5:128>>
  %b = "tfl.pseudo_const"() {value = dense<0> : tensor<8xi32>} : () -> tensor<8xi32>
  %0, %1 = "tfl.fully_connected"(%x, %w, %b) {fused_activation_function = "NONE", weights_format = "SHUFFLED4x16INT8", keep_num_dims = true} : (tensor<1x32xi8>, tensor<8x32x!quant.uniform<u8:f32, 0.5:128>>, tensor<8xi32>) -> (tensor<1x8xi8>, tensor<1x32xi8>)
  %f = "tfl.pseudo_const"() {value = dense<1.0> : tensor<10x4xf32>} : () -> tensor<10x4xf32>
  %n = "tfl.no_value"() {value} : () -> none
  %2, %3 = "tfl.fully_connected"(%y, %f, %n) {fused_activation_function = "NONE", weights_format = "DEFAULT", keep_num_dims = true} : (tensor<1x4xf32>, tensor<10x4xf32>, none) -> (tensor<1x10xf32>, tensor<1x10xf32>)
  return %1, %3 : tensor<1x32xi8>, tensor<1x10xf32>
}

// -----

// Not keeping the dimensions reshapes [1, 7, 7, 64] to [1, 1, 1, 3136];
// the vtl operation takes its inferred [1, 1, 1, 10] and a reshape gives
// the result's shape. A [1, 1, 10] bias is one row.
// CHECK-LABEL: func.func @flatten
// CHECK-DAG: %[[B:.*]] = "vtl.generic_constant"() {value = dense<2.000000e+00> : tensor<10xf32>} : () -> tensor<10xf32>
// CHECK-DAG: %[[W:.*]] = "vtl.generic_constant"() {value = dense<1.000000e+00> : tensor<10x1x1x3136xf32>} : () -> tensor<10x1x1x3136xf32>
// CHECK: %[[IN:.*]] = "vtl.reshape"(%arg0) : (tensor<1x7x7x64xf32>) -> tensor<1x1x1x3136xf32>
// CHECK-NEXT: %[[FC:.*]] = "vtl.fully_connected"(%[[IN]], %[[W]], %[[B]]) {activation_function = "CLAMP_TO_N1_1", cell_operation = "MAC"} : (tensor<1x1x1x3136xf32>, tensor<10x1x1x3136xf32>, tensor<10xf32>) -> tensor<1x1x1x10xf32>
// CHECK-NEXT: %[[OUT:.*]] = "vtl.reshape"(%[[FC]]) : (tensor<1x1x1x10xf32>) -> tensor<1x10xf32>
// CHECK-NEXT: return %[[OUT]]
func.func @flatten(%x: tensor<1x7x7x64xf32>) -> tensor<1x10xf32> {
  %w = "tfl.pseudo_const"() {value = dense<1.0> : tensor<10x3136xf32>} : () -> tensor<10x3136xf32>
  %b = "tfl.pseudo_const"() {value = dense<2.0> : tensor<1x1x10xf32>} : () -> tensor<1x1x10xf32>
  %0 = "tfl.fully_connected"(%x, %w, %b) {fused_activation_function = "RELU_N1_TO_1", weights_format = "DEFAULT", keep_num_dims = false} : (tensor<1x7x7x64xf32>, tensor<10x3136xf32>, tensor<1x1x10xf32>) -> tensor<1x10xf32>
  return %0 : tensor<1x10xf32>
}

// -----

// A bias of two rows is refused with a remark, in the constant-filter and
// the computed-filter cases alike.
// DIAG: remark: legalization pattern for tfl.fully_connected expects 'bias' operand to be a 1d constant tensor, got dense<1.000000e+00> : tensor<2x10xf32>
// CHECK-LABEL: func.func @bias_of_two_rows
// CHECK: "tfl.fully_connected"
func.func @bias_of_two_rows(%x: tensor<1x4xf32>) -> tensor<1x10xf32> {
  %w = "tfl.pseudo_const"() {value = dense<1.0> : tensor<10x4xf32>} : () -> tensor<10x4xf32>
  %b = "tfl.pseudo_const"() {value = dense<1.0> : tensor<2x10xf32>} : () -> tensor<2x10xf32>
  %0 = "tfl.fully_connected"(%x, %w, %b) {fused_activation_function = "NONE", weights_format = "DEFAULT", keep_num_dims = false} : (tensor<1x4xf32>, tensor<10x4xf32>, tensor<2x10xf32>) -> tensor<1x10xf32>
  return %0 : tensor<1x10xf32>
}

// -----

// [4, 6] with a depth of 3 keeps its rank only as [4, 3]: 12 of 24
// elements, an error and no rewrite.
// DIAG: error: cannot reshape input and keep rank
// CHECK-LABEL: func.func @cannot_keep_rank
// CHECK: "tfl.fully_connected"
func.func @cannot_keep_rank(%x: tensor<4x6xf32>) -> tensor<8x5xf32> {
  %w = "tfl.pseudo_const"() {value = dense<1.0> : tensor<5x3xf32>} : () -> tensor<5x3xf32>
  %n = "tfl.no_value"() {value} : () -> none
  %0 = "tfl.fully_connected"(%x, %w, %n) {fused_activation_function = "NONE", weights_format = "DEFAULT", keep_num_dims = false} : (tensor<4x6xf32>, tensor<5x3xf32>, none) -> tensor<8x5xf32>
  return %0 : tensor<8x5xf32>
}

// -----

// A dynamic input is reshaped to [?, z_in] and the vtl operation takes the
// result's type: no final reshape.
// CHECK-LABEL: func.func @dynamic_input
// CHECK: %[[N:.*]] = "vtl.const_none"
// CHECK: %[[IN:.*]] = "vtl.reshape"(%arg0) : (tensor<?x2x32xf32>) -> tensor<?x64xf32>
// CHECK-NEXT: %[[FC:.*]] = "vtl.fully_connected"(%[[IN]], %{{.*}}, %[[N]]) {activation_function = "TANH", cell_operation = "MAC"} : (tensor<?x64xf32>, tensor<10x1x1x64xf32>, none) -> tensor<?x10xf32>
// CHECK-NEXT: return %[[FC]]
func.func @dynamic_input(%x: tensor<?x2x32xf32>) -> tensor<?x10xf32> {
  %w = "tfl.pseudo_const"() {value = dense<1.0> : tensor<10x64xf32>} : () -> tensor<10x64xf32>
  %n = "tfl.no_value"() {value} : () -> none
  %0 = "tfl.fully_connected"(%x, %w, %n) {fused_activation_function = "TANH", weights_format = "DEFAULT", keep_num_dims = false} : (tensor<?x2x32xf32>, tensor<10x64xf32>, none) -> tensor<?x10xf32>
  return %0 : tensor<?x10xf32>
}

// -----

// A constant input with a computed filter is swapped: the swapped
// operation's filter is the constant, and a transpose restores the order.
// CHECK-LABEL: func.func @constant_input
// CHECK: %[[W:.*]] = "vtl.generic_constant"() {value = dense<1.000000e+00> : tensor<3x1x1x4xf32>}
// CHECK: %[[FC:.*]] = "vtl.fully_connected"(%arg0, %[[W]], %{{.*}}) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<5x4xf32>, tensor<3x1x1x4xf32>, none) -> tensor<5x3xf32>
// CHECK-NEXT: %[[T:.*]] = "vtl.transpose"(%[[FC]]) {permutation = dense<[1, 0]> : tensor<2xi32>} : (tensor<5x3xf32>) -> tensor<3x5xf32>
// CHECK-NEXT: return %[[T]]
// CHECK-NOT: tfl.
func.func @constant_input(%w: tensor<5x4xf32>) -> tensor<3x5xf32> {
  %x = "vtl.generic_constant"() {value = dense<1.0> : tensor<3x4xf32>} : () -> tensor<3x4xf32>
  %n = "tfl.no_value"() {value} : () -> none
  %0 = "tfl.fully_connected"(%x, %w, %n) {fused_activation_function = "NONE", weights_format = "DEFAULT", keep_num_dims = false} : (tensor<3x4xf32>, tensor<5x4xf32>, none) -> tensor<3x5xf32>
  return %0 : tensor<3x5xf32>
}

// -----

// A computed filter that is a [1, 0] transpose: the two transposes cancel
// and the product uses the transpose's input. No activation and no bias:
// no rescaling.
// CHECK-LABEL: func.func @cancelled_transpose
// CHECK: %[[IN:.*]] = "vtl.reshape"(%arg0) : (tensor<1x2x4xf32>) -> tensor<2x4xf32>
// CHECK-NEXT: %[[P:.*]] = "vtl.matrix_multiply"(%[[IN]], %arg1) {transpose_rhs = false} : (tensor<2x4xf32>, tensor<4x5xf32>) -> tensor<2x5xf32>
// CHECK-NEXT: %[[R:.*]] = "vtl.reshape"(%[[P]]) : (tensor<2x5xf32>) -> tensor<1x2x5xf32>
// CHECK-NEXT: return %[[R]]
// CHECK-NOT: vtl.transpose
// CHECK-NOT: vtl.rescaling
func.func @cancelled_transpose(%x: tensor<1x2x4xf32>, %v: tensor<4x5xf32>) -> tensor<1x2x5xf32> {
  %w = "vtl.transpose"(%v) {permutation = dense<[1, 0]> : tensor<2xi32>} : (tensor<4x5xf32>) -> tensor<5x4xf32>
  %n = "tfl.no_value"() {value} : () -> none
  %0 = "tfl.fully_connected"(%x, %w, %n) {fused_activation_function = "NONE", weights_format = "DEFAULT", keep_num_dims = true} : (tensor<1x2x4xf32>, tensor<5x4xf32>, none) -> tensor<1x2x5xf32>
  return %0 : tensor<1x2x5xf32>
}

// -----

// A computed quantized filter with a bias: the product takes the bias's
// scale, and a rescaling adds the bias and applies the activation. (The
// reshapes that keep the shape fold away.)
// CHECK-LABEL: func.func @computed_filter
// CHECK: %[[B:.*]] = "vtl.generic_constant"() {value = dense<3> : tensor<5xi32>} : () -> tensor<5x!quant.uniform<i32:f32, 2.500000e-01>>
// CHECK: %[[W:.*]] = "vtl.transpose"(%arg1) {permutation = dense<[1, 0]> : tensor<2xi32>} : (tensor<5x4x!quant.uniform<i8:f32, 5.000000e-01>>) -> tensor<4x5x!quant.uniform<i8:f32, 5.000000e-01>>
// CHECK-NEXT: %[[P:.*]] = "vtl.matrix_multiply"(%arg0, %[[W]]) {transpose_rhs = false} : (tensor<2x4x!quant.uniform<i8:f32, 5.000000e-01>>, tensor<4x5x!quant.uniform<i8:f32, 5.000000e-01>>) -> tensor<2x5x!quant.uniform<i8:f32, 2.500000e-01:-3>>
// CHECK-NEXT: %[[S:.*]] = "vtl.rescaling"(%[[P]], %[[B]]) {activation_function = #vtl.activation_function<{name = "RELU"}>, output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE"} : (tensor<2x5x!quant.uniform<i8:f32, 2.500000e-01:-3>>, tensor<5x!quant.uniform<i32:f32, 2.500000e-01>>) -> tensor<2x5x!quant.uniform<i8:f32, 1.000000e+00:-3>>
// CHECK-NEXT: return %[[S]]
func.func @computed_filter(%x: tensor<2x4x!quant.uniform<i8:f32, 0.5>>, %w: tensor<5x4x!quant.uniform<i8:f32, 0.5>>) -> tensor<2x5x!quant.uniform<i8:f32, 1.0:-3>> {
  %b = "tfl.pseudo_qconst"() {qtype = tensor<5x!quant.uniform<i32:f32, 0.25>>, value = dense<3> : tensor<5xi32>} : () -> tensor<5x!quant.uniform<i32:f32, 0.25>>
  %0 = "tfl.fully_connected"(%x, %w, %b) {fused_activation_function = "RELU", weights_format = "DEFAULT", keep_num_dims = false} : (tensor<2x4x!quant.uniform<i8:f32, 0.5>>, tensor<5x4x!quant.uniform<i8:f32, 0.5>>, tensor<5x!quant.uniform<i32:f32, 0.25>>) -> tensor<2x5x!quant.uniform<i8:f32, 1.0:-3>>
  return %0 : tensor<2x5x!quant.uniform<i8:f32, 1.0:-3>>
}

// -----

// Forms no case takes stay tfl without a crash: an unknown activation, an
// unknown weights format, a filter that is neither constant nor vtl, a
// depth that disagrees with the input's.
// CHECK-LABEL: func.func @refused
// CHECK-COUNT-4: "tfl.fully_connected"
// CHECK-NOT: vtl.fully_connected
func.func @refused(%x: tensor<1x4xf32>, %v: tensor<10x4xf32>) -> (tensor<1x10xf32>, tensor<1x10xf32>, tensor<1x10xf32>, tensor<1x10xf32>) {
  %w = "tfl.pseudo_const"() {value = dense<1.0> : tensor<10x4xf32>} : () -> tensor<10x4xf32>
  %w3 = "tfl.pseudo_const"() {value = dense<1.0> : tensor<10x3xf32>} : () -> tensor<10x3xf32>
  %n = "tfl.no_value"() {value} : () -> none
  %0 = "tfl.fully_connected"(%x, %w, %n) {fused_activation_function = "SIGN_BIT", weights_format = "DEFAULT", keep_num_dims = true} : (tensor<1x4xf32>, tensor<10x4xf32>, none) -> tensor<1x10xf32>
  %1 = "tfl.fully_connected"(%x, %w, %n) {fused_activation_function = "NONE", weights_format = "SHUFFLED16x1FLOAT32", keep_num_dims = true} : (tensor<1x4xf32>, tensor<10x4xf32>, none) -> tensor<1x10xf32>
  %e = "tfl.custom"(%v) {custom_code = "MakeFilter", custom_option = ""} : (tensor<10x4xf32>) -> tensor<10x4xf32>
  %2 = "tfl.fully_connected"(%x, %e, %n) {fused_activation_function = "NONE", weights_format = "DEFAULT", keep_num_dims = true} : (tensor<1x4xf32>, tensor<10x4xf32>, none) -> tensor<1x10xf32>
  %3 = "tfl.fully_connected"(%x, %w3, %n) {fused_activation_function = "NONE", weights_format = "DEFAULT", keep_num_dims = true} : (tensor<1x4xf32>, tensor<10x3xf32>, none) -> tensor<1x10xf32>
  return %0, %1, %2, %3 : tensor<1x10xf32>, tensor<1x10xf32>, tensor<1x10xf32>, tensor<1x10xf32>
}

// -----

// Shuffled filters the format does not describe stay: a zero point of
// 127, or 6 rows (not a multiple of 4). An unshuffled operation keeps
// keep_num_dims: a [1, 2, 16] input cannot keep its rank against the
// depth of 32, so the operation stays tfl in the plain format.
// CHECK-LABEL: func.func @shuffled_kept
// CHECK: "tfl.fully_connected"{{.*}}weights_format = "SHUFFLED4x16INT8"
// CHECK: "tfl.fully_connected"{{.*}}weights_format = "SHUFFLED4x16INT8"
// CHECK: "tfl.fully_connected"{{.*}}{fused_activation_function = "NONE", keep_num_dims = true, weights_format = "DEFAULT"}
// CHECK-NOT: vtl.fully_connected
func.func @shuffled_kept(%x: tensor<1x32xi8>, %y: tensor<1x2x16xi8>) -> (tensor<1x8xi8>, tensor<1x6xi8>, tensor<1x2x8xi8>) {
  %b = "tfl.no_value"() {value} : () -> none
  %w = "tfl.pseudo_qconst"() {qtype = tensor<8x32x!quant.uniform<u8:f32, 0.5:127>>, value = dense<0> : tensor<8x32xi8>} : () -> tensor<8x32x!quant.uniform<u8:f32, 0.5:127>>
  %0, %1 = "tfl.fully_connected"(%x, %w, %b) {fused_activation_function = "NONE", weights_format = "SHUFFLED4x16INT8", keep_num_dims = false} : (tensor<1x32xi8>, tensor<8x32x!quant.uniform<u8:f32, 0.5:127>>, none) -> (tensor<1x8xi8>, tensor<1x8xi8>)
  %v = "tfl.pseudo_qconst"() {qtype = tensor<6x32x!quant.uniform<u8:f32, 0.5:128>>, value = dense<0> : tensor<6x32xi8>} : () -> tensor<6x32x!quant.uniform<u8:f32, 0.5:128>>
  %2, %3 = "tfl.fully_connected"(%x, %v, %b) {fused_activation_function = "NONE", weights_format = "SHUFFLED4x16INT8", keep_num_dims = false} : (tensor<1x32xi8>, tensor<6x32x!quant.uniform<u8:f32, 0.5:128>>, none) -> (tensor<1x6xi8>, tensor<1x6xi8>)
  %u = "tfl.pseudo_qconst"() {qtype = tensor<8x32x!quant.uniform<u8:f32, 0.5:128>>, value = dense<0> : tensor<8x32xi8>} : () -> tensor<8x32x!quant.uniform<u8:f32, 0.5:128>>
  %4, %5 = "tfl.fully_connected"(%y, %u, %b) {fused_activation_function = "NONE", weights_format = "SHUFFLED4x16INT8", keep_num_dims = true} : (tensor<1x2x16xi8>, tensor<8x32x!quant.uniform<u8:f32, 0.5:128>>, none) -> (tensor<1x2x8xi8>, tensor<1x2x8xi8>)
  return %0, %2, %4 : tensor<1x8xi8>, tensor<1x6xi8>, tensor<1x2x8xi8>
}

// -----

// A filter of rank 3 and a bias of rank 0 are refused with their remarks.
// DIAG: remark: legalization pattern for tfl.fully_connected expects 'filter' operand to be a 2d constant tensor, got dense<1.000000e+00> : tensor<10x2x2xf32>
// DIAG: remark: legalization pattern for tfl.fully_connected expects 'bias' operand to be a 1d constant tensor, got dense<1.000000e+00> : tensor<f32>
// CHECK-LABEL: func.func @refused_ranks
// CHECK-COUNT-2: "tfl.fully_connected"
func.func @refused_ranks(%x: tensor<1x4xf32>) -> (tensor<1x10xf32>, tensor<1x10xf32>) {
  %n = "tfl.no_value"() {value} : () -> none
  %w3 = "tfl.pseudo_const"() {value = dense<1.0> : tensor<10x2x2xf32>} : () -> tensor<10x2x2xf32>
  %0 = "tfl.fully_connected"(%x, %w3, %n) {fused_activation_function = "NONE", weights_format = "DEFAULT", keep_num_dims = false} : (tensor<1x4xf32>, tensor<10x2x2xf32>, none) -> tensor<1x10xf32>
  %w = "tfl.pseudo_const"() {value = dense<1.0> : tensor<10x4xf32>} : () -> tensor<10x4xf32>
  %b = "tfl.pseudo_const"() {value = dense<1.0> : tensor<f32>} : () -> tensor<f32>
  %1 = "tfl.fully_connected"(%x, %w, %b) {fused_activation_function = "NONE", weights_format = "DEFAULT", keep_num_dims = false} : (tensor<1x4xf32>, tensor<10x4xf32>, tensor<f32>) -> tensor<1x10xf32>
  return %0, %1 : tensor<1x10xf32>, tensor<1x10xf32>
}

// -----

// A constant input with a bias is no case for the swap: the computed
// filter takes the matrix multiply and the bias its rescaling.
// CHECK-LABEL: func.func @constant_input_with_bias
// CHECK: "vtl.matrix_multiply"
// CHECK: "vtl.rescaling"
// CHECK-NOT: vtl.fully_connected
func.func @constant_input_with_bias(%f: tensor<3x4xf32>) -> tensor<2x3xf32> {
  %x = "tfl.pseudo_const"() {value = dense<1.0> : tensor<2x4xf32>} : () -> tensor<2x4xf32>
  %b = "tfl.pseudo_const"() {value = dense<0.5> : tensor<3xf32>} : () -> tensor<3xf32>
  %0 = "tfl.fully_connected"(%x, %f, %b) {fused_activation_function = "NONE", weights_format = "DEFAULT", keep_num_dims = false} : (tensor<2x4xf32>, tensor<3x4xf32>, tensor<3xf32>) -> tensor<2x3xf32>
  return %0 : tensor<2x3xf32>
}

// -----

// A computed filter, condition by condition: a per-axis quantized bias
// stays; an activation without a bias still takes its rescaling.
// CHECK-LABEL: func.func @computed_conditions
// CHECK: "tfl.fully_connected"(%arg1, %arg2, %{{.*}})
// CHECK: %[[P:.*]] = "vtl.matrix_multiply"(%arg0,
// CHECK-NEXT: "vtl.rescaling"(%[[P]], %{{.*}}) {activation_function = #vtl.activation_function<{name = "RELU"}>
!pa = tensor<5x!quant.uniform<i32:f32:0, {0.25, 0.25, 0.25, 0.25, 0.25}>>
func.func @computed_conditions(%x: tensor<2x4xf32>, %q: tensor<2x4x!quant.uniform<i8:f32, 0.5>>, %u: tensor<5x4x!quant.uniform<i8:f32, 0.5>>, %v: tensor<5x4xf32>) -> (tensor<2x5x!quant.uniform<i8:f32, 1.0>>, tensor<2x5xf32>) {
  %n = "tfl.no_value"() {value} : () -> none
  %b = "vtl.generic_constant"() {value = dense<3> : tensor<5xi32>} : () -> !pa
  %1 = "tfl.fully_connected"(%q, %u, %b) {fused_activation_function = "NONE", weights_format = "DEFAULT", keep_num_dims = false} : (tensor<2x4x!quant.uniform<i8:f32, 0.5>>, tensor<5x4x!quant.uniform<i8:f32, 0.5>>, !pa) -> tensor<2x5x!quant.uniform<i8:f32, 1.0>>
  %2 = "tfl.fully_connected"(%x, %v, %n) {fused_activation_function = "RELU", weights_format = "DEFAULT", keep_num_dims = false} : (tensor<2x4xf32>, tensor<5x4xf32>, none) -> tensor<2x5xf32>
  return %1, %2 : tensor<2x5x!quant.uniform<i8:f32, 1.0>>, tensor<2x5xf32>
}

// -----

// Left tfl without a word: an input whose elements do not divide into rows
// of the filter's depth, a result of another element count than the rows
// give, and a result whose depth is not the filter's beside a dynamic input.
// DIAG-NOT: error
// CHECK-LABEL: func.func @shapes_left
// CHECK-COUNT-3: "tfl.fully_connected"
func.func @shapes_left(%x: tensor<2x5xf32>, %y: tensor<1x6xf32>, %d: tensor<?x6xf32>) -> (tensor<3x4xf32>, tensor<1x5xf32>, tensor<3x5xf32>) {
  %n = "tfl.no_value"() {value} : () -> none
  %w3 = "tfl.pseudo_const"() {value = dense<1.0> : tensor<4x3xf32>} : () -> tensor<4x3xf32>
  %0 = "tfl.fully_connected"(%x, %w3, %n) {fused_activation_function = "NONE", weights_format = "DEFAULT", keep_num_dims = false} : (tensor<2x5xf32>, tensor<4x3xf32>, none) -> tensor<3x4xf32>
  %w6 = "tfl.pseudo_const"() {value = dense<1.0> : tensor<4x6xf32>} : () -> tensor<4x6xf32>
  %1 = "tfl.fully_connected"(%y, %w6, %n) {fused_activation_function = "NONE", weights_format = "DEFAULT", keep_num_dims = false} : (tensor<1x6xf32>, tensor<4x6xf32>, none) -> tensor<1x5xf32>
  %2 = "tfl.fully_connected"(%d, %w6, %n) {fused_activation_function = "NONE", weights_format = "DEFAULT", keep_num_dims = false} : (tensor<?x6xf32>, tensor<4x6xf32>, none) -> tensor<3x5xf32>
  return %0, %1, %2 : tensor<3x4xf32>, tensor<1x5xf32>, tensor<3x5xf32>
}

// -----

// Signed quantized weights are viewed under the four-dimensional shape,
// their bytes not copied; equal weights give one view, so their constants
// stay one. A splat, one stored element, is reshaped.
// CHECK-LABEL: func.func @viewed_weights
// CHECK-DAG: %[[S:.*]] = "vtl.generic_constant"() {value = dense<7> : tensor<2x1x1x3xi8>} : () -> tensor<2x1x1x3x!quant.uniform<i8:f32, 5.000000e-01:-3>>
// CHECK-DAG: %[[W:.*]] = "vtl.generic_constant"() {value = dense_resource<[[VIEW:weights_[0-9a-f]+]]> : tensor<2x1x1x3xi8>} : () -> tensor<2x1x1x3x!quant.uniform<i8:f32, 5.000000e-01:-3>>
// CHECK: "vtl.fully_connected"(%arg0, %[[W]],
// CHECK-NEXT: "vtl.fully_connected"(%arg0, %[[W]],
// CHECK-NEXT: "vtl.fully_connected"(%arg0, %[[S]],
// CHECK: [[VIEW]]: "0x01000000010203FCFB80"
func.func @viewed_weights(%x: tensor<1x3x!quant.uniform<i8:f32, 0.5:-3>>) -> (tensor<1x2x!quant.uniform<i8:f32, 0.5:-3>>, tensor<1x2x!quant.uniform<i8:f32, 0.5:-3>>, tensor<1x2x!quant.uniform<i8:f32, 0.5:-3>>) {
  %w = "tfl.pseudo_qconst"() {qtype = tensor<2x3x!quant.uniform<i8:f32, 0.5:-3>>, value = dense<[[1, 2, 3], [-4, -5, -128]]> : tensor<2x3xi8>} : () -> tensor<2x3x!quant.uniform<i8:f32, 0.5:-3>>
  %v = "tfl.pseudo_qconst"() {qtype = tensor<2x3x!quant.uniform<i8:f32, 0.5:-3>>, value = dense<[[1, 2, 3], [-4, -5, -128]]> : tensor<2x3xi8>} : () -> tensor<2x3x!quant.uniform<i8:f32, 0.5:-3>>
  %s = "tfl.pseudo_qconst"() {qtype = tensor<2x3x!quant.uniform<i8:f32, 0.5:-3>>, value = dense<7> : tensor<2x3xi8>} : () -> tensor<2x3x!quant.uniform<i8:f32, 0.5:-3>>
  %n = "tfl.no_value"() {value} : () -> none
  %0 = "tfl.fully_connected"(%x, %w, %n) {fused_activation_function = "NONE", weights_format = "DEFAULT", keep_num_dims = true} : (tensor<1x3x!quant.uniform<i8:f32, 0.5:-3>>, tensor<2x3x!quant.uniform<i8:f32, 0.5:-3>>, none) -> tensor<1x2x!quant.uniform<i8:f32, 0.5:-3>>
  %1 = "tfl.fully_connected"(%x, %v, %n) {fused_activation_function = "NONE", weights_format = "DEFAULT", keep_num_dims = true} : (tensor<1x3x!quant.uniform<i8:f32, 0.5:-3>>, tensor<2x3x!quant.uniform<i8:f32, 0.5:-3>>, none) -> tensor<1x2x!quant.uniform<i8:f32, 0.5:-3>>
  %2 = "tfl.fully_connected"(%x, %s, %n) {fused_activation_function = "NONE", weights_format = "DEFAULT", keep_num_dims = true} : (tensor<1x3x!quant.uniform<i8:f32, 0.5:-3>>, tensor<2x3x!quant.uniform<i8:f32, 0.5:-3>>, none) -> tensor<1x2x!quant.uniform<i8:f32, 0.5:-3>>
  return %0, %1, %2 : tensor<1x2x!quant.uniform<i8:f32, 0.5:-3>>, tensor<1x2x!quant.uniform<i8:f32, 0.5:-3>>, tensor<1x2x!quant.uniform<i8:f32, 0.5:-3>>
}
