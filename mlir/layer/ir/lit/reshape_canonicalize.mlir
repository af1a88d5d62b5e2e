// RUN: vtl-opt %s -split-input-file -canonicalize | FileCheck %s

// CHECK-LABEL: func @same_type
// CHECK-SAME: (%[[A:.*]]: tensor<2x3xf32>)
// CHECK-NEXT: return %[[A]]
func.func @same_type(%a: tensor<2x3xf32>) -> tensor<2x3xf32> {
  %0 = "vtl.reshape"(%a) : (tensor<2x3xf32>) -> tensor<2x3xf32>
  return %0 : tensor<2x3xf32>
}

// -----

// A constant reshapes into a constant, in the attribute's own elements.
// CHECK-LABEL: func @constant
// CHECK: "vtl.generic_constant"() {value = dense<3> : tensor<2x2xi8>} : () -> tensor<2x2x!quant.uniform<i8:f32, 5.000000e-01>>
// CHECK-NOT: vtl.reshape
func.func @constant() -> tensor<2x2x!quant.uniform<i8:f32, 0.5>> {
  %c = "vtl.generic_constant"() {value = dense<3> : tensor<4xi8>} : () -> tensor<4x!quant.uniform<i8:f32, 0.5>>
  %0 = "vtl.reshape"(%c) : (tensor<4x!quant.uniform<i8:f32, 0.5>>) -> tensor<2x2x!quant.uniform<i8:f32, 0.5>>
  return %0 : tensor<2x2x!quant.uniform<i8:f32, 0.5>>
}

// -----

// CHECK-LABEL: func @consecutive
// CHECK-SAME: (%[[X:.*]]: tensor<6xf32>)
// CHECK-NEXT: %[[R:.*]] = "vtl.reshape"(%[[X]]) : (tensor<6xf32>) -> tensor<3x2xf32>
// CHECK-NEXT: return %[[R]]
func.func @consecutive(%x: tensor<6xf32>) -> tensor<3x2xf32> {
  %0 = "vtl.reshape"(%x) : (tensor<6xf32>) -> tensor<2x3xf32>
  %1 = "vtl.reshape"(%0) : (tensor<2x3xf32>) -> tensor<3x2xf32>
  return %1 : tensor<3x2xf32>
}

// -----

// CHECK-LABEL: func @pseudo_forms
// CHECK-COUNT-3: "vtl.reshape"
// CHECK-NOT: vtl.pseudo
func.func @pseudo_forms(%a: tensor<2x3xf32>, %s: tensor<1x2x1x3xf32>, %b: tensor<2x12xf32>) -> (tensor<1x2x3xf32>, tensor<2x3xf32>, tensor<2x4x3xf32>) {
  %shape = "vtl.generic_constant"() {value = dense<[2, -1, 3]> : tensor<3xi32>} : () -> tensor<3xi32>
  %0 = "vtl.pseudo_expand_dims"(%a) {dims = dense<0> : tensor<1xi32>} : (tensor<2x3xf32>) -> tensor<1x2x3xf32>
  %1 = "vtl.pseudo_squeeze"(%s) {squeeze_dims = dense<[]> : tensor<0xi32>} : (tensor<1x2x1x3xf32>) -> tensor<2x3xf32>
  %2 = "vtl.pseudo_dynamic_reshape"(%b, %shape) : (tensor<2x12xf32>, tensor<3xi32>) -> tensor<2x4x3xf32>
  return %0, %1, %2 : tensor<1x2x3xf32>, tensor<2x3xf32>, tensor<2x4x3xf32>
}

// -----

// A dynamic shape on either side keeps the pseudo form.
// CHECK-LABEL: func @dynamic
// CHECK: vtl.pseudo_expand_dims
// CHECK: vtl.pseudo_squeeze
func.func @dynamic(%a: tensor<?x3xf32>, %s: tensor<1x2x1x3xf32>) -> (tensor<1x?x3xf32>, tensor<*xf32>) {
  %0 = "vtl.pseudo_expand_dims"(%a) {dims = dense<0> : tensor<1xi32>} : (tensor<?x3xf32>) -> tensor<1x?x3xf32>
  %1 = "vtl.pseudo_squeeze"(%s) {squeeze_dims = dense<[]> : tensor<0xi32>} : (tensor<1x2x1x3xf32>) -> tensor<*xf32>
  return %0, %1 : tensor<1x?x3xf32>, tensor<*xf32>
}
