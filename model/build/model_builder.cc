/*
 * Collects layers in one protobuf message and then completes that message in place, once. Finalize
 * runs the subclass hook, builds a name index of raw pointers into the message, names and shapes
 * the output types and ties block arguments to the operands that jumps and branches pass. Only
 * then does it resolve and compare quantization, because that step reads the results of the
 * others. Output names come last, and only if none were given. A broken model ends in Fatal, not
 * in a returned status, and once the model is taken the methods that touch it refuse to run.
 */
#include "model/build/model_builder.h"

#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_format.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/index_range.h"
#include "model/shapes/region_proto.h"
#include "support/check.h"

namespace korvex {
namespace {

using model::LayerProto;
using model::TensorTypeProto;

// Types 3, 4 and 5 count as non-integer: ResolvedOutputType ends its walk at them and refuses
// quantization entries on them.
bool IsFloatType(int data_type) { return data_type >= 3 && data_type <= 5; }

// Data-moving kinds whose first input is a selector, not data.
bool FirstInputIsSelector(LayerType kind) {
  // For these two kinds input 1 supplies the inherited type and comparison starts at input 2; for
  // other data-moving kinds those are inputs 0 and 1.
  return kind == layer_kind::kSelect || kind == layer_kind::kGather;
}

std::string TensorTypeDebugText(const TensorTypeProto& type) {
  std::string text = absl::StrFormat("{data_type: %d, quantization: [",
                                     static_cast<int>(type.data_type()));
  for (const model::QuantizationProto& entry : type.quantization()) {
    // Entries are written back to back, so two of them read "(scale 0.5, zero point 1)(scale 0.5,
    // zero point 2)"; a type without entries leaves the brackets empty.
    absl::StrAppendFormat(&text, "(scale %.9g, zero point %d)", entry.scale(),
                          entry.zero_point());
  }
  return text + "]}";
}

bool SameQuantization(const TensorTypeProto& a, const TensorTypeProto& b) {
  if (a.data_type() != b.data_type()) return false;
  // The loop below indexes b by a's size, so the counts must be equal first.
  if (a.quantization_size() != b.quantization_size()) return false;
  for (int i = 0; i < a.quantization_size(); ++i) {
    // Exact comparison; a NaN scale never matches.
    if (!(a.quantization(i).scale() == b.quantization(i).scale())) {
      return false;
    }
    if (a.quantization(i).zero_point() != b.quantization(i).zero_point()) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string QuantizationMismatchMessage(absl::string_view layer,
                                        absl::string_view first_parent,
                                        absl::string_view other_parent,
                                        const TensorTypeProto& own_type,
                                        const TensorTypeProto& other) {
  return absl::StrFormat(
      "\n layer->name(): %s\n first_parent_name name(): %s\n "
      "other_parent_name name(): %s\n array info %s ? %s",
      layer, first_parent, other_parent, TensorTypeDebugText(own_type),
      TensorTypeDebugText(other));
}

LayerProto* ModelBuilder::AddLayer(const LayerProto& layer) {
  CheckNotTaken();
  if (finalized_) Fatal("ModelBuilder: layer added after finalization");
  // A repeated message field keeps its elements in place as it grows, so this pointer stays valid
  // while more layers are added.
  LayerProto* added = model_.add_layers();
  *added = layer;
  return added;
}

LayerProto* ModelBuilder::AddLayer(LayerProto&& layer) {
  CheckNotTaken();
  if (finalized_) Fatal("ModelBuilder: layer added after finalization");
  LayerProto* added = model_.add_layers();
  *added = std::move(layer);
  return added;
}

// Unlike AddLayer, this does not test finalized_, so names can be added until the model is taken.
void ModelBuilder::AddInputName(absl::string_view name) {
  CheckNotTaken();
  model_.add_input_layer_names(std::string(name));
}

void ModelBuilder::AddOutputName(absl::string_view name) {
  CheckNotTaken();
  model_.add_output_layer_names(std::string(name));
}

LayerProto* ModelBuilder::FindLayer(absl::string_view name) {
  CheckNotTaken();
  // Scans the model instead of index_, which is filled only by Finalize. For a duplicated name the
  // two differ: the scan gives the earliest layer, index_ the latest.
  for (LayerProto& layer : *model_.mutable_layers()) {
    if (layer.name() == name) return &layer;
  }
  return nullptr;
}

LayerProto* FindLayerProtoByName(ModelBuilder& builder,
                                 absl::string_view name) {
  return builder.FindLayer(name);
}

void ModelBuilder::CheckNotTaken() const {
  if (taken_) Fatal("ModelBuilder: model used after it was taken");
}

model::ModelProto ModelBuilder::TakeFinalizedModel() {
  Finalize();
  taken_ = true;
  // These containers hold raw pointers to layers of the model being handed over, so none may
  // outlive its stay in the builder.
  index_.clear();
  argument_sources_.clear();
  resolved_.clear();
  return std::move(model_);
}

model::ModelProto& ModelBuilder::Finalize() {
  CheckNotTaken();
  if (finalized_) return model_;
  // The hook runs before indexing and while finalized_ is still false, so an override can add
  // layers and have them indexed with the rest. It must not call Finalize, which would enter the
  // hook again.
  BeforeFinalize();
  IndexLayers();
  if (model_.output_layer_names().empty()) DeriveOutputNames();
  finalized_ = true;
  return model_;
}

void ModelBuilder::IndexLayers() {
  index_.clear();
  resolved_.clear();
  index_.reserve(model_.layers_size());
  for (LayerProto& layer : *model_.mutable_layers()) {
    index_[layer.name()] = &layer;
  }
  // Every type gets its name and shape before any is resolved. Resolving copies a whole type from
  // producer to consumer, so in a shared loop a later layer's pass would overwrite a name it had
  // just inherited.
  for (LayerProto& layer : *model_.mutable_layers()) {
    TensorTypeProto* type = layer.mutable_output_type();
    // Written into the name already there: a rebuilt model's layers carry
    // this very name, so its buffer is reused.
    std::string* name = type->mutable_name();
    name->assign(layer.name());
    name->append(" output");
    // A shape set by the caller is dropped. An input layer gets the sizes of its padded region in
    // y, x, z order, for example 5, 7, 3; other layers get three zeros.
    type->clear_shape();
    if (KindOf(layer) == layer_kind::kInput) {
      const model::DenseRegion region =
          model::RegionFromProto(layer.input().padded_shape());
      for (const model::IndexRange* range : {&region.y, &region.x, &region.z}) {
        type->add_shape(static_cast<int32_t>(RangeSize(*range)));
      }
    } else {
      for (int i = 0; i < 3; ++i) type->add_shape(0);
    }
  }
  // Has to precede the checks below, since InputProducer finds the source of a block argument in
  // the map filled here.
  MapBlockArguments();
  for (LayerProto& layer : *model_.mutable_layers()) {
    CheckInputQuantization(&layer);
  }
}

const LayerProto& ModelBuilder::IndexedLayer(const std::string& name) const {
  auto it = index_.find(name);
  if (it == index_.end()) {
    Fatal(absl::StrFormat("ModelBuilder: no layer named \"%s\"", name));
  }
  return *it->second;
}

void ModelBuilder::MapArgument(const LayerProto& target, int argument,
                               const std::string& input_name) {
  // The builder relies on targets being block entrances with enough
  // arguments; anything else is a broken contract.
  if (KindOf(target) != layer_kind::kBlockEntrance ||
      argument >= target.block_entrance().arguments_size()) {
    Fatal(
        "ModelBuilder: jump target is not a block entrance with that "
        "many arguments");
  }
  const std::string& name = target.block_entrance().arguments(argument);
  // The first jump or branch in model order that passes a value decides the argument's source.
  // Later ones still have their target checked above, but their operand is not looked at.
  if (argument_sources_.contains(name)) return;
  auto it = index_.find(input_name);
  if (it == index_.end()) Fatal("ModelBuilder: operand names no layer");
  argument_sources_[name] = it->second;
}

void ModelBuilder::MapBlockArguments() {
  for (const LayerProto& layer : model_.layers()) {
    const LayerType kind = KindOf(layer);
    if (kind == layer_kind::kJumpOp) {
      // Looked up before the loop, so an unknown target is fatal even for a jump without operands.
      const LayerProto& target = IndexedLayer(layer.jump_op().target_branch());
      for (int i = 0; i < layer.input_layers_size(); ++i) {
        MapArgument(target, i, layer.input_layers(i));
      }
    } else if (kind == layer_kind::kBranchOp) {
      // Input 0 is passed to neither block. With inputs cond, x, y and a taken count of 1, x
      // becomes argument 0 of the taken block, and y, at index 1 + 1 + 0 = 2, argument 0 of the
      // other.
      const model::BranchOpLayerParameters& branch = layer.branch_op();
      const int taken_inputs = branch.num_taken_branch_inputs();
      const LayerProto& taken = IndexedLayer(branch.taken_branch());
      for (int i = 0; i < taken_inputs; ++i) {
        if (i + 1 >= layer.input_layers_size()) {
          Fatal("ModelBuilder: branch has fewer operands than it passes");
        }
        MapArgument(taken, i, layer.input_layers(i + 1));
      }
      const LayerProto& not_taken = IndexedLayer(branch.non_taken_branch());
      for (int i = 0; taken_inputs + 1 + i < layer.input_layers_size(); ++i) {
        MapArgument(not_taken, i, layer.input_layers(taken_inputs + 1 + i));
      }
    }
  }
}

LayerProto* ModelBuilder::InputProducer(const LayerProto& layer, int input) {
  if (input >= layer.input_layers_size()) {
    Fatal("ModelBuilder: input index out of range");
  }
  const std::string& name = layer.input_layers(input);
  // Layers are searched first, so a layer hides a block argument of the same name.
  if (auto it = index_.find(name); it != index_.end()) return it->second;
  if (auto it = argument_sources_.find(name); it != argument_sources_.end()) {
    return it->second;
  }
  Fatal(absl::StrFormat("ModelBuilder: input \"%s\" of \"%s\" is no layer",
                        name, layer.name()));
}

// Walks up through unquantized data-moving layers to the first type that
// stands on its own, then copies it down the chain. Iterative, so a long
// chain of such layers cannot exhaust the stack.
const TensorTypeProto& ModelBuilder::ResolvedOutputType(LayerProto* layer) {
  std::vector<LayerProto*> chain;
  absl::flat_hash_set<const LayerProto*> seen;
  LayerProto* current = layer;
  // For R2 reading R1 reading a quantized P, the walk from R2 collects R2 and R1 and stops at P.
  // Had R1 been resolved earlier, it would stop there with R2 alone.
  while (!resolved_.contains(current)) {
    // Layers that only read each other would otherwise keep this loop running for good.
    if (!seen.insert(current).second) {
      Fatal("ModelBuilder: output types of data-moving layers form a cycle");
    }
    const TensorTypeProto& type = current->output_type();
    const int data_type = type.data_type();
    if (IsFloatType(data_type)) {
      if (type.quantization_size() != 0) {
        Fatal("ModelBuilder: a non-integer type carries quantization");
      }
      break;
    }
    // A type stands on its own if its data type is 2, if it has quantization entries, or if its
    // layer computes new data. Type 2 stops the walk even without entries, so such a layer
    // inherits nothing.
    if (data_type == 2 || type.quantization_size() > 0 ||
        !LayerKindOnlyMovesData(KindOf(*current))) {
      break;
    }
    if (current->input_layers_size() == 0) {
      Fatal("ModelBuilder: unquantized data-moving layer without input");
    }
    chain.push_back(current);
    current =
        InputProducer(*current, FirstInputIsSelector(KindOf(*current)) ? 1 : 0);
  }
  // Resolving again gives the same type, so resolved layers end later walks.
  resolved_.insert(current);
  const TensorTypeProto* resolved = &current->output_type();
  // Goes from the layer nearest the producer back to the one asked for. The copy takes name and
  // shape along with the quantization, so R1 and R2 both end up with a type named "P output".
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    (*it)->mutable_output_type()->CopyFrom(*resolved);
    resolved = &(*it)->output_type();
    resolved_.insert(*it);
  }
  return *resolved;
}

void ModelBuilder::CheckInputQuantization(LayerProto* layer) {
  const LayerType kind = KindOf(*layer);
  if (kind == layer_kind::kUnset || !LayerKindOnlyMovesData(kind)) return;
  // Resolved even for kinds that skip the comparison below, because this call is what writes the
  // inherited type into the layer.
  const TensorTypeProto own_type = ResolvedOutputType(layer);
  if (kind == layer_kind::kDynamicSlice ||
      kind == layer_kind::kDynamicUpdateSlice) {
    return;
  }
  // The input before this index is the one an unquantized layer inherits from, so comparing it
  // would add nothing in that case. A layer with its own entries is compared from the same index
  // on.
  const int first_compared = FirstInputIsSelector(kind) ? 2 : 1;
  if (layer->input_layers_size() <= first_compared) return;

  std::vector<TensorTypeProto> input_types;
  for (int j = first_compared; j < layer->input_layers_size(); ++j) {
    input_types.push_back(ResolvedOutputType(InputProducer(*layer, j)));
    if (input_types.back().quantization_size() !=
        own_type.quantization_size()) {
      Fatal(
          "ModelBuilder: inputs differ in their number of quantization "
          "entries");
    }
  }
  // All counts are equal here, so zero means that no side is quantized; differing data types are
  // then accepted.
  if (own_type.quantization_size() == 0) return;
  for (const TensorTypeProto& type : input_types) {
    if (type.quantization_size() == 0) return;
  }
  for (size_t i = 0; i < input_types.size(); ++i) {
    if (!SameQuantization(own_type, input_types[i])) {
      const int j = first_compared + static_cast<int>(i);
      Fatal(QuantizationMismatchMessage(
          layer->name(),
          layer->input_layers_size() > 0 ? layer->input_layers(0) : "",
          layer->input_layers(j), own_type, input_types[i]));
    }
  }
}

void ModelBuilder::DeriveOutputNames() {
  absl::flat_hash_set<std::string> candidates;
  for (const LayerProto& layer : model_.layers()) {
    // Block entrances never become outputs. Of the rest, those that some layer reads are struck
    // out next, which leaves the ends of the graph.
    if (KindOf(layer) != layer_kind::kBlockEntrance) {
      candidates.insert(layer.name());
    }
  }
  for (const LayerProto& layer : model_.layers()) {
    for (const std::string& input : layer.input_layers()) {
      candidates.erase(input);
    }
  }
  // Model order stands in for the set's order; a name counts once.
  for (const LayerProto& layer : model_.layers()) {
    if (!candidates.contains(layer.name())) continue;
    candidates.erase(layer.name());
    switch (KindOf(layer)) {
      case layer_kind::kInterDieOutput:
        break;
      case layer_kind::kOutputShard:
        // Shards of one output share its name, so only the shard starting at y 0 reports it; the
        // others add nothing.
        if (layer.output_shard().sharded_y_out_begin() == 0) {
          AddOutputName(layer.output_shard().output_layer_name());
        }
        break;
      default:
        AddOutputName(layer.name());
    }
  }
}

}  // namespace korvex
