// A pseudo split becomes slices; the loop idiom that pads one row into
// zeros and adds it becomes a dynamic update of that row.
// RUN: vtl-opt %s -split-input-file -vtl-lower-pseudo-ops | FileCheck %s

// CHECK-LABEL: func.func @split
// CHECK-NEXT: %[[A:.*]] = "vtl.slice"(%arg0) {in_begin = 0 : i32, in_size = 2 : i32, mode = 0 : i32} : (tensor<6x4xi8>) -> tensor<2x4xi8>
// CHECK-NEXT: %[[B:.*]] = "vtl.slice"(%arg0) {in_begin = 2 : i32, in_size = 2 : i32, mode = 0 : i32}
// CHECK-NEXT: %[[C:.*]] = "vtl.slice"(%arg0) {in_begin = 4 : i32, in_size = 2 : i32, mode = 0 : i32}
// CHECK-NEXT: return %[[A]], %[[B]], %[[C]]
func.func @split(%a: tensor<6x4xi8>) -> (tensor<2x4xi8>, tensor<2x4xi8>, tensor<2x4xi8>) {
  %d = "vtl.generic_constant"() {value = dense<0> : tensor<i32>} : () -> tensor<i32>
  %0:3 = "vtl.pseudo_split"(%d, %a) {num_splits = 3 : i32} : (tensor<i32>, tensor<6x4xi8>) -> (tensor<2x4xi8>, tensor<2x4xi8>, tensor<2x4xi8>)
  return %0#0, %0#1, %0#2 : tensor<2x4xi8>, tensor<2x4xi8>, tensor<2x4xi8>
}

// -----

// A negative axis stays negative.
// CHECK-LABEL: func.func @negative_axis
// CHECK-NEXT: "vtl.slice"(%arg0) {in_begin = 0 : i32, in_size = 2 : i32, mode = -2 : i32}
// CHECK-NEXT: "vtl.slice"(%arg0) {in_begin = 2 : i32, in_size = 2 : i32, mode = -2 : i32}
// CHECK-NEXT: "vtl.slice"(%arg0) {in_begin = 4 : i32, in_size = 2 : i32, mode = -2 : i32}
func.func @negative_axis(%a: tensor<6x4xi8>) -> (tensor<2x4xi8>, tensor<2x4xi8>, tensor<2x4xi8>) {
  %d = "vtl.generic_constant"() {value = dense<-2> : tensor<i32>} : () -> tensor<i32>
  %0:3 = "vtl.pseudo_split"(%d, %a) {num_splits = 3 : i32} : (tensor<i32>, tensor<6x4xi8>) -> (tensor<2x4xi8>, tensor<2x4xi8>, tensor<2x4xi8>)
  return %0#0, %0#1, %0#2 : tensor<2x4xi8>, tensor<2x4xi8>, tensor<2x4xi8>
}

// -----

// One part, an axis known only at run time, and rows of unknown number
// stay.
// CHECK-LABEL: func.func @kept
// CHECK-NOT: vtl.slice
// CHECK-COUNT-3: "vtl.pseudo_split"
// CHECK-NOT: vtl.slice
func.func @kept(%a: tensor<6x4xi8>, %axis: tensor<i32>, %b: tensor<?x4xi8>) -> (tensor<6x4xi8>, tensor<2x4xi8>, tensor<?x4xi8>) {
  %d = "vtl.generic_constant"() {value = dense<0> : tensor<i32>} : () -> tensor<i32>
  %0 = "vtl.pseudo_split"(%d, %a) {num_splits = 1 : i32} : (tensor<i32>, tensor<6x4xi8>) -> tensor<6x4xi8>
  %1:3 = "vtl.pseudo_split"(%axis, %a) {num_splits = 3 : i32} : (tensor<i32>, tensor<6x4xi8>) -> (tensor<2x4xi8>, tensor<2x4xi8>, tensor<2x4xi8>)
  %2:3 = "vtl.pseudo_split"(%d, %b) {num_splits = 3 : i32} : (tensor<i32>, tensor<?x4xi8>) -> (tensor<?x4xi8>, tensor<?x4xi8>, tensor<?x4xi8>)
  return %0, %1#0, %2#2 : tensor<6x4xi8>, tensor<2x4xi8>, tensor<?x4xi8>
}


