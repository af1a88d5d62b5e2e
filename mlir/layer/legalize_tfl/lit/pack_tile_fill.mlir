// RUN: vtl-opt %s -split-input-file -allow-unregistered-dialect -vtl-legalize-tfl | FileCheck %s

// A fill of [2, 3] with a rank-0 7 is one splat constant; a rank-1 value
// is left.
// CHECK-LABEL: func.func @fill
// CHECK-DAG: %[[A:.*]] = "vtl.generic_constant"() {value = dense<7> : tensor<2x3xi32>} : () -> tensor<2x3xi32>
// CHECK-DAG: %[[B:.*]] = "tfl.fill"
// CHECK: return %[[A]], %[[B]]
func.func @fill() -> (tensor<2x3xi32>, tensor<2x3xi32>) {
  %d = "tfl.pseudo_const"() {value = dense<[2, 3]> : tensor<2xi64>} : () -> tensor<2xi64>
  %v = "tfl.pseudo_const"() {value = dense<7> : tensor<i32>} : () -> tensor<i32>
  %v1 = "vtl.generic_constant"() {value = dense<7> : tensor<1xi32>} : () -> tensor<1xi32>
  %0 = "tfl.fill"(%d, %v) : (tensor<2xi64>, tensor<i32>) -> tensor<2x3xi32>
  %1 = "tfl.fill"(%d, %v1) : (tensor<2xi64>, tensor<1xi32>) -> tensor<2x3xi32>
  return %0, %1 : tensor<2x3xi32>, tensor<2x3xi32>
}

// -----

// Fills the constant could not hold stay: negative dims, dims other than
// the result's shape, an element type other than the result's.
// CHECK-LABEL: func.func @fill_refused
// CHECK-COUNT-3: "tfl.fill"
// CHECK: return
func.func @fill_refused(%r: tensor<?x3xi32>) -> (tensor<?x3xi32>, tensor<3x2xi32>, tensor<2x3xf32>) {
  %n = "vtl.generic_constant"() {value = dense<[-1, 3]> : tensor<2xi32>} : () -> tensor<2xi32>
  %d = "vtl.generic_constant"() {value = dense<[2, 3]> : tensor<2xi32>} : () -> tensor<2xi32>
  %v = "vtl.generic_constant"() {value = dense<7> : tensor<i32>} : () -> tensor<i32>
  %0 = "tfl.fill"(%n, %v) : (tensor<2xi32>, tensor<i32>) -> tensor<?x3xi32>
  %1 = "tfl.fill"(%d, %v) : (tensor<2xi32>, tensor<i32>) -> tensor<3x2xi32>
  %2 = "tfl.fill"(%d, %v) : (tensor<2xi32>, tensor<i32>) -> tensor<2x3xf32>
  return %0, %1, %2 : tensor<?x3xi32>, tensor<3x2xi32>, tensor<2x3xf32>
}

// -----

// tfl.yield becomes vtl.yield with the same operands (the while around
// them becomes vtl.while by its own pattern).
// CHECK-LABEL: func.func @yield
// CHECK: "vtl.while"
// CHECK: vtl.yield %{{.*}} : tensor<i1>
// CHECK: vtl.yield %arg1 : tensor<i32>
// CHECK-NOT: tfl.yield
func.func @yield(%x: tensor<i32>) -> tensor<i32> {
  %0 = "tfl.while"(%x) ({
  ^bb0(%a: tensor<i32>):
    %c = "test.condition"(%a) : (tensor<i32>) -> tensor<i1>
    "tfl.yield"(%c) : (tensor<i1>) -> ()
  }, {
  ^bb0(%a: tensor<i32>):
    "tfl.yield"(%a) : (tensor<i32>) -> ()
  }) : (tensor<i32>) -> tensor<i32>
  return %0 : tensor<i32>
}

// -----

