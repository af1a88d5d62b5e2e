#include "mlir/graph/ir/sub_tensor_layout.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/SmallVector.h"

namespace mlir::veltran_graph {
namespace {

bool IsI32(Attribute attr) {
  auto integer = llvm::dyn_cast<IntegerAttr>(attr);
  return integer && integer.getType().isSignlessInteger(32);
}

}  // namespace

SubTensorLayout SubTensorLayout::get(IntegerAttr offset, ArrayAttr strides,
                                     ArrayAttr dimensions,
                                     MLIRContext* context) {
  llvm::SmallVector<NamedAttribute, 3> entries;
  if (offset) entries.emplace_back(StringAttr::get(context, "offset"), offset);
  if (strides)
    entries.emplace_back(StringAttr::get(context, "strides"), strides);
  if (dimensions)
    entries.emplace_back(StringAttr::get(context, "dimensions"), dimensions);
  return llvm::dyn_cast<SubTensorLayout>(DictionaryAttr::get(context, entries));
}

bool SubTensorLayout::classof(Attribute attr) {
  auto dictionary = llvm::dyn_cast_or_null<DictionaryAttr>(attr);
  if (!dictionary) return false;
  size_t absent = 0;
  if (Attribute offset = dictionary.get("offset")) {
    if (!IsI32(offset)) return false;
  } else {
    ++absent;
  }
  if (Attribute strides = dictionary.get("strides")) {
    auto array = llvm::dyn_cast<ArrayAttr>(strides);
    if (!array || !llvm::all_of(array, IsI32)) return false;
  } else {
    ++absent;
  }
  if (Attribute dimensions = dictionary.get("dimensions")) {
    if (!llvm::isa<ArrayAttr>(dimensions)) return false;
  } else {
    ++absent;
  }
  return dictionary.size() + absent == 3;
}

IntegerAttr SubTensorLayout::offset() const {
  return llvm::dyn_cast_or_null<IntegerAttr>(DictionaryAttr::get("offset"));
}
ArrayAttr SubTensorLayout::strides() const {
  return llvm::dyn_cast_or_null<ArrayAttr>(DictionaryAttr::get("strides"));
}
ArrayAttr SubTensorLayout::dimensions() const {
  return llvm::dyn_cast_or_null<ArrayAttr>(DictionaryAttr::get("dimensions"));
}

}  // namespace mlir::veltran_graph
