/*
 * Decides which layers need z-aligned activations and drives the three sweeps that pad them. The
 * free predicate judges a layer by its kind and parameters, while the member predicates also look
 * at the tile, the broadcast flag and neighbouring layers. Run assigns regions, guards sensitive
 * layers and applies the result, and Finalize then compares the rebuilt graph with the regions
 * recorded on the way. Alignments found by walking the graph are cached and have to be dropped
 * when the working model changes.
 */
#include "transform/padding/activation_padding.h"

#include <utility>

#include "absl/strings/str_format.h"
#include "model/layers/argument_resolution.h"
#include "model/layers/layer_kinds.h"
#include "model/numeric/integer_helpers.h"
#include "model/schema/data_type_width.h"
#include "support/check.h"
#include "support/error_context.h"
#include "support/status_macros.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::LayerProto;
using model::Region;

// Broadcast dimension lists number z 4, as their shape inference reads them.
constexpr int kBroadcastZ = 4;

// An empty list contains nothing, which has opposite effects on the two callers below: a REDUCTION
// without dimensions needs no aligned input, a BROADCAST without dimensions does.
bool ListsDimension(const google::protobuf::RepeatedField<int>& dimensions,
                    int value) {
  for (int dimension : dimensions) {
    if (dimension == value) return true;
  }
  return false;
}

}  // namespace

// The kinds that read any z layout are listed one by one, and a known kind that is not listed
// counts as aligned. A newly added kind thus gets padding until it is added to the list.
bool LayerKindRequiresAlignedZInput(const LayerProto& layer) {
  switch (KindOf(layer)) {
    case k::kUnset:
      Fatal("layer kind is unset");
    case k::kInput:
    case k::kConstant:
    case k::kMultinomial:
    case k::kScalarOp:
    case k::kTopK:
    case k::kOneHot:
    case k::kGather:
    case k::kScatterNd:
    case k::kInputShard:
    case k::kInternalPadding:
    case k::kRanking:
    case k::kBranchOp:
    case k::kBlockEntrance:
    case k::kJumpOp:
    case k::kArgumentCopy:
      return false;
    case k::kClassifier:
      return layer.classifier().op() == model::SOFTMAX;
    case k::kReduction:
      return ListsDimension(layer.reduction().dimensions(),
                            model::ReductionLayerParameters::Z);
    // The test is negated compared with REDUCTION: dimensions {2, 3} leave z out and need aligned
    // input, {2, 4} include z and do not.
    case k::kBroadcast:
      return !ListsDimension(layer.broadcast().dimensions(), kBroadcastZ);
    default:
      // Separates an unlisted but valid kind, which needs alignment, from a number that is no kind
      // at all, which is fatal.
      if (!IsKnownLayerKind(KindOf(layer))) {
        Fatal(absl::StrFormat("Unexpected layer type %d!", KindOf(layer)));
      }
      return true;
  }
}

ActivationPadding::ActivationPadding(const LayerGraph& graph,
                                     const TileArrayConfig* tile_config,
                                     bool broadcast_flag)
    : TransformationPass(graph),
      tile_config_(CheckNotNull(tile_config, "tile_config")),
      broadcast_flag_(broadcast_flag) {
  // Every layer starts with an empty Region entry, to be replaced during AssignRegions.
  for (const std::string& name : order()) SetRegion(name, Region());
}

absl::Status ActivationPadding::Run() {
  AssignRegions();
  // An error here returns before ApplyRegions, so no padded sizes are written for a layout that
  // was refused.
  KORVEX_RETURN_IF_ERROR(GuardPaddingSensitiveLayers());
  return ApplyRegions();
}

void ActivationPadding::AssignRegions() {
  // Layers inserted on the way are reached through their consumers.
  const std::vector<std::string> names = order();
  // Walks a copy of the order, because the repairs below may insert layers into the model while
  // the loop runs.
  for (const std::string& name : names) {
    ScopedErrorLayer in_layer(name);
    LayerProtoOf(name);
    // Inputs are repaired first, since the region is computed from them. The output repair comes
    // last because it needs that region.
    FixInputRegions(name);
    ComputeRegion(name);
    FixOutputRegion(name);
  }
}

