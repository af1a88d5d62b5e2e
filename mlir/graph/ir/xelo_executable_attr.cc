#include "mlir/graph/ir/xelo_executable_attr.h"

#include <array>

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/SmallVector.h"

namespace mlir::veltran_graph {
namespace {

enum class Kind { kSymbols, kSymbol, kI32, kI32Array, kU64 };

struct Field {
  llvm::StringLiteral name;
  Kind kind;
};

constexpr std::array<Field, 13> kFields = {{
    {"instructions", Kind::kSymbols},
    {"parameters", Kind::kSymbol},
    {"scratch_size_bytes", Kind::kI32},
    {"input_link_address_array", Kind::kI32Array},
    {"output_link_address_array", Kind::kI32Array},
    {"parameter_link_address", Kind::kI32},
    {"scratch_link_address", Kind::kI32},
    {"parameter_caching_token", Kind::kU64},
    {"instruction_memory_requirement_bytes", Kind::kI32},
    {"activation_memory_requirement_bytes", Kind::kI32},
    {"parameter_memory_requirement_bytes", Kind::kI32},
    {"scalar_memory_requirement_bytes", Kind::kI32},
    {"serialized_model", Kind::kSymbol},
}};

bool IsI32(Attribute attr) {
  auto integer = llvm::dyn_cast<IntegerAttr>(attr);
  return integer && integer.getType().isSignlessInteger(32);
}

bool HasKind(Attribute attr, Kind kind) {
  switch (kind) {
    case Kind::kSymbol:
      return llvm::isa<FlatSymbolRefAttr>(attr);
    case Kind::kI32:
      return IsI32(attr);
    case Kind::kU64: {
      auto integer = llvm::dyn_cast<IntegerAttr>(attr);
      return integer && integer.getType().isUnsignedInteger(64);
    }
    case Kind::kSymbols: {
      auto array = llvm::dyn_cast<ArrayAttr>(attr);
      return array && llvm::all_of(array, [](Attribute element) {
               return llvm::isa<FlatSymbolRefAttr>(element);
             });
    }
    case Kind::kI32Array: {
      auto array = llvm::dyn_cast<ArrayAttr>(attr);
      return array && llvm::all_of(array, IsI32);
    }
  }
  return false;
}

template <typename T>
T Lookup(DictionaryAttr dictionary, llvm::StringRef name) {
  return llvm::dyn_cast_or_null<T>(dictionary.get(name));
}

}  // namespace

XeloExecutableAttr XeloExecutableAttr::get(
    ArrayAttr instructions, FlatSymbolRefAttr parameters,
    IntegerAttr scratch_size_bytes, ArrayAttr input_link_address_array,
    ArrayAttr output_link_address_array, IntegerAttr parameter_link_address,
    IntegerAttr scratch_link_address, IntegerAttr parameter_caching_token,
    IntegerAttr instruction_memory_requirement_bytes,
    IntegerAttr activation_memory_requirement_bytes,
    IntegerAttr parameter_memory_requirement_bytes,
    IntegerAttr scalar_memory_requirement_bytes,
    FlatSymbolRefAttr serialized_model, MLIRContext* context) {
  const std::array<Attribute, 13> values = {
      instructions,
      parameters,
      scratch_size_bytes,
      input_link_address_array,
      output_link_address_array,
      parameter_link_address,
      scratch_link_address,
      parameter_caching_token,
      instruction_memory_requirement_bytes,
      activation_memory_requirement_bytes,
      parameter_memory_requirement_bytes,
      scalar_memory_requirement_bytes,
      serialized_model};
  llvm::SmallVector<NamedAttribute, 13> entries;
  for (size_t i = 0; i < kFields.size(); ++i) {
    if (values[i])
      entries.emplace_back(StringAttr::get(context, kFields[i].name),
                           values[i]);
  }
  return llvm::dyn_cast<XeloExecutableAttr>(
      DictionaryAttr::get(context, entries));
}

bool XeloExecutableAttr::classof(Attribute attr) {
  auto dictionary = llvm::dyn_cast_or_null<DictionaryAttr>(attr);
  if (!dictionary) return false;
  size_t absent = 0;
  for (const Field& field : kFields) {
    Attribute value = dictionary.get(field.name);
    if (!value) {
      ++absent;
    } else if (!HasKind(value, field.kind)) {
      return false;
    }
  }
  return dictionary.size() + absent == kFields.size();
}

ArrayAttr XeloExecutableAttr::instructions() const {
  return Lookup<ArrayAttr>(*this, "instructions");
}
FlatSymbolRefAttr XeloExecutableAttr::parameters() const {
  return Lookup<FlatSymbolRefAttr>(*this, "parameters");
}
IntegerAttr XeloExecutableAttr::scratch_size_bytes() const {
  return Lookup<IntegerAttr>(*this, "scratch_size_bytes");
}
ArrayAttr XeloExecutableAttr::input_link_address_array() const {
  return Lookup<ArrayAttr>(*this, "input_link_address_array");
}
ArrayAttr XeloExecutableAttr::output_link_address_array() const {
  return Lookup<ArrayAttr>(*this, "output_link_address_array");
}
IntegerAttr XeloExecutableAttr::parameter_link_address() const {
  return Lookup<IntegerAttr>(*this, "parameter_link_address");
}
IntegerAttr XeloExecutableAttr::scratch_link_address() const {
  return Lookup<IntegerAttr>(*this, "scratch_link_address");
}
IntegerAttr XeloExecutableAttr::parameter_caching_token() const {
  return Lookup<IntegerAttr>(*this, "parameter_caching_token");
}
IntegerAttr XeloExecutableAttr::instruction_memory_requirement_bytes() const {
  return Lookup<IntegerAttr>(*this, "instruction_memory_requirement_bytes");
}
IntegerAttr XeloExecutableAttr::activation_memory_requirement_bytes() const {
  return Lookup<IntegerAttr>(*this, "activation_memory_requirement_bytes");
}
IntegerAttr XeloExecutableAttr::parameter_memory_requirement_bytes() const {
  return Lookup<IntegerAttr>(*this, "parameter_memory_requirement_bytes");
}
IntegerAttr XeloExecutableAttr::scalar_memory_requirement_bytes() const {
  return Lookup<IntegerAttr>(*this, "scalar_memory_requirement_bytes");
}
FlatSymbolRefAttr XeloExecutableAttr::serialized_model() const {
  return Lookup<FlatSymbolRefAttr>(*this, "serialized_model");
}

bool DescribesXeloExecutable(Attribute attr) {
  auto dictionary = llvm::dyn_cast_or_null<DictionaryAttr>(attr);
  if (!dictionary) return false;
  auto instructions = Lookup<ArrayAttr>(dictionary, "instructions");
  if (!instructions || instructions.empty()) return false;
  if (dictionary.get("parameters") && !dictionary.get("parameter_link_address"))
    return false;
  if (dictionary.get("scratch_size_bytes") &&
      !dictionary.get("scratch_link_address"))
    return false;
  return true;
}

}  // namespace mlir::veltran_graph
