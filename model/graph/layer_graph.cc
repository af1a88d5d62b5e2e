/*
 * Turns a finalized model into linked, shaped layer objects and answers lookups over them.
 * BuildGraph fixes the order: create one layer per message, count the loop layers, link and shape,
 * then pair layers with equal array keys. Objects live in owned_, name lookups go through index_,
 * and walks go through order_, which stays empty until LinkLayers fills it. LoadConstants is not
 * part of the build; the caller runs it on the finished graph. Inconsistent models end in Fatal,
 * so no error is returned.
 */
#include "model/graph/layer_graph.h"

#include <cstring>
#include <map>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_format.h"
#include "model/build/layer_loops.h"
#include "model/graph/layer_factory.h"
#include "model/layers/sfc_layer.h"
#include "model/schema/data_type_width.h"
#include "model/shapes/index_range.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex {
namespace {

namespace k = layer_kind;

}  // namespace

std::string DataDependencyMessage(const std::string& input,
                                  const std::string& layer) {
  // The layer's name fills two of the three slots: once as the reader and once as the one placed
  // too early.
  return absl::StrFormat(
      "For data dependency: \"%s\" -> \"%s\", \"%s\" is placed first by "
      "mistake.",
      input, layer, layer);
}

// Copies the message, so layers that read their protos out of model_ do not depend on the
// builder's copy.
LayerGraph::LayerGraph(const model::ModelProto& model,
                       std::shared_ptr<ParameterStore> store)
    : model_(model), store_(std::move(store)) {}

LayerGraph::LayerGraph(model::ModelProto&& model,
                       std::shared_ptr<ParameterStore> store)
    : model_(std::move(model)), store_(std::move(store)) {}

// Gives up the graph's share of the store and clears the raw pointers before the layers they point
// to are destroyed. Layers then go last to first, so in model order a consumer goes before its
// producer; a vector's own destructor promises no such order.
LayerGraph::~LayerGraph() {
  store_.reset();
  order_.clear();
  index_.clear();
  while (!owned_.empty()) owned_.pop_back();
}

void LayerGraph::AddLayer(std::unique_ptr<Layer> layer) {
  CheckNotNull(layer.get(), "layer.get()");
  if (index_.contains(layer->name())) {
    Fatal(absl::StrFormat("Duplicate layer: %s", layer->ToString()));
  }
  // The raw pointer is taken before the move below empties `layer`. It stays valid when owned_
  // grows, because reallocation moves the unique_ptrs and not the layers.
  index_[layer->name()] = layer.get();
  owned_.push_back(std::move(layer));
}

Layer& LayerGraph::LayerByName(const std::string& name) const {
  Layer* layer = FindLayer(name);
  if (layer == nullptr) Fatal(absl::StrFormat("No layer named \"%s\"", name));
  return *layer;
}

Layer* LayerGraph::FindLayer(const std::string& name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : it->second;
}

// `entrance` is the block entrance open at this layer, or null outside a block. Lookup goes
// through index_, which already holds the layers placed later, so a misplaced producer is found
// here and reported by LinkLayers as an order error.
void LayerGraph::LinkInputs(Layer& layer, Layer* entrance) {
  for (const std::string& name : layer.layer_proto().input_layers()) {
    Layer* input = FindLayer(name);
    if (input == nullptr) {
      // A name that is no layer is an argument of the open block.
      if (entrance == nullptr) {
        Fatal(absl::StrFormat("\"%s\" reads \"%s\", which is no layer",
                              layer.name(), name));
      }
      input = &LayerByName(entrance->name());
    }
    // One entry per input name in both directions, repeats included: LinkLayers later compares the
    // number of inputs with the number of names.
    layer.AddInput(input);
    input->AddOutput(&layer);
  }
}

