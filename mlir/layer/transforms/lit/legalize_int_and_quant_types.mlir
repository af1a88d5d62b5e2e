// Type legalization: every value inside the function gets a native element
// type; signed 8- and 16-bit data moves to the offset form.
// RUN: vtl-opt %s -split-input-file -verify-diagnostics -vtl-legalize-int-and-quant-types=lower-all-functions | FileCheck %s
// RUN: vtl-opt %s -split-input-file -verify-diagnostics -vtl-legalize-int-and-quant-types="lower-all-functions convert-signed-int-with-rescaling-ops" | FileCheck %s --check-prefix=FLIP

// The mapping, row by row, through the results of host inputs; native
// types stay.
// CHECK-LABEL: func.func @mapping
// CHECK: "vtl.input"(%arg0) : (tensor<2xi1>) -> tensor<2x!quant.uniform<u8:f32, 1.000000e+00>>
// CHECK: "vtl.input"(%arg1) {host_data_type = !quant.uniform<i8:f32, 1.000000e+00>} : (tensor<2xi8>) -> tensor<2x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK: "vtl.input"(%arg2) {host_data_type = !quant.uniform<i16:f32, 1.000000e+00>} : (tensor<2xi16>) -> tensor<2x!quant.uniform<u16:f32, 1.000000e+00:32768>>
// CHECK: "vtl.input"(%arg3) : (tensor<2xui8>) -> tensor<2x!quant.uniform<u8:f32, 1.000000e+00>>
// CHECK: "vtl.input"(%arg4) : (tensor<2xui16>) -> tensor<2x!quant.uniform<u16:f32, 1.000000e+00>>
// CHECK: "vtl.input"(%arg5) {host_data_type = !quant.uniform<i8<-127:127>:f32, 5.000000e-01:-3>} : (tensor<2x!quant.uniform<i8<-127:127>:f32, 5.000000e-01:-3>>) -> tensor<2x!quant.uniform<u8:f32, 5.000000e-01:125>>
// CHECK: "vtl.input"(%arg6) : (tensor<2xf32>) -> tensor<2xf32>
// CHECK: "vtl.input"(%arg7) : (tensor<2x!quant.uniform<i32:f32, 2.500000e-01>>) -> tensor<2x!quant.uniform<i32:f32, 2.500000e-01>>
// CHECK: "vtl.input"(%arg8) : (tensor<2x!quant.uniform<u8:f32, 2.500000e-01:7>>) -> tensor<2x!quant.uniform<u8:f32, 2.500000e-01:7>>
// CHECK: "vtl.input"(%arg9) {host_data_type = !quant.uniform<i16:f32, 5.000000e-01:-3>} : (tensor<2x!quant.uniform<i16:f32, 5.000000e-01:-3>>) -> tensor<2x!quant.uniform<u16:f32, 5.000000e-01:32765>>
func.func @mapping(%a0: tensor<2xi1>, %a1: tensor<2xi8>, %a2: tensor<2xi16>, %a3: tensor<2xui8>, %a4: tensor<2xui16>, %a5: tensor<2x!quant.uniform<i8<-127:127>:f32, 0.5:-3>>, %a6: tensor<2xf32>, %a7: tensor<2x!quant.uniform<i32:f32, 0.25>>, %a8: tensor<2x!quant.uniform<u8:f32, 0.25:7>>, %a9: tensor<2x!quant.uniform<i16:f32, 0.5:-3>>) {
  %0 = "vtl.input"(%a0) : (tensor<2xi1>) -> tensor<2xi1>
  %1 = "vtl.input"(%a1) : (tensor<2xi8>) -> tensor<2xi8>
  %2 = "vtl.input"(%a2) : (tensor<2xi16>) -> tensor<2xi16>
  %3 = "vtl.input"(%a3) : (tensor<2xui8>) -> tensor<2xui8>
  %4 = "vtl.input"(%a4) : (tensor<2xui16>) -> tensor<2xui16>
  %5 = "vtl.input"(%a5) : (tensor<2x!quant.uniform<i8<-127:127>:f32, 0.5:-3>>) -> tensor<2x!quant.uniform<i8<-127:127>:f32, 0.5:-3>>
  %7 = "vtl.input"(%a6) : (tensor<2xf32>) -> tensor<2xf32>
  %8 = "vtl.input"(%a7) : (tensor<2x!quant.uniform<i32:f32, 0.25>>) -> tensor<2x!quant.uniform<i32:f32, 0.25>>
  %9 = "vtl.input"(%a8) : (tensor<2x!quant.uniform<u8:f32, 0.25:7>>) -> tensor<2x!quant.uniform<u8:f32, 0.25:7>>
  %10 = "vtl.input"(%a9) : (tensor<2x!quant.uniform<i16:f32, 0.5:-3>>) -> tensor<2x!quant.uniform<i16:f32, 0.5:-3>>
  return
}

// -----

