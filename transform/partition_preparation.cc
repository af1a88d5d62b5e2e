/*
 * Rewrites a layer graph so that data handed from one layer to the next passes through layers that
 * can carry the movement. The constructor sorts the layers into categories while the graph is
 * still as it came; Run then follows one of two modes, and both end by dropping spare identity
 * steps. Default mode visits producers before consumers, because a layer may take over a category
 * its input has just received. Flexible mode first gives a layer's inputs movements of their own
 * and then appends pad and trim steps to those same movements, so these calls cannot be swapped.
 * Regions stored with SetRegion link the steps.
 */
#include "transform/partition_preparation.h"

#include <algorithm>
#include <set>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/graph/vector_like_queries.h"
#include "model/layers/argument_resolution.h"
#include "model/layers/layer_predicates.h"
#include "model/shapes/dimension_kind.h"
#include "model/shapes/index_range.h"
#include "model/shapes/padding_propagation.h"
#include "model/shapes/region_proto.h"
#include "model/shapes/tensor_transform.h"
#include "support/check.h"
#include "support/logging.h"
#include "transform/movement_steps.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::Region;
using model::TensorTransformProto;

// Values of layer_categories_; 0, for a layer that is neither, has no name here. The numbers show
// outside through layer_categories(), and the tests compare with 1 and 2 directly.
constexpr int kSingleElement = 1;
constexpr int kLayoutSensitive = 2;

// One dimension that sticks out is enough for false: a required x of -1..4 does not fit in a
// provided 0..3, which is what makes AddPaddingSteps pad.
bool Contains(const Region& outer, const Region& inner) {
  for (int dimension = 0; dimension < 4; ++dimension) {
    if (!model::RangeContains(outer.range(dimension), inner.range(dimension))) {
      return false;
    }
  }
  return true;
}

// The dimension number (z 0, x 1, y 2) a concatenation joins along; batch
// is fatal here.
int ConcatenationDimension(const model::LayerProto& layer) {
  const int mode = layer.concatenation().mode();
  // Modes 1, 2 and 3 become 0, 1 and 2, so that the result can be passed to Region::range().
  if (mode < 1 || mode > 3) {
    Fatal(absl::StrCat("concatenation ", layer.name(), " of mode ", mode));
  }
  return mode - 1;
}

// The kind is tested first because a protobuf mutable_ accessor creates the message when it is
// absent, which would give another kind of layer movement parameters.
model::TensorMovementLayerParameters& StepsOf(model::LayerProto& layer) {
  if (KindOf(layer) != k::kTensorMovement) {
    Fatal(absl::StrCat(layer.name(), " is no tensor movement"));
  }
  return *layer.mutable_tensor_movement();
}

// Steps of a movement chain joined into one list.
void AppendMerged(const TensorTransformProto& step,
                  std::vector<TensorTransformProto>& merged) {
  // Two neighbouring duplicate steps become one if they repeat along different dimensions: the
  // dimensions are joined and the region grows to cover both. {y} followed by {x} gives {y, x};
  // {x, z} followed by {x} shares x and stays two steps.
  if (!merged.empty() && step.has_duplicate() &&
      merged.back().has_duplicate()) {
    model::DuplicateTransformProto& last = *merged.back().mutable_duplicate();
    const std::array<bool, 4> a = model::DimensionFlagsOf(last.dimensions());
    const std::array<bool, 4> b =
        model::DimensionFlagsOf(step.duplicate().dimensions());
    bool disjoint = true;
    for (int i = 0; i < 4; ++i) disjoint = disjoint && !(a[i] && b[i]);
    if (disjoint) {
      for (int dimension : step.duplicate().dimensions()) {
        last.add_dimensions(static_cast<model::DimensionKind>(dimension));
      }
      Region hull = model::RegionFromProto(last.region());
      model::RegionHull(&hull,
                        model::RegionFromProto(step.duplicate().region()));
      *last.mutable_region() = model::RegionToProto(hull);
      return;
    }
  }
  // Of two neighbouring reshapes only the second one's region matters, so it overwrites the first.
  // 4x4x4 to 1x16x4 and back to 4x4x4 leaves a reshape to 4x4x4, which MergeMovementChains can
  // then drop as changing nothing.
  if (!merged.empty() && step.has_reshape() && merged.back().has_reshape()) {
    *merged.back().mutable_reshape()->mutable_region() =
        step.reshape().region();
    return;
  }
  merged.push_back(step);
}

}  // namespace

