// Output Regions of the activation padding phase: a layer's natural Region
// is inferred from its inputs' Regions, and where its output must be
// z-aligned its z range is padded to the alignment, group by group when a
// consumer chain reinterprets z in smaller groups.

#include <map>
#include <numeric>
#include <optional>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "model/layers/layer_kinds.h"
#include "model/layers/output_shape.h"
#include "model/numeric/integer_helpers.h"
#include "model/shapes/shape_inference.h"
#include "model/shapes/tensor_transform.h"
#include "support/check.h"
#include "support/logging.h"
#include "transform/padding/activation_padding.h"
#include "transform/padding/region_forms.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::LayerProto;
using model::Region;

// Broadcast dimension lists number z 4, as their shape inference reads them.
bool BroadcastsAlongZ(const LayerProto& layer) {
  for (int dimension : layer.broadcast().dimensions()) {
    if (dimension == 4) return true;
  }
  return false;
}

bool IsZSlice(const LayerProto& layer) {
  return KindOf(layer) == k::kSlice &&
         layer.slice().mode() == model::DIMENSION_MODE_Z;
}

// The Region a consumer that reinterprets or re-sizes z gives `input`, or
// none when the consumer keeps z as it is or cannot carry the input's
// padding (a padding layer will then stand in front of it).
std::optional<Region> RegroupingConsumerRegion(const LayerProto& consumer,
                                               const Region& input) {
  switch (KindOf(consumer)) {
    case k::kSlice:
      if (IsZSlice(consumer)) return std::nullopt;
      return InferLayerOutputShape(consumer, {input});
    case k::kReshape:
      return model::TransferPaddingElements(
          input,
          InferLayerOutputShape(consumer, {model::RemoveAllPadding(input)}));
    case k::kNormalization:
    case k::kSpaceToDepth:
    case k::kDepthToSpace:
    case k::kSpaceToBatch:
    case k::kBatchToSpace:
    case k::kSpill:
    case k::kFetch:
    case k::kRescaling:
      return InferLayerOutputShape(consumer, {input});
    default:
      return std::nullopt;
  }
}

}  // namespace

void ActivationPadding::ComputeRegion(const std::string& name) {
  if (model::RegionIsValid(RegionOf(name))) return;
  // Producers first, with an explicit stack: a long chain does not exhaust
  // the call stack. A node entered twice (only through a cycle of control
  // flow) is computed once.
  std::vector<std::pair<std::string, bool>> stack = {{name, false}};
  absl::flat_hash_set<std::string> entered;
  while (!stack.empty()) {
    auto [current, expanded] = std::move(stack.back());
    stack.pop_back();
    if (expanded) {
      ComputeOwnRegion(current);
      continue;
    }
    if (entered.contains(current) || model::RegionIsValid(RegionOf(current))) {
      continue;
    }
    entered.insert(current);
    stack.push_back({current, true});
    if (KindOf(LayerProtoOf(current)) == k::kBlockEntrance) continue;
    const std::vector<std::string>& predecessors =
        name_graph().Predecessors(current);
    for (auto it = predecessors.rbegin(); it != predecessors.rend(); ++it) {
      if (!entered.contains(*it)) stack.push_back({*it, false});
    }
  }
}

void ActivationPadding::ComputeOwnRegion(const std::string& name) {
  const LayerProto& layer = LayerProtoOf(name);
  const LayerType kind = KindOf(layer);
  // A padding layer is there to re-lay out whatever its producer writes,
  // aligned or not.
  const bool aligned_input =
      kind != k::kInternalPadding && RequiresAlignedZInput(layer);
  std::vector<Region> inputs;
  if (kind != k::kBlockEntrance) {
    const std::vector<std::string> predecessors =
        name_graph().Predecessors(name);
    for (const std::string& predecessor : predecessors) {
      const bool argument =
          KindOf(LayerProtoOf(predecessor)) == k::kBlockEntrance;
      const int position = static_cast<int>(inputs.size());
      if (argument && position >= layer.input_layers_size()) {
        Fatal("block argument without input name");
      }
      const Region& region =
          RegionOf(argument ? layer.input_layers(position) : predecessor);
      if (aligned_input &&
          !model::RangeIsAlignedTo(
              region.z, static_cast<int32_t>(ZAlignmentOf(predecessor)))) {
        Fatal(absl::StrFormat("\"%s\" reads the unaligned %s of \"%s\"", name,
                              model::RegionToString(region), predecessor));
      }
      inputs.push_back(region);
    }
  }
  std::map<std::string, Region> targets;
  CopyJumpTargetRegions(
      layer,
      [this](const std::string& target) -> const LayerProto& {
        return LayerProtoOf(target);
      },
      inputs, targets);
  for (const auto& [target, region] : targets) SetRegion(target, region);
  if (IsControlFlowKind(kind)) {
    SetRegion(name, Region());
    return;
  }

  const Region natural = InferLayerOutputShape(layer, inputs);
  if (!model::RegionIsValid(natural)) {
    Fatal(absl::StrFormat("\"%s\" infers the invalid %s", name,
                          model::RegionToString(natural)));
  }
  const Region padded = PadOutputRegion(layer, natural);
  Region result = natural;
  if (OutputNeedsZAlignment(name)) {
    if (padded != natural) {
      if (kind == k::kTranspose) {
        // The padding layer in front writes the permuted padded layout.
        const std::string& producer = name_graph().OnlyPredecessor(name);
        if (KindOf(LayerProtoOf(producer)) != k::kInternalPadding ||
            name_graph().Successors(producer).size() != 1) {
          Fatal(absl::StrFormat(
              "transpose \"%s\" not behind its own padding layer", name));
        }
        SetRegion(producer, model::PermuteRegionForTranspose(layer, padded));
        result = padded;
      } else if (LayerOwnsOutputZLayout(layer)) {
        const bool float_input_front = kind == k::kInput &&
                                       layer.output_type().data_type() == 5 &&
                                       !RangeIsSimple(padded.z);
        // A constant's stream holds its values one after another: it
        // cannot hold them spread over groups of padding.
        const bool spread_constant =
            kind == k::kConstant && !RangeIsSimple(padded.z);
        if (!float_input_front && !spread_constant) result = padded;
      }
    }
  } else if (!RangeIsSimple(padded.z)) {
    Fatal(absl::StrFormat("\"%s\" would need fragmented z padding %s", name,
                          model::RegionToString(padded)));
  }
  SetRegion(name, result);
}

