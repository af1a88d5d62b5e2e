// RUN: vtl-opt %s | FileCheck %s
// RUN: vtl-opt %s | vtl-opt | FileCheck %s
// RUN: vtl-opt %s -mlir-print-op-generic | FileCheck %s --check-prefix=GENERIC

// CHECK-LABEL: func.func @blocks
// GENERIC-LABEL: sym_name = "blocks"
func.func @blocks(%c: tensor<1xi1>, %a: tensor<4xf32>, %b: tensor<4xi8>) {
  // No operands: no parentheses, no segment sizes, read back as [1, 0, 0].
  // CHECK: vtl.branch %{{.*}} : tensor<1xi1>, ^bb1, ^bb2{{$}}
  // GENERIC: "vtl.branch"(%{{.*}})[^bb1, ^bb2] {operandSegmentSizes = array<i32: 1, 0, 0>}
  vtl.branch %c : tensor<1xi1>, ^t, ^e
^t:
  // CHECK: vtl.branch %{{.*}} : tensor<1xi1>, ^bb3(%{{.*}}, %{{.*}} : tensor<4xf32>, tensor<4xi8>), ^bb2 {note = "kept"}
  vtl.branch %c : tensor<1xi1>, ^j(%a, %b : tensor<4xf32>, tensor<4xi8>), ^e {note = "kept"}
^e:
  // CHECK: vtl.jump ^bb3(%{{.*}}, %{{.*}} : tensor<4xf32>, tensor<4xi8>) {weight = 2 : i32}
  vtl.jump ^j(%a, %b : tensor<4xf32>, tensor<4xi8>) {weight = 2 : i32}
^j(%x: tensor<4xf32>, %y: tensor<4xi8>):
  // CHECK: vtl.jump ^bb4{{$}}
  vtl.jump ^end
^end:
  return
}