PartitionPreparation::PartitionPreparation(const LayerGraph& graph)
    : TransformationPass(graph) {
  VectorLikeResults results;
  for (const Layer* layer : graph.layers()) {
    int category = 0;
    // The single-element test comes first, so a layer that passes both tests gets category 1.
    if (results.FirstNonPassThroughResult(*layer)) {
      category = kSingleElement;
    } else if (IsLayoutSensitive(*layer)) {
      category = kLayoutSensitive;
    }
    layer_categories_[layer->name()] = category;
  }
  LogLayerGraph(graph, "Before partition prep: ", 3);
}

absl::Status PartitionPreparation::Run() {
  // The mode fields are read here and not in the constructor, so a caller sets them between
  // construction and Run().
  if (flexible) {
    FlexibleInputMovements();
    if (merge_movement_chains) MergeMovementChains();
  } else {
    DefaultMovements();
  }
  // Has to come last: the steps above add identities freely and merging may leave a movement with
  // no step at all, and this call settles both.
  DropIdentitySteps();
  return absl::OkStatus();
}

void PartitionPreparation::InsertBetween(const model::LayerProto& layer,
                                         const std::string& consumer) {
  // `layer` must already name its producer as input 0; the insertion point is taken from there.
  const std::string producer = layer.input_layers(0);
  InsertLayerAfter(layer, producer);
  // Other readers of the producer stay on it. A consumer that reads the producer twice has one
  // reading moved for each call.
  RedirectConsumers(producer, layer.name(), {consumer}, /*first_only=*/true);
}

std::vector<Region> PartitionPreparation::RequiredRegions(
    const std::string& name, const std::vector<Region>& provided) {
  // Works back from the layer's output region. A 3x3 window with stride 1 and SAME padding over a
  // 4x4 input requires x and y of -1..4, more than the 0..3 provided.
  const Region& region = OutputRegion(name);
  return model::PaddingRegionsForInputs(LayerProtoOf(name), provided, region,
                                        region);
}

// ---- Default mode.

void PartitionPreparation::DefaultMovements() {
  // Runs over the whole graph before the loop, so it does not meet the one-input concatenations
  // that SeparateScalarVectorInput adds.
  IsolateConcatenationMovements();
  // Topological order lets FollowReferenceCategory find the input's category already settled.
  for (const std::string& name : name_graph().TopologicalOrder()) {
    OutputRegion(name);
    switch (KindOf(LayerProtoOf(name))) {
      case k::kNormalization:
      case k::kReduction:
        InsertRescalingMovement(name);
        break;
      case k::kVector:
        SeparateScalarVectorInput(name);
        break;
      case k::kScalarOp:
        InsertScalarOpMovements(name);
        break;
      default:
        break;
    }
    // Comes after the switch because the input may just have been replaced by a concatenation,
    // whose category is the one to take over.
    FollowReferenceCategory(name);
  }
}

void PartitionPreparation::IsolateConcatenationMovements() {
  if (flexible) Fatal("default-mode step in flexible mode");
  // The names are copied, since the loop inserts layers while it walks them.
  const std::vector<std::string> names = order();
  for (const std::string& name : names) {
    const LayerType kind = KindOf(LayerProtoOf(name));
    if (kind == k::kBranchOp || kind == k::kJumpOp) {
      OutputRegion(name);
      continue;
    }
    if (kind != k::kConcatenation) continue;
    const std::vector<std::string> inputs = name_graph().Predecessors(name);
    for (const std::string& input : inputs) {
      // Only the concatenation's reading gets the identity; other readers of the movement still
      // read it directly.
      if (KindOf(LayerProtoOf(input)) != k::kTensorMovement) continue;
      OutputRegion(input);
      const std::string identity = MakeUniqueNameJoined(input, "identity");
      InsertBetween(model::MakeIdentityLayer(identity, input), name);
      // An identity changes nothing, so it takes over its input's region as it is.
      SetRegion(identity, RegionOf(input));
    }
  }
}

void PartitionPreparation::InsertRescalingMovement(const std::string& name) {
  const std::vector<std::string>& inputs = name_graph().Predecessors(name);
  if (inputs.size() != 1) {
    Fatal(absl::StrCat(name, " has not exactly one input"));
  }
  // Copied out before the insertion rewires the inputs.
  const std::string input = inputs.front();
  if (KindOf(LayerProtoOf(input)) != k::kRescaling) return;
  InsertBetween(
      model::MakeTensorMovementLayer(MakeUniqueNameJoined(name, "in0.movement"),
                                     {IdentityStep()}, input),
      name);
}

