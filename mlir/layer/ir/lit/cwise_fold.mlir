// RUN: vtl-opt %s -split-input-file -canonicalize | FileCheck %s

// MAXIMUM with -inf and MINIMUM with +inf (either side) keep the other
// operand; the opposite infinities do not.
// CHECK-LABEL: func @float_identities
// CHECK-SAME: (%[[X:.*]]: tensor<1x8x8x16xf32>)
// CHECK: %[[KEPT:.*]] = "vtl.cwise"(%[[X]], %{{.*}}) {activation_function = #vtl.activation_function<{name = "NONE"}>, op_type = "MAXIMUM"}
// CHECK-NOT: "vtl.cwise"
// CHECK: return %[[X]], %[[X]], %[[KEPT]]
func.func @float_identities(%x: tensor<1x8x8x16xf32>) -> (tensor<1x8x8x16xf32>, tensor<1x8x8x16xf32>, tensor<1x8x8x16xf32>) {
  %ninf = "vtl.generic_constant"() {value = dense<0xFF800000> : tensor<1x8x8x16xf32>} : () -> tensor<1x8x8x16xf32>
  %pinf = "vtl.generic_constant"() {value = dense<0x7F800000> : tensor<1x8x8x16xf32>} : () -> tensor<1x8x8x16xf32>
  %0 = "vtl.cwise"(%x, %ninf) {op_type = "MAXIMUM", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x8x8x16xf32>, tensor<1x8x8x16xf32>) -> tensor<1x8x8x16xf32>
  %1 = "vtl.cwise"(%pinf, %x) {op_type = "MINIMUM", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x8x8x16xf32>, tensor<1x8x8x16xf32>) -> tensor<1x8x8x16xf32>
  %2 = "vtl.cwise"(%x, %pinf) {op_type = "MAXIMUM", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x8x8x16xf32>, tensor<1x8x8x16xf32>) -> tensor<1x8x8x16xf32>
  return %0, %1, %2 : tensor<1x8x8x16xf32>, tensor<1x8x8x16xf32>, tensor<1x8x8x16xf32>
}

// -----

