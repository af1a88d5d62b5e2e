// Device clusters formed from operations marked with a device id and a
// runtime estimate.
// RUN: vtl-opt %s -split-input-file -allow-unregistered-dialect -pass-pipeline='builtin.module(func.func(vtl-test-form-device-clusters{device-type=XELO budget=100}))' | FileCheck %s
// RUN: vtl-opt %s -split-input-file -allow-unregistered-dialect -pass-pipeline='builtin.module(func.func(vtl-test-form-device-clusters{device-type=DIE budget=10}))' | FileCheck %s --check-prefix=SMALL

// Three operations of 40 us in a budget of 100: [a, b], then [c]. Each
// launch yields only what is used outside it, and the marks are gone.
// CHECK-LABEL: func.func @budget
// CHECK-NEXT: %[[L0:.*]] = "vtl.device_launch"() ({
// CHECK-NEXT: %[[A:.*]] = "test.a"(%arg0)
// CHECK-NOT: vtl_device_id
// CHECK-NEXT: %[[B:.*]] = "test.b"(%[[A]])
// CHECK-NEXT: vtl.yield %[[B]] : tensor<4xi8>
// CHECK-NEXT: }) {device_type = "XELO", instance_id = 0 : i32} : () -> tensor<4xi8>
// CHECK-NEXT: %[[L1:.*]] = "vtl.device_launch"() ({
// CHECK-NEXT: %[[C:.*]] = "test.c"(%[[L0]])
// CHECK-NEXT: vtl.yield %[[C]] : tensor<4xi8>
// CHECK-NEXT: }) {device_type = "XELO", instance_id = 0 : i32}
// CHECK-NEXT: return %[[L1]]

// With a budget below every runtime, each marked operation is alone.
// SMALL-LABEL: func.func @budget
// SMALL-COUNT-3: "vtl.device_launch"
// SMALL-NOT: "vtl.device_launch"
// SMALL: return
func.func @budget(%in: tensor<4xi8>) -> tensor<4xi8> {
  %a = "test.a"(%in) {vtl_device_id = 0 : i32, vtl_runtime_in_us = 40.0 : f32} : (tensor<4xi8>) -> tensor<4xi8>
  %b = "test.b"(%a) {vtl_device_id = 0 : i32, vtl_runtime_in_us = 40.0 : f32} : (tensor<4xi8>) -> tensor<4xi8>
  %c = "test.c"(%b) {vtl_device_id = 0 : i32, vtl_runtime_in_us = 40.5 : f32} : (tensor<4xi8>) -> tensor<4xi8>
  return %c : tensor<4xi8>
}

// -----

// An operation without a runtime ends a cluster by budget only when the
// budget is already overdrawn: after [a] (40 in 100) the unmarked-runtime b
// joins; in the budget of 10, a alone overdraws it, so b starts anew, while
// the zero-cost c joins b.
// CHECK-LABEL: func.func @unmarked_runtime
// CHECK-NEXT: "vtl.device_launch"
// CHECK-NEXT: "test.a"
// CHECK-NEXT: "test.b"
// CHECK-NEXT: "test.c"
// CHECK-NEXT: vtl.yield
// CHECK-NEXT: }) {device_type = "XELO", instance_id = 3 : i32}
// CHECK-NEXT: return
// SMALL-LABEL: func.func @unmarked_runtime
// SMALL-NEXT: "vtl.device_launch"
// SMALL-NEXT: "test.a"
// SMALL-NEXT: vtl.yield
// SMALL-NEXT: }) {device_type = "DIE", instance_id = 3 : i32}
// SMALL-NEXT: "vtl.device_launch"
// SMALL-NEXT: "test.b"
// SMALL-NEXT: "test.c"
// SMALL-NEXT: vtl.yield
// SMALL-NEXT: }) {device_type = "DIE", instance_id = 3 : i32}
func.func @unmarked_runtime(%in: tensor<4xi8>) -> tensor<4xi8> {
  %a = "test.a"(%in) {vtl_device_id = 3 : i32, vtl_runtime_in_us = 40.0 : f32} : (tensor<4xi8>) -> tensor<4xi8>
  %b = "test.b"(%a) {vtl_device_id = 3 : i32} : (tensor<4xi8>) -> tensor<4xi8>
  %c = "test.c"(%b) {vtl_device_id = 3 : i32} : (tensor<4xi8>) -> tensor<4xi8>
  return %c : tensor<4xi8>
}