void PartitionPreparation::SeparateScalarVectorInput(const std::string& name) {
  const std::vector<std::string> inputs = name_graph().Predecessors(name);
  // A vector of one operand has no second one to separate from.
  if (inputs.size() < 2) return;
  // A missing category is fatal and not read as 0, which would silently leave out the separation.
  auto category = [&](const std::string& input) {
    auto it = layer_categories_.find(input);
    if (it == layer_categories_.end()) {
      Fatal(absl::StrCat("input ", input, " of ", name, " has no category"));
    }
    return it->second;
  };
  // Only the pair 1 and 2, in either order, leads to an insertion. With fc (1) and conv (2) the
  // concatenation goes behind conv; 2 and 2, 1 and 1, or a pair with a 0 change nothing.
  const int a = category(inputs[0]);
  const int b = category(inputs[1]);
  std::string layout_input;
  if (a == kSingleElement && b == kLayoutSensitive) {
    layout_input = inputs[1];
  } else if (a == kLayoutSensitive && b == kSingleElement) {
    layout_input = inputs[0];
  } else {
    return;
  }
  const std::string concatenation =
      MakeUniqueNameJoined(layout_input, "identity_concat");
  InsertBetween(model::MakeConcatenationLayer(
                    concatenation, model::ConcatenationLayerParameters::Z,
                    {layout_input}),
                name);
  // Recorded as 1 so that FollowReferenceCategory, called next for the same vector, finds a
  // category for its new input. The layout input itself keeps 2 for its other readers.
  layer_categories_[concatenation] = kSingleElement;
  OutputRegion(concatenation);
}

void PartitionPreparation::FollowReferenceCategory(const std::string& name) {
  // The categories were taken from the graph as it came: a layer that
  // passes its input's tiling on is split along z where that input is (it
  // may have been separated just above), and lies like a layout-sensitive
  // layer where that input does.
  const LayerType kind = KindOf(LayerProtoOf(name));
  if (kind != k::kVector && kind != k::kScalarOp && kind != k::kRescaling &&
      kind != k::kIdentity) {
    return;
  }
  const std::vector<std::string> inputs = name_graph().Predecessors(name);
  auto own = layer_categories_.find(name);
  // Only a layer still at 0 takes a category over; 1 or 2 from the constructor stands.
  if (inputs.empty() || own == layer_categories_.end() || own->second != 0) {
    return;
  }
  std::string reference = inputs.front();
  if (kind == k::kVector && inputs.size() > 1 &&
      KindOf(LayerProtoOf(reference)) == k::kBroadcast) {
    reference = inputs[1];
  }
  // A reference without an entry leaves the layer at 0.
  if (auto found = layer_categories_.find(reference);
      found != layer_categories_.end()) {
    own->second = found->second;
  }
}

void PartitionPreparation::InsertScalarOpMovements(const std::string& name) {
  const std::vector<std::string> inputs = name_graph().Predecessors(name);
  // Producers that already have a movement for this layer: an input read twice gets one, and the
  // second reading stays on the producer.
  std::set<std::string> handled;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string& input = inputs[i];
    const model::LayerProto& producer = LayerProtoOf(input);
    if (LayerIsControlOrScalarKind(producer) ||
        KindOf(producer) == k::kArgumentCopy || !handled.insert(input).second) {
      continue;
    }
    InsertBetween(
        model::MakeTensorMovementLayer(
            MakeUniqueName(absl::StrFormat("%s.in%d.movement", name, i)),
            {IdentityStep()}, input),
        name);
  }
}

// ---- Flexible mode.

void PartitionPreparation::FlexibleInputMovements() {
  for (const std::string& name : name_graph().TopologicalOrder()) {
    OutputRegion(name);
    const model::LayerProto& layer = LayerProtoOf(name);
    const LayerType kind = KindOf(layer);
    if (kind == k::kTensorMovement) continue;
    // OUTPUT counts as an I/O kind but does read data, so it is let through.
    if (LayerIsIoOrPaddingKind(layer) && kind != k::kOutput) continue;
    // The next two calls append to the movements made here and fail on an input that is not a
    // movement.
    InsertInputMovements(name);
    AddPaddingSteps(name);
    TrimOutputDepth(name);
    // Changed last, because the offsets are computed from the original axis and
    // ConcatenationDimension rejects the batch mode. From here on the shift steps alone hold the
    // position of each input.
    if (kind == k::kConcatenation) {
      MutableLayerProtoOf(name).mutable_concatenation()->set_mode(
          model::ConcatenationLayerParameters::BATCH);
    }
  }
}

