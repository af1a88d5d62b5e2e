/*
 * Represents one padded dimension as a typed view over an ordinary dictionary attribute. The rules
 * live in classof: get builds the dictionary and then casts it, so a descriptor from either source
 * passes the same test. ShapeToTensorShapeAttr writes the same form for unpadded shapes.
 */
#include "mlir/layer/ir/internal_padding_pattern_attr.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/SmallVector.h"

namespace mlir::veltran_layer {
namespace {

// Both ends are inclusive, so [false, 3, 3] is a run of one position while [false, 4, 3] is
// refused. The width of the two integers is not checked.
bool IsRun(Attribute attr) {
  auto run = llvm::dyn_cast<ArrayAttr>(attr);
  if (!run || run.size() != 3 || !llvm::isa<BoolAttr>(run[0])) return false;
  auto first = llvm::dyn_cast<IntegerAttr>(run[1]);
  auto last = llvm::dyn_cast<IntegerAttr>(run[2]);
  return first && last &&
         last.getValue().getSExtValue() >= first.getValue().getSExtValue();
}

}  // namespace

InternalPaddingPatternAttr InternalPaddingPatternAttr::get(
    ArrayAttr pattern, IntegerAttr pattern_repeat, MLIRContext* context) {
  llvm::SmallVector<NamedAttribute, 2> entries = {
      {StringAttr::get(context, "pattern"), pattern},
      {StringAttr::get(context, "pattern_repeat"), pattern_repeat}};
  auto dict = DictionaryAttr::get(context, entries);
  // The cast runs classof, and this is where an invalid run or repeat count turns into a null
  // result.
  return llvm::dyn_cast<InternalPaddingPatternAttr>(dict);
}

bool InternalPaddingPatternAttr::classof(Attribute attr) {
  auto dict = llvm::dyn_cast<DictionaryAttr>(attr);
  if (!dict) return false;
  auto pattern = llvm::dyn_cast_or_null<ArrayAttr>(dict.get("pattern"));
  // An empty pattern passes, since there is no run to fail the test.
  if (!pattern || !llvm::all_of(pattern, IsRun)) return false;
  auto repeat = llvm::dyn_cast_or_null<IntegerAttr>(dict.get("pattern_repeat"));
  if (!repeat || !repeat.getType().isSignlessInteger(32) ||
      !repeat.getValue().isStrictlyPositive())
    return false;
  // Both names were found above, so a size of 2 means there is no further entry.
  return dict.size() == 2;
}

ArrayAttr InternalPaddingPatternAttr::pattern() const {
  // The class declares its own get, which hides the base lookup by name; hence the qualified call.
  // The cast relies on classof having accepted the dictionary.
  return llvm::cast<ArrayAttr>(DictionaryAttr::get("pattern"));
}

IntegerAttr InternalPaddingPatternAttr::pattern_repeat() const {
  return llvm::cast<IntegerAttr>(DictionaryAttr::get("pattern_repeat"));
}

ArrayAttr ShapeToTensorShapeAttr(Builder& builder,
                                 llvm::ArrayRef<int64_t> shape) {
  llvm::SmallVector<Attribute> dimensions;
  for (int64_t size : shape) {
    // The last position is inclusive, so size 8 is stored as the i32 value 7.
    auto n = static_cast<int32_t>(size);
    Attribute run = builder.getArrayAttr({builder.getBoolAttr(false),
                                          builder.getI32IntegerAttr(0),
                                          builder.getI32IntegerAttr(n - 1)});
    // Built as a plain dictionary: a size-0 dimension has no valid run, and
    // a null entry would break the array.
    dimensions.push_back(builder.getDictionaryAttr(
        {builder.getNamedAttr("pattern", builder.getArrayAttr({run})),
         builder.getNamedAttr("pattern_repeat",
                              builder.getI32IntegerAttr(1))}));
  }
  return builder.getArrayAttr(dimensions);
}

}  // namespace mlir::veltran_layer