// -----

// An unmarked operation between two of one id uses the first one's result:
// the first launch holds only a, and b gets its own launch after the
// unmarked operation.
// CHECK-LABEL: func.func @dependent_unmarked
// CHECK-NEXT: %[[L0:.*]] = "vtl.device_launch"
// CHECK-NEXT: "test.a"
// CHECK-NEXT: vtl.yield
// CHECK-NEXT: })
// CHECK-NEXT: %[[U:.*]] = "test.unmarked"(%[[L0]])
// CHECK-NEXT: "vtl.device_launch"
// CHECK-NEXT: "test.b"(%[[U]])
// CHECK-NEXT: vtl.yield
func.func @dependent_unmarked(%in: tensor<4xi8>) -> tensor<4xi8> {
  %a = "test.a"(%in) {vtl_device_id = 0 : i32, vtl_runtime_in_us = 1.0 : f32} : (tensor<4xi8>) -> tensor<4xi8>
  %u = "test.unmarked"(%a) : (tensor<4xi8>) -> tensor<4xi8>
  %b = "test.b"(%u) {vtl_device_id = 0 : i32, vtl_runtime_in_us = 1.0 : f32} : (tensor<4xi8>) -> tensor<4xi8>
  return %b : tensor<4xi8>
}

// -----

// An operation of another id that does not read the open cluster is passed
// over and clustered in the next sweep; a and b form one launch around it.
// A result used only inside its launch is no output: the launch of [a, b]
// yields b alone.
// CHECK-LABEL: func.func @other_id_passed_over
// CHECK-NEXT: %[[O:.*]] = "vtl.device_launch"
// CHECK-NEXT: "test.other"(%arg0)
// CHECK-NEXT: vtl.yield
// CHECK-NEXT: }) {device_type = "XELO", instance_id = 1 : i32} : () -> tensor<4xi8>
// CHECK-NEXT: %[[L:.*]] = "vtl.device_launch"
// CHECK-NEXT: %[[A:.*]] = "test.a"(%arg0)
// CHECK-NEXT: %[[B:.*]] = "test.b"(%[[A]])
// CHECK-NEXT: vtl.yield %[[B]] : tensor<4xi8>
// CHECK-NEXT: }) {device_type = "XELO", instance_id = 0 : i32} : () -> tensor<4xi8>
// CHECK-NEXT: return %[[L]], %[[O]]
func.func @other_id_passed_over(%in: tensor<4xi8>) -> (tensor<4xi8>, tensor<4xi8>) {
  %a = "test.a"(%in) {vtl_device_id = 0 : i32, vtl_runtime_in_us = 1.0 : f32} : (tensor<4xi8>) -> tensor<4xi8>
  %o = "test.other"(%in) {vtl_device_id = 1 : i32, vtl_runtime_in_us = 1.0 : f32} : (tensor<4xi8>) -> tensor<4xi8>
  %b = "test.b"(%a) {vtl_device_id = 0 : i32, vtl_runtime_in_us = 1.0 : f32} : (tensor<4xi8>) -> tensor<4xi8>
  return %b, %o : tensor<4xi8>, tensor<4xi8>
}

// -----

// An operation of another id that reads the open cluster ends it, and waits
// for the next sweep itself.
// CHECK-LABEL: func.func @other_id_dependent
// CHECK-NEXT: %[[L:.*]] = "vtl.device_launch"
// CHECK-NEXT: "test.a"
// CHECK-NEXT: vtl.yield
// CHECK-NEXT: }) {device_type = "XELO", instance_id = 0 : i32}
// CHECK-NEXT: "vtl.device_launch"
// CHECK-NEXT: "test.other"(%[[L]])
// CHECK-NEXT: vtl.yield
// CHECK-NEXT: }) {device_type = "XELO", instance_id = 1 : i32}
// CHECK-NEXT: "vtl.device_launch"
// CHECK-NEXT: "test.b"
// CHECK-NEXT: vtl.yield
// CHECK-NEXT: }) {device_type = "XELO", instance_id = 0 : i32}
func.func @other_id_dependent(%in: tensor<4xi8>) -> (tensor<4xi8>, tensor<4xi8>) {
  %a = "test.a"(%in) {vtl_device_id = 0 : i32, vtl_runtime_in_us = 1.0 : f32} : (tensor<4xi8>) -> tensor<4xi8>
  %o = "test.other"(%a) {vtl_device_id = 1 : i32, vtl_runtime_in_us = 1.0 : f32} : (tensor<4xi8>) -> tensor<4xi8>
  %b = "test.b"(%o) {vtl_device_id = 0 : i32, vtl_runtime_in_us = 1.0 : f32} : (tensor<4xi8>) -> tensor<4xi8>
  return %b, %o : tensor<4xi8>, tensor<4xi8>
}

