#ifndef KORVEX_MLIR_TRANSLATE_CONVERTER_SUPPORT_H_
#define KORVEX_MLIR_TRANSLATE_CONVERTER_SUPPORT_H_

// What the layer converters share: the start of every layer, attribute
// reads and the string codes of the layer model.

#include <cstdint>

#include "absl/status/statusor.h"
#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/StringRef.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/Operation.h"
#include "mlir/translate/translation_context.h"
#include "model/schema/layer_model.pb.h"
#include "model/schema/tensor_schema.pb.h"

namespace mlir::veltran_layer {

// A layer named after `op` whose output type is that of `typed`.
absl::StatusOr<korvex::model::LayerProto> StartLayer(
    TranslationContext& context, Operation* op, Value typed);

// Field 5 from the operands, in order.
void AddInputNames(TranslationContext& context, ValueRange operands,
                   korvex::model::LayerProto& layer);

// Attribute values; an absent attribute reads as 0, 0.0 or "".
int32_t IntAttr(Operation* op, llvm::StringRef name);
float FloatAttrValue(Operation* op, llvm::StringRef name);
llvm::StringRef StringAttrValue(Operation* op, llvm::StringRef name);
DenseIntElementsAttr IntsAttr(Operation* op, llvm::StringRef name);

// The element-wise function of the "activation_function" attribute; its
// absence is an error on the operation.
absl::StatusOr<korvex::model::FlexibleActivationFunctionProto>
FlexibleActivation(Operation* op);

// Field 2 from a fused activation name; a name without a number is an
// error on the operation.
absl::Status SetFusedActivation(Operation* op,
                                korvex::model::LayerProto& layer);

struct NamedCode {
  llvm::StringLiteral name;
  int code;
};

// The code of the string attribute `name` in `codes`, 0 when it is not
// listed.
int CodeOf(Operation* op, llvm::StringRef name,
           llvm::ArrayRef<NamedCode> codes);

// The same for enumerations without a 0 value: an unlisted string is an
// error on the operation.
absl::StatusOr<int> RequiredCodeOf(Operation* op, llvm::StringRef name,
                                   llvm::ArrayRef<NamedCode> codes);

// "MAC" 0, "SSD" 1, "SAD" 2 of "cell_operation".
korvex::model::LayerCellOperation CellOperation(Operation* op);

// A window of the "pad" attribute, with the dilation rates when asked.
korvex::model::WindowProto Window(Operation* op, bool with_dilation);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_TRANSLATE_CONVERTER_SUPPORT_H_
