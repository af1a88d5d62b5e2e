#include "mlir/layer/dies/constant_hoisting.h"

#include <string>

#include "absl/strings/str_cat.h"
#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/SmallVector.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/layer/ir/constant_ops.h"
#include "support/check.h"

namespace mlir::veltran_layer {
namespace {

bool IsHoistedConstant(Operation* op) {
  return llvm::isa<GenericConstantOp, ParameterOp, BiasParameterOp,
                   ConstNoneOp>(op);
}

}  // namespace

void MoveConstantsToBlockStart(ModuleOp module) {
  module.walk([](func::FuncOp function) {
    if (function.isExternal()) return;
    if (!function.getBody().hasOneBlock()) {
      korvex::Fatal(absl::StrCat("MoveConstantsToBlockStart: function @",
                                 function.getSymName().str(),
                                 " has more than one block"));
    }
    Block& block = function.getBody().front();
    llvm::SmallVector<Operation*> constants;
    for (Operation& op : block) {
      if (IsHoistedConstant(&op)) constants.push_back(&op);
    }
    Operation* previous = nullptr;
    for (Operation* constant : constants) {
      if (previous == nullptr) {
        constant->moveBefore(&block, block.begin());
      } else {
        constant->moveAfter(previous);
      }
      previous = constant;
    }
  });
}

}  // namespace mlir::veltran_layer
