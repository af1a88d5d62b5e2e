#ifndef KORVEX_MLIR_GRAPH_IR_GRAPH_TEST_CONTEXT_H_
#define KORVEX_MLIR_GRAPH_IR_GRAPH_TEST_CONTEXT_H_

// For this folder's tests: a context with both graph dialects loaded and
// parsing that verifies.

#include "llvm/ADT/StringRef.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/Dialect/Quant/QuantOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/IR/OwningOpRef.h"
#include "mlir/Parser/Parser.h"
#include "mlir/graph/ir/vtg_ops.h"
#include "mlir/graph/ir/vtg_tensor_ops.h"

namespace mlir::veltran_graph {

class GraphTestContext {
 public:
  GraphTestContext() {
    context_.loadDialect<VtgDialect, veltran_graph_tensor::VtgTensorDialect,
                         func::FuncDialect, quant::QuantizationDialect>();
  }

  MLIRContext* context() { return &context_; }

  // Null when `text` does not parse or verify.
  OwningOpRef<ModuleOp> Parse(llvm::StringRef text) {
    return parseSourceString<ModuleOp>(text, &context_);
  }

  // The `index`-th operation of the function @f.
  static Operation* OpAt(ModuleOp module, int index) {
    auto function = module.lookupSymbol<func::FuncOp>("f");
    auto it = function.front().begin();
    std::advance(it, index);
    return &*it;
  }

 private:
  MLIRContext context_;
};

}  // namespace mlir::veltran_graph

#endif  // KORVEX_MLIR_GRAPH_IR_GRAPH_TEST_CONTEXT_H_