void LayerGraph::LinkLayers() {
  // A second call must not add the links again, so it returns once the layer count is confirmed
  // unchanged.
  if (!order_.empty()) {
    if (order_.size() != owned_.size()) Fatal("relinked graph changed size");
    return;
  }
  order_.reserve(owned_.size());
  for (const auto& layer : owned_) order_.push_back(layer.get());

  Layer* entrance = nullptr;
  absl::flat_hash_set<const Layer*> walked;
  walked.reserve(order_.size());
  for (Layer* layer : order_) {
    LinkInputs(*layer, entrance);
    const LayerType kind = layer->kind();
    // A block entrance may name a jump placed after it, so it is exempt from the rule that inputs
    // come first.
    if (kind != k::kBlockEntrance) {
      for (const Layer* input : layer->inputs()) {
        if (!walked.contains(input)) {
          Fatal(DataDependencyMessage(input->name(), layer->name()));
        }
      }
    }
    // A branch or jump ends the open block. Without this reset, the next entrance would count as
    // nested, and later unknown names would link to the finished block.
    if (kind == k::kBranchOp || kind == k::kJumpOp) {
      entrance = nullptr;
    } else if (kind == k::kBlockEntrance) {
      if (entrance != nullptr) Fatal("nested block entrances");
      entrance = layer;
    }
    // Inserted after the check, so an ordinary layer that reads itself is rejected too.
    walked.insert(layer);
  }

  // The count must be complete before this call; at zero, loop information is ignored and model
  // order stays. The regrouped order_ is also the order in which layers are shaped below.
  if (loop_layer_count_ > 0) {
    LinkLoopEdges();
    order_ = CollectLoopLayers(order_);
  }

  // Shaping is a second pass because an entrance may have inputs further down the list, whose
  // links exist only once the first pass is done.
  for (Layer* layer : order_) {
    CheckNotNull(layer, "layer");
    if (static_cast<int>(layer->inputs().size()) !=
        layer->layer_proto().input_layers_size()) {
      Fatal(absl::StrFormat("\"%s\" has %d inputs for %d input names",
                            layer->name(), layer->inputs().size(),
                            layer->layer_proto().input_layers_size()));
    }
    layer->UpdateOutputShape();
    layer->EnsureEvaluator();
  }
}

void LayerGraph::LinkLoopEdges() {
  // An empty name means an end without a layer and gives null; a name that is set but unknown is
  // fatal.
  auto resolve = [&](const std::string& name) -> Layer* {
    return name.empty() ? nullptr : &LayerByName(name);
  };
  for (Layer* layer : order_) {
    if (!layer->layer_proto().has_loop_info()) continue;
    const model::LoopInfoProto& info = layer->layer_proto().loop_info();
    if (info.layer_name() != layer->name()) {
      Fatal(absl::StrFormat("loop information of \"%s\" names \"%s\"",
                            layer->name(), info.layer_name()));
    }
    for (const model::LoopEdgeProto& edge : info.edges()) {
      Layer* second = resolve(edge.source_layer());
      Layer* first = resolve(edge.target_layer());
      // The edge's target goes first in the link and its source second. Both ends that have a
      // layer receive the same link.
      const LoopLink link{first, second, static_cast<int32_t>(edge.direction()),
                          edge.iterations()};
      if (second != nullptr) second->AddLoopLink(link);
      if (first != nullptr) first->AddLoopLink(link);
    }
  }
}

// The first layer in order_ with a given array key becomes the owner, and later ones take over its
// keys. Needs order_, so it runs after LinkLayers; it may be run again after a key has changed.
void LayerGraph::LinkPairedLayers() {
  absl::flat_hash_map<std::string, std::string> owner_of_key;
  for (Layer* layer : order_) {
    if (!LayerKindHasParameterArray(layer->kind())) continue;
    auto it = owner_of_key.find(layer->parameter_key());
    if (it != owner_of_key.end()) {
      layer->set_parameter_owner(&LayerByName(it->second));
    } else {
      owner_of_key.emplace(layer->parameter_key(), layer->name());
    }
    Layer* partner = layer->parameter_owner();
    if (partner->parameter_key().empty()) Fatal("partner without array key");
    layer->set_parameter_key(partner->parameter_key());
    // Despite the similar names, set_parameter_key sets the key of the array and SetParameterKey
    // the key of the value list.
    layer->SetParameterKey(partner->int_values_key());
  }
}

void LayerGraph::LoadConstants() {
  // Maps a pair of weight and bias constant indices to the first fully connected layer using it,
  // with -1 for no bias. Layers with (0, 1), (0, 1) and (0, 2) load twice: the second shares with
  // the first, while the third differs in its bias and loads constant 0 again under its own key.
  std::map<std::pair<int32_t, int32_t>, Layer*> loaded;
  for (Layer* layer : order_) {
    const model::LayerProto& proto = layer->layer_proto();
    if (layer->kind() == k::kFullyConnected && proto.has_parameter_index()) {
      const std::pair<int32_t, int32_t> constants = {
          proto.parameter_index(),
          proto.has_bias_index() ? proto.bias_index() : -1};
      auto [it, inserted] = loaded.emplace(constants, layer);
      if (!inserted) {
        Layer* partner = it->second;
        layer->set_parameter_owner(partner);
        if (partner->parameter_key().empty()) {
          Fatal("partner without array key");
        }
        layer->set_parameter_key(partner->parameter_key());
        if (proto.has_bias_index()) {
          layer->SetParameterKey(partner->int_values_key());
        }
        // Skips both loads, since the partner met earlier has already stored the data.
        continue;
      }
    }
    LoadLayerArray(*layer);
    LoadLayerChannelValues(*layer);
  }
}

