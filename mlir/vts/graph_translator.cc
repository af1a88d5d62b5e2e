/*
 * Translates a module's main function, and the functions reachable from it, into a serialized
 * model. Each function becomes one graph: first its arguments become tensors, then its body is
 * walked in order, adding tensors for constants, variables and results, and an entry for each
 * translated operation. Calls, branches and loops add graphs to the same model, while a
 * single-chip offload starts a nested model that is packed into the operation's payload.
 * ModelState holds what belongs to one model; the translation context, with its name mapper, is
 * shared by the nested ones too.
 */
#include "mlir/vts/graph_translator.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "executable/vts_graph_generated.h"
#include "flatbuffers/flatbuffers.h"
#include "llvm/Support/ErrorHandling.h"
#include "llvm/Support/raw_ostream.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/graph/ir/graph_interfaces.h"
#include "mlir/graph/ir/vtg_dialect.h"
#include "mlir/graph/ir/vtg_ops.h"
#include "mlir/translate/constant_data.h"
#include "mlir/translate/layer_name_mapper.h"
#include "mlir/vts/graph_tensors.h"
#include "mlir/vts/op_options.h"
#include "mlir/vts/translation_context.h"
#include "mlir/vts/xelo_offload_translation.h"

namespace mlir::veltran_graph {
namespace {

using GraphIndexMap = llvm::DenseMap<Operation*, uint32_t>;

// One model while it is built: nested models have their own.
struct ModelState {
  // Held by pointer so that the finished model can be handed out without copying.
  std::unique_ptr<vts::VtsModelT> model = std::make_unique<vts::VtsModelT>();
  // Position of a function's graph in this model's list. A function reached from both an outer and
  // a nested model is translated once in each.
  GraphIndexMap graphs;
};

std::string Printed(Location location) {
  std::string text;
  llvm::raw_string_ostream stream(text);
  location.print(stream);
  return text;
}

absl::Status MissingBufferMeta(Operation* op) {
  return absl::InvalidArgumentError(absl::StrCat(
      "Expected buffer meta attributes at ", Printed(op->getLoc()), "."));
}

std::string Pack(const vts::VtsModelT& model) {
  // The 1024 is just the starting capacity; the builder grows as needed. The result is copied out
  // because the builder's memory goes away with it.
  flatbuffers::FlatBufferBuilder builder(1024);
  vts::FinishVtsModelBuffer(builder, vts::VtsModel::Pack(builder, &model));
  return std::string(reinterpret_cast<const char*>(builder.GetBufferPointer()),
                     builder.GetSize());
}

// Verified modules name only functions that exist.
func::FuncOp LookupFunction(VtgTranslationContext& context,
                            llvm::StringRef name) {
  auto function = context.module.lookupSymbol<func::FuncOp>(name);
  if (!function)
    llvm::report_fatal_error(llvm::Twine("vtg names a missing function @") +
                             name);
  return function;
}

// Declared ahead because the translation is recursive: functions hold operations, and operations
// lead to further functions or nested models.
absl::StatusOr<std::unique_ptr<vts::VtsModelT>> TranslateEntryFunctionToModel(
    VtgTranslationContext& context, func::FuncOp function);
absl::StatusOr<uint32_t> TranslateFunctionToGraph(
    VtgTranslationContext& context, func::FuncOp function, ModelState& state);

// Translates the offloaded function as a model of its own and updates the outer model's chip info
// to cover the target die. The nested model shares no graphs or buffers with the outer one.
absl::StatusOr<vts::VtsOpOptionsUnion> SingleChipOffloadOptions(
    VtgTranslationContext& context, SingleChipOffloadOp offload,
    ModelState& state) {
  absl::StatusOr<std::unique_ptr<vts::VtsModelT>> nested =
      TranslateEntryFunctionToModel(context,
                                    LookupFunction(context, offload.getFunc()));
  if (!nested.ok()) return nested.status();
  uint32_t die = offload.getDieId();
  // The nested translation does not know its die, so the chip info it set is replaced by one that
  // carries the die id.
  vts::VtsSingleChipInfoT nested_info;
  nested_info.chip = context.chip;
  nested_info.die_id = die;
  (*nested)->chip_info.Set(std::move(nested_info));

  vts::VtsChipInfoUnion& info = state.model->chip_info;
  // The first single-chip offload turns the outer model into a multi-chip one; later offloads find
  // that info in place and only widen it.
  if (info.type == vts::VtsChipInfo::NONE) {
    vts::VtsMultiChipInfoT multi;
    multi.chip = context.chip;
    info.Set(std::move(multi));
  } else if (info.type == vts::VtsChipInfo::VtsSingleChipInfo) {
    return absl::InvalidArgumentError(
        "SCP graphs cannot have SingleChipOffload ops.");
  }
  // Die ids count from 0, so the number of dies is the highest id plus one: offloads to dies 0 and
  // 3 give 4. Taking the maximum makes the order of offloads irrelevant.
  if (vts::VtsMultiChipInfoT* multi = info.AsVtsMultiChipInfo())
    multi->num_dies = std::max(multi->num_dies, die + 1);

  vts::VtsSingleChipOffloadOptionsT options;
  std::string payload = Pack(**nested);
  options.payload.assign(payload.begin(), payload.end());
  // Numbered after the nested translation succeeded. Offloads inside the nested model count in
  // that model's own counter and leave no gaps here.
  options.offload_index = state.model->num_offloads++;
  vts::VtsOpOptionsUnion result;
  result.Set(std::move(options));
  return result;
}

// Fills the options that refer to other graphs, nested models or executables; operations described
// by attributes alone go to TranslateAttributeOptions. It may append graphs to the model and
// tensors to `graph`.
absl::StatusOr<vts::VtsOpOptionsUnion> GraphOptions(
    VtgTranslationContext& context, Operation* op, ModelState& state,
    vts::VtsGraphT& graph, TensorIndexMap& tensors) {
  // Returns the index of the named function's graph, translating it on first request. Two branches
  // naming the same function therefore share one graph.
  auto graph_of = [&](llvm::StringRef name) {
    return TranslateFunctionToGraph(context, LookupFunction(context, name),
                                    state);
  };
  vts::VtsOpOptionsUnion result;
  if (auto call = llvm::dyn_cast<CallOp>(op)) {
    absl::StatusOr<uint32_t> callee = graph_of(call.getFunc());
    if (!callee.ok()) return callee.status();
    vts::VtsCallOptionsT options;
    options.graph_index = *callee;
    result.Set(std::move(options));
  } else if (auto branch = llvm::dyn_cast<IfOp>(op)) {
    // The then graph is requested before the else graph, which fixes their order in the model: if
    // both are new and have no callees, they take neighbouring indices.
    absl::StatusOr<uint32_t> then_graph = graph_of(branch.getThenBranch());
    if (!then_graph.ok()) return then_graph.status();
    absl::StatusOr<uint32_t> else_graph = graph_of(branch.getElseBranch());
    if (!else_graph.ok()) return else_graph.status();
    vts::VtsIfOptionsT options;
    options.then_graph_index = *then_graph;
    options.else_graph_index = *else_graph;
    result.Set(std::move(options));
  } else if (auto loop = llvm::dyn_cast<WhileOp>(op)) {
    // The condition's graph is translated ahead of the body's, and both before the condition
    // tensor is added.
    absl::StatusOr<uint32_t> cond_graph = graph_of(loop.getCond());
    if (!cond_graph.ok()) return cond_graph.status();
    absl::StatusOr<uint32_t> body_graph = graph_of(loop.getBody());
    if (!body_graph.ok()) return body_graph.status();
    vts::VtsWhileOptionsT options;
    options.cond_graph_index = *cond_graph;
    options.body_graph_index = *body_graph;
    // Each loop holds its condition in a scalar of its own.
    int32_t cond =
        AddTensor(graph, {}, {}, absl::StrCat("cond_", loop.getCond().str()),
                  vts::VtsElementType::BOOL,
                  BufferMetaAttr::GetDeviceDram(op->getContext(), 0), -1);
    // No MLIR value stands for this tensor, so it is not in the index map and this reference is
    // kept directly in the options.
    options.cond_tensor = std::make_unique<vts::VtsTensorRefT>();
    options.cond_tensor->index = static_cast<uint32_t>(cond);
    result.Set(std::move(options));
  } else if (auto offload = llvm::dyn_cast<SingleChipOffloadOp>(op)) {
    return SingleChipOffloadOptions(context, offload, state);
  } else if (auto offload = llvm::dyn_cast<XeloOffloadOp>(op)) {
    // Gets the model and graph themselves because it may need to add to them, besides the index
    // map for finding tensors that exist.
    absl::StatusOr<std::unique_ptr<vts::VtsXeloOffloadOptionsT>> options =
        TranslateXeloOffload(context, offload, *state.model, graph, tensors);
    if (!options.ok()) return options.status();
    (*options)->offload_index = state.model->num_offloads++;
    // The union takes over the released object and deletes it according to `type`, so type and
    // value must be set together and agree.
    result.type = vts::VtsOpOptions::VtsXeloOffloadOptions;
    result.value = options->release();
  } else {
    return TranslateAttributeOptions(op);
  }
  return result;
}

// Produces the graph entry of one operation in three steps: options, name, then references. It
// creates no tensors for operands or results, so those must already be in the index map.
absl::StatusOr<std::unique_ptr<vts::VtsOpT>> TranslateVtgOp(
    VtgTranslationContext& context, Operation* op, ModelState& state,
    vts::VtsGraphT& graph, TensorIndexMap& tensors) {
  Dialect* dialect = op->getDialect();
  if (!dialect) {
    op->emitOpError("dialect is not registered.");
    return absl::InvalidArgumentError("Unsupported MLIR dialect.");
  }
  if (!llvm::isa<VtgDialect>(dialect)) {
    op->emitOpError("not a veltran graph dialect operation.");
    return absl::InvalidArgumentError("Unsupported MLIR dialect operation.");
  }
  absl::StatusOr<vts::VtsOpOptionsUnion> options =
      GraphOptions(context, op, state, graph, tensors);
  if (!options.ok()) return options.status();
  // A union still of type NONE means that nothing produced options for this operation, so it
  // cannot be represented.
  if (options->type == vts::VtsOpOptions::NONE) {
    op->emitOpError("unimplemented veltran graph dialect operation.");
    return absl::InvalidArgumentError(
        "Unsupported veltran graph dialect operation.");
  }
  auto result = std::make_unique<vts::VtsOpT>();
  result->options = std::move(*options);
  // Named after the graphs its options translate: the request order decides
  // which of two equal base names takes a suffix.
  result->name = context.mapper.GetUniqueName(op).str();

  // Appends a reference per value, in order. The first value without a tensor stops it, and the
  // whole operation is then dropped along with the partial list.
  auto add_refs = [&](auto values, bool skip_traffic,
                      std::vector<std::unique_ptr<vts::VtsTensorRefT>>& refs)
      -> absl::Status {
    for (Value value : values) {
      // Virtual traffic has no tensor, so looking it up would fail; it is described in the model's
      // chip info instead.
      if (skip_traffic && llvm::isa<VirtualTrafficType>(value.getType()))
        continue;
      absl::StatusOr<std::unique_ptr<vts::VtsTensorRefT>> reference =
          FindTensorRef(value, tensors);
      if (!reference.ok()) return reference.status();
      refs.push_back(std::move(*reference));
    }
    return absl::OkStatus();
  };
  absl::Status status;
  // Operations with this interface tell which of their values are read and which are written. For
  // the rest, operands are inputs and results are outputs.
  if (auto io = llvm::dyn_cast<InputOutputOpInterface>(op)) {
    status = add_refs(io.GetInputs(), true, result->inputs);
    if (status.ok()) status = add_refs(io.GetOutputs(), true, result->outputs);
  } else {
    status = add_refs(op->getOperands(), false, result->inputs);
    if (status.ok())
      status = add_refs(op->getResults(), false, result->outputs);
  }
  if (!status.ok()) return status;
  return result;
}

// Makes a tensor for each buffer argument and lists it as an input or output of the graph. Running
// before the body, it lets operations refer to the arguments.
absl::Status TranslateArguments(VtgTranslationContext& context,
                                func::FuncOp function, vts::VtsGraphT& graph,
                                TensorIndexMap& tensors) {
  std::string location = Printed(function.getLoc());
  for (unsigned i = 0; i < function.getNumArguments(); ++i) {
    Value argument = function.getArgument(i);
    // Skipped arguments take no place in the lists but still count in `i`: for a buffer, a traffic
    // value and an output buffer, the graph gets one input and one output, and errors about the
    // last name arg 2.
    if (llvm::isa<VirtualTrafficType>(argument.getType())) continue;
    auto meta = function.getArgAttrOfType<BufferMetaAttr>(i, "vtg.buffer_meta");
    if (!meta)
      return absl::InvalidArgumentError(absl::StrFormat(
          "Expected buffer meta attribute for arg %u at %s.", i, location));
    // Arguments are memory handed in by the caller, so metadata placing them elsewhere contradicts
    // the signature.
    if (meta.getType() != BufferType::CALLER_SPECIFIED)
      return absl::InvalidArgumentError(absl::StrFormat(
          "Expected buffer type CALLER_SPECIFIED for arg %u at %s.", i,
          location));
    // Must come before GetOrCreateTensor, whose cast asserts on a type that is not a memref.
    if (!llvm::isa<MemRefType>(argument.getType()))
      return absl::InvalidArgumentError(
          absl::StrFormat("Argument %u of @%s is not a buffer.", i,
                          function.getSymName().str()));
    absl::StatusOr<int32_t> index =
        GetOrCreateTensor(context, argument, meta, graph, tensors);
    if (!index.ok()) return index.status();
    auto reference = std::make_unique<vts::VtsTensorRefT>();
    reference->index = static_cast<uint32_t>(*index);
    // The attribute's presence alone decides; its value is not read.
    if (function.getArgAttr(i, "vtg.is_output"))
      graph.outputs.push_back(std::move(reference));
    else
      graph.inputs.push_back(std::move(reference));
  }
  return absl::OkStatus();
}

// Stores the constant's bytes as a new buffer of the model and adds a tensor pointing to it.
// Buffers are not shared between constants, even equal ones.
absl::Status TranslateConstant(VtgTranslationContext& context, ConstOp constant,
                               ModelState& state, vts::VtsGraphT& graph,
                               TensorIndexMap& tensors) {
  Operation* op = constant.getOperation();
  if (op->getNumResults() != 1)
    return absl::InvalidArgumentError(
        "Unexpected number of results for constant op.");
  Value result = op->getResult(0);
  // A constant that already has a tensor is left alone, so its data is not stored twice.
  if (tensors.contains(result)) return absl::OkStatus();
  // Requested this early because the shape error below names the tensor.
  std::string name = context.mapper.GetUniqueName(result).str();
  auto memref = llvm::dyn_cast<MemRefType>(result.getType());
  // The data has a fixed size, so each extent must be known; this also lets the shape be copied
  // below without a test for dynamic extents.
  if (!memref || !memref.hasStaticShape())
    return absl::InvalidArgumentError(
        absl::StrFormat("Tensor %s does not have a static shape.", name));
  absl::StatusOr<vts::VtsElementType> type =
      ConvertElementType(memref.getElementType());
  if (!type.ok()) return type.status();
  absl::StatusOr<std::string> bytes = veltran_layer::TranslateConstantValue(op);
  if (!bytes.ok()) return bytes.status();
  auto buffer = std::make_unique<vts::VtsBufferT>();
  buffer->data.assign(bytes->begin(), bytes->end());
  state.model->buffers.push_back(std::move(buffer));
  std::optional<BufferMetaAttr> meta = GetBufferMeta(op);
  if (!meta) return MissingBufferMeta(op);
  std::vector<int32_t> shape;
  for (int64_t extent : memref.getShape())
    shape.push_back(static_cast<int32_t>(extent));
  // The buffer index counts across the whole model while the tensor index counts within this
  // graph. The last buffer is still the one pushed above, as nothing in between adds another.
  tensors[result] =
      AddTensor(graph, std::move(shape), {}, std::move(name), *type, *meta,
                static_cast<int32_t>(state.model->buffers.size() - 1));
  return absl::OkStatus();
}

// Walks the block in order, so an operation's operands have their tensors by the time it is
// translated. Constants and variables yield tensors only, no graph operation.
absl::Status TranslateBody(VtgTranslationContext& context, Block& block,
                           ModelState& state, vts::VtsGraphT& graph,
                           TensorIndexMap& tensors) {
  for (Operation& op : block) {
    if (auto constant = llvm::dyn_cast<ConstOp>(op)) {
      if (absl::Status status =
              TranslateConstant(context, constant, state, graph, tensors);
          !status.ok())
        return status;
      continue;
    }
    if (auto variable = llvm::dyn_cast<VariableOp>(op)) {
      // A traffic variable only ties offloads together and occupies no memory, so it needs neither
      // metadata nor a tensor.
      if (op.getNumResults() == 1 &&
          llvm::isa<VirtualTrafficType>(op.getResult(0).getType()))
        continue;
      if (op.getNumResults() != 1)
        return absl::InvalidArgumentError(
            absl::StrCat("Unexpected number of results for variable op at ",
                         Printed(op.getLoc()), "."));
      std::optional<BufferMetaAttr> meta = GetBufferMeta(&op);
      if (!meta) return MissingBufferMeta(&op);
      absl::StatusOr<int32_t> index =
          GetOrCreateTensor(context, op.getResult(0), *meta, graph, tensors);
      if (!index.ok()) return index.status();
      continue;
    }
    // A terminator adds nothing: a graph's outputs are the arguments marked as such, not returned
    // values.
    if (!op.getName().isRegistered() || op.hasTrait<OpTrait::IsTerminator>())
      continue;
    // Results get their tensors before the operation is translated, because its output references
    // are looked up then. All results of one operation share its metadata.
    if (llvm::isa<BufferMetaOpInterface>(op)) {
      std::optional<BufferMetaAttr> meta = GetBufferMeta(&op);
      if (!meta) return MissingBufferMeta(&op);
      for (Value result : op.getResults()) {
        absl::StatusOr<int32_t> index =
            GetOrCreateTensor(context, result, *meta, graph, tensors);
        if (!index.ok()) return index.status();
      }
    }
    absl::StatusOr<std::unique_ptr<vts::VtsOpT>> translated =
        TranslateVtgOp(context, &op, state, graph, tensors);
    if (!translated.ok()) return translated.status();
    graph.ops.push_back(std::move(*translated));
  }
  return absl::OkStatus();
}

absl::StatusOr<uint32_t> TranslateFunctionToGraph(
    VtgTranslationContext& context, func::FuncOp function, ModelState& state) {
  // A function called from several places in one model gets a single graph, and each caller refers
  // to the same index.
  if (auto found = state.graphs.find(function); found != state.graphs.end())
    return found->second;
  auto index = static_cast<uint32_t>(state.model->graphs.size());
  // Recorded first, so that a function reaching itself refers to its graph.
  state.graphs[function] = index;
  state.model->graphs.push_back(std::make_unique<vts::VtsGraphT>());
  // Owned through a pointer: it stays put while callees' graphs are added.
  vts::VtsGraphT& graph = *state.model->graphs.back();
  // A declaration without a body fails here too, as it has no block. The graph already added does
  // not matter, since an error discards the whole model.
  if (!function.getBody().hasOneBlock())
    return absl::InternalError(
        "Expects exactly one block in the MLIR function.");
  graph.name = function.getSymName().str();
  if (absl::Status status =
          veltran_layer::InitEntryFunctionNames(context.mapper, function);
      !status.ok())
    return status;
  // Local to this function, because tensor indices only have meaning within its graph.
  TensorIndexMap tensors;
  Block& block = function.getBody().front();
  // Checked for the whole block up front, so missing metadata is reported before any tensor or
  // callee graph is made for this function.
  for (Operation& op : block)
    if (llvm::isa<BufferMetaOpInterface>(op) && !HasBufferMeta(&op))
      return MissingBufferMeta(&op);
  if (absl::Status status =
          TranslateArguments(context, function, graph, tensors);
      !status.ok())
    return status;
  if (absl::Status status =
          TranslateBody(context, block, state, graph, tensors);
      !status.ok())
    return status;
  return index;
}

// Records one entry per traffic value that a single-chip offload of this function produces, with
// the producing die and the dies of the offloads that use it.
absl::Status FillVirtualTraffic(func::FuncOp function,
                                vts::VtsMultiChipInfoT& info) {
  for (auto offload : function.getOps<SingleChipOffloadOp>()) {
    for (Value output : offload.getOutputs()) {
      auto traffic = llvm::dyn_cast<VirtualTrafficType>(output.getType());
      if (!traffic) continue;
      auto entry = std::make_unique<vts::VtsVirtualTrafficT>();
      entry->traffic_id = static_cast<uint32_t>(traffic.getId());
      entry->producer_die_id = offload.getDieId();
      // For traffic from die 0 used by offloads on dies 1 and 2, the entry has producer 0 and
      // consumers 1 and 2. Each use adds an id, so an offload using the value twice is listed
      // twice.
      for (OpOperand& use : output.getUses()) {
        Operation* user = use.getOwner();
        // The producer can hold its own output as an operand, which does not make it a consumer.
        if (user == offload.getOperation()) continue;
        auto consumer = llvm::dyn_cast<SingleChipOffloadOp>(user);
        if (!consumer)
          return absl::InvalidArgumentError(
              absl::StrCat("Virtual traffic of @", function.getSymName().str(),
                           " is used by ", user->getName().getStringRef().str(),
                           " at ", Printed(user->getLoc()),
                           ", which is not a vtg.single_chip_offload"));
        entry->consumer_die_ids.push_back(consumer.getDieId());
      }
      // Kept even when nothing consumes the traffic; the consumer list is then empty.
      info.virtual_traffic.push_back(std::move(entry));
    }
  }
  return absl::OkStatus();
}

// Builds a whole model around one function, for main and for each offloaded function alike. The
// fresh ModelState makes graph, buffer and offload numbering start again at 0.
absl::StatusOr<std::unique_ptr<vts::VtsModelT>> TranslateEntryFunctionToModel(
    VtgTranslationContext& context, func::FuncOp function) {
  ModelState state;
  state.model->name = absl::StrFormat("graph_%s", function.getSymName().str());
  absl::StatusOr<uint32_t> entry =
      TranslateFunctionToGraph(context, function, state);
  if (!entry.ok()) return entry.status();
  // Holds because the entry function is recorded before its callees, while the graph list is still
  // empty.
  if (*entry != 0)
    return absl::InternalError("Entry subgraph index must be 0.");
  vts::VtsChipInfoUnion& info = state.model->chip_info;
  // Decided after the translation, since only the walk shows whether there are single-chip
  // offloads. NONE means that none was met, so the model is for a single chip.
  if (info.type == vts::VtsChipInfo::NONE) {
    vts::VtsSingleChipInfoT single;
    single.chip = context.chip;
    info.Set(std::move(single));
  } else if (vts::VtsMultiChipInfoT* multi = info.AsVtsMultiChipInfo()) {
    if (absl::Status status = FillVirtualTraffic(function, *multi);
        !status.ok())
      return status;
  }
  // The move has to be written out: a member of a local object is not moved implicitly on return.
  return std::move(state.model);
}

}  // namespace

// Errors in the module come back as a status, whereas an unloaded dialect is a mistake in the
// calling program and ends the process.
absl::StatusOr<std::string> TranslateVtgToFlatbuffer(ModuleOp module,
                                                     llvm::StringRef chip) {
  if (!module.getContext()->getLoadedDialect<VtgDialect>())
    llvm::report_fatal_error("the vtg dialect is not loaded");
  // The name mapper starts empty on each call, so names do not depend on earlier translations, and
  // repeated runs can give the same bytes.
  VtgTranslationContext context{module, {}, chip.str()};
  auto main = module.lookupSymbol<func::FuncOp>("main");
  if (!main)
    return absl::InvalidArgumentError("MLIR Module has no main function.");
  absl::StatusOr<std::unique_ptr<vts::VtsModelT>> model =
      TranslateEntryFunctionToModel(context, main);
  if (!model.ok()) return model.status();
  return Pack(**model);
}

}  // namespace mlir::veltran_graph
