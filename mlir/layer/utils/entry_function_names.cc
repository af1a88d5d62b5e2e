/*
 * Reads and extends the comma-joined name lists in a function's entry attribute. Appending adds
 * text to the stored strings without splitting them, while a lookup splits the string and indexes
 * the pieces. Both fetch their strings through `RequiredString`.
 */
#include "mlir/layer/utils/entry_function_names.h"

#include "llvm/ADT/StringExtras.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "support/check.h"

namespace mlir::veltran_layer {
namespace {

StringAttr RequiredString(DictionaryAttr entry, llvm::StringRef name) {
  // Null both when the entry is missing and when it is not a string, so the check covers both.
  auto value = entry.getAs<StringAttr>(name);
  KORVEX_CHECK(value);
  return value;
}

// `current`, then "," and the new names; `current` alone without new names.
StringAttr Extended(Builder& builder, StringAttr current,
                    llvm::ArrayRef<std::string> names) {
  // Without this, "y" and no new names would become "y,", which splits into an extra empty name.
  if (names.empty()) return current;
  return builder.getStringAttr(current.getValue() + "," +
                               llvm::join(names, ","));
}

}  // namespace

llvm::SmallVector<llvm::StringRef> SplitEntryFunctionNames(
    llvm::StringRef names) {
  // The pieces point into the text of `names` and are valid only as long as it is.
  llvm::SmallVector<llvm::StringRef> pieces;
  names.split(pieces, ',', /*MaxSplit=*/-1, /*KeepEmpty=*/true);
  return pieces;
}

void AppendEntryFunctionNames(func::FuncOp function,
                              llvm::ArrayRef<std::string> input_names,
                              llvm::ArrayRef<std::string> output_names) {
  auto entry = function->getAttrOfType<DictionaryAttr>(kEntryFunctionAttr);
  if (!entry) return;
  StringAttr inputs = RequiredString(entry, kEntryFunctionInputs);
  StringAttr outputs = RequiredString(entry, kEntryFunctionOutputs);
  Builder builder(function.getContext());
  // Attributes are immutable, so a new dictionary replaces the old one.
  function->setAttr(
      kEntryFunctionAttr,
      builder.getDictionaryAttr(
          {builder.getNamedAttr(kEntryFunctionInputs,
                                Extended(builder, inputs, input_names)),
           builder.getNamedAttr(kEntryFunctionOutputs,
                                Extended(builder, outputs, output_names))}));
}

std::string GetEntryFunctionInputName(func::FuncOp function, int index) {
  auto entry = function->getAttrOfType<DictionaryAttr>(kEntryFunctionAttr);
  KORVEX_CHECK(entry);
  llvm::SmallVector<llvm::StringRef> names = SplitEntryFunctionNames(
      RequiredString(entry, kEntryFunctionInputs).getValue());
  // The sign is tested before the cast, which would turn a negative index into a huge one.
  KORVEX_CHECK(index >= 0 && static_cast<size_t>(index) < names.size());
  return names[index].str();
}

}  // namespace mlir::veltran_layer
