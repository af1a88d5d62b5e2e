// Output partitioning: the driver that orders the layers, decides which
// outputs are split along z over the tiles, propagates every layer's tile
// slices and plans its buffer.

#include <vector>

#include "absl/strings/str_format.h"
#include "memory/layer_scheduler.h"
#include "memory/memory_planner.h"
#include "memory/planner_support.h"
#include "model/graph/graph_loop_analysis.h"
#include "model/graph/vector_like_queries.h"
#include "model/layers/argument_resolution.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/logging.h"

namespace korvex {

namespace k = layer_kind;

// Each loop finishes over the whole schedule before the next one starts, so a step can count on
// the earlier steps having covered every layer, not just the preceding ones. Keep that when
// merging or moving loops. A failing helper ends planning with a general internal error, and
// whatever the members hold by then is not rolled back.
absl::Status MemoryPlanner::PartitionOutputs(
    const LayerGraph& graph, const MemoryFitterPolicy& memory_fitter_policy,
    const FitterPolicies& fitter_policies) {
  LayerScheduler scheduler(/*partition_method_b=*/false);
  const std::vector<Layer*> schedule = scheduler.Schedule(graph);
  // A layer that never became ready would be left unplanned.
  if (schedule.size() != graph.layers().size()) {
    KORVEX_VLOG(1) << absl::StrFormat(
        "The schedule holds %d of the graph's %d layers", schedule.size(),
        graph.layers().size());
    return CompilerInternalError();
  }
  const GraphLoopAnalysis loops = AnalyzeGraphLoops(schedule);
  if (!PrepareZSplit(schedule, memory_fitter_policy).ok()) {
    return CompilerInternalError();
  }
  // PlanZConcatSlices receives the whole schedule but shares this loop, so when it runs for a
  // layer only that layer and the ones before it have been through PropagateSlices.
  for (Layer* layer : schedule) {
    PropagateSlices(layer);
    PlanZConcatSlices(layer, schedule);
  }
  for (Layer* layer : schedule) {
    const LayerType kind = layer->kind();
    if (kind == k::kTensorMovement) {
      NarrowTensorMovementSlices(*layer);
    } else if ((kind == k::kOutput || kind == k::kOutputShard) &&
               fitter_policies.first->ModeFor(*layer) == 2 &&
               OutputLayerIsRemapped(*layer)) {
      // The third policy is asked only in mode 2 and with more than one tile. A yes from
      // DecideForLayer keeps the boxes of OutputLayerEntries and a no selects the even split; on a
      // 1 by 1 grid the flag stays false.
      bool no_padding_variant = false;
      if (fitter_policies.third->ModeFor(*layer) == 2 && rows_ * columns_ > 1) {
        no_padding_variant = !fitter_policies.third->DecideForLayer(
            *layer, OutputLayerEntries(*layer));
      }
      PlanOutputNoPaddingSlice(*layer, no_padding_variant);
    }
  }
  TraceSlices(schedule);
  for (Layer* layer : schedule) {
    if (!PlanUnionOutputSlices(*layer, /*first_pass=*/true).ok()) {
      return CompilerInternalError();
    }
  }
  for (Layer* layer : schedule) {
    PlanLayerBuffer(*layer, loops);
    if (layer->kind() == k::kConcatenation && AxisOf(*layer) == 1) {
      AlignZConcatenationChain(*layer);
    }
    if (layer->kind() == k::kInternalPadding) {
      KORVEX_CHECK(layer->inputs().size() == 1);
      const Layer& input = *layer->inputs().front();
      // The input is aliased only when the padding layer is its sole consumer; with a second
      // consumer it keeps its own plan.
      if (input.outputs().size() == 1) AliasInternalPaddingInput(input);
    }
    // Appended in schedule order, so layers_ covers the full schedule before the second union pass
    // starts.
    layers_.push_back(layer);
  }
  for (Layer* layer : schedule) {
    if (!PlanUnionOutputSlices(*layer, /*first_pass=*/false).ok()) {
      return CompilerInternalError();
    }
  }
  return absl::OkStatus();
}

void MemoryPlanner::TraceSlices(const std::vector<Layer*>& schedule) const {
  // Leaves before the loops so that no tile strings are built unless level 3 is on.
  if (!VerboseEnabled(3)) return;
  for (const Layer* layer : schedule) {
    for (int32_t r = 0; r < rows_; ++r) {
      for (int32_t c = 0; c < columns_; ++c) {
        const auto& inputs = input_slices_.at(layer)[r][c];
        KORVEX_VLOG(3) << absl::StrFormat(
            "Tile[%d][%d] slices: input: %s, output: %s", r, c,
            inputs.empty() ? std::string("N/A")
                           : model::TensorBoxToString(inputs.front()),
            model::TensorBoxToString(OutputSlice(r, c, *layer)));
      }
    }
  }
}

absl::Status MemoryPlanner::PrepareZSplit(const std::vector<Layer*>& schedule,
                                          const MemoryFitterPolicy& policy) {
  CollectZSplitLayers(schedule);
  return AssignZOutDims(schedule, policy);
}

// Fills the set all or nothing: one veto clears what was gathered and ends the walk. Producers
// must come before their consumers in the schedule, because TryAddZSplitLayer judges a layer by
// which of its inputs are already in the set.
void MemoryPlanner::CollectZSplitLayers(const std::vector<Layer*>& schedule) {
  // With a single tile there is nothing to split over, and more than one parallel group also rules
  // the split out.
  if (rows_ * columns_ <= 1 || parallelism_->group_count() > 1) return;
  for (Layer* layer : schedule) {
    const LayerType kind = layer->kind();
    if (kind == k::kBranchOp || kind == k::kBlockEntrance ||
        kind == k::kJumpOp) {
      continue;
    }
    if (kind == k::kInput && DataTypeOf(*layer) < 3) {
      z_split_layers_.clear();
      return;
    }
    bool ok = true;
    // For a vector-like result, one consumer of these four kinds is enough to give up the split
    // for the whole graph.
    if (HasVectorLikeResult(*layer)) {
      for (const Layer* consumer : layer->outputs()) {
        switch (consumer->kind()) {
          case k::kConcatenation:
          case k::kBroadcast:
          case k::kNormalization:
          case k::kReduction:
            ok = false;
            break;
          default:
            break;
        }
      }
    }
    if (!TryAddZSplitLayer(layer)) ok = false;
    if (!ok) {
      z_split_layers_.clear();
      return;
    }
    // The set crosses a block boundary here. An argument copy has the block entrance as its input,
    // which this walk skips, so counting split inputs could not bring the copy in later.
    for (Layer* consumer : layer->outputs()) {
      if (consumer->kind() != k::kBranchOp && consumer->kind() != k::kJumpOp) {
        continue;
      }
      if (const Layer* link = FirstArgumentCopy(*layer, *consumer)) {
        z_split_layers_.insert(link);
      }
    }
  }
}

// False is a veto on the whole split; true only means the walk may go on, and is also returned for
// layers left out of the set.
bool MemoryPlanner::TryAddZSplitLayer(Layer* layer) {
  if (layer->IsSourceKind()) {
    if (HasVectorLikeResult(*layer)) z_split_layers_.insert(layer);
    return true;
  }
  if (layer->kind() == k::kDynamicSlice && AxisOf(*layer) == 3) {
    z_split_layers_.insert(layer);
    return true;
  }
  const size_t total = layer->inputs().size();
  size_t split = 0;
  for (const Layer* input : layer->inputs()) {
    split += z_split_layers_.contains(input) ? 1 : 0;
  }
  if (split == 0) return true;
  const LayerType kind = layer->kind();
  // Mixed inputs: with one of two inputs in the set, split is 1 and total is 2. The layer stays
  // out, and if it is a vector layer with op 1 or 3 the mix is a veto.
  if (split < total) {
    const int32_t op = layer->layer_proto().vector().op();
    return !(kind == k::kVector && (op == 1 || op == 3));
  }
  const bool passes_through = kind == k::kVector || kind == k::kScalarOp ||
                              kind == k::kRescaling || kind == k::kIdentity;
  // Even with every input split, a pass-through layer stays out when it feeds a normalization, a
  // broadcast or a reduction over dimension 1, so such a consumer does not find this input in the
  // set.
  if (passes_through) {
    for (const Layer* consumer : layer->outputs()) {
      if (consumer->kind() == k::kNormalization ||
          consumer->kind() == k::kBroadcast || ReducesDimension(*consumer, 1)) {
        return true;
      }
    }
  }
  z_split_layers_.insert(layer);
  return true;
}

absl::Status MemoryPlanner::AssignZOutDims(const std::vector<Layer*>& schedule,
                                           const MemoryFitterPolicy& policy) {
  const TileArrayConfig& tiles = config_->tile_config();
  // For example, 64 cells per tile in groups of 4 give split layers the value 16, while layers
  // that no walk reached get 64 in the second loop.
  const int32_t split_granule =
      tiles.cells_per_tile() / tiles.cells_per_group();
  for (Layer* layer : schedule) {
    if (!HasVectorLikeResult(*layer) || !policy.ShouldSplitZ(*layer)) continue;
    const absl::Status status = PropagateZOutDim(layer, split_granule);
    if (!status.ok()) {
      KORVEX_VLOG(1) << status.message();
      return CompilerInternalError();
    }
  }
  // Defaults come after all the walks: a full-tile value stored earlier would clash with the split
  // value once a walk reached that layer.
  for (const Layer* layer : schedule) {
    if (z_out_dims_.contains(layer) || !HasVectorLikeResult(*layer)) continue;
    z_out_dims_[layer] = tiles.cells_per_tile();
    KORVEX_VLOG(3) << absl::StrFormat("Layer %s: z_out dim per tile %d",
                                      layer->name(), tiles.cells_per_tile());
  }
  return absl::OkStatus();
}

absl::Status MemoryPlanner::PropagateZOutDim(Layer* layer, int32_t value) {
  // Every layer the value reaches takes it; the walk keeps its own stack.
  std::vector<Layer*> pending = {layer};
  while (!pending.empty()) {
    Layer* current = pending.back();
    pending.pop_back();
    auto [it, inserted] = z_out_dims_.try_emplace(current, value);
    if (!inserted) {
      // A layer already holding this value needs no second visit, which also ends the walk on
      // cycles and shared inputs. A different value, say 16 meeting 64, is an error.
      if (it->second == value) continue;
      return absl::InternalError(absl::StrFormat(
          "Layer %s has inconsistent z_out dim per tile: %d vs %d",
          current->name(), it->second, value));
    }
    KORVEX_VLOG(3) << absl::StrFormat("Layer %s: z_out dim per tile %d",
                                      current->name(), value);
    auto passes_through = [](const Layer& l) {
      return l.kind() == k::kVector || l.kind() == k::kScalarOp ||
             l.kind() == k::kRescaling || l.kind() == k::kIdentity;
    };
    std::vector<Layer*> next;
    for (Layer* consumer : current->outputs()) {
      if (passes_through(*consumer)) next.push_back(consumer);
    }
    // Backwards, a pass-through layer hands the value to all its inputs, and any other layer only
    // to argument copies.
    for (Layer* input : current->inputs()) {
      if (input->kind() == k::kArgumentCopy || passes_through(*current)) {
        next.push_back(input);
      }
    }
    // The block entrance itself takes no value from this step; the walk goes straight to the layer
    // that each control predecessor supplies for this argument.
    if (current->kind() == k::kArgumentCopy) {
      KORVEX_CHECK(current->inputs().size() == 1);
      const Layer& block = *current->inputs().front();
      KORVEX_CHECK(block.kind() == k::kBlockEntrance);
      const std::string& argument = current->layer_proto().input_layers(0);
      for (const Layer* control : block.inputs()) {
        next.push_back(ArgumentInputLayer(*control, block, argument));
      }
    }
    // Visit in the order a depth-first walk would.
    pending.insert(pending.end(), next.rbegin(), next.rend());
  }
  return absl::OkStatus();
}

void MemoryPlanner::PlanOutputNoPaddingSlice(const Layer& layer,
                                             bool no_padding_variant) {
  // The source layout must be strictly larger along z than the output region, so the caller has to
  // filter out layers without that excess.
  KORVEX_CHECK(ZSize(layer.MapSourceToOutputLayout()) >
               ZSize(layer.output_region()));
  const std::string name = LayerSliceName(
      layer.name(), NarrowMemorySliceKind::kOutputNoPaddingSlice);
  narrow_memory_slice_pool_->DeclareSlice(name);
  const TileBoxGrid boxes =
      no_padding_variant ? SplitOutputEvenly(layer) : OutputLayerEntries(layer);
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      narrow_memory_slice_pool_->SetSlice(name, r, c, boxes[r][c]);
    }
  }
}

}  // namespace korvex