void PartitionPreparation::InsertInputMovements(const std::string& name) {
  const std::vector<Region> provided = InputRegions(name);
  std::vector<Region> required = RequiredRegions(name, provided);
  KORVEX_VLOG(5) << absl::StrFormat(
      "Inserting tensor movement on inputs: %s, inputs: %s", name,
      model::RegionsToString(provided, " "));
  const model::LayerProto& layer = LayerProtoOf(name);
  const LayerType kind = KindOf(layer);
  // Running position for concatenated inputs, in the order batch, y, x, z that shift steps use.
  std::array<int32_t, 4> offsets = {0, 0, 0, 0};
  const std::vector<std::string> inputs = name_graph().Predecessors(name);
  for (size_t c = 0; c < inputs.size(); ++c) {
    const Region& available = provided[c];
    Region& wanted = required[c];
    // Only OUTPUT may want less depth than it gets. For a depth of 6 out of 8, z 0..5 is widened
    // to 0..7, so no slice is made here; the cut is left to TrimOutputDepth.
    if (model::RangeSize(available.z) != model::RangeSize(wanted.z)) {
      if (!model::RangeContains(available.z, wanted.z)) {
        Fatal(absl::StrFormat("input %s, required %s",
                              model::RegionToString(available),
                              model::RegionToString(wanted)));
      }
      if (kind != k::kOutput) {
        Fatal(absl::StrCat(name, " reads a part of its input's depth"));
      }
      wanted.z = available.z;
    }
    // The overlap of what exists and what is wanted. Wanted data outside the input is ignored here
    // and added by AddPaddingSteps.
    Region part = available;
    model::RegionIntersect(&part, wanted);
    std::vector<TensorTransformProto> steps;
    if (kind == k::kConcatenation) {
      if (part != available) {
        Fatal(absl::StrCat("concatenation ", name, " reads part of an input"));
      }
      steps.push_back(c == 0 ? IdentityStep() : ShiftStep(offsets));
      const int dimension = ConcatenationDimension(layer);
      // Region dimensions count z 0, x 1, y 2 while offsets run batch, y, x, z, hence 3 -
      // dimension. Joining depths 8 and 16 along z shifts the second input by {0, 0, 0, 8} and
      // leaves 24 for a third.
      offsets[3 - dimension] +=
          static_cast<int32_t>(model::RangeSize(available.range(dimension)));
    } else if (part == available) {
      steps.push_back(IdentityStep());
    } else {
      if (!model::RegionIsValid(part)) {
        Fatal(absl::StrCat(name, " reads nothing of input ", c));
      }
      steps.push_back(SliceStep(part));
      const std::array<int32_t, 4> firsts = {
          model::RangeFirst(part.batch), model::RangeFirst(part.y),
          model::RangeFirst(part.x), model::RangeFirst(part.z)};
      if (firsts != std::array<int32_t, 4>{0, 0, 0, 0}) {
        // The shift adds its offsets: the part moves to the origin.
        steps.push_back(
            ShiftStep({-firsts[0], -firsts[1], -firsts[2], -firsts[3]}));
      }
    }
    const std::string& input = inputs[c];
    const std::string movement =
        MakeUniqueName(absl::StrFormat("%s.in%d.flexible_movement", name, c));
    InsertLayerAfter(model::MakeTensorMovementLayer(movement, steps, input),
                     input);
    // Redirects by input index, so a layer that reads one producer twice gets a separate movement
    // for each reading.
    RedirectInput(name, static_cast<int>(c), movement);
    SetRegion(movement, part);
  }
}

void PartitionPreparation::AddPaddingSteps(const std::string& name) {
  // Fetched again, because the inputs are now the new movements with the regions set for them.
  const std::vector<Region> provided = InputRegions(name);
  const std::vector<Region> required = RequiredRegions(name, provided);
  const std::vector<std::string> inputs = name_graph().Predecessors(name);
  for (size_t c = 0; c < inputs.size(); ++c) {
    if (Contains(provided[c], required[c])) continue;
    KORVEX_VLOG(3) << absl::StrFormat(
        "%s's input %d: input %s, required %s", name, c,
        model::RegionToString(provided[c]), model::RegionToString(required[c]));
    *StepsOf(MutableLayerProtoOf(inputs[c])).add_transforms() =
        PadStep(PaddedToReach(provided[c], required[c]));
  }
}

