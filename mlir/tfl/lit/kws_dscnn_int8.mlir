// REQUIRES: shared-models
// The convolutions' filters are quantized per output channel: dimension 0
// for the five convolutions, 3 for the four depthwise ones; the biases are
// i32, per axis along their only dimension.
// RUN: tfl-translate --import-tflite %models/kws_dscnn_int8.tflite | FileCheck %s

// CHECK: func.func @main(%arg0: tensor<1x49x10x1x!quant.uniform<i8:f32, {{.*}}>>) -> tensor<1x12x!quant.uniform<i8:f32, {{.*}}>> attributes {tf.entry_function = {inputs = "input_1", outputs = "Identity"}}
// CHECK: "tfl.pseudo_qconst"() {qtype = tensor<64x10x4x1x!quant.uniform<i8:f32:0, {
// CHECK: "tfl.pseudo_qconst"() {qtype = tensor<64x!quant.uniform<i32:f32:0, {
// CHECK: "tfl.conv_2d"
// CHECK: "tfl.pseudo_qconst"() {qtype = tensor<1x3x3x64x!quant.uniform<i8:f32:3, {
// CHECK: "tfl.pseudo_qconst"() {qtype = tensor<64x!quant.uniform<i32:f32:0, {
// CHECK: "tfl.depthwise_conv_2d"
// CHECK: "tfl.pseudo_qconst"() {qtype = tensor<64x1x1x64x!quant.uniform<i8:f32:0, {
// CHECK: "tfl.pseudo_qconst"() {qtype = tensor<64x!quant.uniform<i32:f32:0, {
// CHECK: "tfl.conv_2d"
// CHECK: "tfl.pseudo_qconst"() {qtype = tensor<1x3x3x64x!quant.uniform<i8:f32:3, {
// CHECK: "tfl.pseudo_qconst"() {qtype = tensor<64x!quant.uniform<i32:f32:0, {
// CHECK: "tfl.depthwise_conv_2d"
// CHECK: "tfl.pseudo_qconst"() {qtype = tensor<64x1x1x64x!quant.uniform<i8:f32:0, {
// CHECK: "tfl.pseudo_qconst"() {qtype = tensor<64x!quant.uniform<i32:f32:0, {
// CHECK: "tfl.conv_2d"
// CHECK: "tfl.pseudo_qconst"() {qtype = tensor<1x3x3x64x!quant.uniform<i8:f32:3, {
// CHECK: "tfl.pseudo_qconst"() {qtype = tensor<64x!quant.uniform<i32:f32:0, {
// CHECK: "tfl.depthwise_conv_2d"
// CHECK: "tfl.pseudo_qconst"() {qtype = tensor<64x1x1x64x!quant.uniform<i8:f32:0, {
// CHECK: "tfl.pseudo_qconst"() {qtype = tensor<64x!quant.uniform<i32:f32:0, {
// CHECK: "tfl.conv_2d"
// CHECK: "tfl.pseudo_qconst"() {qtype = tensor<1x3x3x64x!quant.uniform<i8:f32:3, {
// CHECK: "tfl.pseudo_qconst"() {qtype = tensor<64x!quant.uniform<i32:f32:0, {
// CHECK: "tfl.depthwise_conv_2d"
// CHECK: "tfl.pseudo_qconst"() {qtype = tensor<64x1x1x64x!quant.uniform<i8:f32:0, {
// CHECK: "tfl.pseudo_qconst"() {qtype = tensor<64x!quant.uniform<i32:f32:0, {
// CHECK: "tfl.conv_2d"
// CHECK: "tfl.average_pool_2d"
// CHECK: "tfl.reshape"
// CHECK: "tfl.fully_connected"
// CHECK: "tfl.softmax"
// CHECK-NOT: "tfl.
