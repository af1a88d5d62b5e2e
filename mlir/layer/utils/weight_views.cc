#include "mlir/layer/utils/weight_views.h"

#include <string>

#include "llvm/Support/Format.h"
#include "llvm/Support/raw_ostream.h"
#include "mlir/IR/AsmState.h"
#include "mlir/IR/BuiltinDialect.h"
#include "mlir/IR/DialectResourceBlobManager.h"

namespace mlir::veltran_layer {

DenseResourceElementsAttr ViewOfDenseBytes(DenseElementsAttr dense,
                                           ShapedType type) {
  if (dense.isSplat()) return {};
  MLIRContext* context = dense.getContext();
  // Named by the attribute, which the context never frees: a second view
  // of it finds the first one's resource.
  std::string name;
  llvm::raw_string_ostream(name)
      << "weights_"
      << llvm::format_hex(
             reinterpret_cast<uintptr_t>(dense.getAsOpaquePointer()), 0);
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

}  // namespace mlir::veltran_layer
