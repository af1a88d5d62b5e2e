// Every greedy rewrite pass runs MLIR's driver in its default setting,
// also on a function that holds none of its patterns' roots: it folds
// operations, erases dead ones and simplifies regions (dead block
// arguments, unreachable blocks, blocks alike merged) whatever the
// patterns are.
// RUN: vtl-opt %s -vtl-legalize-tfl | FileCheck %s
// RUN: vtl-opt %s -vtl-lower-pseudo-ops | FileCheck %s
// RUN: vtl-opt %s -vtl-lower-generic-constants | FileCheck %s
// RUN: vtl-opt %s -vtl-optimize | FileCheck %s
// RUN: vtl-opt %s -vtl-inline-control-flow-ops | FileCheck %s
// RUN: vtl-opt %s -vtl-compress-constants=lower-all-functions | FileCheck %s
// RUN: vtl-opt %s -vtl-optimize-reshape=lower-all-functions | FileCheck %s
// RUN: vtl-opt %s -vtl-optimize-slice=lower-all-functions | FileCheck %s
// RUN: vtl-opt %s -vtl-lower-scalar-ops=lower-all-functions | FileCheck %s
// RUN: vtl-opt %s -vtl-xelo-fitter=lower-all-functions | FileCheck %s
// RUN: vtl-opt %s -vtl-xelo-fitter="lower-all-functions reciprocal-supported" | FileCheck %s
// RUN: vtl-opt %s -vtl-cwise-minmax=lower-all-functions | FileCheck %s
// RUN: vtl-opt %s -vtl-insert-broadcast-ops=lower-all-functions | FileCheck %s
// RUN: vtl-opt %s -vtl-homogenize-operand-types=lower-all-functions | FileCheck %s
// RUN: vtl-opt %s -vtl-lower-argmax-index-unpool=lower-all-functions | FileCheck %s

// CHECK-LABEL: func.func @fold
// CHECK-NEXT: return %arg0
func.func @fold(%x: tensor<1x4xf32>) -> tensor<1x4xf32> {
  %r = "vtl.reshape"(%x) : (tensor<1x4xf32>) -> tensor<1x4xf32>
  return %r : tensor<1x4xf32>
}

// The identity reshape folds away here too; the jump loses its unused argument and
// the block nothing reaches goes.
// CHECK-LABEL: func.func @sweep
// CHECK-NEXT: vtl.jump ^bb1{{$}}
// CHECK-NEXT: ^bb1:
// CHECK-NEXT: return %arg0
// CHECK-NEXT: }
func.func @sweep(%x: tensor<1x4xf32>) -> tensor<1x4xf32> {
  %r = "vtl.reshape"(%x) : (tensor<1x4xf32>) -> tensor<1x4xf32>
  vtl.jump ^bb1(%r : tensor<1x4xf32>)
^bb1(%unused: tensor<1x4xf32>):
  return %r : tensor<1x4xf32>
^bb2(%y: tensor<1x4xf32>):
  return %y : tensor<1x4xf32>
}

// Two blocks alike are merged into one.
// CHECK-LABEL: func.func @merge
// CHECK-NEXT: vtl.branch %arg0 : tensor<i1>, ^bb1, ^bb1
// CHECK-NEXT: ^bb1:
// CHECK-NEXT: return %arg1
// CHECK-NEXT: }
func.func @merge(%c: tensor<i1>, %x: tensor<1x4xf32>) -> tensor<1x4xf32> {
  vtl.branch %c : tensor<i1>, ^bb1, ^bb2
^bb1:
  return %x : tensor<1x4xf32>
^bb2:
  return %x : tensor<1x4xf32>
}