void PartitionPreparation::TrimOutputDepth(const std::string& name) {
  const model::LayerProto& layer = LayerProtoOf(name);
  if (!trim_output_depth || KindOf(layer) != k::kOutput) return;
  const std::vector<std::string>& inputs = name_graph().Predecessors(name);
  if (inputs.size() != 1) {
    Fatal(absl::StrCat("OUTPUT ", name, " without exactly one input"));
  }
  const int64_t depth = model::RangeSize(
      model::RegionFromProto(layer.output().output_region()).z);
  const Region& input_region = RegionOf(inputs.front());
  // Equal depth needs no step. Otherwise the slice keeps the other dimensions and cuts z to
  // 0..depth-1, for example 0..7 to 0..5.
  if (depth == model::RangeSize(input_region.z)) return;
  Region trimmed = input_region;
  trimmed.SetDimensionRange(0, depth);
  *StepsOf(MutableLayerProtoOf(inputs.front())).add_transforms() =
      SliceStep(trimmed);
}

// ---- Both modes.

void PartitionPreparation::MergeMovementChains() {
  for (const std::string& head : name_graph().TopologicalOrder()) {
    // A layer later in the order may have been merged into an earlier head and removed.
    if (!name_graph().HasNode(head)) continue;
    OutputRegion(head);
    if (KindOf(LayerProtoOf(head)) != k::kTensorMovement) continue;
    std::vector<std::string> chain = {head};
    while (true) {
      const std::vector<std::string>& next =
          name_graph().Successors(chain.back());
      // A movement with several readers ends the chain, since folding one reader into it would
      // change what the others read.
      if (next.size() != 1 ||
          KindOf(LayerProtoOf(next.front())) != k::kTensorMovement) {
        break;
      }
      chain.push_back(next.front());
    }
    KORVEX_VLOG(3) << absl::StrFormat("Merging tm chain [%s].",
                                      absl::StrJoin(chain, " "));
    // Holds copies of the steps, so the head's own list can be cleared below.
    std::vector<TensorTransformProto> merged;
    for (const std::string& member : chain) {
      for (const TensorTransformProto& step :
           LayerProtoOf(member).tensor_movement().transforms()) {
        AppendMerged(step, merged);
      }
    }
    const std::vector<std::string>& inputs = name_graph().Predecessors(head);
    if (inputs.size() != 1) {
      Fatal(absl::StrCat("movement ", head, " without exactly one input"));
    }
    // Follows the region through the steps from the head's input on, to recognise a reshape that
    // yields the shape already there.
    Region current = OutputRegion(inputs.front());
    model::TensorMovementLayerParameters& steps =
        StepsOf(MutableLayerProtoOf(head));
    steps.clear_transforms();
    for (const TensorTransformProto& step : merged) {
      if (step.has_reshape() &&
          model::RegionFromProto(step.reshape().region()) == current) {
        continue;
      }
      *steps.add_transforms() = step;
      current = model::ApplyTensorTransform(step, current);
    }
    // A lone movement has still had its own steps folded above; only the rewiring is skipped.
    if (chain.size() == 1) continue;
    const std::string last = chain.back();
    // The head now yields what the last member did, so it needs that region.
    SetRegion(head, RegionOf(last));
    // Every reading moves over: the rest of the chain goes.
    const std::vector<std::string> readers = name_graph().Successors(last);
    RedirectConsumers(last, head, readers, /*first_only=*/false);
    // Removal waits until the readers of the last member have moved to the head, which is chain[0]
    // and stays.
    for (size_t i = 1; i < chain.size(); ++i) RemoveLayer(chain[i]);
  }
}

void PartitionPreparation::DropIdentitySteps() {
  for (const std::string& name : name_graph().TopologicalOrder()) {
    model::LayerProto& layer = MutableLayerProtoOf(name);
    if (KindOf(layer) != k::kTensorMovement) continue;
    auto* steps = layer.mutable_tensor_movement()->mutable_transforms();
    steps->erase(std::remove_if(steps->begin(), steps->end(),
                                [](const TensorTransformProto& step) {
                                  return step.has_identity();
                                }),
                 steps->end());
    // Keeps at least one step in each movement: one that had nothing but identities, or lost its
    // reshapes in merging, ends with a single identity.
    if (steps->empty()) *steps->Add() = IdentityStep();
  }
}

}  // namespace korvex