std::unique_ptr<LayerGraph> ActivationPadding::Finalize() {
  std::unique_ptr<LayerGraph> graph = TransformationPass::Finalize();
  for (const Layer* layer : graph->layers()) {
    const Region& recorded = RegionOf(layer->name());
    const Region& computed = layer->output_region();
    // Only sizes are compared, so ranges of equal size whose data and padding runs differ still
    // pass.
    for (int d = 3; d >= 0; --d) {
      if (model::RangeSize(recorded.range(d)) !=
          model::RangeSize(computed.range(d))) {
        Fatal(absl::StrFormat("\"%s\" computes %s for the recorded %s",
                              layer->name(), model::RegionToString(computed),
                              model::RegionToString(recorded)));
      }
    }
  }
  return graph;
}

// Starts from the kind's own rule and overrides it where the tile, the flag or the producer
// matters. SPACE_TO_DEPTH, for instance, is exempt here although the free predicate counts it as
// aligned.
bool ActivationPadding::RequiresAlignedZInput(const LayerProto& layer) const {
  switch (KindOf(layer)) {
    case k::kArgumentCopy:
      return false;
    // An OUTPUT layer takes the rule of its producer when that is an argument copy or a control or
    // scalar layer; behind other producers its own kind decides, which means aligned.
    case k::kOutput: {
      const LayerProto& producer =
          LayerProtoOf(name_graph().OnlyPredecessor(layer.name()));
      if (KindOf(producer) == k::kArgumentCopy) return false;
      if (LayerIsControlOrScalarKind(producer)) {
        return LayerKindRequiresAlignedZInput(producer);
      }
      return LayerKindRequiresAlignedZInput(layer);
    }
    case k::kSpaceToDepth:
      return false;
    case k::kBroadcast:
      return broadcast_flag_ || LayerKindRequiresAlignedZInput(layer);
    case k::kInternalPadding:
      return !tile_config_->narrow_to_narrow_variant();
    default:
      return LayerKindRequiresAlignedZInput(layer);
  }
}

bool ActivationPadding::OutputNeedsZAlignment(const std::string& name) const {
  const LayerProto& layer = LayerProtoOf(name);
  const LayerType kind = KindOf(layer);
  if (IsConvolutionLikeKind(kind)) return true;
  if (kind == k::kSlice && layer.slice().mode() == model::DIMENSION_MODE_Z) {
    return true;
  }
  if (kind == k::kReduction &&
      ListsDimension(layer.reduction().dimensions(),
                     model::ReductionLayerParameters::Z)) {
    return true;
  }
  // Reached when the layer's own kind does not settle it: one demanding consumer is enough.
  // Branches and jumps count as demanding here, although their kind alone needs no aligned input.
  // Without consumers the answer is false.
  for (const std::string& successor : name_graph().Successors(name)) {
    const LayerProto& consumer = LayerProtoOf(successor);
    const LayerType consumer_kind = KindOf(consumer);
    if (consumer_kind == k::kBranchOp || consumer_kind == k::kJumpOp ||
        RequiresAlignedZInput(consumer)) {
      return true;
    }
  }
  return false;
}

int32_t ActivationPadding::ElementsPerZAlignment(int32_t data_type) const {
  // The row size must be a multiple of the element size; a row of 32 bytes with 4-byte elements
  // gives 8 elements.
  return model::ExactDivide(tile_config_->narrow_memory_row_bytes(),
                            DataTypeByteWidth(data_type));
}

int32_t ActivationPadding::ElementSizeOf(const std::string& name) const {
  return DataTypeByteWidth(OutputTypeOf(name).data_type());
}

// A cached value is returned without rechecking, so an edit that skips ForgetRememberedWalks would
// leave old alignments in use.
uint32_t ActivationPadding::ZAlignmentOf(const std::string& name) {
  auto it = alignments_.find(name);
  if (it != alignments_.end()) return it->second;
  const uint32_t alignment = ChannelAlignmentOf(name, *tile_config_);
  alignments_.emplace(name, alignment);
  return alignment;
}

// Clears both caches completely, because an edit at one layer can change the walk that starts at
// another.
void ActivationPadding::ForgetRememberedWalks() {
  alignments_.clear();
  group_factors_.clear();
}

}  // namespace korvex
