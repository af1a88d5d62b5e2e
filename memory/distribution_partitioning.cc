// Output partitioning by distributions: the partitioner decides every
// layer's distribution, and the planner's slices and buffers are read off
// them.

#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "memory/buffer_kinds.h"
#include "memory/layer_scheduler.h"
#include "memory/memory_planner.h"
#include "memory/output_partitioner.h"
#include "model/graph/consumer_pattern_queries.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/index_range.h"
#include "model/shapes/tensor_layout.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex {
namespace {

namespace k = layer_kind;

// The box of a piece's memory layout; an empty region's box is all zero.
model::TensorBox LayoutBox(const model::Region& piece) {
  // The box is taken from a region rebuilt out of the strided box, not from the piece itself as
  // the output slices are. An empty interval or a zero stride among the first four dimensions
  // fails the check, so callers handle tiles without a piece separately.
  const model::StridedBox& box = piece.box;
  for (int i = 0; i < 4; ++i) {
    KORVEX_CHECK(!box.intervals[i].empty() && box.strides[i] != 0);
  }
  return model::RegionBoundingBox(model::RegionFromBoxIntervals(box));
}

// Marks a slice that covers nothing by giving every dimension the empty interval. This differs
// from the all-zero box that a tile without data gets for its buffer.
model::TensorBox EmptyBox() {
  model::TensorBox box;
  box.z = box.x = box.y = box.batch = box.thread = model::kEmptyInterval;
  return box;
}

int32_t DataTypeOf(const Layer& layer) {
  return layer.layer_proto().output_type().data_type();
}

}  // namespace

// A narrow_memory_bytes option of 1 or more replaces the chip's own size; 0 or a negative value
// falls back to the tile configuration. The model, config and options pointers must not be null.
OutputPartitioner::OutputPartitioner(const LayerGraph* model,
                                     const ChipConfig* config,
                                     const CompilerOptions* options,
                                     const model::Region2D& tile_region,
                                     const std::vector<Layer*>& layer_order)
    : model_(CheckNotNull(model, "model")),
      config_(CheckNotNull(config, "config")),
      options_(CheckNotNull(options, "options")),
      config_view_(config),
      narrow_memory_bytes_(options->narrow_memory_bytes() >= 1
                               ? options->narrow_memory_bytes()
                               : config->tile_config().narrow_memory_bytes()),
      tile_region_(tile_region),
      layer_order_(layer_order) {}

const model::TensorDistribution& OutputPartitioner::Distribution(
    const Layer& layer) const {
  // Asking for a layer whose distribution is not decided yet is a fatal error rather than an empty
  // result, so callers depend on the order of steps in Run.
  const auto it = output_distributions_.find(&layer);
  if (it == output_distributions_.end()) {
    Fatal("no output distribution for layer " + layer.name());
  }
  return it->second;
}

model::TensorDistribution& OutputPartitioner::MutableDistribution(
    const Layer& layer) {
  const auto it = output_distributions_.find(&layer);
  if (it == output_distributions_.end()) {
    Fatal("no output distribution for layer " + layer.name());
  }
  return it->second;
}

void OutputPartitioner::SetDistribution(
    const Layer& layer, const model::TensorDistribution& distribution) {
  // emplace leaves an existing entry untouched and reports false, so a layer's distribution is
  // entered once; later changes go through MutableDistribution.
  if (!output_distributions_.emplace(&layer, distribution).second) {
    Fatal("a second output distribution for layer " + layer.name());
  }
}

// Layers from PriorityOrder are decided first and spread their choice both up and down; the rest
// follow in layer order. Output relayout and owner layouts come after both passes, when every
// layer in layer_order_ has a distribution to adjust, and verification comes last so that it sees
// the final state.
void OutputPartitioner::Run() {
  const std::vector<Layer*> order = PriorityOrder();
  AssignPartitionMethods(order);
  for (const Layer* layer : order) {
    DecideOutputDistribution(*layer);
    PropagateUp(*layer);
    PropagateDown(*layer);
  }
  for (const Layer* layer : layer_order_) {
    // Tested afresh at each layer, so one that gained a distribution while this loop was running
    // is skipped too.
    if (output_distributions_.contains(layer)) continue;
    // The neighbours' vote takes precedence, and the default method serves only when they give
    // none. The choice is stored before the distribution is decided.
    const std::optional<PartitionMethod> voted = VoteMethodOfNeighbours(*layer);
    partition_methods_[layer] =
        voted.has_value() ? *voted : DefaultPartitionMethod(*layer);
    DecideOutputDistribution(*layer);
    PropagateDown(*layer);
    KORVEX_VLOG(3) << model::DistributionToString(Distribution(*layer));
  }
  const FitterPolicies policies = MakeFitterPolicies(config_, options_);
  for (const Layer* layer : layer_order_) {
    if (layer->kind() != k::kOutput) continue;
    const std::optional<int32_t> mode = policies.third->ModeFor(*layer);
    // The third fitter policy must supply a mode for every output layer; a missing one fails the
    // check instead of leaving the layout as it was.
    KORVEX_CHECK(mode.has_value());
    RelayoutOutput(*layer, *mode);
  }
  ApplyOwnerLayouts();
  VerifyDistributions();
}