void LayerGraph::LoadLayerArray(Layer& layer) {
  const model::LayerProto& proto = layer.layer_proto();
  if (!proto.has_parameter_index()) return;
  const int32_t index = proto.parameter_index();
  if (index < 0 || index >= model_.constant_tensors_size()) {
    Fatal("constant index out of range");
  }
  const model::ConstantTensorProto& constant = model_.constant_tensors(index);
  const model::TensorTypeProto& type = constant.tensor_type();
  if (type.shape_size() != 4) Fatal("constant array without four dimensions");
  if (type.data_type() >= 6) Fatal("constant data type out of range");
  TypedArray array(type.data_type(),
                   {type.shape().begin(), type.shape().end()});
  // Shape {2, 1, 1, 3} of a one-byte type needs exactly 6 bytes. The equality keeps the copy below
  // inside both buffers.
  if (array.byte_size() != static_cast<int64_t>(constant.data().size())) {
    Fatal("constant data length does not match its shape");
  }
  std::memcpy(array.data(), constant.data().data(), constant.data().size());
  // This kind takes the array together with the model's sparsity data, so nothing is inserted into
  // the store here.
  if (layer.kind() == k::kSfc) {
    if (!constant.has_block_sparsity()) Fatal("sparse constant without map");
    CheckNotNull(dynamic_cast<SfcLayer*>(&layer), "sfc")
        ->LoadConstantSparsity(model_, array);
    return;
  }
  CheckNotNull(layer.parameter_store().get(), "parameter_store")
      ->InsertArray(layer.parameter_key(), std::move(array));
}

void LayerGraph::LoadLayerChannelValues(Layer& layer) {
  const model::LayerProto& proto = layer.layer_proto();
  if (!proto.has_bias_index()) return;
  // The depth comes from the output region, which LinkLayers computes.
  const int64_t z = RangeSize(layer.output_region().z);
  const int32_t index = proto.bias_index();
  if (index < 0 || index >= model_.constant_tensors_size()) {
    Fatal("constant index out of range");
  }
  const model::ConstantTensorProto& constant = model_.constant_tensors(index);
  const model::TensorTypeProto& type = constant.tensor_type();
  if (type.shape_size() != 1) Fatal("channel constant not one-dimensional");
  if (type.data_type() != 2 && type.data_type() != 5) {
    Fatal("channel constant is not of a 32-bit type");
  }
  const std::string& data = constant.data();
  int64_t count;
  // A single value is stored as a list of one and not repeated per channel. Otherwise there must
  // be one 4-byte value per output channel: depth 4 needs shape {4} and 16 bytes.
  if (type.shape(0) == 1) {
    if (data.size() != 4) Fatal("channel constant length is not 4 bytes");
    count = 1;
  } else {
    if (type.shape(0) != z || static_cast<int64_t>(data.size()) != 4 * z) {
      Fatal("channel constant does not match the output depth");
    }
    count = z;
  }
  std::vector<int32_t> values(count);
  // Copies raw bits, so both accepted types end up unconverted in the int32 list.
  std::memcpy(values.data(), data.data(), 4 * count);
  CheckNotNull(layer.parameter_store().get(), "parameter_store")
      ->InsertValueList(layer.int_values_key(), std::move(values));
}

std::vector<Layer*> LayerGraph::LayersOfType(LayerType kind) const {
  std::vector<Layer*> result;
  for (Layer* layer : order_) {
    if (layer->kind() == kind) result.push_back(layer);
  }
  return result;
}

// Results follow the model's name list, and layer order within one name. A name is tried as an
// input layer, then as the tensor of input shards, then as a layer of another kind, and last
// against the tensor name of each layer; one that matches nothing adds nothing.
std::vector<Layer*> LayerGraph::InputLayers() const {
  std::vector<Layer*> result;
  if (model_.input_layer_names().empty()) {
    for (Layer* layer : order_) {
      if (layer->kind() == k::kInputShard || layer->kind() == k::kInput) {
        result.push_back(layer);
      }
    }
    return result;
  }
  for (const std::string& name : model_.input_layer_names()) {
    // A sharded input's shards read its tensor, and the layer joining them
    // back may carry the input's name: the shards are the inputs then.
    Layer* named = FindLayer(name);
    if (named != nullptr &&
        (named->kind() == k::kInput || named->kind() == k::kInputShard)) {
      result.push_back(named);
      continue;
    }
    const size_t before = result.size();
    for (Layer* layer : order_) {
      if (layer->kind() == k::kInputShard && layer->InputTensorName() == name) {
        result.push_back(layer);
      }
    }
    if (result.size() > before) continue;
    if (named != nullptr) {
      result.push_back(named);
      continue;
    }
    for (Layer* layer : order_) {
      if (layer->InputTensorName() == name) result.push_back(layer);
    }
  }
  return result;
}

