// Region control flow becomes blocks joined by vtl.branch and vtl.jump.
// RUN: vtl-opt %s -split-input-file -allow-unregistered-dialect -vtl-lower-control-flow=lower-all-functions | FileCheck %s
// RUN: vtl-opt %s -split-input-file -allow-unregistered-dialect -vtl-lower-control-flow=lower-all-functions | FileCheck %s --check-prefix=NONE

// NONE-NOT: vtl.if
// NONE-NOT: vtl.while
// NONE-NOT: vtl.yield

// B jumps to Cd with the inputs; Cd branches to Bd or to the exit C, both
// with its own arguments; Bd jumps back with the next values; C reads the
// cond block's arguments, so the last body run's values.
// CHECK-LABEL: func.func @while
// CHECK-NEXT: %[[PRE:.*]] = "test.before"(%arg0)
// CHECK-NEXT: vtl.jump ^bb1(%[[PRE]], %arg1 : tensor<4xi8>, tensor<i32>)
// CHECK-NEXT: ^bb1(%[[X:.*]]: tensor<4xi8>, %[[I:.*]]: tensor<i32>):
// CHECK-NEXT: %[[C:.*]] = "test.cond"(%[[I]])
// CHECK-NEXT: vtl.branch %[[C]] : tensor<i1>, ^bb2(%[[X]], %[[I]] : tensor<4xi8>, tensor<i32>), ^bb3(%[[X]], %[[I]] : tensor<4xi8>, tensor<i32>)
// CHECK-NEXT: ^bb2(%[[BX:.*]]: tensor<4xi8>, %[[BI:.*]]: tensor<i32>):
// CHECK-NEXT: %[[N:.*]] = "test.step"(%[[BX]])
// CHECK-NEXT: vtl.jump ^bb1(%[[N]], %[[BI]] : tensor<4xi8>, tensor<i32>)
// CHECK-NEXT: ^bb3(%[[R:.*]]: tensor<4xi8>, %{{.*}}: tensor<i32>):
// CHECK-NEXT: %[[POST:.*]] = "test.after"(%[[R]])
// CHECK-NEXT: return %[[POST]]
func.func @while(%a: tensor<4xi8>, %n: tensor<i32>) -> tensor<4xi8> {
  %pre = "test.before"(%a) : (tensor<4xi8>) -> tensor<4xi8>
  %0:2 = "vtl.while"(%pre, %n) ({
  ^bb0(%x: tensor<4xi8>, %i: tensor<i32>):
    %c = "test.cond"(%i) : (tensor<i32>) -> tensor<i1>
    vtl.yield %c : tensor<i1>
  }, {
  ^bb0(%x: tensor<4xi8>, %i: tensor<i32>):
    %y = "test.step"(%x) : (tensor<4xi8>) -> tensor<4xi8>
    vtl.yield %y, %i : tensor<4xi8>, tensor<i32>
  }) : (tensor<4xi8>, tensor<i32>) -> (tensor<4xi8>, tensor<i32>)
  %post = "test.after"(%0#0) : (tensor<4xi8>) -> tensor<4xi8>
  return %post : tensor<4xi8>
}

// -----

// The outer loop is flattened first; the inner one, now in the
// function's region, in a later walk: its blocks sit inside the outer
// body's place, between the outer body block and the outer exit.
// CHECK-LABEL: func.func @nested
// CHECK-NEXT: vtl.jump ^bb1(%arg0
// CHECK-NEXT: ^bb1(%[[OX:.*]]: tensor<4xi8>):
// CHECK-NEXT: "test.outer_cond"
// CHECK-NEXT: vtl.branch %{{.*}}, ^bb2(%[[OX]] : tensor<4xi8>), ^bb6(%[[OX]] : tensor<4xi8>)
// CHECK-NEXT: ^bb2(%[[BX:.*]]: tensor<4xi8>):
// CHECK-NEXT: vtl.jump ^bb3(%[[BX]] : tensor<4xi8>)
// CHECK-NEXT: ^bb3(%[[IX:.*]]: tensor<4xi8>):
// CHECK-NEXT: "test.inner_cond"
// CHECK-NEXT: vtl.branch %{{.*}}, ^bb4(%[[IX]] : tensor<4xi8>), ^bb5(%[[IX]] : tensor<4xi8>)
// CHECK-NEXT: ^bb4(%[[IB:.*]]: tensor<4xi8>):
// CHECK-NEXT: %[[S:.*]] = "test.inner_step"(%[[IB]])
// CHECK-NEXT: vtl.jump ^bb3(%[[S]] : tensor<4xi8>)
// CHECK-NEXT: ^bb5(%[[IR:.*]]: tensor<4xi8>):
// CHECK-NEXT: vtl.jump ^bb1(%[[IR]] : tensor<4xi8>)
// CHECK-NEXT: ^bb6(%[[OR:.*]]: tensor<4xi8>):
// CHECK-NEXT: return %[[OR]]
func.func @nested(%a: tensor<4xi8>) -> tensor<4xi8> {
  %0 = "vtl.while"(%a) ({
  ^bb0(%x: tensor<4xi8>):
    %c = "test.outer_cond"(%x) : (tensor<4xi8>) -> tensor<i1>
    vtl.yield %c : tensor<i1>
  }, {
  ^bb0(%x: tensor<4xi8>):
    %1 = "vtl.while"(%x) ({
    ^bb0(%y: tensor<4xi8>):
      %c = "test.inner_cond"(%y) : (tensor<4xi8>) -> tensor<i1>
      vtl.yield %c : tensor<i1>
    }, {
    ^bb0(%y: tensor<4xi8>):
      %s = "test.inner_step"(%y) : (tensor<4xi8>) -> tensor<4xi8>
      vtl.yield %s : tensor<4xi8>
    }) : (tensor<4xi8>) -> tensor<4xi8>
    vtl.yield %1 : tensor<4xi8>
  }) : (tensor<4xi8>) -> tensor<4xi8>
  return %0 : tensor<4xi8>
}

// -----

// An if branches to copies of its regions, which jump to the
// continuation with the yielded values; without results the continuation
// takes no arguments.
// CHECK-LABEL: func.func @ifs
// CHECK-NEXT: vtl.branch %arg0 : tensor<i1>, ^bb1, ^bb2
// CHECK-NEXT: ^bb1:
// CHECK-NEXT: %[[T:.*]] = "test.then"(%arg1)
// CHECK-NEXT: vtl.jump ^bb3(%[[T]] : tensor<4xi8>)
// CHECK-NEXT: ^bb2:
// CHECK-NEXT: vtl.jump ^bb3(%arg1 : tensor<4xi8>)
// CHECK-NEXT: ^bb3(%[[R:.*]]: tensor<4xi8>):
// CHECK-NEXT: vtl.branch %arg0 : tensor<i1>, ^bb4, ^bb5
// CHECK-NEXT: ^bb4:
// CHECK-NEXT: "test.effect"(%[[R]])
// CHECK-NEXT: vtl.jump ^bb6
// CHECK-NEXT: ^bb5:
// CHECK-NEXT: vtl.jump ^bb6
// CHECK-NEXT: ^bb6:
// CHECK-NEXT: return %[[R]]
func.func @ifs(%c: tensor<i1>, %a: tensor<4xi8>) -> tensor<4xi8> {
  %0 = "vtl.if"(%c) ({
    %t = "test.then"(%a) : (tensor<4xi8>) -> tensor<4xi8>
    vtl.yield %t : tensor<4xi8>
  }, {
    vtl.yield %a : tensor<4xi8>
  }) : (tensor<i1>) -> tensor<4xi8>
  "vtl.if"(%c) ({
    "test.effect"(%0) : (tensor<4xi8>) -> ()
    vtl.yield
  }, {
    vtl.yield
  }) : (tensor<i1>) -> ()
  return %0 : tensor<4xi8>
}

// -----

// Unmarked functions are left without the option.
// RUN: vtl-opt %s -split-input-file -allow-unregistered-dialect -vtl-lower-control-flow | FileCheck %s --check-prefix=FILTER
// FILTER-LABEL: func.func @unmarked
// FILTER: "vtl.if"
func.func @unmarked(%c: tensor<i1>) {
  "vtl.if"(%c) ({
    vtl.yield
  }, {
    vtl.yield
  }) : (tensor<i1>) -> ()
  return
}
