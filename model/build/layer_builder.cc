/*
 * Collects the layers of a new graph in a model message and keeps two tables beside it, keyed by
 * layer name: parameter keys and output regions. All additions end in Append; those made from a
 * source layer go through AddLayer, which decides whether the source's keys are recorded. Build
 * turns the message into a graph, hands it the parameter store and only then applies both tables
 * by name. It must therefore come after all additions, and the additions that write to the store
 * fail once it has run. BypassSingleInputLayers is a complete rewrite made with the builder.
 */
#include "model/build/layer_builder.h"

#include <utility>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "model/builders/activation.h"
#include "model/shapes/window_padding.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::LayerProto;

}  // namespace

LayerProto CopyLayerProtoRenamed(const Layer& layer, absl::string_view name,
                                 const std::vector<std::string>& inputs) {
  LayerProto copy = layer.layer_proto();
  copy.set_name(std::string(name));
  copy.clear_input_layers();
  for (const std::string& input : inputs) copy.add_input_layers(input);
  // Loop edges name other layers, and those names may no longer fit the new inputs.
  // AddLayerWithLoopInfo is the variant that puts the information back with its targets adjusted.
  copy.clear_loop_info();
  return copy;
}

// Members are initialized in declaration order, and input_ is declared before store_, so the null
// check runs before input->store() is called.
LayerBuilder::LayerBuilder(const LayerGraph* input, absl::string_view name)
    : input_(CheckNotNull(input, "input_model")), store_(input->store()) {
  // Most rewrites copy nearly every layer with its region.
  regions_.reserve(input->layers().size());
  model::ModelProto& model = model_.mutable_model();
  model.set_name(std::string(name));
  for (const std::string& input_name : input->model().input_layer_names()) {
    model_.AddInputName(input_name);
  }
  for (const std::string& output : input->model().output_layer_names()) {
    model_.AddOutputName(output);
  }
}

void LayerBuilder::AddNewLayer(const LayerProto& layer) {
  KORVEX_VLOG(7) << absl::StrFormat("New layer %s: %s, inputs: {%s}",
                                    layer.name(),
                                    LayerTypeToString(KindOf(layer)),
                                    absl::StrJoin(layer.input_layers(), ", "));
  Append(layer);
}

// The new layer gets the source's own keys, so both refer to the same entries in the store and no
// array is duplicated. If a name is added twice, the keys of the later source win, whereas
// FindAddedLayer returns the earlier layer.
void LayerBuilder::AddLayer(const Layer& source, const LayerProto& layer) {
  Append(layer);
  bool record = source.HasParameterArrays();
  // A layer of a kind with weights may have no arrays but still own a value list. Its keys are
  // recorded only if that list has entries; a list missing from the store is fatal.
  if (!record && LayerKindHasWeights(source.kind())) {
    const std::vector<int32_t>* values =
        CheckNotNull(source.parameter_store().get(), "parameter_store")
            ->FindValueList(source.int_values_key());
    if (values == nullptr) Fatal("weights layer without its value list");
    record = !values->empty();
  }
  if (record) {
    keys_.insert_or_assign(layer.name(),
                           ParameterKeys{layer.name(), source.parameter_key(),
                                         source.int_values_key()});
  }
}

void LayerBuilder::AddLayerCopy(const Layer& source, const LayerProto& layer) {
  AddLayer(source, layer);
  regions_[layer.name()] = source.output_region();
}

// Keeps the order of the input graph and carries over keys and regions, so a rewrite can start
// from a full copy and append to it.
void LayerBuilder::AddAllLayers() {
  for (const Layer* layer : input_->layers()) {
    AddLayerCopy(*layer, layer->layer_proto());
  }
}

// Unlike AddLayerRenamed, this keeps the source's inputs and its loop information.
void LayerBuilder::AddLayerRenamedOnly(const Layer& source,
                                       absl::string_view name) {
  LayerProto copy = source.layer_proto();
  copy.set_name(std::string(name));
  AddLayer(source, copy);
}

