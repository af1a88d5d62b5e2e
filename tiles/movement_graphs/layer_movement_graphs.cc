/*
 * Turns the distributions recorded for a layer and its single input into the graphs that move or
 * pad the data between them. Both builders look up source and target in the compile state, take
 * further allocation ids from it and record what those ids are for. The movement builder hands the
 * work to the redistribution planner through a request, while the padding builder assembles at
 * most two graphs itself, and their order in the result matters.
 */
#include "tiles/movement_graphs/layer_movement_graphs.h"

#include "absl/strings/str_cat.h"
#include "model/graph/pad_value_queries.h"
#include "model/layers/kind_support.h"
#include "model/shapes/distribution_transforms.h"
#include "redistribution/redistribution_plan.h"
#include "support/check.h"
#include "tiles/movement_graphs/pad_graphs.h"
#include "tiles/movement_graphs/redistribution_graphs.h"

namespace korvex::tiles {
namespace {

// The output distribution of the layer's single input.
const model::TensorDistribution& InputDistribution(
    const Layer& layer, const ModelCompileState& state) {
  // A layer with no input or several is fatal here, before front() is reached. The result refers
  // into the state's record, so callers must not replace that distribution while they use it.
  KORVEX_CHECK(layer.inputs().size() == 1);
  return state.Record(*layer.inputs().front()).output_distribution;
}

}  // namespace

std::vector<std::unique_ptr<TensorGraph>> BuildTensorMovementGraphs(
    const Layer& layer, const std::vector<int32_t>& input_allocation_ids,
    int32_t layer_allocation_id, ModelCompileState& state,
    const ComputeGraphIdAssigner& assign_allocation_ids) {
  const model::TensorDistribution& source = InputDistribution(layer, state);
  const model::TensorDistribution& target =
      state.Record(layer).output_distribution;
  const std::vector<TensorTransform> chain = TensorMovementTransforms(layer);
  RedistributionGraphRequest request;
  request.transforms = chain;
  // Ids issued during planning mean nothing to the state until they are mapped to this layer and a
  // buffer kind, which these two callbacks do. They hold references to the state and the layer, so
  // they must not outlive either.
  request.set_narrow_buffer_kind = [&](int32_t id,
                                       NarrowMemoryBufferKind kind) {
    state.MapNarrowAllocationId(id, layer, kind);
  };
  request.set_wide_buffer_kind = [&](int32_t id, WideMemoryBufferKind kind) {
    state.MapWideAllocationId(id, layer, kind);
  };
  request.layer_name = layer.name();
  request.pad_value = PaddingValue(layer);
  request.input_allocation_ids = input_allocation_ids;
  request.output_allocation_id = layer_allocation_id;
  request.config = &state.config();
  request.tile_memory_bytes = state.narrow_memory_size();
  request.use_wide_relay = true;
  request.assign_allocation_ids = assign_allocation_ids;
  return BuildRedistributionGraphs(
      OutputDataType(layer), source, target,
      [&state] { return state.IssueAllocationId(); }, request);
}

std::vector<std::unique_ptr<TensorGraph>> BuildInternalPaddingGraphs(
    const Layer& layer, const std::vector<int32_t>& input_allocation_ids,
    int32_t layer_allocation_id, ModelCompileState& state,
    const ComputeGraphIdAssigner& assign_allocation_ids) {
  const model::TensorDistribution& source = InputDistribution(layer, state);
  const model::TensorDistribution& target =
      state.Record(layer).output_distribution;
  // The id is taken on every call, even when the padding turns out aligned and no store-immediate
  // graph is added, so ids advance by one per call regardless of shape.
  const int32_t scratch = state.IssueAllocationId();
  state.MapNarrowAllocationId(scratch, layer,
                              NarrowMemoryBufferKind::kInternalPaddingScratch);
  const int32_t pad_value = PaddingValue(layer);
  const int32_t element_bytes = ElementBytesOf(OutputDataType(layer));
  const int32_t word_bytes = NarrowWordBytes(state.config());
  // Padding is counted in elements per word, so a word must hold a whole number of them: 4-byte
  // words give 4 one-byte elements or 2 two-byte ones.
  KORVEX_CHECK(word_bytes % element_bytes == 0);
  const int32_t words = word_bytes / element_bytes;
  std::unique_ptr<TensorGraph> pad = BuildPadGraph(
      layer.name(), element_bytes, pad_value, words, scratch, source, target);
  // This must come before front() below, which is undefined on an empty vector.
  if (input_allocation_ids.size() != 1) {
    Fatal(absl::StrCat(input_allocation_ids.size(), " input ids, not 1"));
  }
  assign_allocation_ids(input_allocation_ids.front(), layer_allocation_id,
                        std::nullopt, *pad);
  std::vector<std::unique_ptr<TensorGraph>> graphs;
  // With 4 elements to a word, padding z 8 to 11 is one whole word and needs no scratch data; 8 to
  // 10 is not, so the scratch word is filled. That graph goes in first, because the pad graph
  // relies on the filled word.
  if (!model::UncoveredPartIsAligned(source, target, words)) {
    graphs.push_back(BuildStoreImmediateGraph(
        layer.name(), pad_value, element_bytes, words, scratch, target));
  }
  graphs.push_back(std::move(pad));
  return graphs;
}

}  // namespace korvex::tiles