// -----

// Rows written one per iteration at the counter into a 4-row accumulator
// that starts as zeros: a dynamic update of the row at the counter.
// CHECK-LABEL: func.func @accumulate
// CHECK: ^bb0(%[[ACC:.*]]: tensor<4x3xf32>, %[[T:.*]]: tensor<i32>):
// CHECK-NOT: "vtl.cwise"(%[[ACC]]
// CHECK: "vtl.dynamic_update_slice"(%[[ACC]], %arg1, %[[T]]) {mode = 0 : i32} : (tensor<4x3xf32>, tensor<1x3xf32>, tensor<i32>) -> tensor<4x3xf32>
func.func @accumulate(%n: tensor<i1>, %row: tensor<1x3xf32>) -> tensor<4x3xf32> {
  %zeros = "vtl.generic_constant"() {value = dense<0.0> : tensor<4x3xf32>} : () -> tensor<4x3xf32>
  %t0 = "vtl.generic_constant"() {value = dense<0> : tensor<i32>} : () -> tensor<i32>
  %0:2 = "vtl.while"(%zeros, %t0) ({
  ^bb0(%acc: tensor<4x3xf32>, %t: tensor<i32>):
    vtl.yield %n : tensor<i1>
  }, {
  ^bb0(%acc: tensor<4x3xf32>, %t: tensor<i32>):
    %e2 = "vtl.pseudo_expand_dims"(%t) {dims = dense<0> : tensor<i32>} : (tensor<i32>) -> tensor<1xi32>
    %e1 = "vtl.pseudo_expand_dims"(%e2) {dims = dense<0> : tensor<i32>} : (tensor<1xi32>) -> tensor<1x1xi32>
    %last = "vtl.generic_constant"() {value = dense<3> : tensor<1x1xi32>} : () -> tensor<1x1xi32>
    %rest = "vtl.cwise"(%last, %e1) {op_type = "SUBTRACT", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x1xi32>, tensor<1x1xi32>) -> tensor<1x1xi32>
    %rows = "vtl.concatenation"(%e1, %rest) {mode = 1 : i32} : (tensor<1x1xi32>, tensor<1x1xi32>) -> tensor<1x2xi32>
    %others = "vtl.generic_constant"() {value = dense<0> : tensor<1x2xi32>} : () -> tensor<1x2xi32>
    %pads = "vtl.concatenation"(%rows, %others) {mode = 0 : i32} : (tensor<1x2xi32>, tensor<1x2xi32>) -> tensor<2x2xi32>
    %padded = "vtl.pseudo_dynamic_pad"(%row, %pads) : (tensor<1x3xf32>, tensor<2x2xi32>) -> tensor<4x3xf32>
    %sum = "vtl.cwise"(%acc, %padded) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4x3xf32>, tensor<4x3xf32>) -> tensor<4x3xf32>
    %step = "vtl.generic_constant"() {value = dense<1> : tensor<i32>} : () -> tensor<i32>
    %next = "vtl.cwise"(%t, %step) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<i32>, tensor<i32>) -> tensor<i32>
    vtl.yield %sum, %next : tensor<4x3xf32>, tensor<i32>
  }) : (tensor<4x3xf32>, tensor<i32>) -> (tensor<4x3xf32>, tensor<i32>)
  return %0#0 : tensor<4x3xf32>
}

// -----

