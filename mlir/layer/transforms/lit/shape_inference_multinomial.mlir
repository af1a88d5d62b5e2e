// Fewer shapes than inputs: the inputs left over must each feed one
// vtl.multinomial, and keep their types. A shape of another rank replaces
// the input type whole.
// RUN: vtl-opt %s -vtl-shape-inference="entry-function=main input-shapes=2,2" | FileCheck %s
// RUN: not vtl-opt %s -vtl-shape-inference="entry-function=other input-shapes=2,2" 2>&1 | FileCheck %s --check-prefix=TOO-FEW
// RUN: not vtl-opt %s -vtl-shape-inference="entry-function=twice input-shapes=2,2" 2>&1 | FileCheck %s --check-prefix=TOO-FEW

// CHECK: func.func @main(%arg0: tensor<2x2xf32>, %arg1: tensor<1x1xf32>) -> (tensor<2x2xf32>, tensor<1x1xi32>)
// TOO-FEW: error: too few input shapes or malformed function signature
func.func @main(%a: tensor<4xf32>, %r: tensor<1x1xf32>) -> (tensor<4xf32>, tensor<1x1xi32>) {
  %0 = "vtl.identity"(%a) : (tensor<4xf32>) -> tensor<4xf32>
  %s = "vtl.const"() {value = dense<1.0> : tensor<1x8xf32>} : () -> tensor<1x8xf32>
  %1 = "vtl.multinomial"(%s, %r) {is_normalized = false} : (tensor<1x8xf32>, tensor<1x1xf32>) -> tensor<1x1xi32>
  return %0, %1 : tensor<4xf32>, tensor<1x1xi32>
}

func.func @other(%a: tensor<4xf32>, %b: tensor<4xf32>) -> tensor<4xf32> {
  %0 = "vtl.identity"(%b) : (tensor<4xf32>) -> tensor<4xf32>
  return %0 : tensor<4xf32>
}

// A left-over input that a multinomial reads and something else too.
func.func @twice(%a: tensor<4xf32>, %r: tensor<1x1xf32>) -> (tensor<1x1xi32>, tensor<1x1xf32>) {
  %s = "vtl.const"() {value = dense<1.0> : tensor<1x8xf32>} : () -> tensor<1x8xf32>
  %0 = "vtl.identity"(%r) : (tensor<1x1xf32>) -> tensor<1x1xf32>
  %1 = "vtl.multinomial"(%s, %r) {is_normalized = false} : (tensor<1x8xf32>, tensor<1x1xf32>) -> tensor<1x1xi32>
  return %1, %0 : tensor<1x1xi32>, tensor<1x1xf32>
}
