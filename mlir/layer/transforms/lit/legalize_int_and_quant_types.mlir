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
func.func @mapping(%a0: tensor<2xi1>, %a1: tensor<2xi8>, %a2: tensor<2xi16>, %a3: tensor<2xui8>, %a4: tensor<2xui16>, %a5: tensor<2x!quant.uniform<i8<-127:127>:f32, 0.5:-3>>, %a6: tensor<2xf32>, %a7: tensor<2x!quant.uniform<i32:f32, 0.25>>, %a8: tensor<2x!quant.uniform<u8:f32, 0.25:7>>) {
  %0 = "vtl.input"(%a0) : (tensor<2xi1>) -> tensor<2xi1>
  %1 = "vtl.input"(%a1) : (tensor<2xi8>) -> tensor<2xi8>
  %2 = "vtl.input"(%a2) : (tensor<2xi16>) -> tensor<2xi16>
  %3 = "vtl.input"(%a3) : (tensor<2xui8>) -> tensor<2xui8>
  %4 = "vtl.input"(%a4) : (tensor<2xui16>) -> tensor<2xui16>
  %5 = "vtl.input"(%a5) : (tensor<2x!quant.uniform<i8<-127:127>:f32, 0.5:-3>>) -> tensor<2x!quant.uniform<i8<-127:127>:f32, 0.5:-3>>
  %7 = "vtl.input"(%a6) : (tensor<2xf32>) -> tensor<2xf32>
  %8 = "vtl.input"(%a7) : (tensor<2x!quant.uniform<i32:f32, 0.25>>) -> tensor<2x!quant.uniform<i32:f32, 0.25>>
  %9 = "vtl.input"(%a8) : (tensor<2x!quant.uniform<u8:f32, 0.25:7>>) -> tensor<2x!quant.uniform<u8:f32, 0.25:7>>
  return
}

// -----

// Legality: inputs are judged by their results, outputs by their operands.
// CHECK-LABEL: func.func @legal_edges
// CHECK-NEXT: "vtl.input"(%arg0) : (tensor<2xi8>) -> tensor<2x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK-NEXT: "vtl.output"(%{{.*}}) : (tensor<2x!quant.uniform<u8:f32, 1.000000e+00:128>>) -> tensor<2xi8>
func.func @legal_edges(%a: tensor<2xi8>) -> tensor<2xi8> {
  %0 = "vtl.input"(%a) : (tensor<2xi8>) -> tensor<2x!quant.uniform<u8:f32, 1.0:128>>
  %1 = "vtl.output"(%0) : (tensor<2x!quant.uniform<u8:f32, 1.0:128>>) -> tensor<2xi8>
  return %1 : tensor<2xi8>
}

// -----

// The whole-function example: the body moves to the offset form, the host
// edges name the signed type or flip the top bits themselves. The
// convolution keeps every attribute, its activation included.
// CHECK-LABEL: func.func @convolution
// CHECK-SAME: (%arg0: tensor<1x4x4x2xi8>) -> tensor<1x4x4x2xi8>
// CHECK-NEXT: %[[IN:.*]] = "vtl.input"(%arg0) {host_data_type = !quant.uniform<i8:f32, 1.000000e+00>} : (tensor<1x4x4x2xi8>) -> tensor<1x4x4x2x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK-NEXT: %[[P:.*]] = "vtl.parameter"() {value = dense<[{{\[\[\[}}-128, -1]]], {{\[\[\[}}0, 127]]]]> : tensor<2x1x1x2xi8>} : () -> tensor<2x1x1x2x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK-NEXT: %[[B:.*]] = "vtl.const_none"
// CHECK-NEXT: %[[C:.*]] = "vtl.convolution"(%[[IN]], %[[P]], %[[B]]) {activation_function = #vtl.activation_function<{name = "RELU"}>, cell_operation = "MAC", pad = "SAME", x_dilation_rate = 1 : i32, x_stride = 1 : i32, y_dilation_rate = 1 : i32, y_stride = 1 : i32} : ({{.*}}) -> tensor<1x4x4x2x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK-NEXT: "vtl.output"(%[[C]]) {host_data_type = !quant.uniform<i8:f32, 1.000000e+00>} : (tensor<1x4x4x2x!quant.uniform<u8:f32, 1.000000e+00:128>>) -> tensor<1x4x4x2xi8>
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

// Constants: unsigned data keeps its bits, signed data is flipped into the
// offset form, per axis and at 16 bits too.
// CHECK-LABEL: func.func @constants
// CHECK-NEXT: "vtl.const"() {value = dense<[0, -56, -1]> : tensor<3xi8>} : () -> tensor<3x!quant.uniform<u8:f32, 1.000000e+00>>
// CHECK-NEXT: "vtl.parameter"() {value = dense<[0, 125, -128, -1]> : tensor<4xi8>} : () -> tensor<4x!quant.uniform<u8:f32, 2.500000e-01:125>>
// CHECK-NEXT: "vtl.generic_constant"() {value = dense<{{\[\[}}-128, 0], [-1, 127]]> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<u8:f32:0, {1.000000e+00:128,2.000000e+00}>>
// CHECK-NEXT: "vtl.const"() {value = dense<[-32768, 0, -1]> : tensor<3xi16>} : () -> tensor<3x!quant.uniform<u16:f32, 5.000000e-01:32768>>
// CHECK-NEXT: "vtl.const"() {value = dense<[-128, 127]> : tensor<2xi8>} : () -> tensor<2x!quant.uniform<u8:f32, 1.000000e+00:128>>
// CHECK-NEXT: "vtl.const"() {value = dense<1.000000e+00> : tensor<2xf32>} : () -> tensor<2xf32>
// CHECK-NEXT: "vtl.const"() {value = dense<7> : tensor<2xi32>} : () -> tensor<2xi32>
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
