/*
 * Translates a function into a model proto by walking its blocks in order, then builds a layer
 * graph from that proto. Each operation is dispatched on its name, and a converter's layer is
 * appended to the model. Constants are appended to the model's constant list and recorded in the
 * context, where later operations find their index and type. Once the walk is done, the host
 * inputs and outputs are listed by layer name. The first error ends the translation and is
 * returned as a status.
 */
#include "mlir/translate/translator.h"

#include <string>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "llvm/ADT/SmallPtrSet.h"
#include "mlir/IR/DialectResourceBlobManager.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/layer/utils/translatability.h"
#include "mlir/translate/constant_data.h"
#include "mlir/translate/contract_errors.h"
#include "mlir/translate/converter_support.h"
#include "mlir/translate/host_input_layers.h"
#include "mlir/translate/layer_converters.h"
#include "mlir/translate/tensor_types.h"
#include "model/build/model_builder.h"
#include "model/builders/data_layer_builders.h"
#include "model/shapes/region_proto.h"

namespace mlir::veltran_layer {
namespace {

using korvex::model::LayerProto;
using korvex::model::ModelProto;

// These kinds add a constant tensor but no layer. "vtl.const" is left out because it adds both.
bool IsConstantKind(llvm::StringRef kind) {
  return kind == "vtl.parameter" || kind == "vtl.bias_parameter" ||
         kind == "vtl.sparse_parameter";
}

// The bytes of the sparse map of a vtl.sparse_parameter.
std::string NonzeroMapBytes(Operation* op) {
  Attribute map = op->getAttr("nonzero_map");
  if (auto dense = llvm::dyn_cast_or_null<DenseElementsAttr>(map)) {
    ArrayRef<char> raw = dense.getRawData();
    if (!dense.isSplat()) return std::string(raw.data(), raw.size());
    // A splat stores its one element once.
    std::string bytes;
    // Repeating the element restores the full length: a splat of 32 one-byte elements becomes 32
    // bytes.
    for (int64_t i = 0; i < dense.getNumElements(); ++i)
      bytes.append(raw.data(), raw.size());
    return bytes;
  }
  if (auto resource = llvm::dyn_cast_or_null<DenseResourceElementsAttr>(map))
    if (AsmResourceBlob* blob = resource.getRawHandle().getBlob())
      return std::string(blob->getData().data(), blob->getData().size());
  // Reached when the map is absent, is another kind of attribute, or is a resource without a blob;
  // the caller then records zero bits.
  return "";
}

// The checks the graph's constant binding makes fatally, made here as a
// status: every constant index in range, weights of four dimensions.
absl::Status CheckConstantIndexes(const ModelProto& model) {
  const int count = model.constant_tensors_size();
  for (const LayerProto& layer : model.layers()) {
    if (layer.has_parameter_index()) {
      const int32_t index = layer.parameter_index();
      // The range test has to precede the lookup of the tensor below. With three constants,
      // indexes 0 to 2 pass.
      if (index < 0 || index >= count)
        return absl::InvalidArgumentError(absl::StrCat(
            "Layer ", layer.name(), " reads constant ", index, " of ", count));
      const auto& type = model.constant_tensors(index).tensor_type();
      if (type.shape_size() != 4)
        return absl::InvalidArgumentError(
            absl::StrCat("Layer ", layer.name(), " has a weight of rank ",
                         type.shape_size(), ", not 4"));
    }
    // SetBias leaves the index unset for a none-typed bias, so such layers skip this check.
    if (layer.has_bias_index()) {
      const int32_t index = layer.bias_index();
      if (index < 0 || index >= count)
        return absl::InvalidArgumentError(absl::StrCat(
            "Layer ", layer.name(), " reads constant ", index, " of ", count));
      const auto& type = model.constant_tensors(index).tensor_type();
      if (type.shape_size() != 1 ||
          (type.data_type() != korvex::model::SFIXED_INT32 &&
           type.data_type() != korvex::model::FLOAT32))
        return absl::InvalidArgumentError(absl::StrCat(
            "Layer ", layer.name(),
            " has a bias that is not one-dimensional of 32-bit elements"));
    }
  }
  return absl::OkStatus();
}

// Fields 5 and 6: the values the function exchanges with the host.
absl::Status AddModelInputsAndOutputs(TranslationContext& context,
                                      func::FuncOp function,
                                      ModelProto& model) {
  absl::StatusOr<ValuesWithoutVtid> values = CollectValuesWithoutVtid(function);
  if (!values.ok()) return values.status();
  for (Value value : values->arguments) {
    // A collected argument that is still a block argument has no defining operation, meaning no
    // host input was found for it. That is also why the cast to BlockArgument in the error holds.
    Operation* input = value.getDefiningOp();
    if (input == nullptr)
      return ContractError(
          function,
          absl::StrCat("argument ",
                       llvm::cast<BlockArgument>(value).getArgNumber(),
                       " reaches no host input"));
    model.add_input_layer_names(UniqueName(context, input));
  }
  // An output layer the model does not list would reach the back end
  // without its output transfer; the model lists only the values returned
  // to the host, not those sent to another die.
  llvm::SmallPtrSet<Operation*, 4> returned, to_host;
  // back() needs a block to exist, hence the guard. The operands of the last block's final
  // operation are taken as the returned values.
  if (!function.getBody().empty())
    for (Value value : function.getBody().back().back().getOperands())
      if (Operation* op = value.getDefiningOp()) returned.insert(op);
  for (Value value : values->results)
    if (Operation* op = value.getDefiningOp()) to_host.insert(op);
  Operation* unreturned = nullptr;
  // The callback returns nothing and so cannot stop the walk; the test on `unreturned` keeps the
  // first offender for the error. Only OutputOp is visited, not the shard form.
  function.walk([&](OutputOp output) {
    if (!unreturned && !to_host.contains(output)) unreturned = output;
  });
  if (unreturned != nullptr)
    return ContractError(unreturned,
                         returned.contains(unreturned)
                             ? "is a host output the function returns only to "
                               "another die"
                             : "is a host output the function does not return");
  absl::flat_hash_set<std::string> shard_outputs;
  for (Value value : values->results) {
    Operation* output = value.getDefiningOp();
    if (output == nullptr)
      return ContractError(function,
                           "returns a value that no host output produces");
    // Several shards may name one output layer, and only the first adds it to the list: shards of
    // "out", "out" and "aux" give "out", "aux".
    if (llvm::isa<OutputShardOp>(output)) {
      std::string name = StringAttrValue(output, "output_layer_name").str();
      // insert copies the name into the set, so the string can still be moved into the model
      // afterwards.
      if (shard_outputs.insert(name).second)
        model.add_output_layer_names(std::move(name));
    } else {
      model.add_output_layer_names(UniqueName(context, output));
    }
  }
  return absl::OkStatus();
}

}  // namespace

// Taking the StatusOr itself lets a converter's result be passed straight in; an error leaves the
// model unchanged.
absl::Status AppendLayer(ModelProto& model, absl::StatusOr<LayerProto> layer) {
  if (!layer.ok()) return layer.status();
  *model.add_layers() = *std::move(layer);
  return absl::OkStatus();
}

absl::Status RecordConstant(TranslationContext& context, ModelProto& model,
                            Operation* op) {
  // Bytes and type are both converted before anything is added, so a failure leaves no partly
  // filled constant that would shift later indexes.
  absl::StatusOr<std::string> bytes = TranslateConstantValue(op);
  if (!bytes.ok()) return bytes.status();
  absl::StatusOr<korvex::model::TensorTypeProto> type =
      ConvertTensorType(op->getResult(0));
  if (!type.ok()) return type.status();
  korvex::model::ConstantTensorProto* constant = model.add_constant_tensors();
  *constant->mutable_tensor_type() = *type;
  *constant->mutable_data() = *std::move(bytes);
  if (llvm::isa<SparseParameterOp>(op)) {
    korvex::model::BlockSparsityProto* sparsity =
        constant->mutable_block_sparsity();
    std::string map = NonzeroMapBytes(op);
    sparsity->set_block_size(IntAttr(op, "block_size"));
    // The size is read before the map is moved away on the next line. A map of 16 bytes is
    // recorded as 128 bits.
    sparsity->set_num_bits_in_nonzero_map(static_cast<int32_t>(8 * map.size()));
    sparsity->set_nonzero_map(std::move(map));
  }
  // The tensor was just appended, so its position is the size minus one: the third constant gets
  // index 2. Layers read this record through RecordOfOperand.
  context.constants[op->getResult(0)] =
      ConstantRecord{model.constant_tensors_size() - 1, *std::move(type)};
  // Asked now so that the walk order fixes the name.
  UniqueName(context, op);
  return absl::OkStatus();
}

// RecordConstant must have run for this operation first. The lookup below uses operator[], which
// would otherwise insert a default record with index 0 instead of failing.
absl::StatusOr<LayerProto> ConvertConstOp(TranslationContext& context,
                                          Operation* op) {
  absl::StatusOr<korvex::model::TensorTypeProto> type =
      ConvertTensorType(op->getResult(0));
  if (!type.ok()) return type.status();
  llvm::ArrayRef<int64_t> shape = ShapeOf(op->getResult(0));
  // The region itself is dropped; the call is made for its check that there are four static
  // extents, without which shape[0] to shape[3] could not be read.
  if (absl::StatusOr<korvex::model::RegionProto> region =
          RegionOfShape(op, shape);
      !region.ok())
    return region.status();
  LayerProto layer = korvex::model::MakeConstantLayer(
      UniqueName(context, op), *type,
      korvex::model::DenseRegion(shape[0], shape[1], shape[2], shape[3]));
  const ConstantRecord& record = context.constants[op->getResult(0)];
  layer.set_parameter_index(record.index);
  *layer.mutable_parameter_type() = record.type;
  // Comes after the layer is made because the loop information takes over the layer's name.
  AddLoopInfo(context, op, layer);
  return layer;
}

// Adds at most one layer and one constant per operation. Both dialect tests come before the
// dispatch, so the names compared below belong to vtl operations.
absl::Status TranslateOperation(TranslationContext& context, Operation* op,
                                ModelProto& model) {
  Dialect* dialect = op->getDialect();
  if (dialect == nullptr) {
    op->emitOpError("dialect is not registered");
    return absl::InvalidArgumentError("Unsupported MLIR dialect");
  }
  // Compares dialect objects, not names. If the vtl dialect was not loaded, the context holds null
  // and every operation that has a dialect is refused here.
  if (dialect != context.vtl_dialect) {
    op->emitOpError(" is not a Veltran Layer dialect operation.");
    return absl::InvalidArgumentError("Unsupported MLIR dialect");
  }
  const llvm::StringRef kind = op->getName().getStringRef();
  if (kind == "vtl.input")
    return AppendLayer(model, ConvertInputOp(context, op));
  if (kind == "vtl.input_shard")
    return AppendLayer(model, ConvertInputShardOp(context, op));
  if (kind == "vtl.inter_die_input")
    return AppendLayer(model, ConvertInterDieInputOp(context, op));
  if (kind == "vtl.const") {
    // The order matters: ConvertConstOp reads the record that this call stores.
    if (absl::Status status = RecordConstant(context, model, op); !status.ok())
      return status;
    return AppendLayer(model, ConvertConstOp(context, op));
  }
  if (IsConstantKind(kind)) return RecordConstant(context, model, op);
  // Neither needs a layer of its own. SetBias recognizes an absent bias by its none type, and
  // AddLoopInfo finds a loop_info among the users of the result it describes.
  if (kind == "vtl.const_none" || kind == "vtl.loop_info")
    return absl::OkStatus();
  // The lookup gives null for a kind without a converter, which leads to the unimplemented error
  // below.
  if (LayerConverter converter = FindLayerConverter(kind))
    return AppendLayer(model, converter(context, op));
  op->emitOpError(
      " is a Veltran Layer dialect operation, but it is not implemented in "
      "the translator yet.");
  return absl::UnimplementedError("Unimplemented Operation");
}

// The mapper is the caller's and is only borrowed, so it must live through the call; names given
// here can be looked up in it afterwards.
absl::StatusOr<ModelProto> TranslateFunctionToModelProto(
    func::FuncOp function, absl::string_view model_name,
    LayerNameMapper& mapper) {
  TranslationContext context;
  context.model_name = model_name;
  context.vtl_dialect = function->getContext()->getLoadedDialect("vtl");
  context.mapper = &mapper;
  // Refuses the function before any name is assigned or layer added.
  if (failed(CheckTranslatable(function)))
    return absl::InvalidArgumentError(
        "Invalid MLIR module cannot translate to Veltran model");
  ModelProto model;
  if (absl::Status status = InitEntryFunctionNames(mapper, function);
      !status.ok())
    return status;
  Region& body = function.getBody();
  // Numbering starts at the second block, which becomes "block_0". All names are set before the
  // walk, so a later block's name is already known while an earlier block is translated.
  int block_number = 0;
  for (Block& block : llvm::drop_begin(body))
    context.block_names[&block] = absl::StrCat("block_", block_number++);
  for (Block& block : body) {
    // The entrance layer goes in ahead of the block's own layers, which keeps the model's layers
    // in block order.
    if (!block.isEntryBlock())
      *model.add_layers() = MakeBlockEntranceLayer(context, &block);
    for (Operation& op : block) {
      // Leaves only the current block; the blocks after it are still translated.
      if (llvm::isa<func::ReturnOp>(op)) break;
      if (absl::Status status = TranslateOperation(context, &op, model);
          !status.ok())
        return status;
    }
  }
  // Uses the same mapper as the walk, so the listed inputs and outputs carry the names their
  // layers were given.
  if (absl::Status status = AddModelInputsAndOutputs(context, function, model);
      !status.ok())
    return status;
  model.set_name(std::string(model_name));
  return model;
}

absl::StatusOr<std::unique_ptr<korvex::LayerGraph>> TranslateVtlToLayerModel(
    func::FuncOp function, absl::string_view model_name,
    LayerNameMapper& mapper) {
  absl::StatusOr<ModelProto> model =
      TranslateFunctionToModelProto(function, model_name, mapper);
  if (!model.ok()) return model.status();
  // Has to come before the graph is built, where a bad constant index or shape would end the
  // process instead of returning a status.
  if (absl::Status status = CheckConstantIndexes(*model); !status.ok())
    return status;
  std::unique_ptr<korvex::LayerGraph> graph;
  {
    // The inner scope ends the builder's life, and with it the proto moved into it, before
    // LoadConstants runs.
    korvex::ModelBuilder builder;
    builder.mutable_model() = *std::move(model);
    // Copied, not moved: the translated model lies among the MLIR objects
    // the conversion frees, and the copy keeps the graph's long-lived model
    // out of their pages (moving it raised the compiles' peaks by up to
    // 0.3 MB). The translated model goes before the constants are loaded,
    // so that a large model's weights are held twice at most here.
    graph = korvex::BuildLayerGraph(builder);
  }
  graph->LoadConstants();
  return graph;
}

}  // namespace mlir::veltran_layer
