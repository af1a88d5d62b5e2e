// The plain host edges of the entry function go away again; edges with a
// host data type, shared inputs and other forms stay.
// RUN: vtl-opt %s -vtl-remove-input-output-ops=entry-function=main | FileCheck %s
// RUN: vtl-opt %s -vtl-remove-input-output-ops | FileCheck %s --check-prefix=NONE
// RUN: vtl-opt %s -vtl-remove-input-output-ops=entry-function=missing | FileCheck %s --check-prefix=NONE
// RUN: vtl-opt %s -vtl-remove-input-output-ops=entry-function=shared | FileCheck %s --check-prefix=SHARED

!t = tensor<4x!quant.uniform<i8:f32, 0.5>>

// CHECK-LABEL: func.func @main
// CHECK-NEXT: %[[T:.*]] = "vtl.input"(%arg1) {host_data_type =
// CHECK-NEXT: %[[S:.*]] = "vtl.input"(%arg2)
// CHECK-NEXT: %[[V:.*]] = "vtl.inter_die_input"(%arg3)
// CHECK-NEXT: %[[X:.*]] = "vtl.cwise"(%arg0, %[[T]])
// CHECK-NEXT: %[[Y:.*]] = "vtl.cwise"(%arg2, %[[S]])
// CHECK-NEXT: %[[K:.*]] = "vtl.output"(%[[Y]]) {host_data_type =
// CHECK-NEXT: return %[[X]], %[[K]], %[[V]]
// NONE-COUNT-3: "vtl.input"
// NONE-COUNT-2: "vtl.output"
func.func @main(%a: !t, %b: !t, %c: !t, %d: !t) -> (!t, !t, !t) {
  %a_in = "vtl.input"(%a) : (!t) -> !t
  %b_in = "vtl.input"(%b) {host_data_type = !quant.uniform<i8:f32, 0.5>} : (!t) -> !t
  %c_in = "vtl.input"(%c) : (!t) -> !t
  %d_in = "vtl.inter_die_input"(%d) {virtual_traffic_id = 2 : i32} : (!t) -> !t
  %x = "vtl.cwise"(%a_in, %b_in) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (!t, !t) -> !t
  %y = "vtl.cwise"(%c, %c_in) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (!t, !t) -> !t
  %x_out = "vtl.output"(%x) : (!t) -> !t
  %y_out = "vtl.output"(%y) {host_data_type = !quant.uniform<i8:f32, 0.5>} : (!t) -> !t
  return %x_out, %y_out, %d_in : !t, !t, !t
}

// An input whose argument has an earlier reader stays too.
// SHARED-LABEL: func.func @shared
// SHARED-NEXT: %[[Y:.*]] = "vtl.cwise"(%arg0, %arg0)
// SHARED-NEXT: %[[I:.*]] = "vtl.input"(%arg0)
// SHARED-NEXT: return %[[Y]], %[[I]]
func.func @shared(%a: !t) -> (!t, !t) {
  %y = "vtl.cwise"(%a, %a) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (!t, !t) -> !t
  %a_in = "vtl.input"(%a) : (!t) -> !t
  return %y, %a_in : !t, !t
}
