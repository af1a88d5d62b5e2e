/*
 * Sorts the operations of a function into two lists in a single walk made by the constructor. An
 * operation outside the VTL dialect, or with an operand or result lacking a static shape, gets an
 * error and goes into the illegal list. What passes is then asked through the XELO interface
 * whether it is supported, and a refusal is recorded silently. The early returns keep an operation
 * from landing in both lists.
 */
#include "mlir/layer/transforms/illegal_ops_analysis.h"

#include <string>

#include "llvm/Support/raw_ostream.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/OpDefinition.h"
#include "mlir/IR/OperationSupport.h"
#include "mlir/layer/ir/vtl_dialect.h"
#include "mlir/layer/ir/vtl_interfaces.h"

namespace mlir::veltran_layer {
namespace {

// `none`, or a tensor, vector or memref of static shape.
bool IsStaticallyShaped(Type type) {
  if (llvm::isa<NoneType>(type)) return true;
  if (!llvm::isa<TensorType, VectorType, BaseMemRefType>(type)) return false;
  // An unranked type has no static shape either, so it fails here along with dynamic dimensions.
  return llvm::cast<ShapedType>(type).hasStaticShape();
}

bool HasUnshapedType(Operation* op) {
  for (Type type : op->getOperandTypes())
    if (!IsStaticallyShaped(type)) return true;
  for (Type type : op->getResultTypes())
    if (!IsStaticallyShaped(type)) return true;
  return false;
}

std::string GenericForm(Operation* op) {
  std::string text;
  llvm::raw_string_ostream stream(text);
  op->print(stream, OpPrintingFlags().printGenericOpForm().useLocalScope());
  return text;
}

}  // namespace

IllegalOpsAnalysis::IllegalOpsAnalysis(Operation* function) {
  Dialect* vtl = function->getContext()->getLoadedDialect<VtlDialect>();
  function->walk([&](Operation* op) {
    // The function and registered terminators skip the dialect and shape checks but still reach
    // the XELO check below.
    bool exempt = op == function ||
                  (op->isRegistered() && op->hasTrait<OpTrait::IsTerminator>());
    if (!exempt) {
      // The null test matters when the VTL dialect is not loaded: `vtl` is then null too, and
      // would equal the null dialect of an unregistered operation.
      if (op->getDialect() == nullptr || op->getDialect() != vtl) {
        op->emitOpError(
            "is not supported on Veltran. See current operation:\n  ")
            << GenericForm(op);
        illegal_ops_.push_back(op);
        return;
      }
      if (HasUnshapedType(op)) {
        op->emitOpError("results don't have static shapes.");
        illegal_ops_.push_back(op);
        return;
      }
    }
    auto support = llvm::dyn_cast<XeloSupportOpInterface>(op);
    if (op->isRegistered() && support && !support.CheckSupported())
      xelo_unsupported_ops_.push_back(op);
  });
}

}  // namespace mlir::veltran_layer
