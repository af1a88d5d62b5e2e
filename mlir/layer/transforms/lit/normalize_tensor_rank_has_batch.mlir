// A pass object that saw a batch treats later functions as batched, even
// those that show none; one thread keeps the order of the functions.
// RUN: vtl-opt %s --mlir-disable-threading -vtl-normalize-tensor-rank=lower-all-functions | FileCheck %s
// RUN: vtl-opt %s --mlir-disable-threading -vtl-normalize-tensor-rank | FileCheck %s --check-prefix=MARKED

// CHECK-LABEL: func.func @unbatched_first
// CHECK: "vtl.input"(%arg0) : (tensor<8x10xf32>) -> tensor<1x1x8x10xf32>
// CHECK-LABEL: func.func @batched
// CHECK-LABEL: func.func @unbatched_after
// CHECK: "vtl.input"(%arg0) : (tensor<8x10xf32>) -> tensor<8x1x1x10xf32>
// Functions not marked for the layer compiler are skipped.
// MARKED: "vtl.input"(%arg0) : (tensor<8x10xf32>) -> tensor<8x10xf32>
// MARKED: "vtl.input"(%arg0) : (tensor<2x4x4x3xf32>) -> tensor<2x4x4x3xf32>
// MARKED: "vtl.input"(%arg0) : (tensor<8x10xf32>) -> tensor<1x1x8x10xf32>
func.func @unbatched_first(%a: tensor<8x10xf32>) {
  %0 = "vtl.input"(%a) : (tensor<8x10xf32>) -> tensor<8x10xf32>
  return
}

func.func @batched(%a: tensor<2x4x4x3xf32>) {
  %0 = "vtl.input"(%a) : (tensor<2x4x4x3xf32>) -> tensor<2x4x4x3xf32>
  return
}

func.func @unbatched_after(%a: tensor<8x10xf32>) attributes {vtl.codegen = "model_compiler"} {
  %0 = "vtl.input"(%a) : (tensor<8x10xf32>) -> tensor<8x10xf32>
  return
}
