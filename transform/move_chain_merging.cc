// A move chain (layers that only move data, around a seed) becomes one
// TENSOR_MOVEMENT layer whose steps are the chain members' steps in
// data-flow order.

#include <deque>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/layers/layer_predicates.h"
#include "model/shapes/dimension_kind.h"
#include "model/shapes/index_range.h"
#include "model/shapes/region_proto.h"
#include "support/check.h"
#include "support/logging.h"
#include "transform/movement_steps.h"
#include "transform/tensor_movement_generation.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::Region;
using model::TensorTransformProto;

// The dimension number (z 0, x 1, y 2) of a slicing layer's mode.
int SliceDimension(const model::LayerProto& layer) {
  // Modes count from 1 and dimensions from 0, so mode 3 gives dimension 2 (y). Anything outside 1
  // to 3 is fatal, because the result is used as an index into a region's ranges.
  const int mode = layer.slice().mode();
  if (mode < 1 || mode > 3) {
    Fatal(absl::StrCat("SLICE ", layer.name(), " of mode ", mode));
  }
  return mode - 1;
}

std::vector<TensorTransformProto> SliceSteps(const model::LayerProto& layer,
                                             const Region& region) {
  // `region` is what the slice yields. Moving it by `in_start` along the sliced dimension gives
  // the part of the input to read: an output starting at x 0 with `in_start` 8 is read from x 8
  // on.
  Region sliced = model::DenseRegion(region);
  model::RangeShift(&sliced.range(SliceDimension(layer)),
                    layer.slice().in_start());
  return {SliceStep(sliced)};
}

std::vector<TensorTransformProto> ZeroPaddingSteps(
    const model::LayerProto& layer, const Region& input) {
  const model::ZeroPaddingLayerParameters& padding = layer.zero_padding();
  int dimension = 0;  // z, for every other value.
  if (padding.padding_dimension() == model::ZeroPaddingLayerParameters::X) {
    dimension = 1;
  } else if (padding.padding_dimension() ==
             model::ZeroPaddingLayerParameters::Y) {
    dimension = 2;
  }
  // Starts from the input region, so the two dimensions besides the padded one, and the batch,
  // keep their extent. Five positions with 2 before and 3 after become ten.
  Region padded = input;
  model::RangePrepend(&padded.range(dimension), /*padding=*/false,
                      padding.pre_padding());
  model::RangeAppend(&padded.range(dimension), /*padding=*/false,
                     padding.post_padding());
  std::array<int32_t, 4> offsets = {0, 0, 0, 0};
  // The offsets run in the reverse order of a region's dimensions: z (0) goes to slot 3, x (1) to
  // slot 2 and y (2) to slot 1. Slot 0, the batch, stays zero.
  offsets[3 - dimension] = static_cast<int32_t>(padding.pre_padding());
  return {PadStep(padded), ShiftStep(offsets)};
}

std::vector<TensorTransformProto> SpaceToDepthSteps(
    const model::LayerProto& layer, const Region& input) {
  const int32_t block =
      static_cast<int32_t>(layer.space_to_depth().block_size());
  if (block < 1) Fatal(absl::StrCat("SPACE_TO_DEPTH ", layer.name()));
  // The reshape describes a single block, not the whole input: x and y are cut to the block size
  // while z keeps its range. With block size 2 and z size 3 the source is 2 x 2 x 3 and the target
  // 1 x 1 x 12, so both hold 12 elements.
  model::DenseRegion source(input);
  source.SetDimensionRange(2, block);
  source.SetDimensionRange(1, block);
  model::DenseRegion target = source;
  target.SetDimensionRange(2, 1);
  target.SetDimensionRange(1, 1);
  target.SetDimensionRange(0, model::RangeSize(source.z) * block * block);
  TensorTransformProto step;
  *step.mutable_ib_reshape()->mutable_source_region() =
      model::RegionToProto(source);
  *step.mutable_ib_reshape()->mutable_target_region() =
      model::RegionToProto(target);
  return {step};
}

std::vector<TensorTransformProto> TransposeSteps(
    const model::LayerProto& layer) {
  const std::array<int, 4> positions =
      model::PermutationFromDimensions(layer.transpose().permutation());
  // A permutation that leaves each dimension in place becomes an identity step instead of a
  // permute step.
  if (positions == std::array<int, 4>{0, 1, 2, 3}) return {IdentityStep()};
  TensorTransformProto step;
  *step.mutable_permute()->mutable_permutation() =
      layer.transpose().permutation();
  return {step};
}

std::vector<TensorTransformProto> ReverseSteps(const model::LayerProto& layer) {
  TensorTransformProto step;
  *step.mutable_reverse()->mutable_dimensions() = layer.reverse().dimensions();
  *step.mutable_reverse()->mutable_padded_shape() =
      layer.reverse().padded_shape();
  return {step};
}

