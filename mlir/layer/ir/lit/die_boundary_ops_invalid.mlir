// RUN: vtl-opt %s -split-input-file -verify-diagnostics

func.func @valid(%a: tensor<1x16xf32>) {
  %0 = "vtl.inter_die_input"(%a) {virtual_traffic_id = 0 : i32} : (tensor<1x16xf32>) -> tensor<1x1x4x4xf32>
  %1 = "vtl.inter_die_output"(%0) {virtual_traffic_id = 3 : i32} : (tensor<1x1x4x4xf32>) -> tensor<1x16xf32>
  %2 = "vtl.spill"(%a) {spill_location = "DRAM"} : (tensor<1x16xf32>) -> tensor<1x16xf32>
  %3 = "vtl.fetch"(%2) {spill_location = "WIDE_MEMORY"} : (tensor<1x16xf32>) -> tensor<1x16xf32>
  return
}

// -----

func.func @f(%a: tensor<1x16xf32>) {
  // expected-error@+1 {{'vtl.inter_die_input' op attribute 'virtual_traffic_id' failed to satisfy constraint: 32-bit signless integer attribute whose value is non-negative}}
  %0 = "vtl.inter_die_input"(%a) {virtual_traffic_id = -1 : i32} : (tensor<1x16xf32>) -> tensor<1x16xf32>
  return
}

// -----

func.func @f(%a: tensor<1x16xf32>) {
  // expected-error@+1 {{'vtl.inter_die_input' op attribute 'virtual_traffic_id' failed to satisfy constraint: 32-bit signless integer attribute whose value is non-negative}}
  %0 = "vtl.inter_die_input"(%a) {virtual_traffic_id = 1 : i64} : (tensor<1x16xf32>) -> tensor<1x16xf32>
  return
}

// -----

func.func @f(%a: tensor<1x16xf32>) {
  // expected-error@+1 {{'vtl.inter_die_output' op input and output has different number of elements}}
  %0 = "vtl.inter_die_output"(%a) {virtual_traffic_id = 0 : i32} : (tensor<1x16xf32>) -> tensor<32xf32>
  return
}

// -----

func.func @f(%a: tensor<1x16xf32>) {
  // expected-error@+1 {{'vtl.spill' op attribute 'spill_location' failed to satisfy constraint: spill location}}
  %0 = "vtl.spill"(%a) {spill_location = "dram"} : (tensor<1x16xf32>) -> tensor<1x16xf32>
  return
}

// -----

func.func @f(%a: tensor<1x16xf32>) {
  // expected-error@+1 {{'vtl.spill' op attribute 'spill_location' failed to satisfy constraint: spill location}}
  %0 = "vtl.spill"(%a) {spill_location = 1 : i32} : (tensor<1x16xf32>) -> tensor<1x16xf32>
  return
}

// -----

func.func @f(%a: tensor<1x16xf32>) {
  // expected-error@+1 {{'vtl.fetch' op requires the same type for all operands and results}}
  %0 = "vtl.fetch"(%a) {spill_location = "DRAM"} : (tensor<1x16xf32>) -> tensor<16xf32>
  return
}

// -----

func.func @f(%a: tensor<1x16xf32>) {
  // expected-error@+1 {{'vtl.fetch' op requires attribute 'spill_location'}}
  %0 = "vtl.fetch"(%a) : (tensor<1x16xf32>) -> tensor<1x16xf32>
  return
}
