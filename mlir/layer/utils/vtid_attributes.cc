/*
 * Reads vtids from array attributes of a function, as a whole list or one element at a time. Both
 * ways convert elements through VtidOf, but a list keeps negative values as they are, while
 * GetVtidAt turns them into nullopt.
 */
#include "mlir/layer/utils/vtid_attributes.h"

#include "mlir/IR/BuiltinAttributes.h"

namespace mlir::veltran_layer {
namespace {

constexpr int32_t kNoVtid = -1;

int32_t VtidOf(Attribute element) {
  auto integer = llvm::dyn_cast<IntegerAttr>(element);
  if (!integer) return kNoVtid;
  return static_cast<int32_t>(integer.getValue().getSExtValue());
}

}  // namespace

std::vector<int32_t> GetVtidList(func::FuncOp function,
                                 llvm::StringRef attribute_name, int count) {
  auto array = function->getAttrOfType<ArrayAttr>(attribute_name);
  // The count matters only here; a present array sets its own length, even when that differs from
  // the number of values.
  if (!array) return std::vector<int32_t>(count, kNoVtid);
  std::vector<int32_t> vtids;
  vtids.reserve(array.size());
  for (Attribute element : array) vtids.push_back(VtidOf(element));
  return vtids;
}

std::vector<int32_t> GetInputVtids(func::FuncOp function) {
  return GetVtidList(function, kInputVtidsAttr,
                     function.getFunctionType().getNumInputs());
}

std::vector<int32_t> GetOutputVtids(func::FuncOp function) {
  return GetVtidList(function, kOutputVtidsAttr,
                     function.getFunctionType().getNumResults());
}

std::optional<int32_t> GetVtidAt(func::FuncOp function, int index,
                                 llvm::StringRef attribute_name) {
  auto array = function->getAttrOfType<ArrayAttr>(attribute_name);
  if (!array || index < 0 || static_cast<size_t>(index) >= array.size())
    return std::nullopt;
  int32_t vtid = VtidOf(array[index]);
  // The sign is tested after the cut to 32 bits, so 4294967295 reads as -1 and gives nullopt.
  if (vtid < 0) return std::nullopt;
  return vtid;
}

std::optional<int32_t> GetOutputVtidAt(func::FuncOp function, int index) {
  return GetVtidAt(function, index, kOutputVtidsAttr);
}

}  // namespace mlir::veltran_layer
