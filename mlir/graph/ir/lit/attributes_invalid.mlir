// RUN: vtl-opt %s -split-input-file -verify-diagnostics

// The rules of buffer metadata, one broken rule at a time, in their order.

// expected-error@+1 {{die index required for Device DRAM type}}
func.func @f() attributes {a = #vtg.buffer_meta<{type = "DEVICE_DRAM"}>} { return }

// -----

// expected-error@+1 {{unknown value for type attribute}}
func.func @f() attributes {a = #vtg.buffer_meta<{type = "device_dram", die_index = 0 : i32}>} { return }

// -----

// expected-error@+1 {{type must be a string attribute}}
func.func @f() attributes {a = #vtg.buffer_meta<{type = 3 : i32}>} { return }

// -----

// expected-error@+1 {{expected non-negative die index}}
func.func @f() attributes {a = #vtg.buffer_meta<{die_index = -1 : i32}>} { return }

// -----

// expected-error@+1 {{die index must be an integer attribute}}
func.func @f() attributes {a = #vtg.buffer_meta<{die_index = "one"}>} { return }

// -----

// expected-error@+1 {{controller_addressable must be a bool attribute}}
func.func @f() attributes {a = #vtg.buffer_meta<{controller_addressable = 1 : i32}>} { return }

// -----

// expected-error@+1 {{max_shape must correspond to a valid static shape}}
func.func @f() attributes {a = #vtg.buffer_meta<{max_shape = [2, -1]}>} { return }

// -----

// expected-error@+1 {{max_shape must be an array of integers}}
func.func @f() attributes {a = #vtg.buffer_meta<{max_shape = [2, "x"]}>} { return }

// -----

// expected-error@+1 {{max_shape must be an array attribute}}
func.func @f() attributes {a = #vtg.buffer_meta<{max_shape = 2}>} { return }

// -----

// A bad type hides a bad max_shape.
// expected-error@+1 {{unknown value for type attribute}}
func.func @f() attributes {a = #vtg.buffer_meta<{type = "X", max_shape = 2}>} { return }

// -----

// A bad die index comes before a bad controller mark.
// expected-error@+1 {{expected non-negative die index}}
func.func @f() attributes {a = #vtg.buffer_meta<{controller_addressable = 1 : i32, die_index = -2 : i32}>} { return }

// -----

// expected-error@+1 {{invalid kind of attribute specified}}
func.func @f() attributes {a = #vtg.buffer_meta<[1]>} { return }

// -----

// expected-error@+1 {{virtual traffic id can't be negative, but got: -3}}
func.func @f(%a: !vtg.virtual_traffic<-3>) { return }

// -----

// expected-error@+1 {{expected integer value}}
func.func @f(%a: !vtg.virtual_traffic<x>) { return }

// -----

// expected-error@+1 {{integer value too large}}
func.func @f(%a: !vtg.virtual_traffic<4294967296>) { return }

// -----

// expected-error@+1 {{expected 'virtual_traffic'}}
func.func @f(%a: !vtg.traffic<1>) { return }

// -----

// expected-error@+1 {{integer value too large}}
func.func @f() attributes {a = #vtg.range<1,4294967296>} { return }

// -----

// expected-error@+1 {{unknown attribute}}
func.func @f() attributes {a = #vtg_tensor.range<1,2>} { return }

// -----

// expected-error@+1 {{unknown attribute}}
func.func @f() attributes {a = #vtg.layout<1>} { return }

// -----

// expected-error@+1 {{unexpected type}}
func.func @f() attributes {a = #vtg.buffer_meta<{}> : i32} { return }

// -----

// expected-error@+1 {{unexpected type}}
func.func @f() attributes {a = #vtg_tensor.buffer_meta<{}> : i32} { return }

// -----

// expected-error@+1 {{expected valid keyword}}
func.func @f() attributes {a = #vtg.5} { return }

// -----

// expected-error@+1 {{expected valid keyword}}
func.func @f() attributes {a = #vtg_tensor.<1>} { return }

// -----

// Integers of other widths and signedness are read without trouble.
// expected-error@+1 {{max_shape must correspond to a valid static shape}}
func.func @f() attributes {a = #vtg.buffer_meta<{die_index = 340282366920938463463374607431768211455 : ui128, max_shape = [4 : ui8, -1 : si16]}>} { return }
