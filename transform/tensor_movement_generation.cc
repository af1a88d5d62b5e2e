#include "transform/tensor_movement_generation.h"

#include <set>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "model/builders/data_layer_builders.h"
#include "model/layers/layer_predicates.h"
#include "model/shapes/index_range.h"
#include "model/shapes/padding_propagation.h"
#include "model/shapes/region_proto.h"
#include "support/check.h"
#include "support/logging.h"
#include "support/status_macros.h"
#include "transform/movement_steps.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::RangeSize;
using model::Region;

}  // namespace

TensorMovementGeneration::TensorMovementGeneration(const LayerGraph& graph,
                                                   const ChipConfig* config)
    : TransformationPass(graph), config_(CheckNotNull(config, "config")) {}

absl::Status TensorMovementGeneration::Run() {
  if (align_misaligned_inputs) KORVEX_RETURN_IF_ERROR(AlignMisalignedInputs());
  KORVEX_RETURN_IF_ERROR(GenerateMovements());
  if (!merge_movement_chains) return InsertHaloPadding();
  return absl::OkStatus();
}

void TensorMovementGeneration::InsertMovementOnInput(
    const std::string& consumer, int i, absl::string_view suffix) {
  const std::vector<std::string>& predecessors =
      name_graph().Predecessors(consumer);
  if (i < 0 || static_cast<size_t>(i) >= predecessors.size()) {
    Fatal(absl::StrCat(consumer, " has no input ", i));
  }
  const std::string input = predecessors[static_cast<size_t>(i)];
  const std::string name =
      MakeUniqueName(absl::StrCat(consumer, ".input", i, suffix));
  InsertLayerAfter(
      model::MakeTensorMovementLayer(name, {IdentityStep()}, input), input);
  RedirectInput(consumer, i, name);
  SetRegion(name, RegionOf(input));
}

absl::Status TensorMovementGeneration::AlignMisalignedInputs() {
  std::set<std::string> aligned;
  const std::vector<std::string> names = order();
  for (const std::string& name : names) {
    OutputRegion(name);
    const model::LayerProto& layer = LayerProtoOf(name);
    if (KindOf(layer) != k::kInput || !IsOutputRowMisaligned(layer, *config_)) {
      continue;
    }
    const Region declared = model::RegionFromProto(layer.input().shape());
    const Region recorded = RegionOf(name);
    const int64_t declared_count = model::RegionSize(declared);
    const int64_t recorded_count = model::RegionSize(recorded);
    if (recorded_count <= declared_count) {
      aligned.insert(name);
      continue;
    }
    const int64_t positions = RangeSize(recorded.batch) *
                              RangeSize(recorded.y) * RangeSize(recorded.x);
    const int64_t extra_total = recorded_count - declared_count;
    if (positions == 0 || extra_total % positions != 0) {
      Fatal(absl::StrCat("z padding of ", name, " is no whole element count"));
    }
    const int64_t extra = extra_total / positions;
    const int64_t depth = RangeSize(recorded.z);
    Region valid = recorded;
    valid.SetDimensionRange(0, depth - extra);
    Region padded = valid;
    model::RangePadToMultiple(&padded.z, static_cast<int32_t>(depth));
    const std::string padding = MakeUniqueNameJoined(name, "z_padding");
    InsertLayerAfter(
        model::MakeInternalPaddingLayer4(padding, valid, padded, name), name);
    const std::vector<std::string> consumers = name_graph().Successors(name);
    RedirectConsumers(name, padding, consumers, /*first_only=*/true);
    SetRegion(padding, recorded);
    *MutableLayerProtoOf(name).mutable_input()->mutable_padded_shape() =
        model::RegionToProto(model::DenseRegion(valid));
    SetRegion(name, valid);
    aligned.insert(padding);
  }
  for (const std::string& name : name_graph().TopologicalOrder()) {
    const std::vector<std::string> inputs = name_graph().Predecessors(name);
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (aligned.count(inputs[i]) != 0) {
        InsertMovementOnInput(name, static_cast<int>(i), ".input_movement");
      }
    }
  }
  return absl::OkStatus();
}