// Its twins stay: a start of ones, integer zeros, a step of 2.
// CHECK-LABEL: func.func @ones
// CHECK-NOT: vtl.dynamic_update_slice
// CHECK: "vtl.pseudo_dynamic_pad"
// CHECK-LABEL: func.func @integers
// CHECK-NOT: vtl.dynamic_update_slice
// CHECK: "vtl.pseudo_dynamic_pad"
// CHECK-LABEL: func.func @step_two
// CHECK-NOT: vtl.dynamic_update_slice
// CHECK: "vtl.pseudo_dynamic_pad"
func.func @ones(%n: tensor<i1>, %row: tensor<1x3xf32>) -> tensor<4x3xf32> {
  %zeros = "vtl.generic_constant"() {value = dense<1.0> : tensor<4x3xf32>} : () -> tensor<4x3xf32>
  %t0 = "vtl.generic_constant"() {value = dense<0> : tensor<i32>} : () -> tensor<i32>
  %0:2 = "vtl.while"(%zeros, %t0) ({
  ^bb0(%acc: tensor<4x3xf32>, %t: tensor<i32>):
    vtl.yield %n : tensor<i1>
  }, {
  ^bb0(%acc: tensor<4x3xf32>, %t: tensor<i32>):
    %e2 = "vtl.pseudo_expand_dims"(%t) {dims = dense<0> : tensor<i32>} : (tensor<i32>) -> tensor<1xi32>
    %e1 = "vtl.pseudo_expand_dims"(%e2) {dims = dense<0> : tensor<i32>} : (tensor<1xi32>) -> tensor<1x1xi32>
    %last = "vtl.generic_constant"() {value = dense<3> : tensor<1x1xi32>} : () -> tensor<1x1xi32>
    %rest = "vtl.cwise"(%last, %e1) {op_type = "SUBTRACT", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x1xi32>, tensor<1x1xi32>) -> tensor<1x1xi32>
    %rows = "vtl.concatenation"(%e1, %rest) {mode = 1 : i32} : (tensor<1x1xi32>, tensor<1x1xi32>) -> tensor<1x2xi32>
    %others = "vtl.generic_constant"() {value = dense<0> : tensor<1x2xi32>} : () -> tensor<1x2xi32>
    %pads = "vtl.concatenation"(%rows, %others) {mode = 0 : i32} : (tensor<1x2xi32>, tensor<1x2xi32>) -> tensor<2x2xi32>
    %padded = "vtl.pseudo_dynamic_pad"(%row, %pads) : (tensor<1x3xf32>, tensor<2x2xi32>) -> tensor<4x3xf32>
    %sum = "vtl.cwise"(%acc, %padded) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4x3xf32>, tensor<4x3xf32>) -> tensor<4x3xf32>
    %step = "vtl.generic_constant"() {value = dense<1> : tensor<i32>} : () -> tensor<i32>
    %next = "vtl.cwise"(%t, %step) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<i32>, tensor<i32>) -> tensor<i32>
    vtl.yield %sum, %next : tensor<4x3xf32>, tensor<i32>
  }) : (tensor<4x3xf32>, tensor<i32>) -> (tensor<4x3xf32>, tensor<i32>)
  return %0#0 : tensor<4x3xf32>
}
func.func @integers(%n: tensor<i1>, %row: tensor<1x3xi8>) -> tensor<4x3xi8> {
  %zeros = "vtl.generic_constant"() {value = dense<0> : tensor<4x3xi8>} : () -> tensor<4x3xi8>
  %t0 = "vtl.generic_constant"() {value = dense<0> : tensor<i32>} : () -> tensor<i32>
  %0:2 = "vtl.while"(%zeros, %t0) ({
  ^bb0(%acc: tensor<4x3xi8>, %t: tensor<i32>):
    vtl.yield %n : tensor<i1>
  }, {
  ^bb0(%acc: tensor<4x3xi8>, %t: tensor<i32>):
    %e2 = "vtl.pseudo_expand_dims"(%t) {dims = dense<0> : tensor<i32>} : (tensor<i32>) -> tensor<1xi32>
    %e1 = "vtl.pseudo_expand_dims"(%e2) {dims = dense<0> : tensor<i32>} : (tensor<1xi32>) -> tensor<1x1xi32>
    %last = "vtl.generic_constant"() {value = dense<3> : tensor<1x1xi32>} : () -> tensor<1x1xi32>
    %rest = "vtl.cwise"(%last, %e1) {op_type = "SUBTRACT", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x1xi32>, tensor<1x1xi32>) -> tensor<1x1xi32>
    %rows = "vtl.concatenation"(%e1, %rest) {mode = 1 : i32} : (tensor<1x1xi32>, tensor<1x1xi32>) -> tensor<1x2xi32>
    %others = "vtl.generic_constant"() {value = dense<0> : tensor<1x2xi32>} : () -> tensor<1x2xi32>
    %pads = "vtl.concatenation"(%rows, %others) {mode = 0 : i32} : (tensor<1x2xi32>, tensor<1x2xi32>) -> tensor<2x2xi32>
    %padded = "vtl.pseudo_dynamic_pad"(%row, %pads) : (tensor<1x3xi8>, tensor<2x2xi32>) -> tensor<4x3xi8>
    %sum = "vtl.cwise"(%acc, %padded) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4x3xi8>, tensor<4x3xi8>) -> tensor<4x3xi8>
    %step = "vtl.generic_constant"() {value = dense<1> : tensor<i32>} : () -> tensor<i32>
    %next = "vtl.cwise"(%t, %step) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<i32>, tensor<i32>) -> tensor<i32>
    vtl.yield %sum, %next : tensor<4x3xi8>, tensor<i32>
  }) : (tensor<4x3xi8>, tensor<i32>) -> (tensor<4x3xi8>, tensor<i32>)
  return %0#0 : tensor<4x3xi8>
}
func.func @step_two(%n: tensor<i1>, %row: tensor<1x3xf32>) -> tensor<4x3xf32> {
  %zeros = "vtl.generic_constant"() {value = dense<0.0> : tensor<4x3xf32>} : () -> tensor<4x3xf32>
  %t0 = "vtl.generic_constant"() {value = dense<0> : tensor<i32>} : () -> tensor<i32>
  %0:2 = "vtl.while"(%zeros, %t0) ({
  ^bb0(%acc: tensor<4x3xf32>, %t: tensor<i32>):
    vtl.yield %n : tensor<i1>
  }, {
  ^bb0(%acc: tensor<4x3xf32>, %t: tensor<i32>):
    %e2 = "vtl.pseudo_expand_dims"(%t) {dims = dense<0> : tensor<i32>} : (tensor<i32>) -> tensor<1xi32>
    %e1 = "vtl.pseudo_expand_dims"(%e2) {dims = dense<0> : tensor<i32>} : (tensor<1xi32>) -> tensor<1x1xi32>
    %last = "vtl.generic_constant"() {value = dense<3> : tensor<1x1xi32>} : () -> tensor<1x1xi32>
    %rest = "vtl.cwise"(%last, %e1) {op_type = "SUBTRACT", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x1xi32>, tensor<1x1xi32>) -> tensor<1x1xi32>
    %rows = "vtl.concatenation"(%e1, %rest) {mode = 1 : i32} : (tensor<1x1xi32>, tensor<1x1xi32>) -> tensor<1x2xi32>
    %others = "vtl.generic_constant"() {value = dense<0> : tensor<1x2xi32>} : () -> tensor<1x2xi32>
    %pads = "vtl.concatenation"(%rows, %others) {mode = 0 : i32} : (tensor<1x2xi32>, tensor<1x2xi32>) -> tensor<2x2xi32>
    %padded = "vtl.pseudo_dynamic_pad"(%row, %pads) : (tensor<1x3xf32>, tensor<2x2xi32>) -> tensor<4x3xf32>
    %sum = "vtl.cwise"(%acc, %padded) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4x3xf32>, tensor<4x3xf32>) -> tensor<4x3xf32>
    %step = "vtl.generic_constant"() {value = dense<2> : tensor<i32>} : () -> tensor<i32>
    %next = "vtl.cwise"(%t, %step) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<i32>, tensor<i32>) -> tensor<i32>
    vtl.yield %sum, %next : tensor<4x3xf32>, tensor<i32>
  }) : (tensor<4x3xf32>, tensor<i32>) -> (tensor<4x3xf32>, tensor<i32>)
  return %0#0 : tensor<4x3xf32>
}

