#include "tools/vtl_opt/test_passes.h"

#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/Pass/Pass.h"
#include "mlir/Pass/PassRegistry.h"
#include "mlir/layer/utils/translatability.h"

namespace korvex::vtl_opt {
namespace {

class CheckTranslatableTestPass
    : public mlir::PassWrapper<CheckTranslatableTestPass,
                               mlir::OperationPass<mlir::func::FuncOp>> {
 public:
  MLIR_DEFINE_EXPLICIT_INTERNAL_INLINE_TYPE_ID(CheckTranslatableTestPass)

  llvm::StringRef getArgument() const final {
    return "vtl-test-check-translatable";
  }
  llvm::StringRef getDescription() const final {
    return "Reports what keeps a function from becoming a layer model";
  }
  void runOnOperation() final {
    if (mlir::failed(mlir::veltran_layer::CheckTranslatable(getOperation())))
      signalPassFailure();
  }
};

}  // namespace

void RegisterTestPasses() {
  mlir::PassRegistration<CheckTranslatableTestPass>();
}

}  // namespace korvex::vtl_opt
