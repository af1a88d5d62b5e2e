/*
 * Holds an editable working copy of a layer graph and turns it back into a graph at the end. The
 * constructor copies the layer messages, the edges and the store keys; RunTransformationPass then
 * calls Run and, if that succeeds, Finalize. Messages, edges, output regions and parameter keys
 * live in separate containers tied together by layer name, so an edit has to keep them consistent.
 * Regions are inferred on demand and cached, while block arguments get theirs from the jumps and
 * branches that pass them. Finalize checks names against edges and gives its contents away, so it
 * can run only once.
 */
#include "model/build/transformation_pass.h"

#include <utility>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "model/layers/layer_kinds.h"
#include "model/layers/output_shape.h"
#include "model/numeric/scaling_factors.h"
#include "support/check.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::LayerProto;
using model::Region;

bool IsBlockEntrance(const LayerProto& layer) {
  return KindOf(layer) == k::kBlockEntrance;
}

// A layer that reads a block argument names the argument as its input, while its edge comes from
// the block entrance. This test ties the two together.
bool IsArgumentOf(const LayerProto& entrance, const std::string& name) {
  for (const std::string& argument : entrance.block_entrance().arguments()) {
    if (argument == name) return true;
  }
  return false;
}

// Files the region under the argument's name, not under the target layer's name. When several
// jumps pass the same argument, the last valid region wins.
template <typename RegionMap>
void RecordArgument(const LayerProto& target, int argument,
                    const Region& region, RegionMap& regions) {
  // An invalid region leaves an earlier record in place, and it also returns before the argument
  // count is checked.
  if (!model::RegionIsValid(region)) return;
  if (argument >= target.block_entrance().arguments_size()) {
    Fatal("jump passes more values than its target has arguments");
  }
  regions[target.block_entrance().arguments(argument)] = region;
}

// The quantization of a layer's parameters as a row bitmap takes it: the
// first entry, or the default of the parameter type.
model::QuantizationParams ParameterRecordOf(const LayerProto& layer) {
  const model::TensorTypeProto& type = layer.parameter_type();
  const int data_type = type.data_type();
  if (type.quantization_size() > 0) {
    const model::QuantizationProto& entry = type.quantization(0);
    // Only the low 16 bits of the zero point are kept, so 65541 becomes 5.
    return model::QuantizationParams{
        static_cast<uint16_t>(entry.zero_point() & 0xFFFF),
        static_cast<float>(entry.scale()), entry.num_fxp_values()};
  }
  // Types up to 2 get factors computed for the range -1 to 1; higher ones get zero point 0 and
  // scale 1.
  if (data_type <= 2) {
    return model::ComputeScalingFactorsForIndex(data_type, -1.0, 1.0);
  }
  return model::QuantizationParams{0, 1.0f, 0};
}

// CopyJumpTargetRegions over any map of regions, with any lookup.
template <typename Lookup, typename RegionMap>
void CopyTargetRegions(const LayerProto& layer, const Lookup& lookup,
                       const std::vector<Region>& inputs, RegionMap& regions) {
  const int n = layer.input_layers_size();
  // Surplus regions are accepted and ignored; only the first n are used.
  if (static_cast<int>(inputs.size()) < n) Fatal("missing input regions");
  if (KindOf(layer) == k::kJumpOp) {
    const LayerProto& target = lookup(layer.jump_op().target_branch());
    for (int i = 0; i < n; ++i) RecordArgument(target, i, inputs[i], regions);
  } else if (KindOf(layer) == k::kBranchOp) {
    const int taken = layer.branch_op().num_taken_branch_inputs();
    const LayerProto& taken_target = lookup(layer.branch_op().taken_branch());
    // Input 0 is passed to neither target. With 5 inputs of which 2 are taken, inputs 1 and 2
    // become arguments 0 and 1 of the taken target, and inputs 3 and 4 become arguments 0 and 1 of
    // the other.
    for (int i = 0; i < taken && i + 1 < n; ++i) {
      RecordArgument(taken_target, i, inputs[i + 1], regions);
    }
    // The other target is looked up only if inputs remain for it, so a branch with 3 inputs and 2
    // taken does not touch it.
    if (taken < n - 1) {
      const LayerProto& other = lookup(layer.branch_op().non_taken_branch());
      for (int i = 0; i <= n - taken - 2; ++i) {
        RecordArgument(other, i, inputs[taken + 1 + i], regions);
      }
    }
  }
}

}  // namespace