absl::Status TensorMovementGeneration::GenerateMovements() {
  ClearRegions();
  const std::vector<std::string> names = order();
  for (const std::string& name : names) {
    // A merged chain may have taken the layer away.
    if (!name_graph().HasNode(name)) continue;
    OutputRegion(name);
    const model::LayerProto& layer = LayerProtoOf(name);
    if (IsMovementSeed(layer)) {
      KORVEX_RETURN_IF_ERROR(GenerateTensorMovementLayer(name));
      continue;
    }
    const size_t inputs = name_graph().Predecessors(name).size();
    for (size_t i = 0; i < inputs; ++i) {
      if (InputNeedsMovement(LayerProtoOf(name), static_cast<int>(i))) {
        InsertMovementOnInput(name, static_cast<int>(i), ".movement");
      }
    }
  }
  return absl::OkStatus();
}

bool TensorMovementGeneration::RequiresHaloPadding(const std::string& name,
                                                   int i) {
  if (merge_movement_chains) Fatal("halo padding with merged move chains");
  const model::LayerProto& layer = LayerProtoOf(name);
  const LayerType kind = KindOf(layer);
  if (kind == k::kBroadcast || kind == k::kTensorMovement) return false;
  const std::vector<std::string>& inputs = name_graph().Predecessors(name);
  if (i < 0 || static_cast<size_t>(i) >= inputs.size()) {
    Fatal(absl::StrCat(name, " has no input ", i));
  }
  const std::string& input = inputs[static_cast<size_t>(i)];
  if (KindOf(LayerProtoOf(input)) != k::kTensorMovement) return false;
  const Region& region = RegionOf(name);
  KORVEX_VLOG(5) << absl::StrFormat(
      "Require padding on input %d: layer %s, input shape %s, output shape %s",
      i, name, model::RegionToString(RegionOf(input)),
      model::RegionToString(region));
  const std::vector<Region> required =
      model::PaddingRegionsForInputs(layer, InputRegions(name), region, region);
  if (static_cast<size_t>(i) >= required.size()) {
    Fatal(absl::StrCat(name, " has no required region for input ", i));
  }
  const Region& wanted = required[static_cast<size_t>(i)];
  const Region& provided = RegionOf(input);
  if (wanted == provided) return false;
  for (int dimension = 0; dimension < 4; ++dimension) {
    if (!model::RangeContains(wanted.range(dimension),
                              provided.range(dimension))) {
      return false;
    }
  }
  return true;
}

absl::Status TensorMovementGeneration::InsertHaloPadding() {
  ClearRegions();
  const std::vector<std::string> names = order();
  for (const std::string& name : names) {
    OutputRegion(name);
    const size_t inputs = name_graph().Predecessors(name).size();
    for (size_t i = 0; i < inputs; ++i) {
      if (!RequiresHaloPadding(name, static_cast<int>(i))) continue;
      const model::LayerProto& layer = LayerProtoOf(name);
      const std::string input = name_graph().Predecessors(name)[i];
      const Region provided = RegionOf(input);
      const Region& region = RegionOf(name);
      const Region wanted = model::PaddingRegionsForInputs(
          layer, InputRegions(name), region, region)[i];
      const Region padded = PaddedToReach(provided, wanted);
      if (padded == provided) continue;
      const std::string padding =
          MakeUniqueName(absl::StrCat(input, "_", name, ".halo_padding"));
      InsertLayerAfter(
          model::MakeInternalPaddingLayer4(padding, provided, padded, input),
          input);
      RedirectInput(name, static_cast<int>(i), padding);
      SetRegion(padding, padded);
      InsertMovementOnInput(name, static_cast<int>(i), ".halo_movement");
    }
  }
  return absl::OkStatus();
}

}  // namespace korvex