// -----

// An operand-free unmarked producer inside the cluster's span is harmless:
// it stays before the launch, which reads it.
// CHECK-LABEL: func.func @inputless_producer
// CHECK-NEXT: %[[K:.*]] = "test.constant"()
// CHECK-NEXT: "vtl.device_launch"
// CHECK-NEXT: "test.a"
// CHECK-NEXT: "test.b"(%{{.*}}, %[[K]])
// CHECK-NEXT: vtl.yield
func.func @inputless_producer(%in: tensor<4xi8>) -> tensor<4xi8> {
  %a = "test.a"(%in) {vtl_device_id = 0 : i32, vtl_runtime_in_us = 1.0 : f32} : (tensor<4xi8>) -> tensor<4xi8>
  %k = "test.constant"() : () -> tensor<4xi8>
  %b = "test.b"(%a, %k) {vtl_device_id = 0 : i32, vtl_runtime_in_us = 1.0 : f32} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
  return %b : tensor<4xi8>
}

// -----

// An unmarked operation that reads the cluster inside its own region ends
// it as an operand would: the launch must stand before that read.
// CHECK-LABEL: func.func @nested_reader
// CHECK-NEXT: %[[L:.*]] = "vtl.device_launch"
// CHECK-NEXT: "test.a"
// CHECK-NEXT: vtl.yield
// CHECK-NEXT: })
// CHECK-NEXT: "test.region"() ({
// CHECK-NEXT: "test.use"(%[[L]])
// CHECK: "vtl.device_launch"
// CHECK-NEXT: "test.b"
func.func @nested_reader(%in: tensor<4xi8>) -> tensor<4xi8> {
  %a = "test.a"(%in) {vtl_device_id = 0 : i32, vtl_runtime_in_us = 1.0 : f32} : (tensor<4xi8>) -> tensor<4xi8>
  %r = "test.region"() ({
    %u = "test.use"(%a) : (tensor<4xi8>) -> tensor<4xi8>
    "test.yield"(%u) : (tensor<4xi8>) -> ()
  }) : () -> tensor<4xi8>
  %b = "test.b"(%r) {vtl_device_id = 0 : i32, vtl_runtime_in_us = 1.0 : f32} : (tensor<4xi8>) -> tensor<4xi8>
  return %b : tensor<4xi8>
}

// -----

// x belongs to a's device but reads p, another device's operation inside
// the span of [a, b]: x starts a cluster of its own.
// CHECK-LABEL: func.func @foreign_producer_in_span
// CHECK: %[[P:.*]] = "vtl.device_launch"() ({
// CHECK-NEXT: "test.p"
// CHECK: "vtl.device_launch"() ({
// CHECK-NEXT: "test.a"
// CHECK-NEXT: "test.b"
// CHECK-NEXT: vtl.yield
// CHECK: "vtl.device_launch"() ({
// CHECK-NEXT: "test.x"(%[[P]])
// CHECK-NEXT: vtl.yield
func.func @foreign_producer_in_span(%in: tensor<4xi8>) -> (tensor<4xi8>, tensor<4xi8>) {
  %a = "test.a"(%in) {vtl_device_id = 0 : i32, vtl_runtime_in_us = 1.0 : f32} : (tensor<4xi8>) -> tensor<4xi8>
  %p = "test.p"(%in) {vtl_device_id = 1 : i32, vtl_runtime_in_us = 1.0 : f32} : (tensor<4xi8>) -> tensor<4xi8>
  %b = "test.b"(%in) {vtl_device_id = 0 : i32, vtl_runtime_in_us = 1.0 : f32} : (tensor<4xi8>) -> tensor<4xi8>
  %x = "test.x"(%p) {vtl_device_id = 0 : i32, vtl_runtime_in_us = 1.0 : f32} : (tensor<4xi8>) -> tensor<4xi8>
  return %a, %x : tensor<4xi8>, tensor<4xi8>
}