void LayerBuilder::AddLayerRenamed(const Layer& source, absl::string_view name,
                                   const std::vector<std::string>& inputs) {
  AddLayer(source, CopyLayerProtoRenamed(source, name, inputs));
}

// Looks each input up once and does not follow chains: with renames a to b and b to c, a layer
// reading a and d then reads b and d. Loop information is dropped, as in AddLayerRenamed.
void LayerBuilder::AddLayerWithMappedInputs(
    const Layer& source, absl::string_view name,
    const absl::flat_hash_map<std::string, std::string>& renames) {
  std::vector<std::string> inputs;
  for (const Layer* input : source.inputs()) {
    auto it = renames.find(input->name());
    inputs.push_back(it == renames.end() ? input->name() : it->second);
  }
  AddLayerRenamed(source, name, inputs);
}

// The layer keeps its name, so consumers that refer to it need no change, but its output region is
// not carried over.
void LayerBuilder::AddLayerWithOutputType(
    const Layer& source, const model::TensorTypeProto& type,
    const std::vector<std::string>& inputs) {
  LayerProto copy = CopyLayerProtoRenamed(source, source.name(), inputs);
  *copy.mutable_output_type() = type;
  AddLayer(source, copy);
}

void LayerBuilder::AddLayerWithCustomPadding(
    const Layer& source, const model::Padding2dProto& padding,
    absl::string_view name, const std::vector<std::string>& inputs) {
  const LayerType kind = source.kind();
  // Checked before the window is touched, because the code below needs a message that has one.
  if (kind != k::kConvolution && kind != k::kDepthwiseConvolution &&
      kind != k::kPooling) {
    Fatal("custom padding on a layer without a window");
  }
  LayerProto copy = CopyLayerProtoRenamed(source, name, inputs);
  model::WindowProto* window = model::MutableWindowOf(&copy);
  window->set_padding(model::PaddingType(255));
  window->mutable_custom_padding()->MergeFrom(padding);
  AddLayer(source, copy);
}

// Starts from the whole source message, so inputs and loop information stay as they were; only the
// name, the output type and the activation change.
void LayerBuilder::AddLayerWithActivation(const Layer& source,
                                          absl::string_view name,
                                          int activation_kind,
                                          const model::TensorTypeProto& type) {
  LayerProto copy = source.layer_proto();
  copy.set_name(std::string(name));
  *copy.mutable_output_type() = type;
  // Where the activation is stored depends on the kind. Convolution, rescaling and vector layers
  // hold it as a message in their own parameters; a pooling layer, for example, takes the default
  // case and gets the plain enum field.
  switch (source.kind()) {
    case k::kConvolution:
      *copy.mutable_convolution()->mutable_flexible_activation_function() =
          model::MakeActivation(activation_kind);
      break;
    case k::kRescaling:
      *copy.mutable_rescaling()->mutable_activation_function() =
          model::MakeActivation(activation_kind);
      break;
    case k::kVector:
      *copy.mutable_vector()->mutable_flexible_activation_function() =
          model::MakeActivation(activation_kind);
      break;
    default:
      copy.set_actv_function(model::LayerActivationFunction(activation_kind));
  }
  AddLayer(source, copy);
}

void LayerBuilder::AddLayerWithLoopInfo(const Layer& source,
                                        const std::vector<std::string>& inputs,
                                        const std::string& old_name,
                                        const std::string& new_name) {
  LayerProto copy = CopyLayerProtoRenamed(source, source.name(), inputs);
  // The copy above has lost its loop information, so it is taken from the source again. Edges that
  // target old_name are moved to new_name and the others stay as they are.
  if (source.layer_proto().has_loop_info()) {
    *copy.mutable_loop_info() = source.layer_proto().loop_info();
    for (model::LoopEdgeProto& edge :
         *copy.mutable_loop_info()->mutable_edges()) {
      if (edge.target_layer() == old_name) edge.set_target_layer(new_name);
    }
  }
  AddLayer(source, copy);
}