// -----

// And so do a sum with an activation, padding on the columns too, rows
// after the row that do not count from it, and a counter that does not
// advance from itself.
// CHECK-LABEL: func.func @activated_sum
// CHECK-NOT: vtl.dynamic_update_slice
// CHECK: "vtl.pseudo_dynamic_pad"
// CHECK-LABEL: func.func @padded_columns
// CHECK-NOT: vtl.dynamic_update_slice
// CHECK: "vtl.pseudo_dynamic_pad"
// CHECK-LABEL: func.func @rest_of_another
// CHECK-NOT: vtl.dynamic_update_slice
// CHECK: "vtl.pseudo_dynamic_pad"
// CHECK-LABEL: func.func @stuck_counter
// CHECK-NOT: vtl.dynamic_update_slice
// CHECK: "vtl.pseudo_dynamic_pad"
func.func @activated_sum(%n: tensor<i1>, %row: tensor<1x3xf32>) -> tensor<4x3xf32> {
  %zeros = "vtl.generic_constant"() {value = dense<0.0> : tensor<4x3xf32>} : () -> tensor<4x3xf32>
  %t0 = "vtl.generic_constant"() {value = dense<0> : tensor<i32>} : () -> tensor<i32>
  %0:2 = "vtl.while"(%zeros, %t0) ({
  ^bb0(%acc: tensor<4x3xf32>, %t: tensor<i32>):
    vtl.yield %n : tensor<i1>
  }, {
  ^bb0(%acc: tensor<4x3xf32>, %t: tensor<i32>):
    %e2 = "vtl.pseudo_expand_dims"(%t) {dims = dense<0> : tensor<i32>} : (tensor<i32>) -> tensor<1xi32>
    %e1 = "vtl.pseudo_expand_dims"(%e2) {dims = dense<0> : tensor<i32>} : (tensor<1xi32>) -> tensor<1x1xi32>
    %last = "vtl.generic_constant"() {value = dense<3> : tensor<1x1xi32>} : () -> tensor<1x1xi32>
    %rest = "vtl.cwise"(%last, %e1) {op_type = "SUBTRACT", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x1xi32>, tensor<1x1xi32>) -> tensor<1x1xi32>
    %rows = "vtl.concatenation"(%e1, %rest) {mode = 1 : i32} : (tensor<1x1xi32>, tensor<1x1xi32>) -> tensor<1x2xi32>
    %others = "vtl.generic_constant"() {value = dense<0> : tensor<1x2xi32>} : () -> tensor<1x2xi32>
    %pads = "vtl.concatenation"(%rows, %others) {mode = 0 : i32} : (tensor<1x2xi32>, tensor<1x2xi32>) -> tensor<2x2xi32>
    %padded = "vtl.pseudo_dynamic_pad"(%row, %pads) : (tensor<1x3xf32>, tensor<2x2xi32>) -> tensor<4x3xf32>
    %sum = "vtl.cwise"(%acc, %padded) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "RELU"}>} : (tensor<4x3xf32>, tensor<4x3xf32>) -> tensor<4x3xf32>
    %step = "vtl.generic_constant"() {value = dense<1> : tensor<i32>} : () -> tensor<i32>
    %next = "vtl.cwise"(%t, %step) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<i32>, tensor<i32>) -> tensor<i32>
    vtl.yield %sum, %next : tensor<4x3xf32>, tensor<i32>
  }) : (tensor<4x3xf32>, tensor<i32>) -> (tensor<4x3xf32>, tensor<i32>)
  return %0#0 : tensor<4x3xf32>
}

