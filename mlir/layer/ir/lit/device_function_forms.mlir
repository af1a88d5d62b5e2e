// One device function in the two forms the structural passes convert
// between: the region form, and the lowered form of blocks joined by
// branches and jumps, with argument copies and the loop's description.
// RUN: vtl-opt %s -split-input-file | FileCheck %s
// RUN: vtl-opt %s -split-input-file | vtl-opt -split-input-file | FileCheck %s

// CHECK-LABEL: func.func @regions
// CHECK: "vtl.if"
// CHECK: "vtl.while"
func.func @regions(%in: tensor<1x8xf32>, %n: tensor<1xi32>, %limit: tensor<1xi32>) -> tensor<1x8xf32> attributes {vtl.codegen = "model_compiler"} {
  %x = "vtl.input"(%in) : (tensor<1x8xf32>) -> tensor<1x8xf32>
  %positive = "vtl.cwise"(%n, %limit) {op_type = "GREATER", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1xi32>, tensor<1xi32>) -> tensor<1xi1>
  %chosen = "vtl.if"(%positive) ({
    %doubled = "vtl.cwise"(%x, %x) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x8xf32>, tensor<1x8xf32>) -> tensor<1x8xf32>
    vtl.yield %doubled : tensor<1x8xf32>
  }, {
    vtl.yield %x : tensor<1x8xf32>
  }) : (tensor<1xi1>) -> tensor<1x8xf32>
  %result:2 = "vtl.while"(%chosen, %n) ({
  ^bb0(%v: tensor<1x8xf32>, %i: tensor<1xi32>):
    %more = "vtl.cwise"(%i, %limit) {op_type = "LESS", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1xi32>, tensor<1xi32>) -> tensor<1xi1>
    vtl.yield %more : tensor<1xi1>
  }, {
  ^bb0(%v: tensor<1x8xf32>, %i: tensor<1xi32>):
    %next = "vtl.cwise"(%v, %v) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x8xf32>, tensor<1x8xf32>) -> tensor<1x8xf32>
    %step = "vtl.scalar"(%i) {op_type = "ADD", immediate = 1 : i32} : (tensor<1xi32>) -> tensor<1xi32>
    vtl.yield %next, %step : tensor<1x8xf32>, tensor<1xi32>
  }) : (tensor<1x8xf32>, tensor<1xi32>) -> (tensor<1x8xf32>, tensor<1xi32>)
  %out = "vtl.output"(%result#0) : (tensor<1x8xf32>) -> tensor<1x8xf32>
  return %out : tensor<1x8xf32>
}

// -----

// CHECK-LABEL: func.func @blocks
// CHECK: vtl.branch %{{.*}} : tensor<1xi1>, ^bb1, ^bb2
// CHECK: vtl.jump ^bb3(%{{.*}} : tensor<1x8xf32>)
// CHECK: "vtl.loop_info"
// CHECK: vtl.branch %{{.*}} : tensor<1xi1>, ^bb5(%{{.*}}, %{{.*}} : tensor<1x8xf32>, tensor<1xi32>), ^bb6(%{{.*}}, %{{.*}} : tensor<1x8xf32>, tensor<1xi32>)
func.func @blocks(%in: tensor<1x8xf32>, %n: tensor<1xi32>, %limit: tensor<1xi32>) -> tensor<1x8xf32> attributes {vtl.codegen = "model_compiler"} {
  %x = "vtl.input"(%in) : (tensor<1x8xf32>) -> tensor<1x8xf32>
  %positive = "vtl.cwise"(%n, %limit) {op_type = "GREATER", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1xi32>, tensor<1xi32>) -> tensor<1xi1>
  vtl.branch %positive : tensor<1xi1>, ^then, ^else
^then:
  %doubled = "vtl.cwise"(%x, %x) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x8xf32>, tensor<1x8xf32>) -> tensor<1x8xf32>
  vtl.jump ^joined(%doubled : tensor<1x8xf32>)
^else:
  vtl.jump ^joined(%x : tensor<1x8xf32>)
^joined(%joined: tensor<1x8xf32>):
  %chosen = "vtl.argument_copy"(%joined) : (tensor<1x8xf32>) -> tensor<1x8xf32>
  %start = "vtl.argument_copy"(%n) : (tensor<1xi32>) -> tensor<1xi32>
  vtl.jump ^cond(%chosen, %start : tensor<1x8xf32>, tensor<1xi32>)
^cond(%v: tensor<1x8xf32>, %i: tensor<1xi32>):
  %more = "vtl.cwise"(%i, %limit) {op_type = "LESS", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1xi32>, tensor<1xi32>) -> tensor<1xi1>
  "vtl.loop_info"(%more, %v, %i, %chosen, %start) {edge_attributes = ["BACKWARD", "BACKWARD"], iterations = dense<[-1, -1]> : tensor<2xi32>, operandSegmentSizes = array<i32: 1, 2, 2>} : (tensor<1xi1>, tensor<1x8xf32>, tensor<1xi32>, tensor<1x8xf32>, tensor<1xi32>) -> ()
  vtl.branch %more : tensor<1xi1>, ^body(%v, %i : tensor<1x8xf32>, tensor<1xi32>), ^exit(%v, %i : tensor<1x8xf32>, tensor<1xi32>)
^body(%bv: tensor<1x8xf32>, %bi: tensor<1xi32>):
  %next = "vtl.cwise"(%bv, %bv) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x8xf32>, tensor<1x8xf32>) -> tensor<1x8xf32>
  %step = "vtl.scalar"(%bi) {op_type = "ADD", immediate = 1 : i32} : (tensor<1xi32>) -> tensor<1xi32>
  vtl.jump ^cond(%next, %step : tensor<1x8xf32>, tensor<1xi32>)
^exit(%ev: tensor<1x8xf32>, %ei: tensor<1xi32>):
  %out = "vtl.output"(%ev) : (tensor<1x8xf32>) -> tensor<1x8xf32>
  return %out : tensor<1x8xf32>
}
