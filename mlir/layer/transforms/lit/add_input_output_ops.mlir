// Host edges: an input operation per entry argument, an output operation
// per returned value, inter-die forms where a vtid names the traffic.
// RUN: vtl-opt %s -split-input-file -vtl-add-input-output-ops=lower-all-functions | FileCheck %s
// A second run adds nothing.
// RUN: vtl-opt %s -split-input-file -vtl-add-input-output-ops=lower-all-functions -vtl-add-input-output-ops=lower-all-functions | FileCheck %s
// RUN: vtl-opt %s -split-input-file -vtl-add-input-output-ops=lower-all-functions -mlir-print-debuginfo | FileCheck %s --check-prefix=LOC

// vtids [-1, 7] in and [5] out; the unused argument gets its input too.
// CHECK-LABEL: func.func @vtids
// CHECK-NEXT: %[[A:.*]] = "vtl.input"(%arg0) : (tensor<4xi8>) -> tensor<4xi8>
// CHECK-NEXT: %[[B:.*]] = "vtl.inter_die_input"(%arg1) {virtual_traffic_id = 7 : i32}
// CHECK-NEXT: %[[S:.*]] = "vtl.cwise"(%[[A]], %[[A]])
// CHECK-NEXT: %[[O:.*]] = "vtl.inter_die_output"(%[[S]]) {virtual_traffic_id = 5 : i32}
// CHECK-NEXT: return %[[O]]
func.func @vtids(%a: tensor<4xi8>, %b: tensor<4xi8>) -> tensor<4xi8> attributes {input_vtids = [-1, 7], output_vtids = [5]} {
  %s = "vtl.cwise"(%a, %a) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
  return %s : tensor<4xi8>
}

// -----

// Without the attributes every edge is a plain one; a value returned twice
// gets two outputs, and other uses of it keep reading it.
// CHECK-LABEL: func.func @returned_twice
// CHECK-NEXT: %[[A:.*]] = "vtl.input"(%arg0)
// CHECK-NEXT: %[[B:.*]] = "vtl.input"(%arg1)
// CHECK-NEXT: %[[S:.*]] = "vtl.cwise"(%[[A]], %[[B]])
// CHECK-NEXT: %[[T:.*]] = "vtl.cwise"(%[[S]], %[[S]])
// CHECK-NEXT: %[[O1:.*]] = "vtl.output"(%[[S]])
// CHECK-NEXT: %[[O2:.*]] = "vtl.output"(%[[S]])
// CHECK-NEXT: %[[O3:.*]] = "vtl.output"(%[[T]])
// CHECK-NEXT: return %[[O1]], %[[O2]], %[[O3]]
func.func @returned_twice(%a: tensor<4xi8>, %b: tensor<4xi8>) -> (tensor<4xi8>, tensor<4xi8>, tensor<4xi8>) {
  %s = "vtl.cwise"(%a, %b) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
  %t = "vtl.cwise"(%s, %s) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
  return %s, %s, %t : tensor<4xi8>, tensor<4xi8>, tensor<4xi8>
}

// -----

// An argument that feeds one host input alone keeps it; one that feeds an
// input and a layer gets a new input, which both then read.
// CHECK-LABEL: func.func @existing_inputs
// CHECK-NEXT: %[[N:.*]] = "vtl.input"(%arg1)
// CHECK-NEXT: %[[K:.*]] = "vtl.input_shard"(%arg0)
// CHECK-NEXT: %[[OLD:.*]] = "vtl.input"(%[[N]])
// CHECK-NEXT: "vtl.cwise"(%[[N]], %[[OLD]])
func.func @existing_inputs(%a: tensor<1x2x2x4xi8>, %b: tensor<1x2x2x4xi8>) -> tensor<1x2x2x4xi8> {
  %k = "vtl.input_shard"(%a) {sharded_y_in_begin = 0 : i32, sharded_y_in_dim = 2 : i32, sharded_x_in_begin = 0 : i32, sharded_x_in_dim = 2 : i32} : (tensor<1x2x2x4xi8>) -> tensor<1x2x2x4xi8>
  %x = "vtl.input"(%b) : (tensor<1x2x2x4xi8>) -> tensor<1x2x2x4xi8>
  %s = "vtl.cwise"(%b, %x) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x2x2x4xi8>, tensor<1x2x2x4xi8>) -> tensor<1x2x2x4xi8>
  %o = "vtl.output"(%s) : (tensor<1x2x2x4xi8>) -> tensor<1x2x2x4xi8>
  return %o : tensor<1x2x2x4xi8>
}

// -----

// Arrays shorter than the arguments or the results: the missing entries
// mean no vtid; so does a negative entry other than -1.
// CHECK-LABEL: func.func @short_vtids
// CHECK-NEXT: "vtl.inter_die_input"(%arg0) {virtual_traffic_id = 3 : i32}
// CHECK-NEXT: "vtl.input"(%arg1)
// CHECK-NEXT: "vtl.input"(%arg2)
// CHECK-NEXT: "vtl.output"
// CHECK-NEXT: "vtl.output"
func.func @short_vtids(%a: tensor<4xi8>, %b: tensor<4xi8>, %c: tensor<4xi8>) -> (tensor<4xi8>, tensor<4xi8>) attributes {input_vtids = [3, -1, -5], output_vtids = []} {
  return %a, %b : tensor<4xi8>, tensor<4xi8>
}

// -----

// Control flow already lowered: the entry block ends in a jump, and only
// the arguments get edges.
// CHECK-LABEL: func.func @lowered
// CHECK-NEXT: %[[A:.*]] = "vtl.input"(%arg0)
// CHECK-NEXT: vtl.jump ^bb1(%[[A]] : tensor<4xi8>)
// CHECK: ^bb1(%[[X:.*]]: tensor<4xi8>):
// CHECK-NEXT: return %[[X]]
func.func @lowered(%a: tensor<4xi8>) -> tensor<4xi8> {
  vtl.jump ^bb1(%a : tensor<4xi8>)
^bb1(%x: tensor<4xi8>):
  return %x : tensor<4xi8>
}

// -----

// Each returned value takes its own output vtid; an output stands at the
// location of the value it returns, an input at the function's, not the
// argument's.
// CHECK-LABEL: func.func @output_vtids
// CHECK: "vtl.output"(%{{.*}}) : (tensor<4xi8>) -> tensor<4xi8>
// CHECK-NEXT: "vtl.inter_die_output"(%{{.*}}) {virtual_traffic_id = 7 : i32}
// LOC-LABEL: func.func @output_vtids
// LOC: "vtl.input"({{.*}} loc(#[[FN:loc[0-9]*]])
// LOC: "vtl.output"({{.*}} loc(#[[SUM:loc[0-9]*]])
// LOC-DAG: #[[FN]] = loc("fn")
// LOC-DAG: #[[SUM]] = loc("sum")
func.func @output_vtids(%a: tensor<4xi8> loc("arg")) -> (tensor<4xi8>, tensor<4xi8>) attributes {output_vtids = [-1, 7]} {
  %s = "vtl.cwise"(%a, %a) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8> loc("sum")
  return %s, %s : tensor<4xi8>, tensor<4xi8>
} loc("fn")
