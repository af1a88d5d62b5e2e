#ifndef KORVEX_MLIR_LAYER_UTILS_ELEMENT_TYPE_RESCALING_H_
#define KORVEX_MLIR_LAYER_UTILS_ELEMENT_TYPE_RESCALING_H_

// Bringing the operands of one layer operation to a common element type, so
// that the operation never mixes element types (or quantization parameters).

#include "llvm/ADT/SmallVector.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/Location.h"
#include "mlir/IR/Types.h"
#include "mlir/IR/ValueRange.h"

namespace mlir::veltran_layer {

// One value per value of `values`, in order: the value itself when its
// element type is `element_type` (whole types compared, so quantized types
// differing only in scale or zero point differ), else a plain vtl.rescaling
// of it to the same shape with `element_type`. All rescalings share one
// vtl.const_none bias, created at `location` first, even when no value
// needs a rescaling. Values that are not tensors come back unchanged.
llvm::SmallVector<Value> InsertRescalingToElementType(OpBuilder& builder,
                                                      Type element_type,
                                                      Location location,
                                                      ValueRange values);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_UTILS_ELEMENT_TYPE_RESCALING_H_
