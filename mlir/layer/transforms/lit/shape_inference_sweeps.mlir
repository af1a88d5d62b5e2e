// At most ten sweeps: a graph region written against its data flow
// settles one operation per sweep, nine in time, ten not.
// RUN: vtl-opt %s --allow-unregistered-dialect -vtl-shape-inference="entry-function=nine input-shapes=4" 2>/dev/null | FileCheck %s --check-prefix=NINE
// RUN: not vtl-opt %s --allow-unregistered-dialect -vtl-shape-inference="entry-function=ten input-shapes=4" 2>&1 | FileCheck %s --check-prefix=TEN

// NINE: func.func @nine(%arg0: tensor<4xf32>) -> tensor<4xf32>
// NINE-COUNT-9: "vtl.identity"(%{{.*}}) : (tensor<4xf32>) -> tensor<4xf32>
// TEN: error: Shape inference did not reach stable state after 10 iterations
// TEN: error: vtl-shape-inference failed
func.func @nine(%a: tensor<?xf32>) -> tensor<?xf32> {
  %x = "vtl.identity"(%a) : (tensor<?xf32>) -> tensor<?xf32>
  %r = "test.graph"() ({
    %c9 = "vtl.identity"(%c8) : (tensor<?xf32>) -> tensor<?xf32>
    %c8 = "vtl.identity"(%c7) : (tensor<?xf32>) -> tensor<?xf32>
    %c7 = "vtl.identity"(%c6) : (tensor<?xf32>) -> tensor<?xf32>
    %c6 = "vtl.identity"(%c5) : (tensor<?xf32>) -> tensor<?xf32>
    %c5 = "vtl.identity"(%c4) : (tensor<?xf32>) -> tensor<?xf32>
    %c4 = "vtl.identity"(%c3) : (tensor<?xf32>) -> tensor<?xf32>
    %c3 = "vtl.identity"(%c2) : (tensor<?xf32>) -> tensor<?xf32>
    %c2 = "vtl.identity"(%c1) : (tensor<?xf32>) -> tensor<?xf32>
    %c1 = "vtl.identity"(%x) : (tensor<?xf32>) -> tensor<?xf32>
    "test.end"(%c9) : (tensor<?xf32>) -> ()
  }) : () -> tensor<?xf32>
  return %x : tensor<?xf32>
}

func.func @ten(%a: tensor<?xf32>) -> tensor<?xf32> {
  %x = "vtl.identity"(%a) : (tensor<?xf32>) -> tensor<?xf32>
  %r = "test.graph"() ({
    %c10 = "vtl.identity"(%c9) : (tensor<?xf32>) -> tensor<?xf32>
    %c9 = "vtl.identity"(%c8) : (tensor<?xf32>) -> tensor<?xf32>
    %c8 = "vtl.identity"(%c7) : (tensor<?xf32>) -> tensor<?xf32>
    %c7 = "vtl.identity"(%c6) : (tensor<?xf32>) -> tensor<?xf32>
    %c6 = "vtl.identity"(%c5) : (tensor<?xf32>) -> tensor<?xf32>
    %c5 = "vtl.identity"(%c4) : (tensor<?xf32>) -> tensor<?xf32>
    %c4 = "vtl.identity"(%c3) : (tensor<?xf32>) -> tensor<?xf32>
    %c3 = "vtl.identity"(%c2) : (tensor<?xf32>) -> tensor<?xf32>
    %c2 = "vtl.identity"(%c1) : (tensor<?xf32>) -> tensor<?xf32>
    %c1 = "vtl.identity"(%x) : (tensor<?xf32>) -> tensor<?xf32>
    "test.end"(%c10) : (tensor<?xf32>) -> ()
  }) : () -> tensor<?xf32>
  return %x : tensor<?xf32>
}