func.func @padded_columns(%n: tensor<i1>, %row: tensor<1x3xf32>) -> tensor<4x3xf32> {
  %zeros = "vtl.generic_constant"() {value = dense<0.0> : tensor<4x3xf32>} : () -> tensor<4x3xf32>
  %t0 = "vtl.generic_constant"() {value = dense<0> : tensor<i32>} : () -> tensor<i32>
  %0:2 = "vtl.while"(%zeros, %t0) ({
  ^bb0(%acc: tensor<4x3xf32>, %t: tensor<i32>):
    vtl.yield %n : tensor<i1>
  }, {
  ^bb0(%acc: tensor<4x3xf32>, %t: tensor<i32>):
    %e2 = "vtl.pseudo_expand_dims"(%t) {dims = dense<0> : tensor<i32>} : (tensor<i32>) -> tensor<1xi32>
    %e1 = "vtl.pseudo_expand_dims"(%e2) {dims = dense<0> : tensor<i32>} : (tensor<1xi32>) -> tensor<1x1xi32>
    %last = "vtl.generic_constant"() {value = dense<3> : tensor<1x1xi32>} : () -> tensor<1x1xi32>
    %rest = "vtl.cwise"(%last, %e1) {op_type = "SUBTRACT", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x1xi32>, tensor<1x1xi32>) -> tensor<1x1xi32>
    %rows = "vtl.concatenation"(%e1, %rest) {mode = 1 : i32} : (tensor<1x1xi32>, tensor<1x1xi32>) -> tensor<1x2xi32>
    %others = "vtl.generic_constant"() {value = dense<1> : tensor<1x2xi32>} : () -> tensor<1x2xi32>
    %pads = "vtl.concatenation"(%rows, %others) {mode = 0 : i32} : (tensor<1x2xi32>, tensor<1x2xi32>) -> tensor<2x2xi32>
    %padded = "vtl.pseudo_dynamic_pad"(%row, %pads) : (tensor<1x3xf32>, tensor<2x2xi32>) -> tensor<4x3xf32>
    %sum = "vtl.cwise"(%acc, %padded) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4x3xf32>, tensor<4x3xf32>) -> tensor<4x3xf32>
    %step = "vtl.generic_constant"() {value = dense<1> : tensor<i32>} : () -> tensor<i32>
    %next = "vtl.cwise"(%t, %step) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<i32>, tensor<i32>) -> tensor<i32>
    vtl.yield %sum, %next : tensor<4x3xf32>, tensor<i32>
  }) : (tensor<4x3xf32>, tensor<i32>) -> (tensor<4x3xf32>, tensor<i32>)
  return %0#0 : tensor<4x3xf32>
}