// Fixes the template to std::map and std::function for outside callers; the pass calls the
// template directly with its own region map.
void CopyJumpTargetRegions(
    const LayerProto& layer,
    const std::function<const LayerProto&(const std::string&)>& lookup,
    const std::vector<Region>& inputs, std::map<std::string, Region>& regions) {
  CopyTargetRegions(layer, lookup, inputs, regions);
}

// On a failed Run the status is returned and no graph is built. The pass object should not be used
// again after success, as Finalize moves its messages and store out.
absl::StatusOr<std::unique_ptr<LayerGraph>> RunTransformationPass(
    TransformationPass& pass) {
  const absl::Status status = pass.Run();
  if (!status.ok()) return status;
  return pass.Finalize();
}

// The pass works on the source graph's own store instead of a copy of its contents, so whatever it
// stores is added there.
TransformationPass::TransformationPass(const LayerGraph& graph)
    : store_(graph.store()) {
  order_.reserve(graph.layers().size());
  index_.reserve(graph.layers().size());
  for (const Layer* layer : graph.layers()) {
    order_.push_back(layer->name());
    // Each message sits behind a pointer, so references handed out by LayerProtoOf stay valid when
    // index_ grows. Changing a message does not affect the source graph.
    auto [it, inserted] = index_.emplace(
        layer->name(), std::make_unique<LayerProto>(layer->layer_proto()));
    if (!inserted) {
      Fatal(absl::StrFormat("duplicate layer \"%s\"", layer->name()));
    }
  }
  graph_.Reserve(graph.layers().size());
  regions_.reserve(graph.layers().size());
  for (const Layer* layer : graph.layers()) {
    graph_.AddNode(layer->name());
    // Edges are added in input order because predecessor i is later paired with input name i, both
    // when regions are collected and in Finalize.
    for (const Layer* input : layer->inputs()) {
      graph_.AddEdge(input->name(), layer->name());
    }
  }
  // Only the name, stamps and input and output names are copied now. The layers follow in
  // Finalize, once their final content and order are known.
  model::ModelProto& model = model_.mutable_model();
  model.set_name(graph.model().name());
  model_.mutable_stamps() = graph.stamps();
  for (const std::string& name : graph.model().input_layer_names()) {
    model_.AddInputName(name);
  }
  for (const std::string& name : graph.model().output_layer_names()) {
    model_.AddOutputName(name);
  }
  for (const Layer* layer : graph.layers()) {
    // A layer with parameter arrays is recorded unconditionally. Another kind with weights is
    // recorded only if its value list has entries, but the list itself must exist even when empty.
    bool record = layer->HasParameterArrays();
    if (!record && LayerKindHasWeights(layer->kind())) {
      CheckNotNull(store_.get(), "store");
      const std::vector<int32_t>* values =
          store_->FindValueList(layer->int_values_key());
      if (values == nullptr) Fatal("weights layer without its value list");
      record = !values->empty();
    }
    if (record) {
      // Both keys are carried over, so a layer that the pass leaves alone finds its stored data
      // again in the rebuilt graph.
      keys_.insert_or_assign(
          layer->name(), ParameterKeys{layer->name(), layer->parameter_key(),
                                       layer->int_values_key()});
    }
  }
}

// ---- Unique names.

std::string TransformationPass::MakeUniqueName(absl::string_view name) const {
  // Appends ".0" until the name is free: if "conv" and "conv.0" exist, the result is "conv.0.0".
  // The name is not reserved, so two calls without adding a layer in between return the same one.
  std::string candidate(name);
  while (index_.contains(candidate)) candidate += ".0";
  return candidate;
}

std::string TransformationPass::MakeUniqueNameJoined(
    absl::string_view prefix, absl::string_view suffix) const {
  return MakeUniqueName(absl::StrCat(prefix, ".", suffix));
}

std::string TransformationPass::MakeUniqueNameFromParts(
    const std::vector<std::string>& parts) const {
  // The parts are joined with "#", so "a" and "b" give "a#b", where MakeUniqueNameJoined would
  // give "a.b".
  return MakeUniqueName(absl::StrJoin(parts, "#"));
}

