// An operation refused for its shapes is reported for that alone: its own
// XELO support check is not asked as well.
// RUN: vtl-opt %s -verify-diagnostics -vtl-check-illegal-xelo-ops=lower-all-functions -o /dev/null

// expected-error @+1 {{vtl-check-illegal-xelo-ops failed: found illegal ops in func dynamic_cast: vtl.cast}}
func.func @dynamic_cast(%a: tensor<?xi8>) -> tensor<?xf32> {
  // expected-error @+1 {{'vtl.cast' op results don't have static shapes.}}
  %0 = "vtl.cast"(%a) : (tensor<?xi8>) -> tensor<?xf32>
  return %0 : tensor<?xf32>
}
