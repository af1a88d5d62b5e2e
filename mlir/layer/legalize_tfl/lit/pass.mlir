// RUN: vtl-opt %s -split-input-file -vtl-legalize-tfl | FileCheck %s

// A function without tfl operations is left as it is.
// CHECK-LABEL: func.func @no_tfl
// CHECK-NEXT: %[[C:.*]] = "vtl.cwise"(%arg0, %arg0)
// CHECK-NEXT: return %[[C]]
func.func @no_tfl(%arg0: tensor<4xf32>) -> tensor<4xf32> {
  %0 = "vtl.cwise"(%arg0, %arg0) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  return %0 : tensor<4xf32>
}

// -----

// A declaration has no body to rewrite.
// CHECK-LABEL: func.func private @declaration
func.func private @declaration(tensor<4xf32>) -> tensor<4xf32>
