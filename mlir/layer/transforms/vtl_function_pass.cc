#include "mlir/layer/transforms/vtl_function_pass.h"

#include <cstdint>

#include "mlir/IR/BuiltinAttributes.h"

namespace mlir::veltran_layer {

bool IsLoweredFunction(func::FuncOp function, bool lower_all_functions) {
  // Every pass body expects blocks; a declaration has none to lower.
  if (function.isDeclaration()) return false;
  if (lower_all_functions) return true;
  auto marker = function->getAttrOfType<StringAttr>("vtl.codegen");
  return marker && marker.getValue() == "model_compiler";
}

namespace {

// Folds one word into the running hash: a multiply and a shift, which tell
// two states of a function apart as well as llvm::hash_combine does at a
// fraction of its cost (it runs twice for every pass on every operation).
void Mix(uint64_t& hash, uint64_t word) {
  hash = (hash ^ word) * 0x9e3779b97f4a7c15ull;
  hash ^= hash >> 29;
}

void Mix(uint64_t& hash, const void* pointer) {
  Mix(hash, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer)));
}

}  // namespace

llvm::hash_code VerifiedIrHash(Operation* root) {
  uint64_t hash = 0;
  root->walk([&](Operation* op) {
    Mix(hash, op);
    Mix(hash, op->getName().getAsOpaquePointer());
    Mix(hash, op->getRawDictionaryAttrs().getAsOpaquePointer());
    Mix(hash, static_cast<uint64_t>(op->hashProperties()));
    for (Value operand : op->getOperands())
      Mix(hash, operand.getAsOpaquePointer());
    for (Type type : op->getResultTypes()) Mix(hash, type.getAsOpaquePointer());
    for (Block* successor : op->getSuccessors()) Mix(hash, successor);
    for (Region& region : op->getRegions()) {
      Mix(hash, &region);
      for (Block& block : region) {
        Mix(hash, &block);
        for (BlockArgument argument : block.getArguments()) {
          Mix(hash, argument.getAsOpaquePointer());
          Mix(hash, argument.getType().getAsOpaquePointer());
        }
      }
    }
  });
  return llvm::hash_code(static_cast<size_t>(hash));
}

}  // namespace mlir::veltran_layer
