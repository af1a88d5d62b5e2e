#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_PASSES_H_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_PASSES_H_

// The pass vtl-legalize-tfl: rewrites the tfl operations of a function into
// the layer dialect with one greedily applied pattern set. An operation no
// rule takes stays tfl; the pass never fails.

#include <memory>

#include "mlir/Dialect/Arith/IR/Arith.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/Dialect/Quant/QuantOps.h"
#include "mlir/Pass/Pass.h"
#include "mlir/layer/ir/vtl_dialect.h"
#include "mlir/tfl/tfl_dialect.h"

namespace mlir::veltran_layer {

std::unique_ptr<OperationPass<func::FuncOp>> CreateLegalizeTflPass();

#define GEN_PASS_DECL
#include "mlir/layer/legalize_tfl/passes.h.inc"

// Registers vtl-legalize-tfl by its argument.
void RegisterLegalizeTflPasses();

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_PASSES_H_
