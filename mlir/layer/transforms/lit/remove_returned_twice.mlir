// An output returned twice goes once, and both return operands then read
// its input. Reading the second operand through the erased output is a
// read of freed memory that crashes only in some runs, hence three runs.
// RUN: vtl-opt %s -vtl-remove-input-output-ops=entry-function=twice | FileCheck %s
// RUN: vtl-opt %s -vtl-remove-input-output-ops=entry-function=twice | FileCheck %s
// RUN: vtl-opt %s -vtl-remove-input-output-ops=entry-function=twice | FileCheck %s

// CHECK-LABEL: func.func @twice
// CHECK-NEXT: return %arg0, %arg0
func.func @twice(%a: tensor<4xi8>) -> (tensor<4xi8>, tensor<4xi8>) {
  %o = "vtl.output"(%a) : (tensor<4xi8>) -> tensor<4xi8>
  return %o, %o : tensor<4xi8>, tensor<4xi8>
}