func.func @rest_of_another(%n: tensor<i1>, %row: tensor<1x3xf32>) -> tensor<4x3xf32> {
  %zeros = "vtl.generic_constant"() {value = dense<0.0> : tensor<4x3xf32>} : () -> tensor<4x3xf32>
  %t0 = "vtl.generic_constant"() {value = dense<0> : tensor<i32>} : () -> tensor<i32>
  %0:2 = "vtl.while"(%zeros, %t0) ({
  ^bb0(%acc: tensor<4x3xf32>, %t: tensor<i32>):
    vtl.yield %n : tensor<i1>
  }, {
  ^bb0(%acc: tensor<4x3xf32>, %t: tensor<i32>):
    %e2 = "vtl.pseudo_expand_dims"(%t) {dims = dense<0> : tensor<i32>} : (tensor<i32>) -> tensor<1xi32>
    %e1 = "vtl.pseudo_expand_dims"(%e2) {dims = dense<0> : tensor<i32>} : (tensor<1xi32>) -> tensor<1x1xi32>
    %last = "vtl.generic_constant"() {value = dense<3> : tensor<1x1xi32>} : () -> tensor<1x1xi32>
    %rest = "vtl.cwise"(%last, %last) {op_type = "SUBTRACT", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x1xi32>, tensor<1x1xi32>) -> tensor<1x1xi32>
    %rows = "vtl.concatenation"(%e1, %rest) {mode = 1 : i32} : (tensor<1x1xi32>, tensor<1x1xi32>) -> tensor<1x2xi32>
    %others = "vtl.generic_constant"() {value = dense<0> : tensor<1x2xi32>} : () -> tensor<1x2xi32>
    %pads = "vtl.concatenation"(%rows, %others) {mode = 0 : i32} : (tensor<1x2xi32>, tensor<1x2xi32>) -> tensor<2x2xi32>
    %padded = "vtl.pseudo_dynamic_pad"(%row, %pads) : (tensor<1x3xf32>, tensor<2x2xi32>) -> tensor<4x3xf32>
    %sum = "vtl.cwise"(%acc, %padded) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4x3xf32>, tensor<4x3xf32>) -> tensor<4x3xf32>
    %step = "vtl.generic_constant"() {value = dense<1> : tensor<i32>} : () -> tensor<i32>
    %next = "vtl.cwise"(%t, %step) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<i32>, tensor<i32>) -> tensor<i32>
    vtl.yield %sum, %next : tensor<4x3xf32>, tensor<i32>
  }) : (tensor<4x3xf32>, tensor<i32>) -> (tensor<4x3xf32>, tensor<i32>)
  return %0#0 : tensor<4x3xf32>
}