// Legality: inputs, shards and inter-die ones alike, are judged by their
// results, outputs by their operands; 16-bit floats are native.
// CHECK-LABEL: func.func @legal_edges
// CHECK-NEXT: "vtl.input"(%arg0) : (tensor<2xi8>) -> tensor<2x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK-NEXT: "vtl.output"(%{{.*}}) : (tensor<2x!quant.uniform<u8:f32, 1.000000e+00:128>>) -> tensor<2xi8>
// CHECK-NEXT: %[[S:.*]] = "vtl.input_shard"(%arg1) {{.*}} : (tensor<1x2x2x4xi8>) -> tensor<1x2x2x4x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK-NEXT: %[[D:.*]] = "vtl.inter_die_input"(%arg2) {virtual_traffic_id = 2 : i32} : (tensor<1x2x2x4xi8>) -> tensor<1x2x2x4x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK-NEXT: "vtl.output_shard"(%[[S]]) {{.*}} : (tensor<1x2x2x4x!quant.uniform<u8:f32, 1.000000e+00:128>>) -> tensor<1x2x2x4xi8>
// CHECK-NEXT: "vtl.inter_die_output"(%[[D]]) {virtual_traffic_id = 3 : i32} : (tensor<1x2x2x4x!quant.uniform<u8:f32, 1.000000e+00:128>>) -> tensor<1x2x2x4xi8>
// CHECK-NEXT: "vtl.cwise"(%arg3, %arg3) {{.*}} : (tensor<2xbf16>, tensor<2xbf16>) -> tensor<2xbf16>
// CHECK-NEXT: "vtl.cwise"(%arg4, %arg4) {{.*}} : (tensor<2xf16>, tensor<2xf16>) -> tensor<2xf16>
!q = tensor<1x2x2x4x!quant.uniform<u8:f32, 1.0:128>>
func.func @legal_edges(%a: tensor<2xi8>, %b: tensor<1x2x2x4xi8>, %c: tensor<1x2x2x4xi8>, %e: tensor<2xbf16>, %f: tensor<2xf16>) -> (tensor<2xi8>, tensor<1x2x2x4xi8>, tensor<1x2x2x4xi8>, tensor<2xbf16>, tensor<2xf16>) {
  %0 = "vtl.input"(%a) : (tensor<2xi8>) -> tensor<2x!quant.uniform<u8:f32, 1.0:128>>
  %1 = "vtl.output"(%0) : (tensor<2x!quant.uniform<u8:f32, 1.0:128>>) -> tensor<2xi8>
  %2 = "vtl.input_shard"(%b) {sharded_y_in_begin = 0 : i32, sharded_y_in_dim = 2 : i32, sharded_x_in_begin = 0 : i32, sharded_x_in_dim = 2 : i32} : (tensor<1x2x2x4xi8>) -> !q
  %3 = "vtl.inter_die_input"(%c) {virtual_traffic_id = 2 : i32} : (tensor<1x2x2x4xi8>) -> !q
  %4 = "vtl.output_shard"(%2) {sharded_y_out_begin = 0 : i32, sharded_y_out_dim = 2 : i32, y_out_dim = 2 : i32, output_layer_name = "out"} : (!q) -> tensor<1x2x2x4xi8>
  %5 = "vtl.inter_die_output"(%3) {virtual_traffic_id = 3 : i32} : (!q) -> tensor<1x2x2x4xi8>
  %6 = "vtl.cwise"(%e, %e) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<2xbf16>, tensor<2xbf16>) -> tensor<2xbf16>
  %7 = "vtl.cwise"(%f, %f) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<2xf16>, tensor<2xf16>) -> tensor<2xf16>
  return %1, %4, %5, %6, %7 : tensor<2xi8>, tensor<1x2x2x4xi8>, tensor<1x2x2x4xi8>, tensor<2xbf16>, tensor<2xf16>
}

// -----

