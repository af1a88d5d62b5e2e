// Launch bodies and the regions of choices and loops outside accelerator
// launches become private functions.
// RUN: vtl-opt %s -split-input-file -verify-diagnostics -vtl-outline-regional-ops | FileCheck %s

// One die: the XELO launch calls a function marked for the layer back end.
// A second launch of instance 0 gets a unique name, and one that uses no
// outside value takes no argument.
// CHECK-LABEL: module
// CHECK: func.func @main(%[[A:.*]]: tensor<4xi8>)
// CHECK-NEXT: %[[L:.*]] = "vtl.device_launch_func"(%[[A]]) {device_type = "XELO", func = @XELO0OffloadFunc, instance_id = 0 : i32, num_data_parallelisms = 1 : i32} : (tensor<4xi8>) -> tensor<4xi8>
// CHECK-NEXT: "vtl.device_launch_func"() {device_type = "XELO", func = @XELO0OffloadFunc.1, instance_id = 0 : i32, num_data_parallelisms = 1 : i32} : () -> tensor<4xi8>
// CHECK: func.func private @XELO0OffloadFunc(%[[X:.*]]: tensor<4xi8>) -> tensor<4xi8> attributes {vtl.codegen = "model_compiler"}
// CHECK-NEXT: %[[S:.*]] = "vtl.cwise"(%[[X]], %[[X]])
// CHECK-NEXT: return %[[S]]
// CHECK: func.func private @XELO0OffloadFunc.1() -> tensor<4xi8> attributes {vtl.codegen = "model_compiler"}
// CHECK-NEXT: "vtl.generic_constant"
// CHECK-NEXT: return
func.func @main(%a: tensor<4xi8>) -> (tensor<4xi8>, tensor<4xi8>) {
  %0 = "vtl.device_launch"() ({
    %x = "vtl.cwise"(%a, %a) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
    vtl.yield %x : tensor<4xi8>
  }) {device_type = "XELO", instance_id = 0 : i32} : () -> tensor<4xi8>
  %1 = "vtl.device_launch"() ({
    %c = "vtl.generic_constant"() {value = dense<1> : tensor<4xi8>} : () -> tensor<4xi8>
    vtl.yield %c : tensor<4xi8>
  }) {device_type = "XELO", instance_id = 0 : i32} : () -> tensor<4xi8>
  return %0, %1 : tensor<4xi8>, tensor<4xi8>
}

// -----

