#ifndef KORVEX_MLIR_LAYER_IR_FLEXIBLE_ACTIVATION_FUNCTION_ATTR_H_
#define KORVEX_MLIR_LAYER_IR_FLEXIBLE_ACTIVATION_FUNCTION_ATTR_H_

#include "llvm/ADT/StringRef.h"
#include "mlir/IR/Attributes.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/DialectImplementation.h"

#define GET_ATTRDEF_CLASSES
#include "mlir/layer/ir/vtl_attributes.h.inc"

namespace mlir::veltran_layer {

// One of the fifteen standard activation names (the ActivationFunction
// spellings); the names only the flexible attribute knows give false.
bool IsKnownActivationFunctionName(llvm::StringRef name);

// A float attribute, or one of the strings "INF", "-INF", "NaN".
bool IsFloatOrSpecialString(Attribute attr);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_IR_FLEXIBLE_ACTIVATION_FUNCTION_ATTR_H_