// The whole-function example: the body moves to the offset form, the host
// edges name the signed type or flip the top bits themselves. The
// convolution keeps every attribute, its activation included.
// CHECK-LABEL: func.func @convolution
// CHECK-SAME: (%arg0: tensor<1x4x4x2xi8>) -> tensor<1x4x4x2xi8>
// CHECK-NEXT: %[[IN:.*]] = "vtl.input"(%arg0) {host_data_type = !quant.uniform<i8:f32, 1.000000e+00>} : (tensor<1x4x4x2xi8>) -> tensor<1x4x4x2x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK-NEXT: %[[P:.*]] = "vtl.parameter"() {value = dense_resource<[[W:weights_[0-9a-f]+_offset]]> : tensor<2x1x1x2xi8>} : () -> tensor<2x1x1x2x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK-NEXT: %[[B:.*]] = "vtl.const_none"
// CHECK-NEXT: %[[C:.*]] = "vtl.convolution"(%[[IN]], %[[P]], %[[B]]) {activation_function = #vtl.activation_function<{name = "RELU"}>, cell_operation = "MAC", pad = "SAME", x_dilation_rate = 1 : i32, x_stride = 1 : i32, y_dilation_rate = 1 : i32, y_stride = 1 : i32} : ({{.*}}) -> tensor<1x4x4x2x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK-NEXT: "vtl.output"(%[[C]]) {host_data_type = !quant.uniform<i8:f32, 1.000000e+00>} : (tensor<1x4x4x2x!quant.uniform<u8:f32, 1.000000e+00:128>>) -> tensor<1x4x4x2xi8>
// CHECK: [[W]]: "0x0100000080FF007F"
// FLIP-LABEL: func.func @convolution
// FLIP-NEXT: %[[IN:.*]] = "vtl.input"(%arg0) : (tensor<1x4x4x2xi8>) -> tensor<1x4x4x2x!quant.uniform<u8:f32, 1.000000e+00:128>>
// FLIP-NEXT: %[[N:.*]] = "vtl.const_none"() : () -> none
// FLIP-NEXT: %[[R:.*]] = "vtl.rescaling"(%[[IN]], %[[N]]) {activation_function = #vtl.activation_function<{absolute_error = 0.000000e+00 : f64, function_name = "flip_msb", intervals = {{\[\[}}-1.280000e+02, -0.000000e+00], [0.000000e+00, 1.270000e+02]], name = "PIECEWISE_POLYNOMIAL", polynomials = {{\[\[}}1.280000e+02, 1.000000e+00], [-1.280000e+02, 1.000000e+00]]}>, output_activation_per_z_out_scales = [], per_z_out_scales_padding = "NONE"} : (tensor<1x4x4x2x!quant.uniform<u8:f32, 1.000000e+00:128>>, none) -> tensor<1x4x4x2x!quant.uniform<u8:f32, 1.000000e+00:128>>
// FLIP: %[[C:.*]] = "vtl.convolution"(%[[R]],
// FLIP-NEXT: %[[N2:.*]] = "vtl.const_none"
// FLIP-NEXT: %[[R2:.*]] = "vtl.rescaling"(%[[C]], %[[N2]]) {activation_function = #vtl.activation_function<{{.*}}"flip_msb"
// FLIP-NEXT: "vtl.output"(%[[R2]]) : (tensor<1x4x4x2x!quant.uniform<u8:f32, 1.000000e+00:128>>) -> tensor<1x4x4x2xi8>
func.func @convolution(%a: tensor<1x4x4x2xi8>) -> tensor<1x4x4x2xi8> {
  %in = "vtl.input"(%a) : (tensor<1x4x4x2xi8>) -> tensor<1x4x4x2xi8>
  %p = "vtl.parameter"() {value = dense<[[[[0, 127]]], [[[-128, -1]]]]> : tensor<2x1x1x2xi8>} : () -> tensor<2x1x1x2xi8>
  %b = "vtl.const_none"() : () -> none
  %c = "vtl.convolution"(%in, %p, %b) {x_stride = 1 : i32, y_stride = 1 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "RELU"}>, pad = "SAME", cell_operation = "MAC"} : (tensor<1x4x4x2xi8>, tensor<2x1x1x2xi8>, none) -> tensor<1x4x4x2xi8>
  %out = "vtl.output"(%c) : (tensor<1x4x4x2xi8>) -> tensor<1x4x4x2xi8>
  return %out : tensor<1x4x4x2xi8>
}

// -----

// The flip for zero point 125 and scale 0.5: the first interval ends just
// below 1.5. A 16-bit output flips with 2^15.
// FLIP-LABEL: func.func @flip_bounds
// FLIP: intervals = {{\[\[}}-6.250000e+01, 1.4999998807907104], [1.500000e+00, 6.500000e+01]], name = "PIECEWISE_POLYNOMIAL", polynomials = {{\[\[}}6.400000e+01, 1.000000e+00], [-6.400000e+01, 1.000000e+00]]
// FLIP: "vtl.input"(%arg1) : (tensor<2xi16>) -> tensor<2x!quant.uniform<u16:f32, 1.000000e+00:32768>>
// FLIP: "vtl.rescaling"({{.*}}intervals = {{\[\[}}-3.276800e+04, -0.000000e+00], [0.000000e+00, 3.276700e+04]]{{.*}}polynomials = {{\[\[}}3.276800e+04, 1.000000e+00], [-3.276800e+04, 1.000000e+00]]{{.*}} -> tensor<2x!quant.uniform<u16:f32, 1.000000e+00:32768>>
// FLIP: %[[OUT:.*]] = "vtl.rescaling"(%{{.*}}) {{.*}}flip_msb
// FLIP-NEXT: "vtl.output"(%[[OUT]]) : (tensor<2x!quant.uniform<u16:f32, 1.000000e+00:32768>>) -> tensor<2xi16>
func.func @flip_bounds(%a: tensor<2x!quant.uniform<i8:f32, 0.5:-3>>, %b: tensor<2xi16>) -> tensor<2xi16> {
  %0 = "vtl.input"(%a) : (tensor<2x!quant.uniform<i8:f32, 0.5:-3>>) -> tensor<2x!quant.uniform<i8:f32, 0.5:-3>>
  %1 = "vtl.input"(%b) : (tensor<2xi16>) -> tensor<2xi16>
  %2 = "vtl.output"(%1) : (tensor<2xi16>) -> tensor<2xi16>
  return %2 : tensor<2xi16>
}

// -----

