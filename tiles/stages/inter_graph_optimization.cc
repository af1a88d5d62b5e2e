#include "tiles/stages/inter_graph_optimization.h"

#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "model/graph/layer_query_support.h"
#include "model/layers/layer_kinds.h"
#include "model/layers/tensor_movement_layer.h"
#include "support/check.h"
#include "support/logging.h"
#include "tiles/compiler/layer_graphs.h"
#include "tiles/lowering/tensor_graph_lowering.h"
#include "tiles/tensor_graph/graph_dependencies.h"
#include "tiles/tensor_graph/graph_validation.h"
#include "tiles/tensor_graph/object_queries.h"

namespace korvex::tiles {
namespace {

int64_t OutputBytes(const Layer& layer) {
  const model::Region& region = layer.output_region();
  int64_t elements = 1;
  for (int d = 0; d < 4; ++d) elements *= model::RangeSize(region.range(d));
  return elements * OutputElementSize(layer);
}

// Whether the movement's last graph and the convolution's first may fuse.
bool CanFuse(const ModelCompileState& state, const Layer& convolution,
             const Layer& movement) {
  if (state.Record(convolution).graphs.empty()) return false;
  if (movement.outputs().size() != 1 ||
      movement.kind() != layer_kind::kTensorMovement ||
      state.Record(movement).graphs.empty()) {
    return false;
  }
  KORVEX_CHECK(movement.inputs().size() == 1);
  const Layer& source = *movement.inputs()[0];
  if (convolution.kind() != layer_kind::kConvolution ||
      model::RangeSize(convolution.output_region().batch) >= 2) {
    return false;
  }
  const auto* tensor_movement =
      dynamic_cast<const TensorMovementLayer*>(&movement);
  if (tensor_movement != nullptr && tensor_movement->FirstOpRearranges()) {
    return false;
  }
  if (model::DistributedDimensions(state.Record(source).output_distribution) !=
      std::set<int>{0}) {
    return false;
  }
  return model::DistributionIsReplicated(
      state.Record(movement).output_distribution);
}

}  // namespace

void PullMovementGraphsIntoConvolutions(ModelCompileState& state,
                                        NarrowMemoryPlan& plan) {
  const int64_t limit = state.narrow_memory_size() / 32;
  for (const Layer* layer : state.layers()) {
    if (layer->kind() != layer_kind::kConvolution) continue;
    for (const Layer* consumer : layer->outputs()) {
      if (consumer->kind() != layer_kind::kTensorMovement) continue;
      auto& moved_list = state.Record(*consumer).graphs;
      if (moved_list.size() < 2) continue;
      if (OutputBytes(*layer) > limit) continue;
      auto& own = state.Record(*layer).graphs;
      KORVEX_CHECK(own.size() == 1 && HasComputeNode(*own[0]));
      TensorGraph& movement = *moved_list.front();
      if (ComputeDataDependencies(*own[0], movement)) break;
      model::Interval hull = model::kEmptyInterval;
      for (int32_t id : UnreadNarrowAllocationIds(*own[0])) {
        const memory::BufferLifetime& block = plan.FindBuffer(
            AllocationBlockName(state, plan.memory_ownership_map(), id));
        hull = model::IntervalHull(
            hull, model::Interval{block.first_step, block.last_step});
      }
      KORVEX_CHECK(hull.last >= hull.first);
      for (int32_t id : NarrowAllocationIds(movement)) {
        plan.LowerBufferStart(
            AllocationBlockName(state, plan.memory_ownership_map(), id),
            hull.first);
      }
      own.push_back(std::move(moved_list.front()));
      moved_list.erase(moved_list.begin());
      break;
    }
  }
}

void MergeInputMovementGraphs(ModelCompileState& state) {
  for (const Layer* layer : state.layers()) {
    std::optional<size_t> candidate;
    for (size_t i = 0; i < layer->inputs().size(); ++i) {
      if (CanFuse(state, *layer, *layer->inputs()[i])) candidate = i;
    }
    if (!candidate.has_value()) continue;
    const Layer& movement = *layer->inputs()[*candidate];
    auto& own = state.Record(*layer).graphs;
    auto& movements = state.Record(movement).graphs;
    KORVEX_CHECK(!own.empty() && !movements.empty() &&
                 layer->kind() == layer_kind::kConvolution);
    TensorGraph& previous = *movements.back();
    TensorGraph& current = *own.front();
    bool touches = false;
    for (const auto& node : previous.nodes()) {
      if (node->IsMove() &&
          TouchesMemoryTypes(*node->AsMove(),
                             {kRelayMemoryType, kRingMemoryType})) {
        touches = true;
        break;
      }
    }
    if (!touches) continue;
    if (HasMoveChainFromType11ToType8(previous)) continue;
    const TensorGraphNode* compute = nullptr;
    for (const auto& node : current.nodes()) {
      if (node->IsCompute()) {
        compute = node.get();
        break;
      }
    }
    if (compute == nullptr) continue;
    const TensorTraversalLoops& loops = compute->main_loops;
    const std::vector<int> blocks = loops.LoopsWithAttribute(kZOutBlockSlot);
    KORVEX_CHECK(!blocks.empty());
    if (loops.At(blocks.back()).Trip() >= 2) continue;

    std::unique_ptr<TensorGraph> fused = std::move(movements.back());
    movements.pop_back();
    KORVEX_CHECK(!HasComputeNode(*fused));
    std::unique_ptr<TensorGraph> absorbed = std::move(own.front());
    own.erase(own.begin());
    KORVEX_CHECK(HasComputeNode(*absorbed));
    KORVEX_VLOG(10) << "Previous graph";
    LogTensorGraph(*fused, 10);
    KORVEX_VLOG(10) << "Current graph";
    LogTensorGraph(*absorbed, 10);
    MergeTensorGraphs(*fused, *absorbed);
    KORVEX_VLOG(10) << "Merged graph";
    LogTensorGraph(*fused, 10);
    own.insert(own.begin(), std::move(fused));
  }
}

void OptimizeAcrossGraphs(ModelCompileState& state, NarrowMemoryPlan& plan) {
  PullMovementGraphsIntoConvolutions(state, plan);
  MergeInputMovementGraphs(state);
}

}  // namespace korvex::tiles
