#include "mlir/layer/ir/type_lists.h"

#include "llvm/Support/FormatVariadic.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/TypeUtilities.h"

namespace mlir::veltran_layer {
namespace {

bool TypesMatch(Type a, Type b, TypeListMatch mode) {
  if (a == b) return true;
  if (mode == TypeListMatch::kExact) return false;
  auto shaped_a = llvm::dyn_cast<ShapedType>(a);
  auto shaped_b = llvm::dyn_cast<ShapedType>(b);
  return shaped_a && shaped_b &&
         shaped_a.getElementType() == shaped_b.getElementType() &&
         succeeded(verifyCompatibleShape(shaped_a, shaped_b));
}

}  // namespace

LogicalResult VerifyTypeListsMatch(Operation* op,
                                   llvm::ArrayRef<NamedTypeList> lists,
                                   TypeListMatch mode) {
  if (lists.size() < 2) return success();
  const NamedTypeList& reference = lists.front();
  for (const NamedTypeList& list : lists.drop_front()) {
    if (list.types.size() != reference.types.size())
      return op->emitOpError(llvm::formatv(
          "requires the number of {0}s to be equal to the number of {1}s. "
          "Found {2} and {3} respectively",
          reference.name, list.name, reference.types.size(),
          list.types.size()));
    for (auto [index, pair] :
         llvm::enumerate(llvm::zip(reference.types, list.types))) {
      auto [expected, actual] = pair;
      if (!TypesMatch(expected, actual, mode))
        return op->emitOpError(llvm::formatv(
            "{0} type {1} is incompatible with {2} type {3} at index {4}",
            reference.name, expected, list.name, actual, index));
    }
  }
  return success();
}

}  // namespace mlir::veltran_layer