std::vector<TensorTransformProto> BroadcastSteps(const model::LayerProto& layer,
                                                 const Region& region) {
  TensorTransformProto step;
  *step.mutable_duplicate()->mutable_region() =
      model::RegionToProto(model::DenseRegion(region));
  // A broadcast numbers its dimensions from batch (1) to z (4); a tensor
  // transform names them by DimensionKind, from z (1) to batch (4).
  for (int code : layer.broadcast().dimensions()) {
    // Starting from unset lets one test after the comparisons catch any code that is none of the
    // four, which is fatal.
    model::DimensionKind kind = model::DIMENSION_UNSET;
    if (code == model::kBroadcastBatch) kind = model::DIMENSION_BATCH;
    if (code == model::kBroadcastY) kind = model::DIMENSION_Y;
    if (code == model::kBroadcastX) kind = model::DIMENSION_X;
    if (code == model::kBroadcastZ) kind = model::DIMENSION_Z;
    if (kind == model::DIMENSION_UNSET) {
      Fatal(
          absl::StrCat("broadcast ", layer.name(), " along dimension ", code));
    }
    step.mutable_duplicate()->add_dimensions(kind);
  }
  return {step};
}

// The single fragmented dimension of `region`, or -1 when none is and -2
// when more than one is.
int FragmentedDimension(const Region& region) {
  // The value -1 is both the starting mark and the answer when nothing is fragmented.
  int found = -1;
  for (int dimension = 0; dimension < 4; ++dimension) {
    if (!model::RangeIsFragmented(region.range(dimension))) continue;
    if (found != -1) return -2;
    found = dimension;
  }
  return found;
}

// Equal bounds give an identity, an unfragmented output gives one pad, and padding that repeats in
// x or in y alone gives reshape, pad, reshape. Other repeating paddings are reported as a status
// the caller can pass on, while shapes that contradict the folding are fatal.
absl::StatusOr<std::vector<TensorTransformProto>> InternalPaddingSteps(
    const model::LayerProto& layer, const Region& input, const Region& output) {
  if (model::RegionSameBounds(input, output)) return {{IdentityStep()}};
  const int fragmented = FragmentedDimension(output);
  if (fragmented == -1) return {{PadStep(output)}};
  // A repeating padding in x or y folds one period into the next outer
  // dimension, where it becomes one padding per period.
  if (fragmented != 1 && fragmented != 2) {
    return absl::UnimplementedError(absl::StrFormat(
        "Internal padding %s has no tensor movement: its padding repeats "
        "in z, in batch or in more than one dimension.",
        layer.name()));
  }
  // Padding in x folds into y, and padding in y folds into batch. Only these two dimensions get
  // here, so the index never exceeds 3.
  const int outer = fragmented + 1;
  const int32_t period = output.range(fragmented).multiplier;
  Region folded_output = output;
  // With the multiplier at 1 the range describes a single period. If that is still fragmented, one
  // pad step per period could not produce it, hence the check.
  folded_output.range(fragmented).multiplier = 1;
  if (model::RangeIsFragmented(folded_output.range(fragmented))) {
    Fatal(absl::StrCat("internal padding ", layer.name(),
                       " is fragmented within one period"));
  }
  model::RangeScale(&folded_output.range(outer), period);
  model::DenseRegion folded_input(input);
  const int64_t inner = model::RangeSize(folded_input.range(fragmented));
  // Each period must take an equal share of the input: 8 positions split into 4 periods of 2, but
  // 3 periods would leave a remainder of 2.
  if (inner % period != 0) {
    Fatal(absl::StrCat("internal padding ", layer.name(),
                       " input does not fold by its period"));
  }
  // For an input of x 8 and y 5 with period 4 in x, the folded input has x 2 and y 20. The element
  // count stays at 40, as a reshape needs.
  folded_input.SetDimensionRange(fragmented, inner / period);
  folded_input.SetDimensionRange(
      outer, model::RangeSize(folded_input.range(outer)) * period);
  // The order matters: fold the input, pad each period once, then unfold to the output's real
  // shape.
  return {
      {ReshapeStep(folded_input), PadStep(folded_output), ReshapeStep(output)}};
}

}  // namespace

// Decides which neighbours may join a seed's chain; the seed itself is not tested. Zero padding,
// space-to-depth and reverse have movement steps too, but are not listed here and so enter a chain
// only as its seed.
bool TensorMovementGeneration::IsChainable(const model::LayerProto& layer) {
  switch (KindOf(layer)) {
    case k::kReshape:
    case k::kSlice:
    case k::kTranspose:
    case k::kBroadcast:
    case k::kIdentity:
      return true;
    case k::kInternalPadding:
      if (InternalPaddingFlagClear(layer)) return false;
      // An internal padding joins only if it leaves the bounds as they are, the case in which its
      // steps come down to an identity.
      return model::RegionSameBounds(RegionOf(SinglePredecessor(layer.name())),
                                     RegionOf(layer.name()));
    default:
      return false;
  }
}

