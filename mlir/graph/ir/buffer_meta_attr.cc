// The buffer metadata attribute: its entry makers, readings of absent keys,
// verification and textual form.

#include "llvm/ADT/SmallVector.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/Diagnostics.h"
#include "mlir/graph/ir/vtg_attributes.h"

namespace mlir::veltran_graph {
namespace {

// The makers, the readers and Verify share these keys, and they appear in the printed form. After
// a rename, text written with the former key still parses, since Verify ignores keys it does not
// know, but the readers then fall back to their defaults.
constexpr llvm::StringLiteral kType = "type";
constexpr llvm::StringLiteral kTensorSource = "tensor_source";
constexpr llvm::StringLiteral kQuantElementType = "quant_element_type";
constexpr llvm::StringLiteral kDieIndex = "die_index";
constexpr llvm::StringLiteral kControllerAddressable = "controller_addressable";
constexpr llvm::StringLiteral kMaxShape = "max_shape";

// True only for explicitly unsigned types such as ui32. A signless i32, which MakeDieIndexEntry
// produces, is not unsigned and is read as signed.
bool IsUnsigned(IntegerAttr attr) { return attr.getType().isUnsignedInteger(); }

// MLIR stores a bool as an IntegerAttr of width one, hence the width test. A null attribute, as
// from an absent key, gives false.
bool IsBool(Attribute attr) {
  auto integer = llvm::dyn_cast_or_null<IntegerAttr>(attr);
  return integer && integer.getType().isInteger(1);
}

}  // namespace

// Widens by the signedness of the type: the bits 0xFF give 255 as ui8 but -1 as i8. The result is
// empty when the value does not fit an int64_t, for example 2^63 held in a ui64.
std::optional<int64_t> ReadInteger(IntegerAttr attr) {
  const llvm::APInt& value = attr.getValue();
  if (!attr.getType().isUnsignedInteger()) return value.trySExtValue();
  std::optional<uint64_t> unsigned_value = value.tryZExtValue();
  if (!unsigned_value || *unsigned_value > static_cast<uint64_t>(INT64_MAX))
    return std::nullopt;
  return static_cast<int64_t>(*unsigned_value);
}

NamedAttribute BufferMetaAttr::MakeTypeEntry(BufferType type,
                                             MLIRContext* context) {
  return NamedAttribute(StringAttr::get(context, kType),
                        StringAttr::get(context, stringifyBufferType(type)));
}

NamedAttribute BufferMetaAttr::MakeTensorSourceEntry(TensorSource source,
                                                     MLIRContext* context) {
  return NamedAttribute(
      StringAttr::get(context, kTensorSource),
      StringAttr::get(context, stringifyTensorSource(source)));
}

NamedAttribute BufferMetaAttr::MakeQuantElementTypeEntry(Type element_type) {
  MLIRContext* context = element_type.getContext();
  return NamedAttribute(StringAttr::get(context, kQuantElementType),
                        TypeAttr::get(element_type));
}

// The index is stored as given. A negative one makes an entry that Verify refuses.
NamedAttribute BufferMetaAttr::MakeDieIndexEntry(int32_t die_index,
                                                 MLIRContext* context) {
  return NamedAttribute(
      StringAttr::get(context, kDieIndex),
      IntegerAttr::get(IntegerType::get(context, 32), die_index));
}

NamedAttribute BufferMetaAttr::MakeControllerAddressableEntry(
    bool addressable, MLIRContext* context) {
  return NamedAttribute(StringAttr::get(context, kControllerAddressable),
                        BoolAttr::get(context, addressable));
}

BufferMetaAttr BufferMetaAttr::GetEmbedded(MLIRContext* context) {
  return get(context, {MakeTypeEntry(BufferType::EMBEDDED, context)});
}

// Verify demands a die index with this type, so the two entries are made together.
BufferMetaAttr BufferMetaAttr::GetDeviceDram(MLIRContext* context,
                                             int32_t die_index) {
  return get(context, {MakeTypeEntry(BufferType::DEVICE_DRAM, context),
                       MakeDieIndexEntry(die_index, context)});
}

// Attributes are immutable, so this builds a new one and leaves `meta`, which must not be null,
// unchanged. If `meta` has die index 0 and an entry brings 1, the result holds 0 with
// keep_existing and 1 without it.
BufferMetaAttr BufferMetaAttr::With(BufferMetaAttr meta,
                                    llvm::ArrayRef<NamedAttribute> entries,
                                    bool keep_existing) {
  NamedAttrList list(meta.getDictionary());
  for (const NamedAttribute& entry : entries) {
    // The lookup is in the list being built, not in `meta`. If two entries share a new name, the
    // first wins with keep_existing and the last wins without it.
    if (keep_existing && list.get(entry.getName())) continue;
    list.set(entry.getName(), entry.getValue());
  }
  return get(list.getDictionary(meta.getContext()));
}

bool BufferMetaAttr::hasType() const {
  return static_cast<bool>(getDictionary().get(kType));
}

// An absent key, a value that is not a string and an unknown name all read as DEVICE_DRAM. Use
// hasType to tell an absent type from a stated one.
BufferType BufferMetaAttr::getType() const {
  auto name = llvm::dyn_cast_or_null<StringAttr>(getDictionary().get(kType));
  if (!name) return BufferType::DEVICE_DRAM;
  return symbolizeBufferType(name.getValue()).value_or(BufferType::DEVICE_DRAM);
}

TensorSource BufferMetaAttr::getTensorSource() const {
  auto name =
      llvm::dyn_cast_or_null<StringAttr>(getDictionary().get(kTensorSource));
  // As with the type, whatever cannot be read as a known source counts as DATA.
  if (!name) return TensorSource::DATA;
  return symbolizeTensorSource(name.getValue()).value_or(TensorSource::DATA);
}

bool BufferMetaAttr::hasQuantElementType() const {
  return static_cast<bool>(getDictionary().get(kQuantElementType));
}

// Gives a null Type when the key is absent or holds something other than a type, so test the
// result before using it.
Type BufferMetaAttr::getQuantElementType() const {
  auto type =
      llvm::dyn_cast_or_null<TypeAttr>(getDictionary().get(kQuantElementType));
  return type ? type.getValue() : Type();
}

int32_t BufferMetaAttr::getDieIndex() const {
  auto index =
      llvm::dyn_cast_or_null<IntegerAttr>(getDictionary().get(kDieIndex));
  // An absent index reads the same as an explicit die 0.
  if (!index) return 0;
  return static_cast<int32_t>(ReadInteger(index).value_or(0));
}

bool BufferMetaAttr::hasControllerAddressable() const {
  return static_cast<bool>(getDictionary().get(kControllerAddressable));
}

// The default is true: only a stored bool of false makes a buffer not addressable by the
// controller.
bool BufferMetaAttr::getControllerAddressable() const {
  Attribute value = getDictionary().get(kControllerAddressable);
  if (!IsBool(value)) return true;
  return llvm::cast<IntegerAttr>(value).getValue().getBoolValue();
}

// Null when there is no maximum shape, which differs from an empty array.
ArrayAttr BufferMetaAttr::getMaxShape() const {
  return llvm::dyn_cast_or_null<ArrayAttr>(getDictionary().get(kMaxShape));
}

// Reports the first problem at `location` and stops. Every key is optional, so an empty dictionary
// passes. This is stricter than the readers: an unknown type name is an error here, while getType
// would quietly return its default.
LogicalResult BufferMetaAttr::Verify(Location location,
                                     DictionaryAttr dictionary) {
  if (Attribute type = dictionary.get(kType)) {
    auto name = llvm::dyn_cast<StringAttr>(type);
    if (!name) return emitError(location, "type must be a string attribute");
    std::optional<BufferType> value = symbolizeBufferType(name.getValue());
    if (!value) return emitError(location, "unknown value for type attribute");
    // Only a stated DEVICE_DRAM needs a die index. A dictionary without a type passes, although
    // getType reads it as DEVICE_DRAM too.
    if (*value == BufferType::DEVICE_DRAM && !dictionary.get(kDieIndex))
      return emitError(location, "die index required for Device DRAM type");
  }
  if (Attribute die = dictionary.get(kDieIndex)) {
    auto index = llvm::dyn_cast<IntegerAttr>(die);
    if (!index)
      return emitError(location, "die index must be an integer attribute");
    // isNegative looks only at the top bit, which is also set in an unsigned value such as 200 in
    // a ui8. Checking the type first lets such values through.
    if (!IsUnsigned(index) && index.getValue().isNegative())
      return emitError(location, "expected non-negative die index");
  }
  if (Attribute addressable = dictionary.get(kControllerAddressable)) {
    if (!IsBool(addressable))
      return emitError(location,
                       "controller_addressable must be a bool attribute");
  }
  if (Attribute max_shape = dictionary.get(kMaxShape)) {
    auto array = llvm::dyn_cast<ArrayAttr>(max_shape);
    if (!array)
      return emitError(location, "max_shape must be an array attribute");
    for (Attribute element : array) {
      auto extent = llvm::dyn_cast<IntegerAttr>(element);
      if (!extent)
        return emitError(location, "max_shape must be an array of integers");
      // Reading through ReadInteger respects signedness: all bits set in an i8 is -1 and is
      // refused, while in a ui8 it is 255 and is accepted.
      if (ReadInteger(extent) == std::optional<int64_t>(-1))
        return emitError(location,
                         "max_shape must correspond to a valid static shape");
    }
  }
  return success();
}

// Reads a dictionary between angle brackets. A null result means failure, with the error already
// reported.
Attribute BufferMetaAttr::parse(AsmParser& parser, Type) {
  if (failed(parser.parseLess())) return {};
  // Taken before the attribute is read, so that later errors point at the dictionary and not at
  // what follows it.
  llvm::SMLoc location = parser.getCurrentLocation();
  Attribute attr;
  if (failed(parser.parseAttribute(attr))) return {};
  auto dictionary = llvm::dyn_cast<DictionaryAttr>(attr);
  if (!dictionary) {
    parser.emitError(location, "invalid kind of attribute specified");
    return {};
  }
  if (failed(parser.parseGreater())) return {};
  // Checking here means that text with a bad entry never becomes an attribute. Verify wants a
  // Location, so the parser's position is converted.
  if (failed(Verify(parser.getEncodedSourceLoc(location), dictionary)))
    return {};
  return get(dictionary);
}

// Writes the keyword as well, whereas parse starts at the angle bracket, so the keyword must have
// been consumed before parse is called. Change the two together to keep printed text readable.
void BufferMetaAttr::print(AsmPrinter& printer) const {
  printer << "buffer_meta<";
  printer.printAttribute(getDictionary());
  printer << ">";
}

}  // namespace mlir::veltran_graph
