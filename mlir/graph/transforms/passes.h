#ifndef KORVEX_MLIR_GRAPH_TRANSFORMS_PASSES_H_
#define KORVEX_MLIR_GRAPH_TRANSFORMS_PASSES_H_

// The graph passes: legalization from vtg_tensor to vtg, copy elision and
// buffer placement.

#include <memory>

#include "mlir/IR/BuiltinOps.h"
#include "mlir/Pass/Pass.h"
#include "mlir/graph/ir/vtg_dialect.h"

namespace mlir::veltran_graph {

std::unique_ptr<OperationPass<ModuleOp>> CreateLegalizeVtgTensorPass();
std::unique_ptr<OperationPass<ModuleOp>> CreateCopyElisionPass();
std::unique_ptr<OperationPass<ModuleOp>> CreateBufferPlacementPass();

#define GEN_PASS_DECL
#include "mlir/graph/transforms/passes.h.inc"

// Registers the three passes by their arguments.
void RegisterGraphPasses();

}  // namespace mlir::veltran_graph

#endif  // KORVEX_MLIR_GRAPH_TRANSFORMS_PASSES_H_
