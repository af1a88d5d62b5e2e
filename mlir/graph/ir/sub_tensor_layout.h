#ifndef KORVEX_MLIR_GRAPH_IR_SUB_TENSOR_LAYOUT_H_
#define KORVEX_MLIR_GRAPH_IR_SUB_TENSOR_LAYOUT_H_

// One piece of a relayout: a view on a dictionary of "offset" (i32),
// "strides" (array of i32) and "dimensions" (an array, of ranges by
// convention), each optional, and no other key.

#include "mlir/IR/Attributes.h"
#include "mlir/IR/BuiltinAttributes.h"

namespace mlir::veltran_graph {

class SubTensorLayout : public DictionaryAttr {
 public:
  using DictionaryAttr::DictionaryAttr;

  // Null arguments leave their field out; null when a field has the wrong
  // kind.
  static SubTensorLayout get(IntegerAttr offset, ArrayAttr strides,
                             ArrayAttr dimensions, MLIRContext* context);

  static bool classof(Attribute attr);

  IntegerAttr offset() const;
  ArrayAttr strides() const;
  ArrayAttr dimensions() const;
};

}  // namespace mlir::veltran_graph

#endif  // KORVEX_MLIR_GRAPH_IR_SUB_TENSOR_LAYOUT_H_
