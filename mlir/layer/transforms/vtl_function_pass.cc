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

llvm::hash_code VerifiedIrHash(Operation* root) {
  llvm::hash_code hash(0);
  root->walk([&](Operation* op) {
    hash = llvm::hash_combine(hash, op, op->getName().getAsOpaquePointer(),
                              op->getRawDictionaryAttrs().getAsOpaquePointer(),
                              op->hashProperties());
    for (Value operand : op->getOperands())
      hash = llvm::hash_combine(hash, operand.getAsOpaquePointer());
    for (Type type : op->getResultTypes())
      hash = llvm::hash_combine(hash, type.getAsOpaquePointer());
    for (Block* successor : op->getSuccessors())
      hash = llvm::hash_combine(hash, successor);
    for (Region& region : op->getRegions()) {
      hash = llvm::hash_combine(hash, &region);
      for (Block& block : region) {
        hash = llvm::hash_combine(hash, &block);
        for (BlockArgument argument : block.getArguments())
          hash = llvm::hash_combine(hash, argument.getAsOpaquePointer(),
                                    argument.getType().getAsOpaquePointer());
      }
    }
  });
  return hash;
}

}  // namespace mlir::veltran_layer