// ---- Parameter records.

ParameterKeys& TransformationPass::KeysFor(const std::string& name) {
  // Creates the record on first use and otherwise leaves its keys alone, so storing an array does
  // not drop the value list key. Callers must set a key, because Finalize refuses a record with
  // neither.
  ParameterKeys& keys = keys_[name];
  keys.name = name;
  return keys;
}

void TransformationPass::StoreParameters(const LayerProto& layer,
                                         TypedArray array) {
  CheckNotNull(store_.get(), "store");
  ParameterKeys& keys = KeysFor(layer.name());
  // Layers with the same key share one stored array, and the source graph reads this store too.
  // Inserting under the recorded key would change the weights for all of them, hence the request
  // for a new key.
  keys.array_key = store_->NewKey(layer.name());
  store_->InsertArray(keys.array_key, std::move(array));
}

// Takes the same route as StoreParameters except for SFC layers, which get a row bitmap built from
// the array. Block and min_length matter only in that case.
void TransformationPass::StoreParametersWithBitmap(const LayerProto& layer,
                                                   TypedArray array,
                                                   int32_t block,
                                                   int32_t min_length) {
  CheckNotNull(store_.get(), "store");
  ParameterKeys& keys = KeysFor(layer.name());
  keys.array_key = store_->NewKey(layer.name());
  if (KindOf(layer) == k::kSfc) {
    // The bitmap takes a single quantization record from the layer message, so the message's
    // parameter type must be final before this call.
    store_->InsertBitmap(
        keys.array_key,
        std::make_unique<RowBitmap>(
            FlattenTypedArrayTo2D(array), block,
            std::vector<model::QuantizationParams>{ParameterRecordOf(layer)},
            min_length));
  } else {
    store_->InsertArray(keys.array_key, std::move(array));
  }
}

void TransformationPass::StoreAuxiliaryArray(const LayerProto& layer,
                                             std::vector<int32_t> values) {
  CheckNotNull(store_.get(), "store");
  ParameterKeys& keys = KeysFor(layer.name());
  // Sets only the value list key; an array key recorded earlier stays valid.
  keys.value_list_key = store_->NewKey(layer.name());
  store_->InsertValueList(keys.value_list_key, std::move(values));
}

// The record must exist, but the key in it can be empty if only a value list was stored for the
// layer.
const std::string& TransformationPass::ParameterKeyOf(
    const std::string& name) const {
  auto it = keys_.find(name);
  if (it == keys_.end()) Fatal(absl::StrFormat("no keys for \"%s\"", name));
  return it->second.array_key;
}

const std::string& TransformationPass::ValueListKeyOf(
    const std::string& name) const {
  auto it = keys_.find(name);
  if (it == keys_.end()) Fatal(absl::StrFormat("no keys for \"%s\"", name));
  return it->second.value_list_key;
}

// Tells whether there is a record at all, so it is also true for a layer that has just a value
// list.
bool TransformationPass::HasParameterKey(const std::string& name) const {
  return keys_.contains(name);
}

const TypedArray& TransformationPass::ParameterArrayOf(
    const LayerProto& layer) const {
  const TypedArray* array = CheckNotNull(store_.get(), "store")
                                ->FindArray(ParameterKeyOf(layer.name()));
  if (array == nullptr) Fatal("no array stored for the layer");
  return *array;
}

// ---- Regions.

const Region& TransformationPass::RegionOf(const std::string& name) const {
  // A plain lookup that infers nothing. Use OutputRegion where the region may not have been
  // computed yet.
  auto it = regions_.find(name);
  if (it == regions_.end())
    Fatal(absl::StrFormat("no region for \"%s\"", name));
  return it->second;
}

bool TransformationPass::HasRegion(const std::string& name) const {
  return regions_.contains(name);
}

void TransformationPass::SetRegion(const std::string& name,
                                   const Region& region) {
  // A region set here replaces an inferred one and is then returned by OutputRegion without a
  // check against the layer.
  regions_[name] = region;
}

void TransformationPass::EraseRegion(const std::string& name) {
  // Needed after a change that affects a layer's shape, since OutputRegion returns a recorded
  // region as it is. Regions already inferred from this one are not erased with it.
  regions_.erase(name);
}