// Shares the source's arrays if it has some, but always makes a new key for the value list, so
// that new values never replace those of the source.
void LayerBuilder::AddLayerProtoWithArrays(const Layer& source,
                                           const LayerProto& layer,
                                           std::vector<int32_t> values) {
  // Build moves the store out of the builder, so this also stops a call made after Build.
  CheckNotNull(store_.get(), "store");
  ParameterKeys keys;
  keys.name = layer.name();
  // A source without arrays still gets a new key, with nothing stored under it, because Build
  // refuses a record whose array key is empty.
  keys.array_key = source.HasParameterArrays() ? source.parameter_key()
                                               : store_->NewKey(layer.name());
  keys.value_list_key = store_->NewKey(layer.name());
  if (!values.empty()) {
    store_->InsertValueList(keys.value_list_key, std::move(values));
  }
  Append(layer);
  keys_[layer.name()] = std::move(keys);
}

// Both keys are new and are recorded even when the array or the list is empty; in that case
// nothing is stored under the key concerned.
void LayerBuilder::AddLayerWithParameters(const LayerProto& layer,
                                          TypedArray array,
                                          std::vector<int32_t> values) {
  CheckNotNull(store_.get(), "store");
  ParameterKeys keys{layer.name(), store_->NewKey(layer.name()),
                     store_->NewKey(layer.name())};
  if (array.size() > 0) store_->InsertArray(keys.array_key, std::move(array));
  if (!values.empty()) {
    store_->InsertValueList(keys.value_list_key, std::move(values));
  }
  Append(layer);
  keys_[layer.name()] = std::move(keys);
}

void LayerBuilder::AddSfcLayer(const LayerProto& layer,
                               std::unique_ptr<RowBitmap> bitmap,
                               std::vector<int32_t> values) {
  // Checked first, so that a layer of the wrong kind leaves neither store entries nor a layer
  // behind.
  if (KindOf(layer) != k::kSfc) Fatal("AddSfcLayer: not an SFC layer");
  CheckNotNull(store_.get(), "store");
  ParameterKeys keys{layer.name(), store_->NewKey(layer.name()),
                     store_->NewKey(layer.name())};
  if (bitmap != nullptr && bitmap->size() > 0) {
    // The bitmap is stored under the array key, so the record has the same form as for other
    // layers and Build needs no special case.
    store_->InsertBitmap(keys.array_key, std::move(bitmap));
  }
  if (!values.empty()) {
    store_->InsertValueList(keys.value_list_key, std::move(values));
  }
  Append(layer);
  keys_[layer.name()] = std::move(keys);
}

void LayerBuilder::Append(const LayerProto& layer) {
  const LayerProto* added = model_.AddLayer(layer);
  // The index keeps a view of the name, so the key must come from the message held by the model.
  // The caller's layer is often a local copy that is gone after the call. try_emplace keeps the
  // first layer of a repeated name.
  if (added_indexed_) added_.try_emplace(added->name(), added);
}

const LayerProto* LayerBuilder::FindAddedLayer(absl::string_view name) {
  if (!added_indexed_) {
    added_indexed_ = true;
    // Covers the layers appended before the first search; Append adds the later ones. Scanning in
    // order with try_emplace lets the first of several equal names win here too.
    for (const LayerProto& layer : model_.model().layers()) {
      added_.try_emplace(layer.name(), &layer);
    }
  }
  const auto it = added_.find(name);
  return it == added_.end() ? nullptr : it->second;
}

// Appends ".0" until the name is free: if "r" and "r.0" have been added, the result is "r.0.0".
// The name is not reserved, so two calls without an addition between them return the same one, and
// layers of the input graph that are still to be copied do not count.
std::string LayerBuilder::MakeUniqueName(absl::string_view name) {
  std::string candidate(name);
  while (FindAddedLayer(candidate) != nullptr) candidate += ".0";
  return candidate;
}

