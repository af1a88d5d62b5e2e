#include "mlir/layer/transforms/vtl_function_pass.h"

#include "mlir/IR/BuiltinAttributes.h"

namespace mlir::veltran_layer {

bool IsLoweredFunction(func::FuncOp function, bool lower_all_functions) {
  // Every pass body expects blocks; a declaration has none to lower.
  if (function.isDeclaration()) return false;
  if (lower_all_functions) return true;
  auto marker = function->getAttrOfType<StringAttr>("vtl.codegen");
  return marker && marker.getValue() == "model_compiler";
}

}  // namespace mlir::veltran_layer
