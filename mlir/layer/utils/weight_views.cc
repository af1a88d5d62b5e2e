#include "mlir/layer/utils/weight_views.h"

#include <cstdint>
#include <string>
#include <utility>

#include "absl/strings/str_cat.h"
#include "mlir/IR/AsmState.h"
#include "mlir/IR/BuiltinDialect.h"
#include "mlir/IR/DialectResourceBlobManager.h"

namespace mlir::veltran_layer {

// Named by the attribute, which the context never frees: a second view of
// it finds the first one's resource.
std::string ViewName(DenseElementsAttr dense) {
  return absl::StrCat(
      "weights_",
      absl::Hex(reinterpret_cast<uintptr_t>(dense.getAsOpaquePointer())));
}

DenseResourceElementsAttr ViewOfDenseBytes(DenseElementsAttr dense,
                                           ShapedType type) {
  if (dense.isSplat()) return {};
  MLIRContext* context = dense.getContext();
  const std::string name = ViewName(dense);
  auto& resources = DenseResourceElementsHandle::getManagerInterface(context);
  if (DialectResourceBlobManager::BlobEntry* entry =
          resources.getBlobManager().lookup(name)) {
    return DenseResourceElementsAttr::get(
        type, DenseResourceElementsHandle(
                  entry, llvm::cast<BuiltinDialect>(resources.getDialect())));
  }
  return DenseResourceElementsAttr::get(
      type, resources.insert(name, UnmanagedAsmResourceBlob::allocateWithAlign(
                                       dense.getRawData(), /*align=*/1)));
}

DenseResourceElementsAttr RewrittenView(
    MLIRContext* context, llvm::StringRef name, ShapedType type, size_t size,
    size_t align, llvm::function_ref<void(llvm::MutableArrayRef<char>)> fill) {
  auto& resources = DenseResourceElementsHandle::getManagerInterface(context);
  if (DialectResourceBlobManager::BlobEntry* entry =
          resources.getBlobManager().lookup(name)) {
    return DenseResourceElementsAttr::get(
        type, DenseResourceElementsHandle(
                  entry, llvm::cast<BuiltinDialect>(resources.getDialect())));
  }
  AsmResourceBlob blob = HeapAsmResourceBlob::allocate(size, align);
  fill(blob.getMutableData());
  return DenseResourceElementsAttr::get(
      type, resources.insert(name, std::move(blob)));
}

}  // namespace mlir::veltran_layer