// Zero is no identity, and only MINIMUM and MAXIMUM fold, not even an ADD
// with an infinity; -1 in signed storage is no MAXIMUM identity.
// CHECK-LABEL: func @no_identity
// CHECK-COUNT-4: "vtl.cwise"
// CHECK-NOT: "vtl.cwise"
// CHECK: return
func.func @no_identity(%x: tensor<4xf32>, %q: tensor<4x!quant.uniform<i8:f32, 0.5>>) -> (tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4x!quant.uniform<i8:f32, 0.5>>) {
  %zero = "vtl.generic_constant"() {value = dense<0.0> : tensor<4xf32>} : () -> tensor<4xf32>
  %ninf = "vtl.generic_constant"() {value = dense<0xFF800000> : tensor<4xf32>} : () -> tensor<4xf32>
  %minus_one = "vtl.generic_constant"() {value = dense<-1> : tensor<4xi8>} : () -> tensor<4x!quant.uniform<i8:f32, 0.5>>
  %0 = "vtl.cwise"(%x, %zero) {op_type = "MINIMUM", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %1 = "vtl.cwise"(%x, %zero) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %2 = "vtl.cwise"(%x, %ninf) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %3 = "vtl.cwise"(%q, %minus_one) {op_type = "MAXIMUM", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4x!quant.uniform<i8:f32, 0.5>>, tensor<4x!quant.uniform<i8:f32, 0.5>>) -> tensor<4x!quant.uniform<i8:f32, 0.5>>
  return %0, %1, %2, %3 : tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4x!quant.uniform<i8:f32, 0.5>>
}

// -----

// Signed 8-bit storage: 127 for MINIMUM, -128 for MAXIMUM; -127 is none.
// CHECK-LABEL: func @signed_quantized
// CHECK-SAME: (%[[X:.*]]: tensor<4x!quant.uniform<i8:f32, 5.000000e-01>>)
// CHECK: %[[KEPT:.*]] = "vtl.cwise"(%[[X]], %{{.*}}) {{.*}}op_type = "MAXIMUM"
// CHECK: return %[[X]], %[[X]], %[[KEPT]]
func.func @signed_quantized(%x: tensor<4x!quant.uniform<i8:f32, 0.5>>) -> (tensor<4x!quant.uniform<i8:f32, 0.5>>, tensor<4x!quant.uniform<i8:f32, 0.5>>, tensor<4x!quant.uniform<i8:f32, 0.5>>) {
  %top = "vtl.generic_constant"() {value = dense<127> : tensor<4xi8>} : () -> tensor<4x!quant.uniform<i8:f32, 0.5>>
  %bottom = "vtl.generic_constant"() {value = dense<-128> : tensor<4xi8>} : () -> tensor<4x!quant.uniform<i8:f32, 0.5>>
  %near = "vtl.generic_constant"() {value = dense<-127> : tensor<4xi8>} : () -> tensor<4x!quant.uniform<i8:f32, 0.5>>
  %0 = "vtl.cwise"(%x, %top) {op_type = "MINIMUM", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4x!quant.uniform<i8:f32, 0.5>>, tensor<4x!quant.uniform<i8:f32, 0.5>>) -> tensor<4x!quant.uniform<i8:f32, 0.5>>
  %1 = "vtl.cwise"(%bottom, %x) {op_type = "MAXIMUM", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4x!quant.uniform<i8:f32, 0.5>>, tensor<4x!quant.uniform<i8:f32, 0.5>>) -> tensor<4x!quant.uniform<i8:f32, 0.5>>
  %2 = "vtl.cwise"(%x, %near) {op_type = "MAXIMUM", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4x!quant.uniform<i8:f32, 0.5>>, tensor<4x!quant.uniform<i8:f32, 0.5>>) -> tensor<4x!quant.uniform<i8:f32, 0.5>>
  return %0, %1, %2 : tensor<4x!quant.uniform<i8:f32, 0.5>>, tensor<4x!quant.uniform<i8:f32, 0.5>>, tensor<4x!quant.uniform<i8:f32, 0.5>>
}

// -----

// Unsigned 8-bit storage: 255 for MINIMUM, 0 for MAXIMUM.
// CHECK-LABEL: func @unsigned_quantized
// CHECK-SAME: (%[[X:.*]]: tensor<4x!quant.uniform<u8:f32, 5.000000e-01:128>>)
// CHECK-NOT: "vtl.cwise"
// CHECK: return %[[X]], %[[X]]
func.func @unsigned_quantized(%x: tensor<4x!quant.uniform<u8:f32, 0.5:128>>) -> (tensor<4x!quant.uniform<u8:f32, 0.5:128>>, tensor<4x!quant.uniform<u8:f32, 0.5:128>>) {
  %top = "vtl.generic_constant"() {value = dense<255> : tensor<4xi8>} : () -> tensor<4x!quant.uniform<u8:f32, 0.5:128>>
  %zero = "vtl.generic_constant"() {value = dense<0> : tensor<4xi8>} : () -> tensor<4x!quant.uniform<u8:f32, 0.5:128>>
  %0 = "vtl.cwise"(%x, %top) {op_type = "MINIMUM", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4x!quant.uniform<u8:f32, 0.5:128>>, tensor<4x!quant.uniform<u8:f32, 0.5:128>>) -> tensor<4x!quant.uniform<u8:f32, 0.5:128>>
  %1 = "vtl.cwise"(%x, %zero) {op_type = "MAXIMUM", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4x!quant.uniform<u8:f32, 0.5:128>>, tensor<4x!quant.uniform<u8:f32, 0.5:128>>) -> tensor<4x!quant.uniform<u8:f32, 0.5:128>>
  return %0, %1 : tensor<4x!quant.uniform<u8:f32, 0.5:128>>, tensor<4x!quant.uniform<u8:f32, 0.5:128>>
}

// -----

// Plain integers never fold; a splat that broadcasts the kept operand
// would change the result type, so it does not fold either.
// CHECK-LABEL: func @no_fold
// CHECK-COUNT-2: "vtl.cwise"
func.func @no_fold(%x: tensor<4xi32>, %y: tensor<4xf32>) -> (tensor<4xi32>, tensor<2x4xf32>) {
  %top = "vtl.generic_constant"() {value = dense<2147483647> : tensor<4xi32>} : () -> tensor<4xi32>
  %pinf = "vtl.generic_constant"() {value = dense<0x7F800000> : tensor<2x4xf32>} : () -> tensor<2x4xf32>
  %0 = "vtl.cwise"(%x, %top) {op_type = "MINIMUM", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi32>, tensor<4xi32>) -> tensor<4xi32>
  %1 = "vtl.cwise"(%y, %pinf) {op_type = "MINIMUM", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xf32>, tensor<2x4xf32>) -> tensor<2x4xf32>
  return %0, %1 : tensor<4xi32>, tensor<2x4xf32>
}

// -----

// A constant that is not a splat never folds.
// CHECK-LABEL: func @not_splat
// CHECK: "vtl.cwise"
func.func @not_splat(%x: tensor<2xf32>) -> tensor<2xf32> {
  %c = "vtl.generic_constant"() {value = dense<[0x7F800000, 1.0]> : tensor<2xf32>} : () -> tensor<2xf32>
  %0 = "vtl.cwise"(%x, %c) {op_type = "MINIMUM", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<2xf32>, tensor<2xf32>) -> tensor<2xf32>
  return %0 : tensor<2xf32>
}
