#ifndef KORVEX_MLIR_LAYER_IR_INTERNAL_PADDING_PATTERN_ATTR_H_
#define KORVEX_MLIR_LAYER_IR_INTERNAL_PADDING_PATTERN_ATTR_H_

#include <cstdint>

#include "llvm/ADT/ArrayRef.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/BuiltinAttributes.h"

namespace mlir::veltran_layer {

// One dimension of a tensor shape with internal padding: runs of positions
// ("pattern", each [flag, first, last]) repeated "pattern_repeat" times.
// Stored as a two-entry dictionary; any dictionary of that form is one.
class InternalPaddingPatternAttr : public DictionaryAttr {
 public:
  using DictionaryAttr::DictionaryAttr;

  // Null when the parts do not form a valid descriptor.
  static InternalPaddingPatternAttr get(ArrayAttr pattern,
                                        IntegerAttr pattern_repeat,
                                        MLIRContext* context);
  static bool classof(Attribute attr);

  ArrayAttr pattern() const;
  IntegerAttr pattern_repeat() const;
};

// The tensor shape of a plain tensor: per dimension of size n the single run
// [false, 0, n - 1], repeated once.
ArrayAttr ShapeToTensorShapeAttr(Builder& builder,
                                 llvm::ArrayRef<int64_t> shape);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_IR_INTERNAL_PADDING_PATTERN_ATTR_H_
