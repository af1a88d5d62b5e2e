// RUN: vtl-opt %s | vtl-opt | FileCheck %s --check-prefix=ROUND
// RUN: vtl-opt %s -canonicalize | FileCheck %s

// The valid forms, in the generic form they print in.
// ROUND-LABEL: func @constants
// ROUND: "vtl.const"() {value = dense<1.000000e+00> : tensor<2x3xf32>} : () -> tensor<*xf32>
// ROUND: "vtl.parameter"() {value = dense<1> : tensor<2xi8>} : () -> tensor<2x!quant.uniform<i8:f32, 5.000000e-01>>
// ROUND: "vtl.parameter"() {value = dense<1> : tensor<2x1x1x1xi8>} : () -> tensor<2x1x1x1x!quant.uniform<i8:f32:0, {5.000000e-01,2.500000e-01}>>
// ROUND: "vtl.bias_parameter"() {value = dense<2> : tensor<4xi32>} : () -> tensor<4xi32>
// ROUND: "vtl.sparse_parameter"() {block_size = 4 : i32, nonzero_map = dense<1> : tensor<1xi8>, num_bits_in_nonzero_map = 8 : i32, value = dense<1> : tensor<2xi8>} : () -> tensor<2xi8>
// ROUND: "vtl.const_none"() : () -> none
// ROUND: "vtl.external_const"() {attr_type = tensor<2xi8>, buffer_index = 3 : i32} : () -> tensor<2xi8>

// The specialised constants canonicalize into generic ones with the same
// types and values; the sparse parameter and the external constant stay.
// CHECK-LABEL: func @constants
// CHECK-DAG: %[[C:.*]] = "vtl.generic_constant"() {value = dense<1.000000e+00> : tensor<2x3xf32>} : () -> tensor<*xf32>
// CHECK-DAG: %[[P:.*]] = "vtl.generic_constant"() {value = dense<1> : tensor<2xi8>} : () -> tensor<2x!quant.uniform<i8:f32, 5.000000e-01>>
// CHECK-DAG: %[[A:.*]] = "vtl.generic_constant"() {value = dense<1> : tensor<2x1x1x1xi8>} : () -> tensor<2x1x1x1x!quant.uniform<i8:f32:0, {5.000000e-01,2.500000e-01}>>
// CHECK-DAG: %[[B:.*]] = "vtl.generic_constant"() {value = dense<2> : tensor<4xi32>} : () -> tensor<4xi32>
// CHECK-DAG: %[[S:.*]] = "vtl.sparse_parameter"()
// CHECK-DAG: %[[E:.*]] = "vtl.external_const"()
// CHECK-NOT: "vtl.const"
// CHECK-NOT: "vtl.parameter"
// CHECK-NOT: "vtl.bias_parameter"
// CHECK: return %[[C]], %[[P]], %[[A]], %[[B]], %[[S]], %[[E]]
func.func @constants() -> (tensor<*xf32>, tensor<2x!quant.uniform<i8:f32, 0.5>>, tensor<2x1x1x1x!quant.uniform<i8:f32:0, {0.5, 0.25}>>, tensor<4xi32>, tensor<2xi8>, tensor<2xi8>) {
  %0 = "vtl.const"() {value = dense<1.0> : tensor<2x3xf32>} : () -> tensor<*xf32>
  %1 = "vtl.parameter"() {value = dense<1> : tensor<2xi8>} : () -> tensor<2x!quant.uniform<i8:f32, 0.5>>
  %2 = "vtl.parameter"() {value = dense<1> : tensor<2x1x1x1xi8>} : () -> tensor<2x1x1x1x!quant.uniform<i8:f32:0, {0.5, 0.25}>>
  %3 = "vtl.bias_parameter"() {value = dense<2> : tensor<4xi32>} : () -> tensor<4xi32>
  %4 = "vtl.sparse_parameter"() {value = dense<1> : tensor<2xi8>, block_size = 4 : i32, nonzero_map = dense<1> : tensor<1xi8>, num_bits_in_nonzero_map = 8 : i32} : () -> tensor<2xi8>
  %5 = "vtl.const_none"() : () -> none
  %6 = "vtl.external_const"() {buffer_index = 3 : i32, attr_type = tensor<2xi8>} : () -> tensor<2xi8>
  return %0, %1, %2, %3, %4, %6 : tensor<*xf32>, tensor<2x!quant.uniform<i8:f32, 0.5>>, tensor<2x1x1x1x!quant.uniform<i8:f32:0, {0.5, 0.25}>>, tensor<4xi32>, tensor<2xi8>, tensor<2xi8>
}