void ActivationPadding::PlaceZSliceInItsGroup(const LayerProto& layer,
                                              Region* region) {
  // The slice keeps the place of its first element within an aligned
  // group.
  const int32_t m =
      ElementsPerZAlignment(OutputTypeOf(layer.name()).data_type());
  const int32_t start = layer.slice().in_start();
  const int32_t end = start + layer.slice().in_size();
  model::RangePrepend(&region->z, /*padding=*/true, start % m);
  if (end % m != 0) {
    model::RangeAppend(&region->z, /*padding=*/true, m - end % m);
  }
  model::RangeShiftToZero(region->z);
}

Region ActivationPadding::ZSliceWrittenRegion(const LayerProto& layer,
                                              const Region& natural) {
  Region written = natural;
  PlaceZSliceInItsGroup(layer, &written);
  model::RangePadToMultiple(&written.z,
                            static_cast<int32_t>(ZAlignmentOf(layer.name())));
  return written;
}

Region ActivationPadding::PadOutputRegion(const LayerProto& layer,
                                          const Region& natural) {
  const int32_t alignment = static_cast<int32_t>(ZAlignmentOf(layer.name()));
  KORVEX_VLOG(5) << absl::StrFormat(
      "  Pad output shape: %s, z alignment %d, output %s", layer.name(),
      alignment, model::RegionToString(natural));
  Region result = natural;
  if (KindOf(layer) == k::kBroadcast && !BroadcastsAlongZ(layer)) {
    // z passes through: the source's layout goes with it.
    const Region& source = RegionOf(name_graph().OnlyPredecessor(layer.name()));
    if (model::RangeSize(source.z) == model::RangeSize(result.z)) {
      result.z = source.z;
    }
  }
  if (IsZSlice(layer)) PlaceZSliceInItsGroup(layer, &result);
  Region grouped = result;
  model::RangeRemovePadding(&grouped.batch);
  model::RangeRemovePadding(&grouped.y);
  model::RangeRemovePadding(&grouped.x);
  const int64_t group = ZGroupSize(layer.name(), grouped);
  const int64_t size = model::RangeSize(result.z);
  if (group == size) {
    model::RangePadToMultiple(&result.z, alignment);
  } else {
    const auto groups = static_cast<int32_t>(model::ExactDivide(size, group));
    model::RangeDivide(&result.z, groups);
    model::RangePadToMultiple(&result.z, alignment);
    model::RangeScale(&result.z, groups);
  }
  return result;
}

int64_t ActivationPadding::ZGroupSize(const std::string& name,
                                      const Region& region) {
  return std::gcd(model::RangeSize(region.z), ZGroupFactor(name, region));
}

// The gcd of the z sizes seen from the layer down its regrouping consumer
// chains; 0 where a narrowing RESCALING ends a chain. Remembered by layer
// and Region, walked with an explicit stack.
int64_t ActivationPadding::ZGroupFactor(const std::string& name,
                                        const Region& region) {
  struct Frame {
    std::string key;
    Region region;
    int64_t factor;
    std::vector<std::string> consumers;
    size_t next = 0;
  };
  std::vector<Frame> stack;
  // Either answers at once or opens a frame.
  auto open = [&](const std::string& layer_name, const Region& input,
                  int64_t& value) {
    std::string key =
        absl::StrCat(layer_name, "|", model::RegionToString(input));
    if (auto it = group_factors_.find(key); it != group_factors_.end()) {
      value = it->second;
      return true;
    }
    const LayerProto& layer = LayerProtoOf(layer_name);
    if (KindOf(layer) == k::kRescaling &&
        ElementSizeOf(name_graph().OnlyPredecessor(layer_name)) >
            ElementSizeOf(layer_name)) {
      group_factors_[key] = value = 0;
      return true;
    }
    stack.push_back(Frame{std::move(key), input, model::RangeSize(input.z),
                          name_graph().Successors(layer_name)});
    return false;
  };
  int64_t value = 0;
  if (open(name, region, value)) return value;
  while (true) {
    Frame& frame = stack.back();
    if (frame.next < frame.consumers.size()) {
      const std::string consumer = frame.consumers[frame.next++];
      std::optional<Region> output =
          RegroupingConsumerRegion(LayerProtoOf(consumer), frame.region);
      if (output.has_value() && open(consumer, *output, value)) {
        stack.back().factor = std::gcd(stack.back().factor, value);
      }
      continue;
    }
    const int64_t result = frame.factor;
    group_factors_[frame.key] = result;
    stack.pop_back();
    if (stack.empty()) return result;
    stack.back().factor = std::gcd(stack.back().factor, result);
  }
}

Region ActivationPadding::InputRegionAt(const std::string& name, int index) {
  const std::string& producer = name_graph().Predecessors(name).at(index);
  if (KindOf(LayerProtoOf(producer)) == k::kBlockEntrance) {
    const std::string& argument = LayerProtoOf(name).input_layers(index);
    return HasRegion(argument) ? RegionOf(argument) : Region();
  }
  ComputeRegion(producer);
  return RegionOf(producer);
}

}  // namespace korvex
