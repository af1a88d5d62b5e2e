// RUN: vtl-opt %s -split-input-file -verify-diagnostics -allow-unregistered-dialect

func.func @valid(%c: tensor<i1>, %a: tensor<4xf32>) -> tensor<4xf32> {
  // The yielded values are not compared with the results.
  "vtl.if"(%c) ({
    vtl.yield
  }, {
    vtl.yield %a, %a : tensor<4xf32>, tensor<4xf32>
  }) : (tensor<i1>) -> ()
  // The cond region yields anything.
  %0 = "vtl.while"(%a) ({
  ^bb0(%x: tensor<4xf32>):
    vtl.yield %c, %x : tensor<i1>, tensor<4xf32>
  }, {
  ^bb0(%x: tensor<4xf32>):
    vtl.yield %x : tensor<4xf32>
  }) : (tensor<4xf32>) -> tensor<4xf32>
  return %0 : tensor<4xf32>
}

// -----

func.func @f(%c: tensor<i1>) {
  // expected-error@+1 {{'vtl.if' op region #0 ('then_branch') failed to verify constraint: region with 1 blocks}}
  "vtl.if"(%c) ({
  }, {
    vtl.yield
  }) : (tensor<i1>) -> ()
  return
}

// -----

func.func @f(%c: tensor<i1>) {
  // expected-error@+1 {{'vtl.if' op region #1 ('else_branch') failed to verify constraint: region with 1 blocks}}
  "vtl.if"(%c) ({
    vtl.yield
  }, {
  }) : (tensor<i1>) -> ()
  return
}

// -----

func.func @f(%c: tensor<i1>) {
  // expected-error@+1 {{'vtl.if' op expects region #0 to have 0 or 1 blocks}}
  "vtl.if"(%c) ({
    vtl.yield
  ^bb1:
    vtl.yield
  }, {
    vtl.yield
  }) : (tensor<i1>) -> ()
  return
}

// -----

func.func @f(%c: tensor<i1>) {
  // expected-error@+2 {{'vtl.if' op expects regions to end with 'vtl.yield', found 'test.terminator'}}
  // expected-note@+1 {{in custom textual format, the absence of terminator implies 'vtl.yield'}}
  "vtl.if"(%c) ({
    "test.terminator"() : () -> ()
  }, {
    vtl.yield
  }) : (tensor<i1>) -> ()
  return
}

// -----

func.func @f(%c: i1) {
  // expected-error@+1 {{'vtl.if' op operand #0 must be tensor of any type values, but got 'i1'}}
  "vtl.if"(%c) ({
    vtl.yield
  }, {
    vtl.yield
  }) : (i1) -> ()
  return
}

// -----

func.func @f(%c: tensor<i1>) {
  // expected-error@+1 {{'vtl.if' op requires a single operand}}
  "vtl.if"(%c, %c) ({
    vtl.yield
  }, {
    vtl.yield
  }) : (tensor<i1>, tensor<i1>) -> ()
  return
}

// -----

func.func @f(%c: tensor<i1>) {
  // expected-error@+1 {{'vtl.if' op expected 2 regions}}
  "vtl.if"(%c) ({
    vtl.yield
  }) : (tensor<i1>) -> ()
  return
}

// -----

func.func @f(%a: tensor<4xf32>, %b: tensor<4xf32>) {
  // expected-error@+1 {{'vtl.while' op requires the number of operands to be equal to the number of results. Found 2 and 1 respectively}}
  %0 = "vtl.while"(%a, %b) ({
  ^bb0(%x: tensor<4xf32>, %y: tensor<4xf32>):
    vtl.yield %x : tensor<4xf32>
  }, {
  ^bb0(%x: tensor<4xf32>, %y: tensor<4xf32>):
    vtl.yield %x, %y : tensor<4xf32>, tensor<4xf32>
  }) : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  return
}

// -----

func.func @f(%a: tensor<?xf32>, %s: tensor<4xf32>) {
  // expected-error@+1 {{'vtl.while' op operand type tensor<?xf32> is incompatible with body region result type tensor<4xf32> at index 0}}
  %0 = "vtl.while"(%a) ({
  ^bb0(%x: tensor<?xf32>):
    vtl.yield %x : tensor<?xf32>
  }, {
  ^bb0(%x: tensor<?xf32>):
    vtl.yield %s : tensor<4xf32>
  }) : (tensor<?xf32>) -> tensor<?xf32>
  return
}

// -----

func.func @f(%a: tensor<4xf32>) {
  // expected-error@+1 {{'vtl.while' op operand type tensor<4xf32> is incompatible with cond region input type tensor<4xi32> at index 0}}
  %0 = "vtl.while"(%a) ({
  ^bb0(%x: tensor<4xi32>):
    vtl.yield %x : tensor<4xi32>
  }, {
  ^bb0(%x: tensor<4xf32>):
    vtl.yield %x : tensor<4xf32>
  }) : (tensor<4xf32>) -> tensor<4xf32>
  return
}

// -----

func.func @f(%a: tensor<4xf32>) {
  // expected-error@+1 {{'vtl.while' op region #1 ('body') failed to verify constraint: region with 1 blocks}}
  "vtl.while"() ({
    vtl.yield
  }, {
  }) : () -> ()
  return
}

// -----

func.func @f(%a: tensor<4xf32>) {
  // expected-error@+1 {{'vtl.while' op expects a non-empty block}}
  "vtl.while"() ({
  ^bb0:
  }, {
    vtl.yield
  }) : () -> ()
  return
}

// -----

func.func @f(%a: f32) {
  // expected-error@+1 {{'vtl.while' op operand #0 must be variadic of tensor of any type values, but got 'f32'}}
  %0 = "vtl.while"(%a) ({
  ^bb0(%x: f32):
    vtl.yield %x : f32
  }, {
  ^bb0(%x: f32):
    vtl.yield %x : f32
  }) : (f32) -> f32
  return
}

// -----

func.func @f(%c: tensor<i1>) {
  "vtl.if"(%c) ({
    // expected-error@+1 {{'vtl.yield' op must be the last operation in the parent block}}
    vtl.yield
    vtl.yield
  }, {
    vtl.yield
  }) : (tensor<i1>) -> ()
  return
}