// Collects the regions in input order from what is already recorded. Missing or invalid ones are
// fatal, so the producers have to be inferred beforehand.
std::vector<Region> TransformationPass::InputRegions(
    const std::string& name) const {
  const LayerProto& layer = LayerProtoOf(name);
  const std::vector<std::string>& predecessors = graph_.Predecessors(name);
  std::vector<Region> regions;
  regions.reserve(predecessors.size());
  for (size_t i = 0; i < predecessors.size(); ++i) {
    const LayerProto* predecessor = FindLayerProto(predecessors[i]);
    // A block entrance can pass several arguments through the same predecessor name, so the region
    // is looked up by the input's own name instead.
    const bool through_block =
        predecessor != nullptr && IsBlockEntrance(*predecessor);
    if (through_block && static_cast<int>(i) >= layer.input_layers_size()) {
      Fatal("block argument without input name");
    }
    const std::string& key = through_block
                                 ? layer.input_layers(static_cast<int>(i))
                                 : predecessors[i];
    const Region& region = RegionOf(key);
    if (!model::RegionIsValid(region)) {
      Fatal(absl::StrFormat("invalid region for \"%s\"", key));
    }
    regions.push_back(region);
  }
  return regions;
}

const Region& TransformationPass::OutputRegion(const std::string& name) {
  if (auto it = regions_.find(name); it != regions_.end()) return it->second;
  // Producers first, with an explicit stack: a long chain of unrecorded
  // layers does not exhaust the call stack. The names and messages pointed
  // to stay put while regions are inferred.
  struct Pending {
    const std::string* name;
    const LayerProto* layer;
    bool expanded;
  };
  std::vector<Pending> stack = {{&name, &LayerProtoOf(name), false}};
  while (!stack.empty()) {
    // Copied, because the pop below destroys the element.
    const Pending current = stack.back();
    stack.pop_back();
    // A layer read by two others can be on the stack twice; the second visit ends here.
    if (regions_.contains(*current.name)) continue;
    if (current.expanded) {
      InferAndRecord(*current.name, *current.layer);
      continue;
    }
    // The layer goes back below its producers and is inferred when it surfaces again. For a chain
    // a, b, c with c requested, c, b and a are expanded in turn, then a, b and c are inferred.
    stack.push_back({current.name, current.layer, true});
    // An entrance is inferred without inputs, so nothing has to be visited before it.
    if (IsBlockEntrance(*current.layer)) continue;
    const std::vector<std::string>& predecessors =
        graph_.Predecessors(*current.name);
    // Pushed in reverse so that the first input is popped and inferred first.
    for (auto it = predecessors.rbegin(); it != predecessors.rend(); ++it) {
      const LayerProto& predecessor = LayerProtoOf(*it);
      // Entrances are not followed: a reader needs the argument's region, which only a jump or
      // branch to the block or an explicit SetRegion provides.
      if (!IsBlockEntrance(predecessor) && !regions_.contains(*it)) {
        stack.push_back({&*it, &predecessor, false});
      }
    }
  }
  return regions_.at(name);
}

const Region& TransformationPass::InferAndRecord(const std::string& name,
                                                 const LayerProto& layer) {
  // Holds copies, so recording argument regions below cannot disturb the inputs that the layer's
  // own shape is inferred from.
  std::vector<Region> inputs;
  if (!IsBlockEntrance(layer)) {
    const std::vector<std::string>& predecessors = graph_.Predecessors(name);
    inputs.reserve(predecessors.size());
    for (size_t i = 0; i < predecessors.size(); ++i) {
      const LayerProto& predecessor = LayerProtoOf(predecessors[i]);
      if (IsBlockEntrance(predecessor)) {
        if (static_cast<int>(i) >= layer.input_layers_size()) {
          Fatal("block argument without input name");
        }
        inputs.push_back(RegionOf(layer.input_layers(static_cast<int>(i))));
      } else {
        inputs.push_back(RegionOf(predecessors[i]));
      }
    }
  }
  // This is where inferring a jump or branch also fills in the arguments of its target block. It
  // has to happen before any layer that reads those arguments is inferred.
  CopyTargetRegions(
      layer,
      [this](const std::string& target) -> const LayerProto& {
        return LayerProtoOf(target);
      },
      inputs, regions_);
  return regions_[name] = InferLayerOutputShape(layer, inputs);
}

