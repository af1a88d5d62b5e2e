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

namespace {

// The view named `name` under `type`: the resource made earlier under that
// name, or else one holding the blob `make` gives.
DenseResourceElementsAttr NamedView(
    MLIRContext* context, llvm::StringRef name, ShapedType type,
    llvm::function_ref<AsmResourceBlob()> make) {
  auto& resources = DenseResourceElementsHandle::getManagerInterface(context);
  if (DialectResourceBlobManager::BlobEntry* entry =
          resources.getBlobManager().lookup(name)) {
    return DenseResourceElementsAttr::get(
        type, DenseResourceElementsHandle(
                  entry, llvm::cast<BuiltinDialect>(resources.getDialect())));
  }
  return DenseResourceElementsAttr::get(type, resources.insert(name, make()));
}

}  // namespace

DenseResourceElementsAttr ViewOfDenseBytes(DenseElementsAttr dense,
                                           ShapedType type) {
  if (dense.isSplat()) return {};
  return NamedView(dense.getContext(), ViewName(dense), type, [&] {
    return UnmanagedAsmResourceBlob::allocateWithAlign(dense.getRawData(),
                                                       /*align=*/1);
  });
}

DenseResourceElementsAttr RewrittenView(
    MLIRContext* context, llvm::StringRef name, ShapedType type, size_t size,
    size_t align, llvm::function_ref<void(llvm::MutableArrayRef<char>)> fill) {
  return NamedView(context, name, type, [&] {
    AsmResourceBlob blob = HeapAsmResourceBlob::allocate(size, align);
    fill(blob.getMutableData());
    return blob;
  });
}

}  // namespace mlir::veltran_layer
