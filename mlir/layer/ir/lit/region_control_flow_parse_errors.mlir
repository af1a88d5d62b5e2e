// RUN: vtl-opt %s -split-input-file -verify-diagnostics

func.func @f(%c: tensor<i1>, %a: tensor<4xf32>) {
  "vtl.if"(%c) ({
    // expected-error@+1 {{2 operands present, but expected 1}}
    vtl.yield %c, %a : tensor<i1>
  }, {
    vtl.yield
  }) : (tensor<i1>) -> ()
  return
}

// -----

func.func @f(%c: tensor<i1>) {
  "vtl.if"(%c) ({
    // The yield takes no attribute dictionary.
    // expected-error@+1 {{expected operation name in quotes}}
    vtl.yield {note = 1 : i32}
  }, {
    vtl.yield
  }) : (tensor<i1>) -> ()
  return
}
