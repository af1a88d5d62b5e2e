/*
 * Gathers the checks that operation verifiers share, with the symbol and type helpers they rest
 * on. A check stops at its first mismatch, reports it on the operation and returns failure, so
 * later conditions can rely on earlier ones. Symbols are resolved in the nearest enclosing module.
 * For executables, VerifyExecutables settles which attribute applies and returns it, and
 * VerifyLinkAddresses takes such an attribute to compare its addresses with the operation's
 * values.
 */
#include "mlir/graph/ir/graph_verifiers.h"

#include "mlir/Dialect/Quant/QuantTypes.h"
#include "mlir/IR/BuiltinDialect.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/Diagnostics.h"
#include "mlir/IR/DialectResourceBlobManager.h"
#include "mlir/IR/SymbolTable.h"

namespace mlir::veltran_graph {

std::string TypeText(Type type) {
  std::string text;
  llvm::raw_string_ostream stream(text);
  type.print(stream);
  return text;
}

// Null means either that no module encloses the operation or that the module has no such symbol;
// callers cannot tell the two apart. The search starts at the parent, and only the innermost
// module is consulted.
Operation* LookupSymbol(Operation* op, llvm::StringRef name) {
  auto module = op->getParentOfType<ModuleOp>();
  if (!module) return nullptr;
  return SymbolTable::lookupSymbolIn(module, name);
}

func::FuncOp LookupFunction(Operation* op, llvm::StringRef name) {
  return llvm::dyn_cast_or_null<func::FuncOp>(LookupSymbol(op, name));
}

// Only the attribute's presence counts, not its value: an argument marked vtg.is_output = false is
// still an output.
bool IsOutputArgument(func::FuncOp function, unsigned index) {
  return static_cast<bool>(function.getArgAttr(index, "vtg.is_output"));
}

std::pair<llvm::SmallVector<Type>, llvm::SmallVector<Type>>
SplitInputsAndOutputs(func::FuncOp function) {
  // Order is kept within each half, but the original positions are not: arguments (A, B output, C)
  // give {A, C} and {B}.
  std::pair<llvm::SmallVector<Type>, llvm::SmallVector<Type>> split;
  for (auto [index, type] :
       llvm::enumerate(function.getFunctionType().getInputs())) {
    if (IsOutputArgument(function, index)) {
      split.second.push_back(type);
    } else {
      split.first.push_back(type);
    }
  }
  return split;
}

LogicalResult VerifyMatchingTypeLists(Operation* op,
                                      llvm::ArrayRef<NamedTypeList> lists) {
  if (lists.size() < 2) return success();
  // Comparing each list with the first is enough, because equality with a common reference makes
  // the lists equal to each other.
  const NamedTypeList& reference = lists.front();
  for (const NamedTypeList& list : lists.drop_front()) {
    if (list.types.size() != reference.types.size())
      return op->emitOpError("requires the number of ")
             << reference.name << "s to be equal to the number of " << list.name
             << "s. Found " << reference.types.size() << " and "
             << list.types.size() << " respectively";
    for (size_t i = 0; i < list.types.size(); ++i) {
      // Types must be identical, not merely compatible in shape: tensor<?xf32> does not match
      // tensor<4xf32>.
      if (reference.types[i] != list.types[i])
        return op->emitOpError()
               << reference.name << " type " << TypeText(reference.types[i])
               << " is incompatible with " << list.name << " type "
               << TypeText(list.types[i]) << " at index " << i;
    }
  }
  return success();
}

LogicalResult VerifyConditionOutput(Operation* op,
                                    llvm::ArrayRef<Type> cond_outputs) {
  if (cond_outputs.size() != 1)
    return op->emitOpError("requires cond function to have exactly one result");
  auto shaped = llvm::dyn_cast<ShapedType>(cond_outputs.front());
  if (!shaped || !shaped.hasStaticShape())
    return op->emitOpError("condition function output is not a static tensor.");
  if (!shaped.getElementType().isInteger(1))
    return op->emitOpError("condition function output is not boolean.");
  return success();
}

namespace {

LogicalResult VerifyExecutableReferences(Operation* op,
                                         XeloExecutableAttr executable,
                                         llvm::StringRef name,
                                         llvm::StringRef const_bytes_name) {
  // The operation is recognised by a name the caller supplies, so this code depends on no
  // particular operation class. An unresolved symbol counts as a mismatch.
  auto names_const_bytes = [&](FlatSymbolRefAttr symbol) {
    Operation* found = LookupSymbol(op, symbol.getValue());
    return found && found->getName().getStringRef() == const_bytes_name;
  };
  for (Attribute element : executable.instructions()) {
    auto symbol = llvm::cast<FlatSymbolRefAttr>(element);
    if (!names_const_bytes(symbol))
      return op->emitOpError("requires that executable '")
             << name << "' with instruction reference '" << symbol.getValue()
             << "' points to valid reference to valid ConstBytesOp";
  }
  // Parameters are optional, and a null reference is simply skipped.
  if (FlatSymbolRefAttr parameters = executable.parameters()) {
    if (!names_const_bytes(parameters))
      return op->emitOpError("requires that executable '")
             << name << "' with parameter reference '" << parameters.getValue()
             << "' points to valid reference to valid ConstBytesOp";
  }
  return success();
}

}  // namespace

FailureOr<XeloExecutableAttr> VerifyExecutables(
    Operation* op, llvm::StringRef const_bytes_name) {
  // An attribute of another kind under one of these names counts as not set.
  auto get = [&](llvm::StringRef name) {
    return llvm::dyn_cast_or_null<XeloExecutableAttr>(op->getAttr(name));
  };
  XeloExecutableAttr stand_alone = get("stand_alone");
  XeloExecutableAttr execute_only = get("execute_only");
  XeloExecutableAttr parameter_caching = get("parameter_caching");
  // Two forms are accepted: stand_alone by itself, or execute_only together with
  // parameter_caching. The checks up to the references refuse every other combination.
  if (stand_alone && (execute_only || parameter_caching))
    return op->emitOpError(
        "requires that if stand_alone attribute is set, then execute_only and "
        "parameter_caching attributes are not set");
  if (!stand_alone && execute_only && !parameter_caching)
    return op->emitOpError(
        "requires that if execute_only attribute is set, then "
        "parameter_caching attribute is also set");
  if (!stand_alone && !execute_only && parameter_caching)
    return op->emitOpError(
        "requires that if parameter_caching attribute is set, then "
        "execute_only attribute is also set");
  // Half a pair was refused above, so a missing execute_only here means that none of the three is
  // set.
  if (!stand_alone && !execute_only)
    return op->emitOpError("requires that executable attributes are set");
  if (stand_alone) {
    if (failed(VerifyExecutableReferences(op, stand_alone, "stand_alone",
                                          const_bytes_name)))
      return failure();
    return stand_alone;
  }
  if (failed(VerifyExecutableReferences(
          op, parameter_caching, "parameter_caching", const_bytes_name)) ||
      failed(VerifyExecutableReferences(op, execute_only, "execute_only",
                                        const_bytes_name)))
    return failure();
  // Both executables of the pair have been checked, but only this one is returned, so callers see
  // nothing of parameter_caching.
  return execute_only;
}

LogicalResult VerifyLinkAddresses(Operation* op, XeloExecutableAttr executable,
                                  llvm::StringRef key, llvm::StringRef group,
                                  TypeRange values) {
  // With no values the address array is not required and not looked at.
  if (values.empty()) return success();
  // Any key other than the input one selects the output addresses.
  ArrayAttr addresses = key == "input_link_address_array"
                            ? executable.input_link_address_array()
                            : executable.output_link_address_array();
  if (!addresses) return op->emitOpError("requires that ") << key << " be set";
  // Only memrefs and tensors need an address. Two tensors and one value of another type, for
  // example, require two addresses, not three.
  size_t buffers = llvm::count_if(values, [](Type type) {
    return llvm::isa<MemRefType, TensorType>(type);
  });
  if (buffers != addresses.size())
    return op->emitOpError("number of ")
           << group << "s " << values.size()
           << " is not compatible with number of " << group
           << " link addresses " << addresses.size();
  return success();
}

// Rounds up to whole bytes: i1 gives (1 + 7) / 8 = 1 and a 12-bit type gives 2. Quantized types
// count by their storage type, so i8 storage takes 1 byte whatever type it expresses. A type that
// is neither quantized, integer nor float gives 0, which VerifyMemoryCopy reports as an error.
int64_t StoredElementBytes(Type element) {
  int64_t bits = 0;
  if (auto quantized = llvm::dyn_cast<quant::QuantizedType>(element)) {
    bits = quantized.getStorageTypeIntegralWidth();
  } else if (element.isIntOrFloat()) {
    bits = element.getIntOrFloatBitWidth();
  }
  return (bits + 7) / 8;
}

LogicalResult VerifyMemoryCopy(Operation* op, Type input, Type output,
                               int32_t size_bytes) {
  auto from = llvm::cast<ShapedType>(input);
  auto to = llvm::cast<ShapedType>(output);
  // getNumElements below is defined only for static shapes, so this test has to come first.
  if (!from.hasStaticShape() || !to.hasStaticShape())
    return op->emitOpError("requires statically shaped input and output");
  const int64_t element_bytes = StoredElementBytes(from.getElementType());
  if (element_bytes == 0)
    return op->emitOpError("input element type ")
           << TypeText(from.getElementType()) << " has no byte size";
  // Elements are counted unpacked: 4 f32 elements need size_bytes 16, and 8 i4 elements need 8,
  // not 4.
  if (from.getNumElements() * element_bytes != size_bytes)
    return op->emitOpError("input type and size_bytes attribute don't match.");
  // Only the counts are compared, so a 2x2 input may be copied to an output of 4 elements.
  if (from.getNumElements() != to.getNumElements())
    return op->emitOpError("element numbers of input and output don't match.");
  return success();
}

LogicalResult VerifyRoiShapes(Operation* op, Type input, Type output) {
  auto from = llvm::cast<ShapedType>(input);
  auto to = llvm::cast<ShapedType>(output);
  // The rank is tested before any extent is read. A dynamic second dimension is refused as well,
  // since its marker value is not 4.
  if (!from.hasRank() || from.getRank() != 2 || from.getDimSize(1) != 4)
    return op->emitOpError("input shape is not [batch, 4].");
  if (!to.hasRank() || to.getRank() != 3 || to.getDimSize(1) != 3 ||
      to.getDimSize(2) != 3)
    return op->emitOpError("output shape is not [batch, 3, 3].");
  // Two dynamic batches compare equal, as both hold the same marker, but a dynamic batch does not
  // match a static one such as 8.
  if (from.getDimSize(0) != to.getDimSize(0))
    return op->emitOpError("input and output batches don't match.");
  return success();
}

LogicalResult VerifyConstBytesLength(Operation* op,
                                     DenseResourceElementsAttr value) {
  // A resource handle may have no blob attached; its length then stays 0, which matches only a
  // static type with no elements.
  size_t length = 0;
  if (AsmResourceBlob* blob = value.getRawHandle().getBlob())
    length = blob->getData().size();
  ShapedType type = value.getType();
  // The blob's bytes are compared with the element count, one byte per element: a type of 16
  // elements needs exactly 16 bytes.
  if (type.hasStaticShape() &&
      static_cast<int64_t>(length) == type.getNumElements())
    return success();
  return op->emitOpError(
      "requires length of opaque string to match length of the tensor type");
}

}  // namespace mlir::veltran_graph