// Runs the partitioner over one schedule, then reads its distributions in stages: buffer
// alignments, per-tile slices and buffers, and finally the union slices. Each stage finishes for
// the whole schedule before the next begins.
void MemoryPlanner::PartitionOutputsByDistribution(const LayerGraph& graph) {
  LayerScheduler scheduler(/*partition_method_b=*/true);
  const std::vector<Layer*> schedule = scheduler.Schedule(graph);
  // The intervals include both ends, so 4 rows and 8 columns give {0, 3} and {0, 7}.
  const model::Region2D tiles =
      model::Region2DFromIntervals({0, rows_ - 1}, {0, columns_ - 1});
  OutputPartitioner partitioner(&graph, config_, options_, tiles, schedule);
  partitioner.Run();

  absl::flat_hash_map<const Layer*, int32_t> alignments;
  for (const Layer* layer : schedule) {
    int32_t alignment = 1;
    if (layer->kind() == k::kInput) {
      alignment = transfer_rows_;
    } else if (layer->kind() == k::kTensorMovement) {
      KORVEX_CHECK(layer->inputs().size() == 1);
      // Of the scratch plan only dest_is_broadcast is used here. It is worked out from the
      // distributions on both sides of the movement, so the partitioner must have run already.
      const tiles::RedistributionMemoryRequirements needs =
          PlanRedistributionScratch(
              *layer, partitioner.Distribution(*layer->inputs()[0]),
              partitioner.Distribution(*layer));
      if (needs.dest_is_broadcast || layer->inputs()[0]->kind() == k::kInput ||
          GatherConsumerOf(*layer) != nullptr) {
        alignment = transfer_rows_;
      }
    } else if (GatherConsumerOf(*layer) != nullptr) {
      alignment = transfer_rows_;
    }
    alignments[layer] = alignment;
  }
  // A layer read only by a movement takes over that movement's alignment, replacing its own. This
  // needs a second pass, since the movement may come later in the schedule and have no entry while
  // the first is running.
  for (const Layer* layer : schedule) {
    if (layer->outputs().size() == 1 &&
        layer->outputs()[0]->kind() == k::kTensorMovement) {
      alignments[layer] = alignments.at(layer->outputs()[0]);
    }
  }

  for (Layer* layer : schedule) {
    InitLayerSlices(layer);
    narrow_memory_buffer_pool_->DeclareBuffer(layer->name(),
                                              alignments.at(layer));
    const model::TensorDistribution& own = partitioner.Distribution(*layer);
    TileBoxGrid& out = MutableOutputSlices(*layer);
    TileInputBoxGrid& in = MutableInputSlices(*layer);
    for (int32_t r = 0; r < rows_; ++r) {
      for (int32_t c = 0; c < columns_; ++c) {
        const std::vector<model::Region>& pieces = own.pieces.At(r, c);
        // The slices and buffers hold one box per tile, so a distribution with two or more pieces
        // on a tile cannot be expressed and fails the check.
        KORVEX_CHECK(pieces.size() <= 1);
        if (pieces.empty()) {
          out[r][c] = EmptyBox();
          narrow_memory_buffer_pool_->SetTileBuffer(
              layer->name(), r, c, model::RegionBoundingBox(model::Region()),
              DataTypeOf(*layer));
        } else {
          out[r][c] = model::RegionBoundingBox(pieces[0]);
          narrow_memory_buffer_pool_->SetTileBuffer(
              layer->name(), r, c, LayoutBox(pieces[0]), DataTypeOf(*layer));
        }
        // Bounded by the input slots of the slice grid as well as by the input count, so inputs
        // beyond the slots are passed over.
        for (size_t i = 0; i < layer->inputs().size() && i < in[r][c].size();
             ++i) {
          // An input slice is the part of the input layer's own output held on this same tile,
          // taken from that layer's distribution.
          const std::vector<model::Region>& held =
              partitioner.Distribution(*layer->inputs()[i]).pieces.At(r, c);
          KORVEX_CHECK(held.size() <= 1);
          in[r][c][i] =
              held.empty() ? EmptyBox() : model::RegionBoundingBox(held[0]);
        }
      }
    }
    layers_.push_back(layer);
  }
  // The first pass covers every layer before the second starts on any, and a failure in either
  // stops planning.
  for (Layer* layer : schedule) {
    KORVEX_CHECK(PlanUnionOutputSlices(*layer, /*first_pass=*/true).ok());
  }
  for (Layer* layer : schedule) {
    KORVEX_CHECK(PlanUnionOutputSlices(*layer, /*first_pass=*/false).ok());
  }
  // The partitioner is local to this method, so its owner map is handed to the planner before it
  // goes away.
  memory_ownership_map_ = partitioner.layer_owners();
}

}  // namespace korvex