// A loop over 16-bit values: its block arguments move to the offset form,
// the body is converted by its own patterns.
// CHECK-LABEL: func.func @loop
// CHECK: "vtl.while"(%{{.*}}) ({
// CHECK-NEXT: ^bb0(%[[X:.*]]: tensor<2x!quant.uniform<u16:f32, 1.000000e+00:32768>>):
// CHECK: }, {
// CHECK-NEXT: ^bb0(%[[Y:.*]]: tensor<2x!quant.uniform<u16:f32, 1.000000e+00:32768>>):
// CHECK-NEXT: %[[S:.*]] = "vtl.cwise"(%[[Y]], %[[Y]]) {{.*}} -> tensor<2x!quant.uniform<u16:f32, 1.000000e+00:32768>>
// CHECK-NEXT: vtl.yield %[[S]]
// CHECK-NEXT: }) : (tensor<2x!quant.uniform<u16:f32, 1.000000e+00:32768>>) -> tensor<2x!quant.uniform<u16:f32, 1.000000e+00:32768>>
func.func @loop(%a: tensor<2xi16>, %n: tensor<1xi32>) -> tensor<2xi16> {
  %in = "vtl.input"(%a) : (tensor<2xi16>) -> tensor<2xi16>
  %limit = "vtl.input"(%n) : (tensor<1xi32>) -> tensor<1xi32>
  %0 = "vtl.while"(%in) ({
  ^bb0(%x: tensor<2xi16>):
    %c = "vtl.cwise"(%limit, %limit) {op_type = "GREATER", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1xi32>, tensor<1xi32>) -> tensor<1xi32>
    vtl.yield %c : tensor<1xi32>
  }, {
  ^bb0(%y: tensor<2xi16>):
    %s = "vtl.cwise"(%y, %y) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<2xi16>, tensor<2xi16>) -> tensor<2xi16>
    vtl.yield %s : tensor<2xi16>
  }) : (tensor<2xi16>) -> tensor<2xi16>
  %out = "vtl.output"(%0) : (tensor<2xi16>) -> tensor<2xi16>
  return %out : tensor<2xi16>
}

// -----

