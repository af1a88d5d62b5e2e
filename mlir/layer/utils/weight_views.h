#ifndef KORVEX_MLIR_LAYER_UTILS_WEIGHT_VIEWS_H_
#define KORVEX_MLIR_LAYER_UTILS_WEIGHT_VIEWS_H_

// Weights seen under another shape without a copy of their bytes. A dense
// attribute is uniqued by its bytes: reshaping one hashes and copies every
// byte into a second attribute, which for weights means megabytes made
// only to be rewritten again by the type legalization. A view is a
// resource over the bytes the dense attribute already holds.

#include <cstddef>
#include <string>

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/STLFunctionalExtras.h"
#include "llvm/ADT/StringRef.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/BuiltinTypes.h"

namespace mlir::veltran_layer {

// `dense`'s bytes under `type`, which has its element type and element
// count. Attributes live as long as their context, and so does the view's
// resource. Equal attributes under equal types give the same view, so
// constants made from them stay equal to each other. Null for a splat,
// whose one stored element is not the whole data.
DenseResourceElementsAttr ViewOfDenseBytes(DenseElementsAttr dense,
                                           ShapedType type);

// The name of `dense`'s views, which rewrites of them extend.
std::string ViewName(DenseElementsAttr dense);

// A view under `type` of `size` bytes of its own that `fill` writes once:
// some weights' bytes rewritten, `name` naming both (the source's view name
// and the rewrite). The same name later finds these bytes, so equal
// sources stay equal.
DenseResourceElementsAttr RewrittenView(
    MLIRContext* context, llvm::StringRef name, ShapedType type, size_t size,
    size_t align, llvm::function_ref<void(llvm::MutableArrayRef<char>)> fill);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_UTILS_WEIGHT_VIEWS_H_
