/*
 * Turns an operation's attributes, operands and result type into the common parts of a LayerProto.
 * A converter begins with StartLayer, adds input names, and reads attributes through small typed
 * getters that fall back to a default instead of failing. String attributes become enum numbers
 * through tables of NamedCode. Where no number can stand for a missing value, the helper returns a
 * ContractError instead, so callers must test the status.
 */
#include "mlir/translate/converter_support.h"

#include <string>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "mlir/layer/ir/flexible_activation_function_attr.h"
#include "mlir/translate/activation_translation.h"
#include "mlir/translate/attribute_encodings.h"
#include "mlir/translate/contract_errors.h"
#include "mlir/translate/tensor_types.h"

namespace mlir::veltran_layer {

using korvex::model::LayerProto;

absl::StatusOr<LayerProto> StartLayer(TranslationContext& context,
                                      Operation* op, Value typed) {
  LayerProto layer;
  layer.set_name(UniqueName(context, op));
  // `typed` is a separate argument, so the output type need not come from the operation's first
  // result.
  absl::StatusOr<korvex::model::TensorTypeProto> type =
      ConvertTensorType(typed);
  if (!type.ok()) return type.status();
  *layer.mutable_output_type() = *std::move(type);
  return layer;
}

void AddInputNames(TranslationContext& context, ValueRange operands,
                   LayerProto& layer) {
  for (Value operand : operands)
    AddInputName(layer, ProducerName(context, operand));
}

int32_t IntAttr(Operation* op, llvm::StringRef name) {
  auto attr = op->getAttrOfType<IntegerAttr>(name);
  if (!attr) return 0;
  // The value is sign-extended and then cut to 32 bits: an i1 holding true reads as -1, and 2^32 +
  // 5 reads as 5.
  return static_cast<int32_t>(attr.getValue().getSExtValue());
}

float FloatAttrValue(Operation* op, llvm::StringRef name) {
  auto attr = op->getAttrOfType<FloatAttr>(name);
  if (!attr) return 0.0f;
  return static_cast<float>(attr.getValue().convertToDouble());
}

llvm::StringRef StringAttrValue(Operation* op, llvm::StringRef name) {
  auto attr = op->getAttrOfType<StringAttr>(name);
  return attr ? attr.getValue() : llvm::StringRef();
}

DenseIntElementsAttr IntsAttr(Operation* op, llvm::StringRef name) {
  // An absent attribute, or one of another type, comes back as a null attribute that callers can
  // test.
  return op->getAttrOfType<DenseIntElementsAttr>(name);
}

absl::StatusOr<korvex::model::FlexibleActivationFunctionProto>
FlexibleActivation(Operation* op) {
  auto attr =
      op->getAttrOfType<FlexibleActivationFunctionAttr>("activation_function");
  if (!attr)
    return ContractError(op, "has no flexible activation_function attribute");
  return TranslateActivationFunction(attr);
}

absl::Status SetFusedActivation(Operation* op, LayerProto& layer) {
  const llvm::StringRef name = StringAttrValue(op, "activation_function");
  const int number = ActivationFromName(name);
  // Number 0 means no match, so an unknown name stops the conversion here and does not reach the
  // layer.
  if (number == 0)
    return ContractError(op, absl::StrCat("activation_function \"", name.str(),
                                          "\" has no layer model number"));
  layer.set_actv_function(
      static_cast<korvex::model::LayerActivationFunction>(number));
  return absl::OkStatus();
}

int CodeOf(Operation* op, llvm::StringRef name,
           llvm::ArrayRef<NamedCode> codes) {
  const llvm::StringRef value = StringAttrValue(op, name);
  for (const NamedCode& entry : codes)
    if (entry.name == value) return entry.code;
  return 0;
}

absl::StatusOr<int> RequiredCodeOf(Operation* op, llvm::StringRef name,
                                   llvm::ArrayRef<NamedCode> codes) {
  const llvm::StringRef value = StringAttrValue(op, name);
  // The table is searched here and not through CodeOf, whose 0 for a miss could not be told from a
  // listed 0.
  for (const NamedCode& entry : codes)
    if (entry.name == value) return entry.code;
  return ContractError(op, absl::StrCat(name.str(), " \"", value.str(),
                                        "\" has no layer model code"));
}

korvex::model::LayerCellOperation CellOperation(Operation* op) {
  static constexpr NamedCode kCells[] = {{"MAC", 0}, {"SSD", 1}, {"SAD", 2}};
  // An absent or unlisted string gives 0, the same as "MAC".
  return static_cast<korvex::model::LayerCellOperation>(
      CodeOf(op, "cell_operation", kCells));
}

korvex::model::WindowProto Window(Operation* op, bool with_dilation) {
  korvex::model::WindowProto window;
  window.set_padding(PaddingTypeFromString(StringAttrValue(op, "pad")));
  // Without `with_dilation` both rates stay unset; with it, an absent attribute is written as 0.
  if (with_dilation) {
    window.set_y_dilation_rate(IntAttr(op, "y_dilation_rate"));
    window.set_x_dilation_rate(IntAttr(op, "x_dilation_rate"));
  }
  return window;
}

}  // namespace mlir::veltran_layer
