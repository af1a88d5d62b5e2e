// How every layer's output lies over the tile group, and which layer's
// buffer each layer's output lives in.

#include <optional>

#include "absl/strings/str_format.h"
#include "memory/buffer_owner_search.h"
#include "memory/memory_planner.h"
#include "memory/planner_support.h"
#include "model/layers/layer_predicates.h"
#include "support/check.h"

namespace korvex {

using model::Interval;
using model::TensorBox;

namespace {

model::Region2D GroupTiles(int32_t rows, int32_t columns) {
  return model::Region2DFromIntervals(Interval{0, rows - 1},
                                      Interval{0, columns - 1});
}

// A source whose rows are misaligned is planned whole on the first tile in
// a layout of its own, not in that of the concatenation or padding reading
// it: living in the reader's buffer, it would lie over the elements the
// reader writes.
void KeepMisalignedSourcesApart(const std::vector<Layer*>& layers,
                                const ChipConfig& config, LayerOwners& owners) {
  for (Layer* layer : layers) {
    if (IsOutputRowMisaligned(layer->layer_proto(), config)) {
      owners[layer] = layer;
    }
  }
}

}  // namespace

model::TensorDistribution MemoryPlanner::ComputeOutputDistribution(
    const Layer& layer) const {
  model::TensorDistribution d(GroupTiles(rows_, columns_));
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      model::Region piece = model::TensorBoxToRegion(OutputSlice(r, c, layer));
      if (!model::RegionIsValid(piece)) continue;
      const model::DenseRegion buffer =
          model::TensorBoxToRegion(OwnBufferBox(layer, r, c));
      for (int dimension = 0; dimension < 4; ++dimension) {
        if (!model::IntervalContains(
                model::RangeHullInterval(buffer.range(dimension)),
                model::RangeHullInterval(piece.range(dimension)))) {
          Fatal(absl::StrFormat("Slice of layer %s sticks out of its buffer",
                                layer.name()));
        }
      }
      piece.box = model::MakeStridedBox(buffer);
      d.pieces.At(r, c) = {piece};
    }
  }
  return d;
}

absl::flat_hash_map<const Layer*, model::TensorDistribution>
MemoryPlanner::BufferDistributions() const {
  absl::flat_hash_map<const Layer*, model::TensorDistribution> result;
  for (const Layer* layer : layers_) {
    if (result.contains(layer)) continue;
    model::TensorDistribution d(GroupTiles(rows_, columns_));
    for (int32_t r = 0; r < rows_; ++r) {
      for (int32_t c = 0; c < columns_; ++c) {
        model::Region region =
            model::TensorBoxToRegion(OwnBufferBox(*layer, r, c));
        if (!model::RegionIsValid(region)) continue;
        region.box = model::MakeStridedBox(region);
        d.pieces.At(r, c) = {region};
      }
    }
    result.emplace(layer, std::move(d));
  }
  return result;
}

std::unique_ptr<LivenessAnalysis> MemoryPlanner::PrepareMemoryOwnership(
    const LayerGraph& graph) {
  if (options_->use_flexible_partitioner()) return nullptr;
  // Without flag 46 the owner search compares no output distributions.
  absl::flat_hash_map<const Layer*, model::TensorDistribution> distributions;
  std::optional<DistributionFunction> lookup;
  if (config_->features().flag_46()) {
    for (const Layer* layer : graph.layers()) {
      distributions[layer] = ComputeOutputDistribution(*layer);
    }
    lookup = [&distributions](const Layer& layer) {
      auto it = distributions.find(&layer);
      if (it == distributions.end()) {
        Fatal("no output distribution for layer " + layer.name());
      }
      return it->second;
    };
  }
  auto liveness = std::make_unique<LivenessAnalysis>(layers_);
  memory_ownership_map_ =
      FindLoopCarriedLayers(lookup, false, layers_, *liveness);
  KeepMisalignedSourcesApart(layers_, *config_, memory_ownership_map_);
  return liveness;
}

}  // namespace korvex
