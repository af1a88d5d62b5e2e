// RUN: vtl-opt %s -split-input-file -verify-diagnostics \
// RUN:   -vtl-legalize-tfl-variable-tensors=entry-function=main | FileCheck %s
// RUN: not vtl-opt %s -split-input-file \
// RUN:   -vtl-legalize-tfl-variable-tensors=entry-function=main 2>&1 \
// RUN:   | FileCheck %s --check-prefix=ERROR

// The LSTM's activation state h returns the LSTM's output, its cell state c
// returns c itself; the names follow the inputs' with a suffix. An input
// only plain operations use (x) gets no result, and result attributes grow
// with the results.
// CHECK-LABEL: func.func @main
// CHECK-SAME: (%[[X:.*]]: tensor<1x4xf32>, %[[H:.*]]: tensor<1x2xf32>, %[[C:.*]]: tensor<1x2xf32>)
// CHECK-SAME: -> (tensor<1x4xf32> {tf.kept}, tensor<1x2xf32>, tensor<1x2xf32>)
// CHECK-SAME: attributes {tf.entry_function = {inputs = "x,h,c", outputs = "out,h_variable_output,c_variable_output"}}
// CHECK: %[[ADD:.*]] = "tfl.add"(%[[X]], %[[X]])
// CHECK: %[[LSTM:.*]] = "tfl.lstm"
// CHECK-NEXT: return %[[ADD]], %[[LSTM]], %[[C]] : tensor<1x4xf32>, tensor<1x2xf32>, tensor<1x2xf32>
func.func @main(%x: tensor<1x4xf32>, %h: tensor<1x2xf32>, %c: tensor<1x2xf32>) -> (tensor<1x4xf32> {tf.kept}) attributes {tf.entry_function = {inputs = "x,h,c", outputs = "out"}} {
  %0 = "tfl.add"(%x, %x) {fused_activation_function = "NONE"} : (tensor<1x4xf32>, tensor<1x4xf32>) -> tensor<1x4xf32>
  %n = "tfl.no_value"() {value} : () -> none
  %1 = "tfl.lstm"(%x, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %h, %c, %n, %n, %n, %n) : (tensor<1x4xf32>, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, tensor<1x2xf32>, tensor<1x2xf32>, none, none, none, none) -> tensor<1x2xf32>
  return %0 : tensor<1x4xf32>
}

// -----

// Two LSTMs in sequence: the later one decides. Equal input names are made
// unique by a counter appended directly; other functions without variable
// inputs are fine.
// CHECK-LABEL: func.func @helper
// CHECK-SAME: -> tensor<1x2xf32>
// CHECK-LABEL: func.func @main
// CHECK-SAME: -> (tensor<1x2xf32>, tensor<1x2xf32>)
// CHECK-SAME: outputs = "out,s_variable_output,s_variable_output1"
// CHECK: "tfl.lstm"
// CHECK: %[[SECOND:.*]] = "tfl.lstm"
// CHECK-NEXT: return %[[SECOND]], %arg2
func.func @helper(%a: tensor<1x2xf32>) -> tensor<1x2xf32> {
  return %a : tensor<1x2xf32>
}
func.func @main(%x: tensor<1x4xf32>, %h: tensor<1x2xf32>, %c: tensor<1x2xf32>) attributes {tf.entry_function = {inputs = "x,s,s", outputs = "out"}} {
  %n = "tfl.no_value"() {value} : () -> none
  %0 = "tfl.lstm"(%x, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %h, %c, %n, %n, %n, %n) : (tensor<1x4xf32>, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, tensor<1x2xf32>, tensor<1x2xf32>, none, none, none, none) -> tensor<1x2xf32>
  %1 = "tfl.lstm"(%x, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %h, %c, %n, %n, %n, %n) : (tensor<1x4xf32>, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, tensor<1x2xf32>, tensor<1x2xf32>, none, none, none, none) -> tensor<1x2xf32>
  return
}

// -----

// Without "tf.entry_function" the results are added, unnamed.
// CHECK-LABEL: func.func @main
// CHECK-SAME: -> (tensor<1x2xf32>, tensor<1x2xf32>) {
// CHECK: %[[LSTM:.*]] = "tfl.lstm"
// CHECK-NEXT: return %[[LSTM]], %arg2
func.func @main(%x: tensor<1x4xf32>, %h: tensor<1x2xf32>, %c: tensor<1x2xf32>) {
  %n = "tfl.no_value"() {value} : () -> none
  %0 = "tfl.lstm"(%x, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %h, %c, %n, %n, %n, %n) : (tensor<1x4xf32>, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, tensor<1x2xf32>, tensor<1x2xf32>, none, none, none, none) -> tensor<1x2xf32>
  return
}

