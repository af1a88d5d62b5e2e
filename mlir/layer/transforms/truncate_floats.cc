// The two forms of float truncation: one per device function, keeping its
// signature, and one for a module's entry function.

#include <string>

#include "llvm/Support/CommandLine.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/SymbolTable.h"
#include "mlir/Pass/Pass.h"
#include "mlir/layer/ir/vtl_dialect.h"
#include "mlir/layer/transforms/float_truncation.h"
#include "mlir/layer/transforms/passes.h"
#include "mlir/layer/transforms/vtl_function_pass.h"

namespace mlir::veltran_layer {

#define GEN_PASS_DEF_TRUNCATEFLOATSMODULEPASS
#include "mlir/layer/transforms/passes.h.inc"

namespace {

// Not declared in passes.td: the registration of "vtl-truncate-floats"
// belongs to the module form.
template <typename Derived>
class TruncateFloatsFunctionPassBase : public OperationPass<func::FuncOp> {
 public:
  TruncateFloatsFunctionPassBase() : OperationPass(TypeID::get<Derived>()) {}
  // The options are not copied here: they start from their defaults and register with the new
  // pass, and Pass::clone copies their values once clonePass has returned.
  TruncateFloatsFunctionPassBase(const TruncateFloatsFunctionPassBase& other)
      : OperationPass(other) {}

  std::unique_ptr<Pass> clonePass() const override {
    return std::make_unique<Derived>(*static_cast<const Derived*>(this));
  }

  llvm::StringRef getName() const override {
    return "TruncateFloatsFunctionPass";
  }
  void getDependentDialects(DialectRegistry& registry) const override {
    registry.insert<VtlDialect>();
  }

 protected:
  // VtlFunctionPass reads this member by name in its filter, so the base has to declare it; left
  // false, a function needs the vtl.codegen marker.
  Option<bool> lower_all_functions_{
      *this, "lower-all-functions",
      llvm::cl::desc("Skip function attribute check and lower all functions. "
                     "This flag is meant to be used in unit tests."),
      llvm::cl::init(false)};
  Option<TruncationTarget> truncation_target_{
      *this, "truncation-target",
      llvm::cl::desc("The target float type used during the pass."),
      llvm::cl::init(TruncationTarget::kNone),
      llvm::cl::values(
          clEnumValN(TruncationTarget::kNone, "NONE", "Skip the pass"),
          clEnumValN(TruncationTarget::kBfloat, "BFLOAT",
                     "Truncate f32 tensors to bf16 tensors"),
          clEnumValN(TruncationTarget::kHalf, "HALF",
                     "Truncate f32 tensors to f16 tensors"))};
};

class TruncateFloatsFunctionPass
    : public VtlFunctionPass<
          TruncateFloatsFunctionPassBase<TruncateFloatsFunctionPass>> {
 public:
  explicit TruncateFloatsFunctionPass(TruncationTarget target) {
    // The target is kept in the option rather than in a plain member so that a clone, which the
    // pass manager may make for each thread, receives it too.
    truncation_target_ = target;
  }
  TruncateFloatsFunctionPass(const TruncateFloatsFunctionPass& other)
      : VtlFunctionPass(other) {}

  void runOnFunction(func::FuncOp function) override {
    if (truncation_target_ == TruncationTarget::kNone) {
      // The base sets changed_ to true before this body runs, so without this call an untouched
      // function would count as changed and be verified again.
      Changed(false);
      return;
    }
    // A nested function pass may change just its own function, so callers could not follow a new
    // signature.
    if (failed(TruncateFloatsInFunction(function, truncation_target_,
                                        /*truncate_inputs_outputs=*/false))) {
      function.emitError("vtl-truncate-floats(func) pass failed.");
      signalPassFailure();
    }
  }

 protected:
  // Without a target it changes nothing; a truncation is hashed.
  bool ReportsChanges() const override {
    // Has to agree with runOnFunction, which calls Changed just for kNone: were this true for
    // kBfloat, changed_ would stay true and even a run that found nothing to truncate would be
    // verified.
    return truncation_target_ == TruncationTarget::kNone;
  }
};

class TruncateFloatsModulePass
    : public impl::TruncateFloatsModulePassBase<TruncateFloatsModulePass> {
 public:
  using TruncateFloatsModulePassBase::TruncateFloatsModulePassBase;

  void runOnOperation() override {
    // Comes before the lookup, so with no target a module without the entry function passes too.
    if (truncation_target_ == TruncationTarget::kNone) return;
    ModuleOp module = getOperation();
    // Null both when no symbol has the name and when the symbol is not a func.func, so one test
    // below covers the two.
    auto entry = llvm::dyn_cast_or_null<func::FuncOp>(
        SymbolTable::lookupSymbolIn(module, entry_function_));
    // A bodiless entry function has no signature to truncate from.
    if (!entry ||
        (truncate_function_inputs_outputs_ && entry.isDeclaration())) {
      module.emitError("module doesn't contain entry function '")
          << entry_function_ << "'";
      return signalPassFailure();
    }
    // Unlike the function form, no vtl.codegen marker is asked for here: the entry function is
    // picked by name.
    if (failed(TruncateFloatsInFunction(entry, truncation_target_,
                                        truncate_function_inputs_outputs_))) {
      module.emitError("vtl-truncate-floats(module) pass failed.");
      signalPassFailure();
    }
  }
};

}  // namespace

std::unique_ptr<Pass> CreateTruncateFloatsFunctionPass(
    TruncationTarget target) {
  return std::make_unique<TruncateFloatsFunctionPass>(target);
}

std::unique_ptr<Pass> CreateTruncateFloatsModulePass(
    llvm::StringRef entry_function, TruncationTarget target,
    bool truncate_inputs_outputs) {
  TruncateFloatsModulePassOptions options;
  // str() copies the name, so the pass does not depend on the caller's buffer, which may be gone
  // when the pipeline runs.
  options.entry_function_ = entry_function.str();
  options.truncation_target_ = target;
  options.truncate_function_inputs_outputs_ = truncate_inputs_outputs;
  return std::make_unique<TruncateFloatsModulePass>(options);
}

}  // namespace mlir::veltran_layer