// ---- Queries.

const LayerProto* TransformationPass::FindLayerProto(
    const std::string& name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : it->second.get();
}

const LayerProto& TransformationPass::LayerProtoOf(
    const std::string& name) const {
  const LayerProto* layer = FindLayerProto(name);
  if (layer == nullptr) {
    Fatal(absl::StrFormat("\"%s\" is not in the working model", name));
  }
  return *layer;
}

LayerProto& TransformationPass::MutableLayerProtoOf(const std::string& name) {
  auto it = index_.find(name);
  if (it == index_.end()) {
    Fatal(absl::StrFormat("\"%s\" is not in the working model", name));
  }
  return *it->second;
}

// A layer without its own output type takes that of its first predecessor, repeated until one has
// a type. The other inputs are not consulted.
const model::TensorTypeProto& TransformationPass::OutputTypeOf(
    const std::string& name) const {
  const LayerProto* layer = &LayerProtoOf(name);
  absl::flat_hash_set<const LayerProto*> seen;
  while (!layer->has_output_type()) {
    // Revisiting a message means the chain has looped without finding a type; without this test
    // the walk would not end.
    if (!seen.insert(layer).second) Fatal("output types form a cycle");
    const std::vector<std::string>& predecessors =
        graph_.Predecessors(layer->name());
    if (predecessors.empty()) Fatal("layer without type and predecessor");
    layer = &LayerProtoOf(predecessors.front());
  }
  return layer->output_type();
}

// ---- Finalize.

std::unique_ptr<LayerGraph> TransformationPass::Finalize() {
  // The messages are only collected during the checks and moved afterwards. Moving each one at
  // once would empty messages that later layers still read as predecessors.
  std::vector<LayerProto*> layers;
  layers.reserve(order_.size());
  for (const std::string& name : order_) {
    LayerProto& layer = MutableLayerProtoOf(name);
    layers.push_back(&layer);
    const std::vector<std::string>& predecessors = graph_.Predecessors(name);
    // A pass that edits input names without the matching edges, or the reverse, is stopped here or
    // by the name comparison below.
    if (static_cast<int>(predecessors.size()) != layer.input_layers_size()) {
      Fatal(absl::StrFormat("\"%s\" has %d predecessors for %d input names",
                            name, predecessors.size(),
                            layer.input_layers_size()));
    }
    for (size_t i = 0; i < predecessors.size(); ++i) {
      const LayerProto& predecessor = LayerProtoOf(predecessors[i]);
      const std::string& input = layer.input_layers(static_cast<int>(i));
      // For an ordinary producer the input name must equal the predecessor's name; for a block
      // entrance it must be one of its arguments.
      const bool matches = IsBlockEntrance(predecessor)
                               ? IsArgumentOf(predecessor, input)
                               : input == predecessors[i];
      if (!matches) {
        Fatal(
            absl::StrFormat("input %d of \"%s\" names \"%s\" but reads \"%s\"",
                            i, name, input, predecessors[i]));
      }
    }
  }
  // The working messages go into the model as they are; the pass is done
  // with them.
  for (LayerProto* layer : layers) model_.AddLayer(std::move(*layer));
  // The store goes to the new graph, so the pass can no longer store or look up parameters after
  // this.
  std::unique_ptr<LayerGraph> graph =
      BuildBackendLayerGraphTakingModel(model_, std::move(store_));
  // The keys are applied last because they are set on the layers of the finished graph and not on
  // the messages.
  for (const auto& [name, keys] : keys_) {
    Layer& layer = graph->LayerByNameForBuilder(name);
    if (keys.array_key.empty() && keys.value_list_key.empty()) {
      Fatal(absl::StrFormat("parameter record of \"%s\" has no key", name));
    }
    // An empty key means nothing was recorded for that part, and the layer keeps the key it was
    // built with.
    if (!keys.array_key.empty()) layer.set_parameter_key(keys.array_key);
    if (!keys.value_list_key.empty())
      layer.SetParameterKey(keys.value_list_key);
  }
  graph->LinkPairedLayers();
  return graph;
}

}  // namespace korvex
