// The batch decision given by the options instead of inferred, and the
// reshapes that follow it.
// RUN: vtl-opt %s -vtl-normalize-tensor-rank="lower-all-functions infer-input-output-batches=false all-inputs-outputs-have-batch=true" | FileCheck %s --check-prefix=BATCH
// RUN: vtl-opt %s -vtl-normalize-tensor-rank="lower-all-functions infer-input-output-batches=false" | FileCheck %s --check-prefix=PLAIN

// BATCH: "vtl.input"(%arg0) : (tensor<8x10xf32>) -> tensor<8x1x1x10xf32>
// BATCH: %[[B:.*]] = "vtl.input"(%arg1) : (tensor<2x3x4xf32>) -> tensor<2x1x3x4xf32>
// BATCH: "vtl.reshape"(%[[B]]) : (tensor<2x1x3x4xf32>) -> tensor<2x1x1x12xf32>
// BATCH: "vtl.reshape"(%{{.*}}) : (tensor<2x3x4x5xf32>) -> tensor<2x1x1x60xf32>
// PLAIN: "vtl.input"(%arg0) : (tensor<8x10xf32>) -> tensor<1x1x8x10xf32>
// PLAIN: %[[B:.*]] = "vtl.input"(%arg1) : (tensor<2x3x4xf32>) -> tensor<1x2x3x4xf32>
// PLAIN: "vtl.reshape"(%[[B]]) : (tensor<1x2x3x4xf32>) -> tensor<1x1x2x12xf32>
// The reshape follows the attempt, not the batch decision.
// PLAIN: "vtl.reshape"(%{{.*}}) : (tensor<2x3x4x5xf32>) -> tensor<2x1x1x60xf32>
func.func @main(%a: tensor<8x10xf32>, %b: tensor<2x3x4xf32>, %c: tensor<2x3x4x5xf32>) {
  %0 = "vtl.input"(%a) : (tensor<8x10xf32>) -> tensor<8x10xf32>
  %1 = "vtl.input"(%b) : (tensor<2x3x4xf32>) -> tensor<2x3x4xf32>
  %2 = "vtl.reshape"(%1) : (tensor<2x3x4xf32>) -> tensor<2x12xf32>
  %3 = "vtl.input"(%c) : (tensor<2x3x4x5xf32>) -> tensor<2x3x4x5xf32>
  %4 = "vtl.reshape"(%3) : (tensor<2x3x4x5xf32>) -> tensor<2x60xf32>
  return
}