// A branch with results of two types: each result is converted in its own
// place.
// CHECK-LABEL: func.func @two_results
// CHECK: %[[IF:.*]]:2 = "vtl.if"
// CHECK: }) : (tensor<1xi32>) -> (tensor<4x!quant.uniform<u8:f32, 1.000000e+00:128>>, tensor<2x!quant.uniform<u16:f32, 1.000000e+00:32768>>)
// CHECK: "vtl.output"(%[[IF]]#0) {{.*}} -> tensor<4xi8>
// CHECK: "vtl.output"(%[[IF]]#1) {{.*}} -> tensor<2xi16>
func.func @two_results(%a: tensor<4xi8>, %b: tensor<2xi16>, %n: tensor<1xi32>) -> (tensor<4xi8>, tensor<2xi16>) {
  %x = "vtl.input"(%a) : (tensor<4xi8>) -> tensor<4xi8>
  %y = "vtl.input"(%b) : (tensor<2xi16>) -> tensor<2xi16>
  %c = "vtl.input"(%n) : (tensor<1xi32>) -> tensor<1xi32>
  %0:2 = "vtl.if"(%c) ({
    "vtl.yield"(%x, %y) : (tensor<4xi8>, tensor<2xi16>) -> ()
  }, {
    "vtl.yield"(%x, %y) : (tensor<4xi8>, tensor<2xi16>) -> ()
  }) : (tensor<1xi32>) -> (tensor<4xi8>, tensor<2xi16>)
  %o0 = "vtl.output"(%0#0) : (tensor<4xi8>) -> tensor<4xi8>
  %o1 = "vtl.output"(%0#1) : (tensor<2xi16>) -> tensor<2xi16>
  return %o0, %o1 : tensor<4xi8>, tensor<2xi16>
}

// -----

// Constants: unsigned data keeps its bits, signed data is flipped into the
// offset form, per axis and at 16 bits too. A parameter's flipped bytes
// are written once, as a view.
// CHECK-LABEL: func.func @constants
// CHECK-NEXT: "vtl.const"() {value = dense<[0, -56, -1]> : tensor<3xi8>} : () -> tensor<3x!quant.uniform<u8:f32, 1.000000e+00>>
// CHECK-NEXT: "vtl.parameter"() {value = dense_resource<[[P:weights_[0-9a-f]+_offset]]> : tensor<4xi8>} : () -> tensor<4x!quant.uniform<u8:f32, 2.500000e-01:125>>
// CHECK-NEXT: "vtl.generic_constant"() {value = dense<{{\[\[}}-128, 0], [-1, 127]]> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<u8:f32:0, {1.000000e+00:128,2.000000e+00}>>
// CHECK-NEXT: "vtl.const"() {value = dense<[-32768, 0, -1]> : tensor<3xi16>} : () -> tensor<3x!quant.uniform<u16:f32, 5.000000e-01:32768>>
// CHECK-NEXT: "vtl.const"() {value = dense<[-128, 127]> : tensor<2xi8>} : () -> tensor<2x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK-NEXT: "vtl.const"() {value = dense<1.000000e+00> : tensor<2xf32>} : () -> tensor<2xf32>
// CHECK-NEXT: "vtl.const"() {value = dense<7> : tensor<2xi32>} : () -> tensor<2xi32>
// CHECK: [[P]]: "0x01000000007D80FF"
func.func @constants() {
  %0 = "vtl.const"() {value = dense<[0, 200, 255]> : tensor<3xui8>} : () -> tensor<3xui8>
  %1 = "vtl.parameter"() {value = dense<[-128, -3, 0, 127]> : tensor<4xi8>} : () -> tensor<4x!quant.uniform<i8:f32, 0.25:-3>>
  %2 = "vtl.generic_constant"() {value = dense<[[0, -128], [127, -1]]> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32:0, {1.0:0, 2.0:-128}>>
  %3 = "vtl.const"() {value = dense<[0, -32768, 32767]> : tensor<3xi16>} : () -> tensor<3x!quant.uniform<i16:f32, 0.5>>
  %4 = "vtl.const"() {value = dense<[0, -1]> : tensor<2xi8>} : () -> tensor<2xi8>
  %5 = "vtl.const"() {value = dense<1.0> : tensor<2xf32>} : () -> tensor<2xf32>
  %6 = "vtl.const"() {value = dense<7> : tensor<2xi32>} : () -> tensor<2xi32>
  return
}

// -----

// expected-error@+1 {{vtl-legalize-int-and-quant-types pass failed.}}
func.func @boolean_constant() {
  // expected-error@+2 {{'i1' constant tensor is not supported yet}}
  // expected-error@+1 {{failed to legalize operation 'vtl.const'}}
  %0 = "vtl.const"() {value = dense<true> : tensor<2xi1>} : () -> tensor<2xi1>
  return
}

// -----

// Functions not marked for the layer compiler are left alone without the
// option; marked ones are converted.
// CHECK-LABEL: func.func @marked
// CHECK: -> tensor<2x!quant.uniform<u8:f32, 1.000000e+00:128>>
func.func @marked(%a: tensor<2xi8>) attributes {vtl.codegen = "model_compiler"} {
  %0 = "vtl.input"(%a) : (tensor<2xi8>) -> tensor<2xi8>
  return
}

// -----

// Signed 16-bit constants flip their top bit as 8-bit ones do, splats
// included.
// CHECK-LABEL: func.func @wide_and_splat_constants
// CHECK-NEXT: "vtl.const"() {value = dense<[-32768, -1, 0, 32767]> : tensor<4xi16>} : () -> tensor<4x!quant.uniform<u16:f32, 1.000000e+00:32768>>
// CHECK-NEXT: "vtl.const"() {value = dense<-123> : tensor<3xi8>} : () -> tensor<3x!quant.uniform<u8:f32, 1.000000e+00:128>>
func.func @wide_and_splat_constants() -> (tensor<4xi16>, tensor<3xi8>) {
  %c = "vtl.const"() {value = dense<[0, 32767, -32768, -1]> : tensor<4xi16>} : () -> tensor<4xi16>
  %s = "vtl.const"() {value = dense<5> : tensor<3xi8>} : () -> tensor<3xi8>
  %o = "vtl.output"(%c) : (tensor<4xi16>) -> tensor<4xi16>
  %t = "vtl.output"(%s) : (tensor<3xi8>) -> tensor<3xi8>
  return %o, %t : tensor<4xi16>, tensor<3xi8>
}

// -----

// Every operation kind the pass re-creates, each on signless i8 data:
// each takes the offset form, and a kind without its pattern would stay
// illegal and fail the conversion.
// CHECK-LABEL: func.func @every_recreated_kind
// CHECK: "vtl.batch_to_space"({{.*}} -> tensor<1x4x6x3x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK: "vtl.classifier"({{.*}} -> tensor<1x4x!quant.uniform<u8:f32, 3.906250e-03>>
// CHECK: "vtl.convolution"({{.*}} -> tensor<1x2x2x4x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK: "vtl.concatenation"({{.*}} -> tensor<8x4x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK: "vtl.cwise"({{.*}} -> tensor<4x4x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK: "vtl.depthwise_convolution"({{.*}} -> tensor<1x5x5x16x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK: "vtl.depth_to_space"({{.*}} -> tensor<1x4x6x3x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK: "vtl.dynamic_slice"({{.*}} -> tensor<2x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK: "vtl.dynamic_update_slice"({{.*}} -> tensor<8x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK: "vtl.fully_connected"({{.*}} -> tensor<1x1x1x2x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK: "vtl.if"(
// CHECK: }) : (tensor<1xi32>) -> tensor<4x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK: "vtl.image_interpolation"({{.*}} -> tensor<1x8x12x3x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK: "vtl.matrix_multiply"({{.*}} -> tensor<1x2x4x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK: "vtl.multinomial"({{.*}} -> tensor<1x1x1x1x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK: "vtl.normalization"({{.*}} -> tensor<1x4x6x3x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK: "vtl.one_hot_xelo"({{.*}} -> tensor<7x2x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK: "vtl.pooling"({{.*}} -> tensor<1x2x3x3x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK: "vtl.reduction"({{.*}} -> tensor<1x4x6x1x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK: "vtl.rescaling"({{.*}} -> tensor<4x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK: "vtl.reshape"({{.*}} -> tensor<72x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK: "vtl.scalar"({{.*}} -> tensor<1x!quant.uniform<u8:f32, 1.000000e+00>>
// CHECK: "vtl.select"({{.*}} -> tensor<4x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK: "vtl.slice"({{.*}} -> tensor<1x4x2x3x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK: "vtl.space_to_batch"({{.*}} -> tensor<4x2x3x3x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK: "vtl.space_to_depth"({{.*}} -> tensor<1x2x3x12x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK: "vtl.sparse_fully_connected"({{.*}} -> tensor<1x10x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK: "vtl.transpose"({{.*}} -> tensor<1x6x4x3x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK: "vtl.transposed_convolution"({{.*}} -> tensor<1x8x8x2x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK: "vtl.while"(
// CHECK-NEXT: ^bb0(%{{.*}}: tensor<4x!quant.uniform<u8:f32, 1.000000e+00:128>>):
// CHECK: }) : (tensor<4x!quant.uniform<u8:f32, 1.000000e+00:128>>) -> tensor<4x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK: "vtl.zero_padding"({{.*}} -> tensor<1x6x6x3x!quant.uniform<u8:f32, 1.000000e+00:128>>
func.func @every_recreated_kind(%a: tensor<1x4x6x3xi8>, %q: tensor<1x4x!quant.uniform<i8:f32, 0.0917319208:14>>, %v: tensor<4x4xi8>, %e: tensor<8xi8>, %f: tensor<1x5x5x8xi8>, %d: tensor<1x2x3x12xi8>, %s: tensor<4x2x3x3xi8>, %i: tensor<1xi32>, %c: tensor<1xi32>, %u: tensor<1xui8>, %k: tensor<4xi1>, %r: tensor<1x1x1x1xf32>, %mi: tensor<1x1x1x4xf32>, %h: tensor<7xi32>, %m: tensor<1x2x3xi8>, %mm: tensor<1x3x4xi8>, %sp: tensor<1x7xi8>, %tc: tensor<1x4x4x3xi8>) {
  %n = "vtl.const_none"() : () -> none
  %x = "vtl.input"(%a) : (tensor<1x4x6x3xi8>) -> tensor<1x4x6x3xi8>
  %xq = "vtl.input"(%q) : (tensor<1x4x!quant.uniform<i8:f32, 0.0917319208:14>>) -> tensor<1x4x!quant.uniform<i8:f32, 0.0917319208:14>>
  %xv = "vtl.input"(%v) : (tensor<4x4xi8>) -> tensor<4x4xi8>
  %xe = "vtl.input"(%e) : (tensor<8xi8>) -> tensor<8xi8>
  %xf = "vtl.input"(%f) : (tensor<1x5x5x8xi8>) -> tensor<1x5x5x8xi8>
  %xd = "vtl.input"(%d) : (tensor<1x2x3x12xi8>) -> tensor<1x2x3x12xi8>
  %xs = "vtl.input"(%s) : (tensor<4x2x3x3xi8>) -> tensor<4x2x3x3xi8>
  %xu = "vtl.input"(%u) : (tensor<1xui8>) -> tensor<1xui8>
  %xk = "vtl.input"(%k) : (tensor<4xi1>) -> tensor<4xi1>
  %xm = "vtl.input"(%m) : (tensor<1x2x3xi8>) -> tensor<1x2x3xi8>
  %xmm = "vtl.input"(%mm) : (tensor<1x3x4xi8>) -> tensor<1x3x4xi8>
  %xsp = "vtl.input"(%sp) : (tensor<1x7xi8>) -> tensor<1x7xi8>
  %xtc = "vtl.input"(%tc) : (tensor<1x4x4x3xi8>) -> tensor<1x4x4x3xi8>
  %four = "vtl.slice"(%xe) {mode = 0 : i32, in_begin = 0 : i32, in_size = 4 : i32} : (tensor<8xi8>) -> tensor<4xi8>
  %0 = "vtl.batch_to_space"(%xs) {block_size = dense<2> : tensor<2xi32>, crop_amount = dense<0> : tensor<2x2xi32>} : (tensor<4x2x3x3xi8>) -> tensor<1x4x6x3xi8>
  %1 = "vtl.classifier"(%xq) {beta = 1.0 : f32, op_type = "SOFTMAX"} : (tensor<1x4x!quant.uniform<i8:f32, 0.0917319208:14>>) -> tensor<1x4x!quant.uniform<i8:f32, 0.00390625:-128>>
  %w = "vtl.parameter"() {value = dense<1> : tensor<4x1x1x3xi8>} : () -> tensor<4x1x1x3xi8>
  %cv = "vtl.slice"(%x) {mode = 1 : i32, in_begin = 0 : i32, in_size = 2 : i32} : (tensor<1x4x6x3xi8>) -> tensor<1x2x6x3xi8>
  %cv2 = "vtl.slice"(%cv) {mode = 2 : i32, in_begin = 0 : i32, in_size = 2 : i32} : (tensor<1x2x6x3xi8>) -> tensor<1x2x2x3xi8>
  %2 = "vtl.convolution"(%cv2, %w, %n) {x_stride = 1 : i32, y_stride = 1 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "VALID", cell_operation = "MAC"} : (tensor<1x2x2x3xi8>, tensor<4x1x1x3xi8>, none) -> tensor<1x2x2x4xi8>
  %3 = "vtl.concatenation"(%xv, %xv) {mode = 0 : i32} : (tensor<4x4xi8>, tensor<4x4xi8>) -> tensor<8x4xi8>
  %4 = "vtl.cwise"(%xv, %xv) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4x4xi8>, tensor<4x4xi8>) -> tensor<4x4xi8>
  %dw = "vtl.parameter"() {value = dense<1> : tensor<16x3x3x1xi8>} : () -> tensor<16x3x3x1xi8>
  %5 = "vtl.depthwise_convolution"(%xf, %dw, %n) {x_stride = 1 : i32, y_stride = 1 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "SAME", cell_operation = "MAC", depth_multiplier = 2 : i32} : (tensor<1x5x5x8xi8>, tensor<16x3x3x1xi8>, none) -> tensor<1x5x5x16xi8>
  %6 = "vtl.depth_to_space"(%xd) {block_size = 2 : i32} : (tensor<1x2x3x12xi8>) -> tensor<1x4x6x3xi8>
  %7 = "vtl.dynamic_slice"(%xe, %i) {mode = 0 : i32, slice_size = 2 : i32} : (tensor<8xi8>, tensor<1xi32>) -> tensor<2xi8>
  %8 = "vtl.dynamic_update_slice"(%xe, %7, %i) {mode = 0 : i32} : (tensor<8xi8>, tensor<2xi8>, tensor<1xi32>) -> tensor<8xi8>
  %fw = "vtl.parameter"() {value = dense<1> : tensor<2x1x1x4xi8>} : () -> tensor<2x1x1x4xi8>
  %fi = "vtl.reshape"(%four) : (tensor<4xi8>) -> tensor<1x1x1x4xi8>
  %9 = "vtl.fully_connected"(%fi, %fw, %n) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<1x1x1x4xi8>, tensor<2x1x1x4xi8>, none) -> tensor<1x1x1x2xi8>
  %10 = "vtl.if"(%c) ({
    "vtl.yield"(%four) : (tensor<4xi8>) -> ()
  }, {
    "vtl.yield"(%four) : (tensor<4xi8>) -> ()
  }) : (tensor<1xi32>) -> tensor<4xi8>
  %11 = "vtl.image_interpolation"(%x) {algorithm = "BILINEAR", stride_method = "TENSORFLOW_DEFAULT"} : (tensor<1x4x6x3xi8>) -> tensor<1x8x12x3xi8>
  %12 = "vtl.matrix_multiply"(%xm, %xmm) : (tensor<1x2x3xi8>, tensor<1x3x4xi8>) -> tensor<1x2x4xi8>
  %13 = "vtl.multinomial"(%mi, %r) {is_normalized = false} : (tensor<1x1x1x4xf32>, tensor<1x1x1x1xf32>) -> tensor<1x1x1x1xi8>
  %14 = "vtl.normalization"(%x) {activation_function = "RECIPROCAL_SQRT", normalization_type = "LAYER", stddev_inv_max = 1.0 : f32} : (tensor<1x4x6x3xi8>) -> tensor<1x4x6x3xi8>
  %15 = "vtl.one_hot_xelo"(%h) {depth = 2 : i32, on_value = 1.0 : f16, off_value = 0 : i8, dimension_index = -1 : si32} : (tensor<7xi32>) -> tensor<7x2xi8>
  %16 = "vtl.pooling"(%x) {kernel_y_dim = 2 : i32, kernel_x_dim = 2 : i32, pad = "VALID", y_stride = 2 : i32, x_stride = 2 : i32, activation_function = "NONE", pool = "MAX"} : (tensor<1x4x6x3xi8>) -> tensor<1x2x3x3xi8>
  %17 = "vtl.reduction"(%x) {dimensions = dense<[-1]> : tensor<1xi32>, op_type = "SUM"} : (tensor<1x4x6x3xi8>) -> tensor<1x4x6x1xi8>
  %18 = "vtl.rescaling"(%four, %n) {output_activation_per_z_out_scales = [2.0 : f32], per_z_out_scales_padding = "NONE", activation_function = #vtl.activation_function<{name = "RELU"}>} : (tensor<4xi8>, none) -> tensor<4xi8>
  %19 = "vtl.reshape"(%x) : (tensor<1x4x6x3xi8>) -> tensor<72xi8>
  %20 = "vtl.scalar"(%xu, %xu) {op_type = "ADD"} : (tensor<1xui8>, tensor<1xui8>) -> tensor<1xui8>
  %21 = "vtl.select"(%xk, %four, %four) : (tensor<4xi1>, tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
  %22 = "vtl.slice"(%x) {mode = -2 : i32, in_begin = 0 : i32, in_size = 2 : i32} : (tensor<1x4x6x3xi8>) -> tensor<1x4x2x3xi8>
  %23 = "vtl.space_to_batch"(%x) {block_size = dense<2> : tensor<2xi32>, padding_amount = dense<0> : tensor<2x2xi32>} : (tensor<1x4x6x3xi8>) -> tensor<4x2x3x3xi8>
  %24 = "vtl.space_to_depth"(%x) {block_size = 2 : i32} : (tensor<1x4x6x3xi8>) -> tensor<1x2x3x12xi8>
  %sw = "vtl.sparse_parameter"() {value = dense<1> : tensor<200x1x1x10xi8>, block_size = 4 : i32, nonzero_map = dense<1> : tensor<4xi8>, num_bits_in_nonzero_map = 8 : i32} : () -> tensor<200x1x1x10x!quant.uniform<u8:f32, 1.0:128>>
  %25 = "vtl.sparse_fully_connected"(%xsp, %sw, %n) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<1x7xi8>, tensor<200x1x1x10x!quant.uniform<u8:f32, 1.0:128>>, none) -> tensor<1x10xi8>
  %26 = "vtl.transpose"(%x) {permutation = dense<[0, 2, 1, 3]> : tensor<4xi32>} : (tensor<1x4x6x3xi8>) -> tensor<1x6x4x3xi8>
  %tw = "vtl.parameter"() {value = dense<1> : tensor<2x3x3x3xi8>} : () -> tensor<2x3x3x3xi8>
  %27 = "vtl.transposed_convolution"(%xtc, %tw, %n) {x_stride = 2 : i32, y_stride = 2 : i32, x_dilation_rate = 1 : i32, y_dilation_rate = 1 : i32, activation_function = #vtl.activation_function<{name = "NONE"}>, pad = "SAME", cell_operation = "MAC"} : (tensor<1x4x4x3xi8>, tensor<2x3x3x3xi8>, none) -> tensor<1x8x8x2xi8>
  %28 = "vtl.while"(%four) ({
  ^bb0(%arg: tensor<4xi8>):
    "vtl.yield"(%c, %arg) : (tensor<1xi32>, tensor<4xi8>) -> ()
  }, {
  ^bb0(%arg: tensor<4xi8>):
    "vtl.yield"(%arg) : (tensor<4xi8>) -> ()
  }) : (tensor<4xi8>) -> tensor<4xi8>
  %29 = "vtl.zero_padding"(%x) {dimension = 1 : i32, pre_padding = 1 : i32, post_padding = 1 : i32} : (tensor<1x4x6x3xi8>) -> tensor<1x6x6x3xi8>
  return
}

// -----

// Weights viewed through a resource move to the offset form like dense
// ones, their bytes with the top bit flipped, and stay a view: the flipped
// bytes are written once, and a second rewrite of the same view finds
// them.
// CHECK-LABEL: func.func @viewed_weights
// CHECK: %[[P:.*]] = "vtl.parameter"() {value = dense_resource<weights_offset> : tensor<2x1x1x3xi8>} : () -> tensor<2x1x1x3x!quant.uniform<u8:f32, 5.000000e-01:125>>
// CHECK: %[[Q:.*]] = "vtl.parameter"() {value = dense_resource<weights_offset> : tensor<2x1x1x3xi8>} : () -> tensor<2x1x1x3x!quant.uniform<u8:f32, 5.000000e-01:125>>
// CHECK: weights_offset: "0x010000008182837C7B00"
// CHECK-NOT: weights_offset_
func.func @viewed_weights(%a: tensor<1x3x!quant.uniform<i8:f32, 0.5:-3>>) -> (tensor<1x2x!quant.uniform<i8:f32, 0.5:-3>>, tensor<1x2x!quant.uniform<i8:f32, 0.5:-3>>) {
  %in = "vtl.input"(%a) : (tensor<1x3x!quant.uniform<i8:f32, 0.5:-3>>) -> tensor<1x3x!quant.uniform<i8:f32, 0.5:-3>>
  %p = "vtl.parameter"() {value = dense_resource<weights> : tensor<2x1x1x3xi8>} : () -> tensor<2x1x1x3x!quant.uniform<i8:f32, 0.5:-3>>
  %q = "vtl.parameter"() {value = dense_resource<weights> : tensor<2x1x1x3xi8>} : () -> tensor<2x1x1x3x!quant.uniform<i8:f32, 0.5:-3>>
  %b = "vtl.const_none"() : () -> none
  %c = "vtl.fully_connected"(%in, %p, %b) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<1x3x!quant.uniform<i8:f32, 0.5:-3>>, tensor<2x1x1x3x!quant.uniform<i8:f32, 0.5:-3>>, none) -> tensor<1x2x!quant.uniform<i8:f32, 0.5:-3>>
  %d = "vtl.fully_connected"(%in, %q, %b) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<1x3x!quant.uniform<i8:f32, 0.5:-3>>, tensor<2x1x1x3x!quant.uniform<i8:f32, 0.5:-3>>, none) -> tensor<1x2x!quant.uniform<i8:f32, 0.5:-3>>
  %out = "vtl.output"(%c) : (tensor<1x2x!quant.uniform<i8:f32, 0.5:-3>>) -> tensor<1x2x!quant.uniform<i8:f32, 0.5:-3>>
  %out2 = "vtl.output"(%d) : (tensor<1x2x!quant.uniform<i8:f32, 0.5:-3>>) -> tensor<1x2x!quant.uniform<i8:f32, 0.5:-3>>
  return %out, %out2 : tensor<1x2x!quant.uniform<i8:f32, 0.5:-3>>, tensor<1x2x!quant.uniform<i8:f32, 0.5:-3>>
}

{-#
  dialect_resources: {
    builtin: {
      weights: "0x01000000010203FCFB80"
    }
  }
#-}
