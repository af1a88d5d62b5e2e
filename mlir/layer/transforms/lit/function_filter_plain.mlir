// A plain function pass checks an unmarked function with a body and skips
// a declaration, whose argument type it would refuse.
// RUN: vtl-opt %s -split-input-file -allow-unregistered-dialect -vtl-check-illegal-ops -verify-diagnostics -o /dev/null

// expected-error @+1 {{vtl-check-illegal-ops failed: found illegal ops in func unmarked: test.op}}
func.func @unmarked(%a: tensor<4xi8>) {
  // expected-error @+1 {{'test.op' op is not supported on Veltran.}}
  "test.op"(%a) : (tensor<4xi8>) -> ()
  return
}

func.func private @declaration(%a: tensor<?xi8>)
