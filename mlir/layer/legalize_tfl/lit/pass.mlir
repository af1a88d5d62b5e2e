// RUN: vtl-opt %s -split-input-file -vtl-legalize-tfl -mlir-print-debuginfo | FileCheck %s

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

// -----

// An operation no rule takes stays tfl, and the pass still succeeds.
// CHECK-LABEL: func.func @no_rule
// CHECK: "tfl.reduce_prod"
func.func @no_rule(%x: tensor<2x3xf32>) -> tensor<2xf32> {
  %axes = "tfl.pseudo_const"() {value = dense<1> : tensor<1xi32>} : () -> tensor<1xi32>
  %0 = "tfl.reduce_prod"(%x, %axes) {keep_dims = false} : (tensor<2x3xf32>, tensor<1xi32>) -> tensor<2xf32>
  return %0 : tensor<2xf32>
}

// -----

// A rule over the root alone builds at the root's location; one that also
// matched the axes constant at the fused location of both, root first. (The
// driver forgets the location of a constant it moves to the front, so the
// constant comes first here.)
// CHECK-LABEL: func.func @locations
// CHECK: "vtl.cwise"{{.*}} loc(#[[ADD:.*]])
// CHECK: "vtl.pseudo_expand_dims"{{.*}} loc(#[[FUSED:[a-z0-9]*]])
// CHECK-DAG: #[[ADD]] = loc("add")
// CHECK-DAG: #[[ROOT:.*]] = loc("expand")
// CHECK-DAG: #[[AXIS:.*]] = loc("axis")
// CHECK-DAG: #[[FUSED]] = loc(fused[#[[ROOT]], #[[AXIS]]])
func.func @locations(%x: tensor<3xf32>) -> (tensor<3xf32>, tensor<3x1xf32>) {
  %axis = "tfl.pseudo_const"() {value = dense<1> : tensor<1xi32>} : () -> tensor<1xi32> loc("axis")
  %0 = "tfl.add"(%x, %x) {fused_activation_function = "NONE"} : (tensor<3xf32>, tensor<3xf32>) -> tensor<3xf32> loc("add")
  %1 = "tfl.expand_dims"(%x, %axis) : (tensor<3xf32>, tensor<1xi32>) -> tensor<3x1xf32> loc("expand")
  return %0, %1 : tensor<3xf32>, tensor<3x1xf32>
}
