#ifndef KORVEX_MLIR_LAYER_TRANSFORMS_PASSES_H_
#define KORVEX_MLIR_LAYER_TRANSFORMS_PASSES_H_

// The layer-dialect passes. The pipelines build them through these
// functions; RegisterLayerPasses makes them known to textual pass pipelines.

#include <memory>

#include "llvm/ADT/StringRef.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/Pass/Pass.h"

namespace mlir::veltran_layer {

// Turns the variable (state) inputs of `entry_function` into plain inputs
// plus extra results; a variable input of another function fails the pass.
std::unique_ptr<Pass> CreateLegalizeTflVariableTensorsPass(
    llvm::StringRef entry_function = "");

#define GEN_PASS_DECL
#include "mlir/layer/transforms/passes.h.inc"

// Registers every pass above under its argument.
void RegisterLayerPasses();

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_TRANSFORMS_PASSES_H_