// For example, "a" and "b" give "a.b" if that name is free.
std::string LayerBuilder::MakeUniqueNameJoined(absl::string_view prefix,
                                               absl::string_view suffix) {
  return MakeUniqueName(absl::StrCat(prefix, ".", suffix));
}

// For example, "a", "b" and "c" give "a#b#c" if that name is free.
std::string LayerBuilder::MakeUniqueNameFromParts(
    const std::vector<std::string>& parts) {
  return MakeUniqueName(absl::StrJoin(parts, "#"));
}

std::unique_ptr<LayerGraph> LayerBuilder::Build() {
  std::unique_ptr<LayerGraph> graph =
      BuildBackendLayerGraphTakingModel(model_, std::move(store_));
  // Keys are set on the finished layers, found by name. The order in which the hash map yields
  // them does not matter, since each entry concerns only its own layer.
  for (const auto& [name, keys] : keys_) {
    Layer& layer = graph->LayerByNameForBuilder(name);
    if (keys.array_key.empty()) Fatal("parameter record without array key");
    layer.set_parameter_key(keys.array_key);
    // The two setters differ only in spelling: this one is handed the value list key, the one
    // above the array key. Do not swap them.
    layer.SetParameterKey(keys.value_list_key);
  }
  // Only layers added through AddLayerCopy have an entry here.
  for (const auto& [name, region] : regions_) {
    graph->LayerByNameForBuilder(name).set_output_region(region);
  }
  graph->LinkPairedLayers();
  return graph;
}

// Example: in a -> b -> c -> d with b and c listed, the replacements are b to a and c to b. The
// input c of d is followed to b and then to a, so the result is a -> d.
std::unique_ptr<LayerGraph> BypassSingleInputLayers(
    const LayerGraph& graph, const std::vector<const Layer*>& layers) {
  LayerBuilder builder(&graph, graph.model().name());
  absl::flat_hash_map<std::string, std::string> replacement;
  absl::flat_hash_set<const Layer*> bypassed;
  absl::flat_hash_set<const Layer*> affected;
  for (const Layer* layer : layers) {
    if (layer->inputs().size() != 1) {
      Fatal(absl::StrFormat("\"%s\" has not exactly one input", layer->name()));
    }
    replacement[layer->name()] = layer->inputs()[0]->name();
    bypassed.insert(layer);
    affected.insert(layer);
    // Consumers need new inputs, so they cannot be copied unchanged. A consumer that is itself
    // listed is skipped in the second loop before this set is consulted.
    for (const Layer* consumer : layer->outputs()) affected.insert(consumer);
  }
  for (const Layer* layer : graph.layers()) {
    if (bypassed.contains(layer)) continue;
    if (!affected.contains(layer)) {
      // Layers that read no listed layer keep their region as well; rewritten consumers go through
      // AddLayerWithLoopInfo, which does not carry it over.
      builder.AddLayerCopy(*layer, layer->layer_proto());
      continue;
    }
    std::vector<std::string> inputs;
    std::string old_name, new_name;
    // Goes through the input names in order and keeps repeats, so each operand stays in its
    // position: a layer reading c twice ends up reading a twice.
    for (const std::string& input : layer->layer_proto().input_layers()) {
      std::string name = input;
      // Follow chains of bypassed layers to their first producer; a cycle
      // among them would never end, so it is bounded by their number.
      size_t steps = 0;
      for (auto it = replacement.find(name); it != replacement.end();
           it = replacement.find(name)) {
        // A chain without a cycle uses each replacement at most once. With two entries, a third
        // step can only mean that a name has come round again.
        if (++steps > replacement.size()) Fatal("bypassed layers form a cycle");
        name = it->second;
      }
      // Remembers the replaced name so that loop edges aimed at the removed layer can be pointed
      // at its producer; in the example above, c and a.
      if (name != input) {
        old_name = input;
        new_name = name;
      }
      inputs.push_back(name);
    }
    builder.AddLayerWithLoopInfo(*layer, inputs, old_name, new_name);
  }
  return builder.Build();
}

}  // namespace korvex
