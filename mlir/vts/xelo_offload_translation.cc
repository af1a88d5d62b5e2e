/*
 * Splits each accelerator executable into two halves: a descriptor, packed into a nested
 * flatbuffer that travels as opaque payload bytes, and a binding, which stays in the options and
 * points at graph tensors by index. The main executable is translated first and is then given link
 * entries for the call's operands and results; a parameter-caching executable may follow.
 * Const-bytes contents and scratch areas are appended to the model and graph along the way, so
 * tensor order follows call order. Operand and result tensors must already be in the graph and the
 * index map, because link sizes are computed from them.
 */
#include "mlir/vts/xelo_offload_translation.h"

#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "executable/vts_element_types.h"
#include "executable/vts_executable_set_generated.h"
#include "executable/vts_executable_set_writer.h"
#include "flatbuffers/flatbuffers.h"
#include "mlir/IR/AsmState.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/DialectResourceBlobManager.h"

namespace mlir::veltran_graph {
namespace {

// The two halves of one executable. They end up at the same position in two parallel lists, so
// they have to be moved out together.
struct TranslatedExecutable {
  // Packed into the payload; inputs and outputs stay empty until the caller fills them.
  std::unique_ptr<vts::VtsExecutableT> descriptor;
  // Stored directly in the options; refers to tensors of the enclosing graph.
  std::unique_ptr<vts::VtsExecutableBindingT> binding;
};

// The bytes of the const-bytes symbol `symbol`; INVALID_ARGUMENT when it
// names none (the module verifier leaves "serialized_model" unchecked).
absl::StatusOr<llvm::ArrayRef<char>> ConstBytes(VtgTranslationContext& context,
                                                FlatSymbolRefAttr symbol,
                                                llvm::StringRef field) {
  // The typed lookup yields null both for an unknown symbol and for a symbol that belongs to
  // another kind of op, so one error covers both.
  auto bytes = context.module.lookupSymbol<ConstBytesOp>(symbol.getAttr());
  if (!bytes)
    return absl::InvalidArgumentError(
        absl::StrCat("\"", field.str(), "\" names no vtg.const_bytes: @",
                     symbol.getValue().str()));
  // The returned range points into the resource blob rather than copying it, so callers copy the
  // bytes before keeping them. A handle with no blob attached counts as empty contents, not as an
  // error.
  if (AsmResourceBlob* blob = bytes.getValue().getRawHandle().getBlob())
    return blob->getData();
  return llvm::ArrayRef<char>();
}

// Each reference gets a buffer and a tensor of its own: nothing is shared.
absl::StatusOr<int32_t> AddConstBytesTensor(VtgTranslationContext& context,
                                            vts::VtsModelT& model,
                                            vts::VtsGraphT& graph,
                                            FlatSymbolRefAttr symbol,
                                            llvm::StringRef field) {
  absl::StatusOr<llvm::ArrayRef<char>> bytes =
      ConstBytes(context, symbol, field);
  if (!bytes.ok()) return bytes.status();
  auto buffer = std::make_unique<vts::VtsBufferT>();
  // Copies the bytes, so the model does not depend on the module's resource storage afterwards.
  buffer->data.assign(bytes->begin(), bytes->end());
  model.buffers.push_back(std::move(buffer));
  BufferMetaAttr meta = BufferMetaAttr::With(
      BufferMetaAttr::GetEmbedded(context.module.getContext()),
      {BufferMetaAttr::MakeControllerAddressableEntry(
          false, context.module.getContext())},
      /*keep_existing=*/false);
  // The tensor is a flat byte array whose one extent is the byte count, whatever element type the
  // symbol was declared with: three bytes give shape {3}. The buffer has to be pushed before this
  // call, since its index is taken as the last position in the list.
  return AddTensor(graph, {static_cast<int32_t>(bytes->size())}, {},
                   symbol.getValue().str(), vts::VtsElementType::UINT8, meta,
                   static_cast<int32_t>(model.buffers.size() - 1));
}

// The index must not be negative, as the cast to unsigned would turn it into a huge one.
std::unique_ptr<vts::VtsTensorRefT> Ref(int32_t index) {
  auto reference = std::make_unique<vts::VtsTensorRefT>();
  reference->index = static_cast<uint32_t>(index);
  return reference;
}

// An absent attribute and one that ReadInteger gives no value for both become 0, so callers cannot
// tell either from an explicit 0.
int32_t Int32Or0(IntegerAttr attr) {
  if (!attr) return 0;
  return static_cast<int32_t>(ReadInteger(attr).value_or(0));
}

std::unique_ptr<vts::VtsLinkEntryT> LinkEntry(int32_t address, int32_t size,
                                              std::string name) {
  auto entry = std::make_unique<vts::VtsLinkEntryT>();
  entry->link_address = address;
  entry->size_bytes = size;
  entry->name = std::move(name);
  return entry;
}

// Appends tensors in a fixed order: instructions, parameters, then scratch. Any failure returns at
// once, leaving what was already appended in the model and graph, so the caller has to give up on
// the whole translation.
absl::StatusOr<TranslatedExecutable> TranslateXeloExecutable(
    VtgTranslationContext& context, XeloExecutableAttr executable,
    vts::VtsModelT& model, vts::VtsGraphT& graph, vts::ExecutableType type,
    const std::string& op_name) {
  TranslatedExecutable result{std::make_unique<vts::VtsExecutableT>(),
                              std::make_unique<vts::VtsExecutableBindingT>()};
  vts::VtsExecutableT& descriptor = *result.descriptor;
  vts::VtsExecutableBindingT& binding = *result.binding;
  ArrayAttr instructions = executable.instructions();
  if (instructions) {
    for (Attribute element : instructions) {
      auto symbol = llvm::dyn_cast<FlatSymbolRefAttr>(element);
      if (!symbol)
        return absl::InvalidArgumentError(
            "\"instructions\" holds an element that is not a symbol");
      absl::StatusOr<int32_t> tensor =
          AddConstBytesTensor(context, model, graph, symbol, "instructions");
      if (!tensor.ok()) return tensor.status();
      binding.instructions.push_back(Ref(*tensor));
    }
    // Matches the number of references in the binding, because each element has either added one
    // or ended the function.
    descriptor.num_instruction_chunks =
        static_cast<int32_t>(instructions.size());
  }
  if (FlatSymbolRefAttr parameters = executable.parameters()) {
    absl::StatusOr<int32_t> tensor =
        AddConstBytesTensor(context, model, graph, parameters, "parameters");
    if (!tensor.ok()) return tensor.status();
    binding.parameters = Ref(*tensor);
    // The size is read from the last buffer in the model, which is the one just added for the
    // parameters. Nothing may append a buffer between the two steps.
    descriptor.parameters =
        LinkEntry(Int32Or0(executable.parameter_link_address()),
                  static_cast<int32_t>(model.buffers.back()->data.size()),
                  parameters.getValue().str());
  }
  // The serialized model is copied into the descriptor itself, so it takes neither a buffer nor a
  // tensor in the graph.
  if (FlatSymbolRefAttr serialized = executable.serialized_model()) {
    absl::StatusOr<llvm::ArrayRef<char>> bytes =
        ConstBytes(context, serialized, "serialized_model");
    if (!bytes.ok()) return bytes.status();
    descriptor.serialized_model.assign(bytes->begin(), bytes->end());
  }
  // A missing, zero or negative size means no scratch: no tensor is added and both halves keep a
  // null scratch field, even if a scratch link address is given.
  if (int32_t scratch = Int32Or0(executable.scratch_size_bytes());
      scratch > 0) {
    MLIRContext* mlir_context = context.module.getContext();
    BufferMetaAttr meta = BufferMetaAttr::With(
        BufferMetaAttr::GetDeviceDram(mlir_context, 0),
        {BufferMetaAttr::MakeControllerAddressableEntry(false, mlir_context)},
        /*keep_existing=*/false);
    std::string name = absl::StrCat("scratch_", scratch);
    // Scratch has a shape but no contents, hence the buffer index of -1. A size of 4096 gives a
    // tensor of shape {4096} named "scratch_4096", and the link entry below reuses that name.
    binding.scratch = Ref(AddTensor(graph, {scratch}, {}, name,
                                    vts::VtsElementType::UINT8, meta, -1));
    descriptor.scratch =
        LinkEntry(Int32Or0(executable.scratch_link_address()), scratch, name);
  }
  // The type is written to both halves, so a binding can be recognised without unpacking the
  // payload.
  descriptor.type = type;
  binding.type = type;
  descriptor.chip = context.chip;
  descriptor.name =
      absl::StrCat(op_name, "_", vts::EnumNameExecutableType(type));
  // Read as an unsigned 64-bit value instead of through Int32Or0, which would cut the token down
  // to 32 bits.
  if (IntegerAttr token = executable.parameter_caching_token())
    descriptor.parameter_caching_token = token.getValue().getZExtValue();
  descriptor.instruction_memory_requirement_bytes =
      Int32Or0(executable.instruction_memory_requirement_bytes());
  descriptor.activation_memory_requirement_bytes =
      Int32Or0(executable.activation_memory_requirement_bytes());
  descriptor.parameter_memory_requirement_bytes =
      Int32Or0(executable.parameter_memory_requirement_bytes());
  descriptor.scalar_memory_requirement_bytes =
      Int32Or0(executable.scalar_memory_requirement_bytes());
  return result;
}

// One entry per buffer of `values` (virtual traffic takes none), the k-th
// kept buffer linked at the k-th address.
absl::StatusOr<std::vector<std::unique_ptr<vts::VtsLinkEntryT>>>
TranslateLinkAddressArray(VtgTranslationContext& context, ArrayAttr addresses,
                          ValueRange values, const vts::VtsGraphT& graph,
                          const TensorIndexMap& tensors) {
  constexpr char kMismatch[] =
      "Size of link address array expected to match operand/result range.";
  std::vector<std::unique_ptr<vts::VtsLinkEntryT>> entries;
  size_t kept = 0;
  for (Value value : values) {
    // Skipped before `kept` advances, so traffic values do not use up an address.
    if (llvm::isa<VirtualTrafficType>(value.getType())) continue;
    // Checked before indexing, so a short array ends in an error rather than a read past its end.
    if (kept >= addresses.size()) return absl::InternalError(kMismatch);
    auto address = llvm::dyn_cast<IntegerAttr>(addresses[kept++]);
    if (!address)
      return absl::InvalidArgumentError(
          "A link address array holds an element that is not an integer");
    absl::StatusOr<std::unique_ptr<vts::VtsTensorRefT>> reference =
        FindTensorRef(value, tensors);
    if (!reference.ok()) return reference.status();
    const vts::VtsTensorT& tensor = *graph.tensors[(*reference)->index];
    // Bytes per element times every extent, so a scalar with no extents keeps the element size.
    // 1x16x16x8 of one-byte elements gives 2048; a rank-0 f32 gives 4.
    int64_t size = korvex::executable::DataTypeSizeBytes(
        static_cast<int32_t>(tensor.type));
    for (int32_t extent : tensor.shape) size *= extent;
    entries.push_back(LinkEntry(Int32Or0(address), static_cast<int32_t>(size),
                                context.mapper.GetUniqueName(value).str()));
  }
  // Catches addresses left over after the last buffer; too few are caught inside the loop.
  if (kept != addresses.size()) return absl::InternalError(kMismatch);
  return entries;
}

}  // namespace

absl::StatusOr<std::unique_ptr<vts::VtsXeloOffloadOptionsT>>
TranslateXeloOffload(VtgTranslationContext& context, XeloOffloadOp offload,
                     vts::VtsModelT& model, vts::VtsGraphT& graph,
                     TensorIndexMap& tensors) {
  std::string op_name =
      context.mapper.GetUniqueName(offload.getOperation()).str();
  // The stand-alone executable wins if both are present, and the execute-only one is then ignored.
  XeloExecutableAttr stand_alone = offload.getStandAloneAttr();
  XeloExecutableAttr main_executable =
      stand_alone ? stand_alone : offload.getExecuteOnlyAttr();
  if (!main_executable)
    return absl::InvalidArgumentError(
        absl::StrCat("vtg.xelo_offload ", op_name, " has no main executable"));
  vts::ExecutableType main_type = stand_alone
                                      ? vts::ExecutableType::STAND_ALONE
                                      : vts::ExecutableType::EXECUTION_ONLY;
  absl::StatusOr<TranslatedExecutable> main = TranslateXeloExecutable(
      context, main_executable, model, graph, main_type, op_name);
  if (!main.ok()) return main.status();
  ArrayAttr input_addresses = main_executable.input_link_address_array();
  ArrayAttr output_addresses = main_executable.output_link_address_array();
  // Both arrays must be non-null before the calls below, which ask them for their size. An empty
  // array is accepted when there are no buffers to link.
  if (!input_addresses || !output_addresses)
    return absl::InvalidArgumentError(
        absl::StrCat("The main executable of vtg.xelo_offload ", op_name,
                     " lacks its input or output link address array"));
  auto inputs = TranslateLinkAddressArray(context, input_addresses,
                                          offload.getInputs(), graph, tensors);
  if (!inputs.ok()) return inputs.status();
  auto outputs = TranslateLinkAddressArray(
      context, output_addresses, offload.getOutputs(), graph, tensors);
  if (!outputs.ok()) return outputs.status();
  main->descriptor->inputs = std::move(*inputs);
  main->descriptor->outputs = std::move(*outputs);

  vts::VtsExecutableSetT set;
  auto options = std::make_unique<vts::VtsXeloOffloadOptionsT>();
  // The main executable takes position 0 in both lists. Each later push must also go to both, or
  // descriptors and bindings would no longer line up.
  set.executables.push_back(std::move(main->descriptor));
  options->executables.push_back(std::move(main->binding));
  // This executable gets no link entries. Its tensors are its own even where it names the same
  // symbols as the main one, so shared parameters appear twice in the graph.
  if (XeloExecutableAttr caching = offload.getParameterCachingAttr()) {
    absl::StatusOr<TranslatedExecutable> parameter_caching =
        TranslateXeloExecutable(context, caching, model, graph,
                                vts::ExecutableType::PARAMETER_CACHING,
                                op_name);
    if (!parameter_caching.ok()) return parameter_caching.status();
    set.executables.push_back(std::move(parameter_caching->descriptor));
    options->executables.push_back(std::move(parameter_caching->binding));
  }
  flatbuffers::FlatBufferBuilder builder(1024);
  builder.Finish(korvex::executable::PackExecutableSet(builder, set));
  // Copied out because the builder frees its buffer when the function returns.
  options->payload.assign(builder.GetBufferPointer(),
                          builder.GetBufferPointer() + builder.GetSize());
  return options;
}

}  // namespace mlir::veltran_graph