func.func @stuck_counter(%n: tensor<i1>, %row: tensor<1x3xf32>) -> tensor<4x3xf32> {
  %zeros = "vtl.generic_constant"() {value = dense<0.0> : tensor<4x3xf32>} : () -> tensor<4x3xf32>
  %t0 = "vtl.generic_constant"() {value = dense<0> : tensor<i32>} : () -> tensor<i32>
  %0:2 = "vtl.while"(%zeros, %t0) ({
  ^bb0(%acc: tensor<4x3xf32>, %t: tensor<i32>):
    vtl.yield %n : tensor<i1>
  }, {
  ^bb0(%acc: tensor<4x3xf32>, %t: tensor<i32>):
    %e2 = "vtl.pseudo_expand_dims"(%t) {dims = dense<0> : tensor<i32>} : (tensor<i32>) -> tensor<1xi32>
    %e1 = "vtl.pseudo_expand_dims"(%e2) {dims = dense<0> : tensor<i32>} : (tensor<1xi32>) -> tensor<1x1xi32>
    %last = "vtl.generic_constant"() {value = dense<3> : tensor<1x1xi32>} : () -> tensor<1x1xi32>
    %rest = "vtl.cwise"(%last, %e1) {op_type = "SUBTRACT", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x1xi32>, tensor<1x1xi32>) -> tensor<1x1xi32>
    %rows = "vtl.concatenation"(%e1, %rest) {mode = 1 : i32} : (tensor<1x1xi32>, tensor<1x1xi32>) -> tensor<1x2xi32>
    %others = "vtl.generic_constant"() {value = dense<0> : tensor<1x2xi32>} : () -> tensor<1x2xi32>
    %pads = "vtl.concatenation"(%rows, %others) {mode = 0 : i32} : (tensor<1x2xi32>, tensor<1x2xi32>) -> tensor<2x2xi32>
    %padded = "vtl.pseudo_dynamic_pad"(%row, %pads) : (tensor<1x3xf32>, tensor<2x2xi32>) -> tensor<4x3xf32>
    %sum = "vtl.cwise"(%acc, %padded) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<4x3xf32>, tensor<4x3xf32>) -> tensor<4x3xf32>
    %step = "vtl.generic_constant"() {value = dense<1> : tensor<i32>} : () -> tensor<i32>
    %next = "vtl.cwise"(%step, %step) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<i32>, tensor<i32>) -> tensor<i32>
    vtl.yield %sum, %next : tensor<4x3xf32>, tensor<i32>
  }) : (tensor<4x3xf32>, tensor<i32>) -> (tensor<4x3xf32>, tensor<i32>)
  return %0#0 : tensor<4x3xf32>
}