// Unlike for inputs, a layer of the given name wins whatever its kind, and output shards are
// searched only when there is none.
std::vector<Layer*> LayerGraph::OutputLayers() const {
  std::vector<Layer*> result;
  for (const std::string& name : model_.output_layer_names()) {
    if (Layer* layer = FindLayer(name)) {
      result.push_back(layer);
      continue;
    }
    for (Layer* layer : order_) {
      if (layer->kind() == k::kOutputShard &&
          layer->OutputTensorName() == name) {
        result.push_back(layer);
      }
    }
  }
  return result;
}

std::vector<Layer*> LayerGraph::SourceLayers() const {
  std::vector<Layer*> result;
  for (Layer* layer : order_) {
    if (layer->IsSourceKind()) result.push_back(layer);
  }
  return result;
}

// Counts per layer, not per stored array: two layers sharing six one-byte elements add 12. The
// count is widened first so that the product is computed in 64 bits.
int64_t LayerGraph::TotalParameterBytes() const {
  int64_t total = 0;
  for (const Layer* layer : order_) {
    total +=
        int64_t{layer->ParameterStoreEntryValue()} *
        DataTypeByteWidth(layer->layer_proto().parameter_type().data_type());
  }
  return total;
}

int64_t LayerGraph::SumLayerCounterA() const {
  int64_t total = 0;
  for (const Layer* layer : order_) total += layer->mac_count();
  return total;
}

int64_t LayerGraph::SumLayerCounterB() const {
  int64_t total = 0;
  for (const Layer* layer : order_) total += layer->other_op_count();
  return total;
}

void LayerGraph::LogLayerDescriptions(int level) const {
  if (!VerboseEnabled(level)) return;
  for (const Layer* layer : order_) KORVEX_VLOG(level) << layer->ToString();
}

void LogLayerGraph(const LayerGraph& graph, absl::string_view title,
                   int level) {
  if (!VerboseEnabled(level)) return;
  KORVEX_VLOG(level) << title;
  graph.LogLayerDescriptions(level);
}

void LayerGraph::LogLayers(int level) const {
  if (!VerboseEnabled(level)) return;
  for (const Layer* layer : order_) {
    KORVEX_VLOG(level) << layer->QuantizationToString();
  }
}

namespace {

std::unique_ptr<LayerGraph> BuildGraph(ModelBuilder& builder,
                                       std::shared_ptr<ParameterStore> store,
                                       bool take_model) {
  auto graph =
      take_model
          ? std::make_unique<LayerGraph>(builder.TakeFinalizedModel(), store)
          : std::make_unique<LayerGraph>(builder.Finalize(), store);
  // The stamps are not part of the model message, so they are copied from the builder separately.
  graph->set_stamps(builder.stamps());
  {
    // Each layer reads its message in the graph's model.
    const BorrowedLayerProtos borrowed;
    // Iterates over the graph's own model, because the layers keep referring to these messages
    // after the builder is gone.
    for (const model::LayerProto& layer : graph->model().layers()) {
      CreateLayer(*graph, layer);
      if (layer.has_loop_info()) graph->CountLoopLayer();
    }
  }
  // Linking comes first because pairing walks order_.
  graph->LinkLayers();
  graph->LinkPairedLayers();
  return graph;
}

}  // namespace

std::unique_ptr<LayerGraph> BuildLayerGraph(ModelBuilder& builder) {
  return BuildGraph(builder, std::make_shared<ParameterStore>(),
                    /*take_model=*/false);
}

std::unique_ptr<LayerGraph> BuildBackendLayerGraph(
    ModelBuilder& builder, std::shared_ptr<ParameterStore> store) {
  return BuildGraph(builder, std::move(store), /*take_model=*/false);
}

std::unique_ptr<LayerGraph> BuildBackendLayerGraphTakingModel(
    ModelBuilder& builder, std::shared_ptr<ParameterStore> store) {
  return BuildGraph(builder, std::move(store), /*take_model=*/true);
}

}  // namespace korvex