// A choice whose regions use a and b takes (a, b) in both branches; a loop
// reading c and b gets them as the body's last arguments and results. The
// two loops share a location, so their names are made unique.
// CHECK-LABEL: module
// CHECK: func.func @main(%[[C:.*]]: tensor<i1>, %[[A:.*]]: tensor<4xi8>, %[[B:.*]]: tensor<4xi8>)
// CHECK-NEXT: %[[IF:.*]] = "vtl.functional_if"(%[[C]], %[[A]], %[[B]]) {else_branch = @choice_else, then_branch = @choice_then}
// CHECK-NEXT: %[[W:.*]]:3 = "vtl.functional_while"(%[[IF]], %[[C]], %[[B]]) {body = @loop_body, cond = @loop_cond}
// CHECK-NEXT: %[[V:.*]]:3 = "vtl.functional_while"(%[[W]]#0, %[[C]], %[[B]]) {body = @loop.1_body, cond = @loop.1_cond}
// CHECK-NEXT: return %[[V]]#0
// CHECK: func.func private @choice_then(%{{.*}}: tensor<4xi8>, %{{.*}}: tensor<4xi8>) -> tensor<4xi8>
// CHECK: func.func private @choice_else(%{{.*}}: tensor<4xi8>, %[[E:.*]]: tensor<4xi8>) -> tensor<4xi8>
// CHECK-NEXT: return %[[E]]
// CHECK: func.func private @loop_cond(%{{.*}}: tensor<4xi8>, %{{.*}}: tensor<i1>, %{{.*}}: tensor<4xi8>) -> tensor<i1>
// CHECK: func.func private @loop_body(%[[X:.*]]: tensor<4xi8>, %[[Z:.*]]: tensor<i1>, %[[Y:.*]]: tensor<4xi8>) -> (tensor<4xi8>, tensor<i1>, tensor<4xi8>)
// CHECK-NEXT: %[[S:.*]] = "vtl.cwise"(%[[X]], %[[Y]])
// CHECK-NEXT: return %[[S]], %[[Z]], %[[Y]]
// CHECK: func.func private @loop.1_cond
// CHECK: func.func private @loop.1_body
func.func @main(%c: tensor<i1>, %a: tensor<4xi8>, %b: tensor<4xi8>) -> tensor<4xi8> {
  %0 = "vtl.if"(%c) ({
    vtl.yield %a : tensor<4xi8>
  }, {
    vtl.yield %b : tensor<4xi8>
  }) : (tensor<i1>) -> tensor<4xi8> loc("choice")
  %1 = "vtl.while"(%0) ({
  ^bb0(%x: tensor<4xi8>):
    vtl.yield %c : tensor<i1>
  }, {
  ^bb0(%x: tensor<4xi8>):
    %s = "vtl.cwise"(%x, %b) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
    vtl.yield %s : tensor<4xi8>
  }) : (tensor<4xi8>) -> tensor<4xi8> loc("loop")
  %2 = "vtl.while"(%1) ({
  ^bb0(%x: tensor<4xi8>):
    vtl.yield %c : tensor<i1>
  }, {
  ^bb0(%x: tensor<4xi8>):
    %s = "vtl.cwise"(%x, %b) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
    vtl.yield %s : tensor<4xi8>
  }) : (tensor<4xi8>) -> tensor<4xi8> loc("loop")
  return %2 : tensor<4xi8>
}

// -----

// A loop inside a XELO launch stays there; the XELO launch inside a die
// launch is outlined first, so the die's function launches it.
// CHECK-LABEL: module
// CHECK: func.func @main
// CHECK-NEXT: "vtl.device_launch_func"(%{{.*}}) {device_type = "DIE", func = @DIE1OffloadFunc, instance_id = 1 : i32, num_data_parallelisms = 1 : i32}
// CHECK: func.func private @XELO0OffloadFunc(%{{.*}}: tensor<i1>, %{{.*}}: tensor<4xi8>) -> tensor<4xi8> attributes {vtl.codegen = "model_compiler"}
// CHECK-NEXT: "vtl.while"
// CHECK: func.func private @DIE1OffloadFunc(%[[C:.*]]: tensor<i1>, %[[A:.*]]: tensor<4xi8>) -> tensor<4xi8> {
// CHECK-NEXT: %[[L:.*]] = "vtl.device_launch_func"(%[[C]], %[[A]]) {device_type = "XELO", func = @XELO0OffloadFunc
// CHECK-NEXT: return %[[L]]
// CHECK-NOT: vtl.codegen
func.func @main(%a: tensor<4xi8>, %c: tensor<i1>) -> tensor<4xi8> {
  %0 = "vtl.device_launch"() ({
    %1 = "vtl.device_launch"() ({
      %2 = "vtl.while"(%a) ({
      ^bb0(%x: tensor<4xi8>):
        vtl.yield %c : tensor<i1>
      }, {
      ^bb0(%x: tensor<4xi8>):
        vtl.yield %x : tensor<4xi8>
      }) : (tensor<4xi8>) -> tensor<4xi8>
      vtl.yield %2 : tensor<4xi8>
    }) {device_type = "XELO", instance_id = 0 : i32} : () -> tensor<4xi8>
    vtl.yield %1 : tensor<4xi8>
  }) {device_type = "DIE", instance_id = 1 : i32} : () -> tensor<4xi8>
  return %0 : tensor<4xi8>
}
