// The XELO check adds what the operations' own support checks refuse;
// the check of the first form lets those pass.
// RUN: vtl-opt %s -split-input-file -allow-unregistered-dialect -verify-diagnostics -vtl-check-illegal-xelo-ops=lower-all-functions -o /dev/null
// RUN: vtl-opt %s -split-input-file -allow-unregistered-dialect -vtl-check-illegal-ops -o /dev/null

// A cast XELO cannot run; a reshape it can.
// expected-error @+1 {{vtl-check-illegal-xelo-ops failed: found illegal ops in func cast: vtl.cast}}
func.func @cast(%a: tensor<1x1x1x4xi8>) -> tensor<4xi8> {
  // expected-error @+1 {{'vtl.cast' op is not supported on XELO.}}
  %0 = "vtl.cast"(%a) : (tensor<1x1x1x4xi8>) -> tensor<1x1x1x4xf32>
  %1 = "vtl.reshape"(%a) : (tensor<1x1x1x4xi8>) -> tensor<4xi8>
  return %1 : tensor<4xi8>
}

// -----

// A marked function only, without the option: the unmarked one is left.
func.func @unmarked(%a: tensor<1x1x1x4xi8>) -> tensor<1x1x1x4xi8> attributes {vtl.codegen = "other"} {
  return %a : tensor<1x1x1x4xi8>
}