// Three [4, 5] inputs packed on axis 1 are reshaped to [4, 1, 5] and
// concatenated with mode 1; axis -1 reshapes to [4, 5, 1] and keeps mode
// -1; a single input is only reshaped.
// CHECK-LABEL: func.func @pack
// CHECK-NEXT: %[[A0:.*]] = "vtl.reshape"(%arg0) : (tensor<4x5xf32>) -> tensor<4x1x5xf32>
// CHECK-NEXT: %[[A1:.*]] = "vtl.reshape"(%arg1) : (tensor<4x5xf32>) -> tensor<4x1x5xf32>
// CHECK-NEXT: %[[A2:.*]] = "vtl.reshape"(%arg2) : (tensor<4x5xf32>) -> tensor<4x1x5xf32>
// CHECK-NEXT: %[[A:.*]] = "vtl.concatenation"(%[[A0]], %[[A1]], %[[A2]]) {mode = 1 : i32} : (tensor<4x1x5xf32>, tensor<4x1x5xf32>, tensor<4x1x5xf32>) -> tensor<4x3x5xf32>
// CHECK-NEXT: %[[B0:.*]] = "vtl.reshape"(%arg0) : (tensor<4x5xf32>) -> tensor<4x5x1xf32>
// CHECK-NEXT: %[[B1:.*]] = "vtl.reshape"(%arg1) : (tensor<4x5xf32>) -> tensor<4x5x1xf32>
// CHECK-NEXT: %[[B:.*]] = "vtl.concatenation"(%[[B0]], %[[B1]]) {mode = -1 : i32} : (tensor<4x5x1xf32>, tensor<4x5x1xf32>) -> tensor<4x5x2xf32>
// CHECK-NEXT: %[[C:.*]] = "vtl.reshape"(%arg0) : (tensor<4x5xf32>) -> tensor<1x4x5xf32>
// CHECK-NEXT: return %[[A]], %[[B]], %[[C]]
func.func @pack(%a: tensor<4x5xf32>, %b: tensor<4x5xf32>, %c: tensor<4x5xf32>) -> (tensor<4x3x5xf32>, tensor<4x5x2xf32>, tensor<1x4x5xf32>) {
  %0 = "tfl.pack"(%a, %b, %c) {values_count = 3 : i32, axis = 1 : i32} : (tensor<4x5xf32>, tensor<4x5xf32>, tensor<4x5xf32>) -> tensor<4x3x5xf32>
  %1 = "tfl.pack"(%a, %b) {values_count = 2 : i32, axis = -1 : i32} : (tensor<4x5xf32>, tensor<4x5xf32>) -> tensor<4x5x2xf32>
  %2 = "tfl.pack"(%a) {values_count = 1 : i32, axis = 0 : i32} : (tensor<4x5xf32>) -> tensor<1x4x5xf32>
  return %0, %1, %2 : tensor<4x3x5xf32>, tensor<4x5x2xf32>, tensor<1x4x5xf32>
}

// -----

// Packs the model gets wrong stay: an axis beyond the rank, inputs of two
// types, a result of another shape, no values_count.
// CHECK-LABEL: func.func @pack_refused
// CHECK-COUNT-4: "tfl.pack"
// CHECK-NOT: vtl.
// CHECK: return
func.func @pack_refused(%a: tensor<4x5xf32>, %b: tensor<4x6xf32>) -> (tensor<4x5x1xf32>, tensor<2x4x5xf32>, tensor<4x2x5xf32>, tensor<2x4x5xf32>) {
  %0 = "tfl.pack"(%a) {values_count = 1 : i32, axis = 3 : i32} : (tensor<4x5xf32>) -> tensor<4x5x1xf32>
  %1 = "tfl.pack"(%a, %b) {values_count = 2 : i32, axis = 0 : i32} : (tensor<4x5xf32>, tensor<4x6xf32>) -> tensor<2x4x5xf32>
  %2 = "tfl.pack"(%a, %a) {values_count = 2 : i32, axis = 0 : i32} : (tensor<4x5xf32>, tensor<4x5xf32>) -> tensor<4x2x5xf32>
  %3 = "tfl.pack"(%a, %a) {axis = 0 : i32} : (tensor<4x5xf32>, tensor<4x5xf32>) -> tensor<2x4x5xf32>
  return %0, %1, %2, %3 : tensor<4x5x1xf32>, tensor<2x4x5xf32>, tensor<4x2x5xf32>, tensor<2x4x5xf32>
}

// -----

// Multiples [1, 2, 1, 3] on [1, 2, 3, 4] concatenate two copies on axis 1
// ([1, 4, 3, 4]) and then three of that on axis 3 ([1, 4, 3, 12]).
// CHECK-LABEL: func.func @tile
// CHECK-NEXT: %[[A:.*]] = "vtl.concatenation"(%arg0, %arg0) {mode = 1 : i32} : (tensor<1x2x3x4xf32>, tensor<1x2x3x4xf32>) -> tensor<1x4x3x4xf32>
// CHECK-NEXT: %[[B:.*]] = "vtl.concatenation"(%[[A]], %[[A]], %[[A]]) {mode = 3 : i32} : (tensor<1x4x3x4xf32>, tensor<1x4x3x4xf32>, tensor<1x4x3x4xf32>) -> tensor<1x4x3x12xf32>
// CHECK-NEXT: return %[[B]]
func.func @tile(%x: tensor<1x2x3x4xf32>) -> tensor<1x4x3x12xf32> {
  %m = "tfl.pseudo_const"() {value = dense<[1, 2, 1, 3]> : tensor<4xi32>} : () -> tensor<4xi32>
  %0 = "tfl.tile"(%x, %m) : (tensor<1x2x3x4xf32>, tensor<4xi32>) -> tensor<1x4x3x12xf32>
  return %0 : tensor<1x4x3x12xf32>
}

// -----