// -----

// An inputs list too short for c names h's result alone.
// CHECK-LABEL: func.func @main
// CHECK-SAME: -> (tensor<1x2xf32>, tensor<1x2xf32>)
// CHECK-SAME: {inputs = "x,h", outputs = "out,h_variable_output"}
func.func @main(%x: tensor<1x4xf32>, %h: tensor<1x2xf32>, %c: tensor<1x2xf32>) attributes {tf.entry_function = {inputs = "x,h", outputs = "out"}} {
  %n = "tfl.no_value"() {value} : () -> none
  %0 = "tfl.lstm"(%x, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %h, %c, %n, %n, %n, %n) : (tensor<1x4xf32>, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, tensor<1x2xf32>, tensor<1x2xf32>, none, none, none, none) -> tensor<1x2xf32>
  return
}

// -----

// A dictionary without an "inputs" list gets no names.
// CHECK-LABEL: func.func @main
// CHECK-SAME: -> (tensor<1x2xf32>, tensor<1x2xf32>)
// CHECK-SAME: attributes {tf.entry_function = {outputs = "out"}}
func.func @main(%x: tensor<1x4xf32>, %h: tensor<1x2xf32>, %c: tensor<1x2xf32>) attributes {tf.entry_function = {outputs = "out"}} {
  %n = "tfl.no_value"() {value} : () -> none
  %0 = "tfl.lstm"(%x, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %h, %c, %n, %n, %n, %n) : (tensor<1x4xf32>, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, tensor<1x2xf32>, tensor<1x2xf32>, none, none, none, none) -> tensor<1x2xf32>
  return
}

// -----

// A dictionary without an "outputs" list gets no names either.
// CHECK-LABEL: func.func @main
// CHECK-SAME: -> (tensor<1x2xf32>, tensor<1x2xf32>)
// CHECK-SAME: attributes {tf.entry_function = {inputs = "x,h,c"}} {
func.func @main(%x: tensor<1x4xf32>, %h: tensor<1x2xf32>, %c: tensor<1x2xf32>) attributes {tf.entry_function = {inputs = "x,h,c"}} {
  %n = "tfl.no_value"() {value} : () -> none
  %0 = "tfl.lstm"(%x, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %h, %c, %n, %n, %n, %n) : (tensor<1x4xf32>, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, tensor<1x2xf32>, tensor<1x2xf32>, none, none, none, none) -> tensor<1x2xf32>
  return
}

// -----

// One input as both states of an LSTM: its lower operand, the activation
// state, decides, and the LSTM's output is its next value.
// CHECK-LABEL: func.func @main
// CHECK-SAME: -> tensor<1x2xf32>
// CHECK: %[[LSTM:.*]] = "tfl.lstm"
// CHECK-NEXT: return %[[LSTM]] : tensor<1x2xf32>
func.func @main(%x: tensor<1x4xf32>, %s: tensor<1x2xf32>) {
  %n = "tfl.no_value"() {value} : () -> none
  %0 = "tfl.lstm"(%x, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %s, %s, %n, %n, %n, %n) : (tensor<1x4xf32>, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, tensor<1x2xf32>, tensor<1x2xf32>, none, none, none, none) -> tensor<1x2xf32>
  return
}

// -----

// An entry function without a body is left as it is.
// CHECK-LABEL: func.func private @main(tensor<1x2xf32>)
// CHECK-NOT: ->
func.func private @main(tensor<1x2xf32>)

// -----

// A variable input of another function fails the pass; the message ends in
// a newline.
// ERROR: error: cannot handle variable inputs in none-entry function{{$}}
// ERROR-EMPTY:
// expected-error@+1 {{cannot handle variable inputs in none-entry function}}
module {
  func.func @main(%x: tensor<1x4xf32>) -> tensor<1x4xf32> {
    return %x : tensor<1x4xf32>
  }
  func.func @step(%x: tensor<1x4xf32>, %h: tensor<1x2xf32>, %c: tensor<1x2xf32>) -> tensor<1x2xf32> {
    %n = "tfl.no_value"() {value} : () -> none
    %0 = "tfl.lstm"(%x, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %h, %c, %n, %n, %n, %n) : (tensor<1x4xf32>, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, tensor<1x2xf32>, tensor<1x2xf32>, none, none, none, none) -> tensor<1x2xf32>
    return %0 : tensor<1x2xf32>
  }
}
