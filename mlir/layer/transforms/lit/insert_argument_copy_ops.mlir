// Every argument of a non-entry block passes through a copy.
// RUN: vtl-opt %s -split-input-file -allow-unregistered-dialect -vtl-insert-argument-copy-ops=lower-all-functions | FileCheck %s
// RUN: vtl-opt %s -split-input-file -allow-unregistered-dialect -vtl-insert-argument-copy-ops=lower-all-functions -mlir-print-debuginfo | FileCheck %s --check-prefix=LOC

// The copies come first, a before b; entry arguments get none.
// CHECK-LABEL: func.func @blocks
// CHECK: ^bb1(%[[A:.*]]: tensor<4xi8>, %[[B:.*]]: tensor<4xi8>):
// CHECK-NEXT: %[[CA:.*]] = "vtl.argument_copy"(%[[A]])
// CHECK-NEXT: %[[CB:.*]] = "vtl.argument_copy"(%[[B]])
// CHECK-NEXT: "vtl.cwise"(%[[CA]], %[[CB]])
// CHECK-NOT: vtl.argument_copy
func.func @blocks(%x: tensor<4xi8>, %y: tensor<4xi8>) -> tensor<4xi8> {
  vtl.jump ^bb1(%x, %y : tensor<4xi8>, tensor<4xi8>)
^bb1(%a: tensor<4xi8>, %b: tensor<4xi8>):
  %s = "vtl.cwise"(%a, %b) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
  return %s : tensor<4xi8>
}

// -----

// CHECK-LABEL: func.func @one_block
// CHECK-NOT: vtl.argument_copy
// CHECK: return
func.func @one_block(%x: tensor<4xi8>) -> tensor<4xi8> {
  return %x : tensor<4xi8>
}

// -----

// A function holding no vtl operation yet still gets its copies.
// CHECK-LABEL: func.func @no_vtl_yet
// CHECK: ^bb1(%[[A:.*]]: tensor<4xi8>):
// CHECK-NEXT: "vtl.argument_copy"(%[[A]])
func.func @no_vtl_yet(%x: tensor<4xi8>) -> tensor<4xi8> {
  "test.br"(%x)[^bb1] : (tensor<4xi8>) -> ()
^bb1(%a: tensor<4xi8>):
  return %a : tensor<4xi8>
}

// -----

// A copy stands at its argument's location.
// LOC: #[[ARG:loc[0-9]+]] = loc("arg_a")
// LOC-LABEL: func.func @located
// LOC: "vtl.argument_copy"({{.*}} loc(#[[ARG]])
func.func @located(%x: tensor<4xi8>) -> tensor<4xi8> {
  vtl.jump ^bb1(%x : tensor<4xi8>)
^bb1(%a: tensor<4xi8> loc("arg_a")):
  return %a : tensor<4xi8>
} loc("fn")
