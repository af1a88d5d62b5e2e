// RUN: vtl-opt %s | FileCheck %s
// RUN: vtl-opt %s | vtl-opt | FileCheck %s

// Attributes and the type print in their keyword forms and read back.

// CHECK-LABEL: func.func @f
// CHECK-SAME: !vtg.virtual_traffic<12>
// CHECK-SAME: a = #vtg.range<3,7>
// CHECK-SAME: b = #vtg.range<3,7>
// CHECK-SAME: c = #vtg.buffer_meta<{}>
// CHECK-SAME: d = #vtg.buffer_meta<{controller_addressable = false, type = "CALLER_SPECIFIED"}>
// CHECK-SAME: e = #vtg.buffer_meta<{max_shape = [2, -2], tensor_source = "NOT_A_SOURCE"}>
// CHECK-SAME: f = #vtg.buffer_meta<{die_index = 0 : i32, type = "DEVICE_DRAM"}>
func.func @f(%a: !vtg.virtual_traffic<12>, %b: !vtg.virtual_traffic<0>) attributes {
    a = #vtg.range<3,7>, b = #vtg.range< 3 , 7 >, c = #vtg.buffer_meta<{}>,
    d = #vtg_tensor.buffer_meta<{type = "CALLER_SPECIFIED", controller_addressable = false}>,
    e = #vtg.buffer_meta<{max_shape = [2, -2], tensor_source = "NOT_A_SOURCE"}>,
    f = #vtg.buffer_meta<{type = "DEVICE_DRAM", die_index = 0 : i32}>} {
  return
}