// Steps for a reshape, slice or broadcast come from the layer's own region, those for zero padding
// and space-to-depth from its input's region, and internal padding needs both. Internal padding is
// the one kind that can return an error status; a kind with no case is fatal.
absl::StatusOr<std::vector<TensorTransformProto>>
TensorMovementGeneration::LayerToTransforms(const std::string& name) {
  const model::LayerProto& layer = LayerProtoOf(name);
  const Region& region = RegionOf(name);
  switch (KindOf(layer)) {
    case k::kReshape:
      return {{ReshapeStep(region)}};
    case k::kSlice:
      return SliceSteps(layer, region);
    case k::kZeroPadding:
      return ZeroPaddingSteps(layer, RegionOf(SinglePredecessor(name)));
    case k::kSpaceToDepth:
      return SpaceToDepthSteps(layer, RegionOf(SinglePredecessor(name)));
    case k::kTranspose:
      return TransposeSteps(layer);
    case k::kReverse:
      return ReverseSteps(layer);
    case k::kBroadcast:
      return BroadcastSteps(layer, region);
    case k::kInternalPadding:
      return InternalPaddingSteps(layer, RegionOf(SinglePredecessor(name)),
                                  region);
    case k::kIdentity:
      // An identity moves nothing.
      return {{IdentityStep()}};
    default:
      Fatal(absl::StrCat("no movement steps for ", name));
  }
}

// Collects the chain in both directions from the seed, gathers the members' steps, and only then
// inserts the new layer and detaches the old ones. A member without movement steps therefore ends
// the call before any layer is inserted or detached.
absl::Status TensorMovementGeneration::GenerateTensorMovementLayer(
    const std::string& seed) {
  std::deque<std::string> chain = {seed};
  OutputRegion(seed);
  if (merge_movement_chains) {
    for (std::string current = seed;
         name_graph().Predecessors(current).size() == 1;) {
      const std::string producer = name_graph().Predecessors(current).front();
      // A producer with a second reader must stay, since that reader still needs its result after
      // the chain is gone. Pushing at the front keeps the chain in data-flow order.
      if (name_graph().Successors(producer).size() > 1 ||
          !IsChainable(LayerProtoOf(producer))) {
        break;
      }
      chain.push_front(producer);
      current = producer;
    }
    for (std::string current = seed;
         name_graph().Successors(current).size() == 1;) {
      const std::string consumer = name_graph().Successors(current).front();
      // Comes before IsChainable, which may look up the consumer's region through RegionOf.
      OutputRegion(consumer);
      if (!IsChainable(LayerProtoOf(consumer))) break;
      chain.push_back(consumer);
      current = consumer;
    }
  }
  const std::string members = absl::StrJoin(chain, " ");
  KORVEX_VLOG(3) << absl::StrFormat(
      "Generating tensor movement layer: seed %s, move chain [%s]", seed,
      members);

  std::vector<TensorTransformProto> steps;
  // A member may add more than one step: a reshape, a zero-padding seed and a transpose that
  // reorders dimensions give reshape, pad, shift, permute.
  for (const std::string& member : chain) {
    absl::StatusOr<std::vector<TensorTransformProto>> member_steps =
        LayerToTransforms(member);
    if (!member_steps.ok()) return member_steps.status();
    steps.insert(steps.end(), member_steps->begin(), member_steps->end());
  }
  const std::string& front = chain.front();
  const std::string back = chain.back();
  const std::string name = MakeUniqueNameJoined(seed, "movement");
  // The new layer reads what the chain's first member read, so that member must have exactly one
  // input.
  InsertLayerAfter(
      model::MakeTensorMovementLayer(name, steps, SinglePredecessor(front)),
      front);
  KORVEX_VLOG(3) << absl::StrFormat("Replacing move chain [%s] with %s.",
                                    members, name);
  // The new layer stands in for the chain's end and takes over its region; this is done while that
  // end is still in the graph.
  SetRegion(name, RegionOf(back));
  // Every reading of the chain's end moves over: the end is removed below.
  const std::vector<std::string> readers = name_graph().Successors(back);
  RedirectConsumers(back, name, readers, /*first_only=*/false);
  // Only the end can have readers outside the chain: the upward walk rejects producers with
  // several readers, and the downward walk goes on only from a layer with exactly one. With the
  // end's readers moved, no remaining layer depends on a member.
  for (const std::string& member : chain) DetachLayer(member);
  return absl::OkStatus();
}

}  // namespace korvex
