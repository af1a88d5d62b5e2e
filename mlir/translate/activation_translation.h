#ifndef KORVEX_MLIR_TRANSLATE_ACTIVATION_TRANSLATION_H_
#define KORVEX_MLIR_TRANSLATE_ACTIVATION_TRANSLATION_H_

#include "llvm/ADT/StringRef.h"
#include "mlir/IR/Attributes.h"
#include "mlir/layer/ir/flexible_activation_function_attr.h"
#include "model/schema/spline.pb.h"
#include "model/schema/tensor_schema.pb.h"

namespace mlir::veltran_layer {

// The LayerActivationFunction number of one of the fifteen fused
// activation names; 0 for any other string.
int ActivationFromName(llvm::StringRef name);

// A spline number from a float attribute or one of the strings "INF",
// "-INF" and "NaN" (any other string reads as NaN). Floats go through the
// spline schema's exact split, so an infinity or a NaN held as a float
// becomes the infinity or NaN case.
korvex::model::SplineNumberProto TranslateSplineNumber(Attribute number);

// The element-wise function message of a verified activation attribute. A
// name or predicate the attribute's verifier does not admit is fatal.
korvex::model::FlexibleActivationFunctionProto TranslateActivationFunction(
    FlexibleActivationFunctionAttr attr);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_TRANSLATE_ACTIVATION_TRANSLATION_H_