// -----

// A cluster's budget may be spent exactly: 60 and 40 us share one launch
// of 100.
// CHECK-LABEL: func.func @exact_fit
// CHECK-NEXT: "vtl.device_launch"
// CHECK-NEXT: "test.a"
// CHECK-NEXT: "test.b"
// CHECK-NEXT: vtl.yield
// CHECK-NEXT: })
// CHECK-NEXT: return
func.func @exact_fit(%in: tensor<4xi8>) -> tensor<4xi8> {
  %a = "test.a"(%in) {vtl_device_id = 0 : i32, vtl_runtime_in_us = 60.0 : f32} : (tensor<4xi8>) -> tensor<4xi8>
  %b = "test.b"(%a) {vtl_device_id = 0 : i32, vtl_runtime_in_us = 40.0 : f32} : (tensor<4xi8>) -> tensor<4xi8>
  return %b : tensor<4xi8>
}

// -----

// A host operation before the cluster's first one is no reason to end it.
// CHECK-LABEL: func.func @host_producer_before
// CHECK-NEXT: "test.h"
// CHECK-NEXT: "vtl.device_launch"
// CHECK-NEXT: "test.a"
// CHECK-NEXT: "test.b"
// CHECK-NEXT: vtl.yield
func.func @host_producer_before(%in: tensor<4xi8>) -> tensor<4xi8> {
  %h = "test.h"(%in) : (tensor<4xi8>) -> tensor<4xi8>
  %a = "test.a"(%in) {vtl_device_id = 0 : i32, vtl_runtime_in_us = 1.0 : f32} : (tensor<4xi8>) -> tensor<4xi8>
  %b = "test.b"(%h, %a) {vtl_device_id = 0 : i32, vtl_runtime_in_us = 1.0 : f32} : (tensor<4xi8>, tensor<4xi8>) -> tensor<4xi8>
  return %b : tensor<4xi8>
}

// -----

// An operation of another id that reads the open cluster ends it: b,
// independent of a, starts a launch of its own after x's.
// CHECK-LABEL: func.func @other_device_reads
// CHECK-NEXT: %[[A:.*]] = "vtl.device_launch"
// CHECK-NEXT: "test.a"
// CHECK-NEXT: vtl.yield
// CHECK-NEXT: }) {device_type = "XELO", instance_id = 0 : i32}
// CHECK-NEXT: "vtl.device_launch"
// CHECK-NEXT: "test.x"(%[[A]])
// CHECK-NEXT: vtl.yield
// CHECK-NEXT: }) {device_type = "XELO", instance_id = 5 : i32}
// CHECK-NEXT: "vtl.device_launch"
// CHECK-NEXT: "test.b"
func.func @other_device_reads(%in: tensor<4xi8>) -> (tensor<4xi8>, tensor<4xi8>) {
  %a = "test.a"(%in) {vtl_device_id = 0 : i32, vtl_runtime_in_us = 1.0 : f32} : (tensor<4xi8>) -> tensor<4xi8>
  %x = "test.x"(%a) {vtl_device_id = 5 : i32, vtl_runtime_in_us = 1.0 : f32} : (tensor<4xi8>) -> tensor<4xi8>
  %b = "test.b"(%in) {vtl_device_id = 0 : i32, vtl_runtime_in_us = 1.0 : f32} : (tensor<4xi8>) -> tensor<4xi8>
  return %x, %b : tensor<4xi8>, tensor<4xi8>
}

// -----

// A runtime beyond 32 bits saturates: a overdraws the budget, so even b,
// without a runtime, starts anew.
// CHECK-LABEL: func.func @saturated_runtime
// CHECK-NEXT: "vtl.device_launch"
// CHECK-NEXT: "test.a"
// CHECK-NEXT: vtl.yield
// CHECK-NEXT: })
// CHECK-NEXT: "vtl.device_launch"
// CHECK-NEXT: "test.b"
func.func @saturated_runtime(%in: tensor<4xi8>) -> tensor<4xi8> {
  %a = "test.a"(%in) {vtl_device_id = 0 : i32, vtl_runtime_in_us = 1.0e10 : f32} : (tensor<4xi8>) -> tensor<4xi8>
  %b = "test.b"(%a) {vtl_device_id = 0 : i32} : (tensor<4xi8>) -> tensor<4xi8>
  return %b : tensor<4xi8>
}
