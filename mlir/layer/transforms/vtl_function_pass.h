#ifndef KORVEX_MLIR_LAYER_TRANSFORMS_VTL_FUNCTION_PASS_H_
#define KORVEX_MLIR_LAYER_TRANSFORMS_VTL_FUNCTION_PASS_H_

// The base of the function passes that lower only device functions: those
// marked for the layer compiler, or every function under
// "lower-all-functions".

#include "llvm/ADT/Hashing.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/PatternMatch.h"

namespace mlir::veltran_layer {

// Whether a filtered pass lowers `function`: a body, and either
// `lower_all_functions` or "vtl.codegen" = "model_compiler" exactly.
bool IsLoweredFunction(func::FuncOp function, bool lower_all_functions);

// A hash of what a pass may change in `root` that verification checks:
// each operation (by identity, in walk order) with its name, attributes,
// properties, operands, result types, regions, blocks, block argument
// types and successors. Equal before and after a pass, the pass changed
// nothing the verifier has not seen.
llvm::hash_code VerifiedIrHash(Operation* root);

// Hears whether a dialect conversion changed anything: the conversion tells
// it only what a successful run did.
class ChangeListener : public RewriterBase::Listener {
 public:
  bool heard() const { return heard_; }

  void notifyOperationInserted(Operation*, OpBuilder::InsertPoint) override {
    heard_ = true;
  }
  void notifyBlockInserted(Block*, Region*, Region::iterator) override {
    heard_ = true;
  }
  void notifyOperationModified(Operation*) override { heard_ = true; }
  void notifyOperationReplaced(Operation*, ValueRange) override {
    heard_ = true;
  }
  void notifyOperationErased(Operation*) override { heard_ = true; }
  void notifyBlockErased(Block*) override { heard_ = true; }

 private:
  bool heard_ = false;
};

// `GeneratedBase` is the TableGen base of a pass declared with the
// VtlFunctionPass class of passes.td, which carries the option. A run that
// leaves the function as it was preserves every analysis, so that the pass
// manager does not verify the function again. A pass whose body knows
// whether it changed the function (a greedy rewrite does) says so through
// ReportsChanges and Changed, and the function is not hashed.
template <typename GeneratedBase>
class VtlFunctionPass : public GeneratedBase {
 public:
  using GeneratedBase::GeneratedBase;

  void runOnOperation() final {
    func::FuncOp function = this->getOperation();
    if (!IsLoweredFunction(function, this->lower_all_functions_)) {
      this->markAllAnalysesPreserved();
      return;
    }
    if (ReportsChanges()) {
      changed_ = true;
      runOnFunction(function);
      if (!changed_) this->markAllAnalysesPreserved();
      return;
    }
    const llvm::hash_code before = VerifiedIrHash(function);
    known_changed_ = false;
    runOnFunction(function);
    // A body that saw its own change needs no second hash to tell.
    if (known_changed_) return;
    if (VerifiedIrHash(function) == before) this->markAllAnalysesPreserved();
  }

  // The pass body, for a function that passed the filter.
  virtual void runOnFunction(func::FuncOp function) = 0;

 protected:
  // Whether runOnFunction calls Changed with all it did.
  virtual bool ReportsChanges() const { return false; }
  // What runOnFunction changed, when ReportsChanges; a body that does not
  // call it counts as having changed the function.
  void Changed(bool changed) { changed_ = changed; }
  // For a body that does not report its changes: it saw one for certain.
  void KnownChanged() { known_changed_ = true; }

 private:
  bool changed_ = true;
  bool known_changed_ = false;
};

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_TRANSFORMS_VTL_FUNCTION_PASS_H_