// A 0 multiple gives a rank-0 zero of the input's element type.
// CHECK-LABEL: func.func @tile_zero
// CHECK-DAG: %[[F:.*]] = "vtl.generic_constant"() {value = dense<0.000000e+00> : tensor<f32>} : () -> tensor<f32>
// CHECK-DAG: %[[I:.*]] = "vtl.generic_constant"() {value = dense<0> : tensor<i8>} : () -> tensor<i8>
// CHECK: "test.use"(%[[F]], %[[I]]) : (tensor<f32>, tensor<i8>) -> ()
func.func @tile_zero(%x: tensor<1x2x3xf32>, %y: tensor<1x2x3xi8>) {
  %m = "vtl.generic_constant"() {value = dense<[1, 0, 2]> : tensor<3xi32>} : () -> tensor<3xi32>
  %0 = "tfl.tile"(%x, %m) : (tensor<1x2x3xf32>, tensor<3xi32>) -> tensor<1x0x6xf32>
  %1 = "tfl.tile"(%y, %m) : (tensor<1x2x3xi8>, tensor<3xi32>) -> tensor<1x0x6xi8>
  "test.use"(%0, %1) : (tensor<1x0x6xf32>, tensor<1x0x6xi8>) -> ()
  return
}

// -----

// Unmatched: repetition on the batch axis, all ones, negatives and ones
// with nothing to build, a 0 on a quantized input, multiples computed at
// run time, fewer multiples than axes, a result of another shape, more
// copies than a malformed model should get, and a 0 multiple whose tile is
// returned (its rank-0 zero would not be the function's result type).
// CHECK-LABEL: func.func @tile_refused
// CHECK-COUNT-9: "tfl.tile"
// CHECK-NOT: vtl.concatenation
// CHECK: return
func.func @tile_refused(%x: tensor<1x2x3x4xf32>, %q: tensor<2x3x!quant.uniform<i8:f32, 0.5>>, %m: tensor<4xi32>, %big: tensor<1x3xf32>, %f: tensor<2x3xf32>) -> (tensor<2x2x3x4xf32>, tensor<1x2x3x4xf32>, tensor<1x2x3x4xf32>, tensor<2x0x!quant.uniform<i8:f32, 0.5>>, tensor<1x4x3x4xf32>, tensor<1x4x3x4xf32>, tensor<1x4x3x5xf32>, tensor<1x3000000xf32>, tensor<2x0xf32>) {
  %batch = "vtl.generic_constant"() {value = dense<[2, 1, 1, 1]> : tensor<4xi32>} : () -> tensor<4xi32>
  %ones = "vtl.generic_constant"() {value = dense<1> : tensor<4xi32>} : () -> tensor<4xi32>
  %neg = "vtl.generic_constant"() {value = dense<[1, -2, 1, -1]> : tensor<4xi32>} : () -> tensor<4xi32>
  %zero = "vtl.generic_constant"() {value = dense<[1, 0]> : tensor<2xi32>} : () -> tensor<2xi32>
  %short = "vtl.generic_constant"() {value = dense<[2]> : tensor<1xi32>} : () -> tensor<1xi32>
  %two = "vtl.generic_constant"() {value = dense<[1, 2, 1, 1]> : tensor<4xi32>} : () -> tensor<4xi32>
  %many = "vtl.generic_constant"() {value = dense<[1, 1000000]> : tensor<2xi32>} : () -> tensor<2xi32>
  %0 = "tfl.tile"(%x, %batch) : (tensor<1x2x3x4xf32>, tensor<4xi32>) -> tensor<2x2x3x4xf32>
  %1 = "tfl.tile"(%x, %ones) : (tensor<1x2x3x4xf32>, tensor<4xi32>) -> tensor<1x2x3x4xf32>
  %2 = "tfl.tile"(%x, %neg) : (tensor<1x2x3x4xf32>, tensor<4xi32>) -> tensor<1x2x3x4xf32>
  %3 = "tfl.tile"(%q, %zero) : (tensor<2x3x!quant.uniform<i8:f32, 0.5>>, tensor<2xi32>) -> tensor<2x0x!quant.uniform<i8:f32, 0.5>>
  %4 = "tfl.tile"(%x, %m) : (tensor<1x2x3x4xf32>, tensor<4xi32>) -> tensor<1x4x3x4xf32>
  %5 = "tfl.tile"(%x, %short) : (tensor<1x2x3x4xf32>, tensor<1xi32>) -> tensor<1x4x3x4xf32>
  %6 = "tfl.tile"(%x, %two) : (tensor<1x2x3x4xf32>, tensor<4xi32>) -> tensor<1x4x3x5xf32>
  %7 = "tfl.tile"(%big, %many) : (tensor<1x3xf32>, tensor<2xi32>) -> tensor<1x3000000xf32>
  %8 = "tfl.tile"(%f, %zero) : (tensor<2x3xf32>, tensor<2xi32>) -> tensor<2x0xf32>
  return %0, %1, %2, %3, %4, %5, %6, %7, %8 : tensor<2x2x3x4xf32>, tensor<1x2x3x4xf32>, tensor<1x2x3x4xf32>, tensor<2x0x!quant.uniform<i8:f32, 0.5>>, tensor<1x4x3x4xf32>, tensor<1x4x3x4xf32>, tensor<1x4x3x5xf32>, tensor<1x3000000xf32>, tensor<2x0xf32>
}
