// RUN: vtl-opt %s -vtl-legalize-tfl-variable-tensors=entry-function=absent \
// RUN:   | FileCheck %s
// RUN: vtl-opt %s -vtl-legalize-tfl-variable-tensors | FileCheck %s

// An entry name that names no function (or none at all) leaves the module
// as it is, variable inputs anywhere included.
// CHECK-LABEL: func.func @main
// CHECK-SAME: -> tensor<1x2xf32> {
// CHECK: return %{{.*}} : tensor<1x2xf32>
// CHECK-LABEL: func.func @step
// CHECK-SAME: -> tensor<1x2xf32> {
func.func @main(%x: tensor<1x4xf32>, %h: tensor<1x2xf32>, %c: tensor<1x2xf32>) -> tensor<1x2xf32> {
  %n = "tfl.no_value"() {value} : () -> none
  %0 = "tfl.lstm"(%x, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %h, %c, %n, %n, %n, %n) : (tensor<1x4xf32>, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, tensor<1x2xf32>, tensor<1x2xf32>, none, none, none, none) -> tensor<1x2xf32>
  return %0 : tensor<1x2xf32>
}
func.func @step(%x: tensor<1x4xf32>, %h: tensor<1x2xf32>, %c: tensor<1x2xf32>) -> tensor<1x2xf32> {
  %n = "tfl.no_value"() {value} : () -> none
  %0 = "tfl.lstm"(%x, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %n, %h, %c, %n, %n, %n, %n) : (tensor<1x4xf32>, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, tensor<1x2xf32>, tensor<1x2xf32>, none, none, none, none) -> tensor<1x2xf32>
  return %0 : tensor<1x2xf32>
}
