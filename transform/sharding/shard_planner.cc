#include "transform/sharding/shard_planner.h"

#include <algorithm>
#include <deque>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_format.h"
#include "support/check.h"
#include "support/logging.h"
#include "transform/sharding/group_boundaries.h"
#include "transform/sharding/input_pieces.h"
#include "transform/sharding/producer_pieces.h"

namespace korvex::sharding {
namespace {

bool InGroup(const std::vector<const Layer*>& layers, const Layer* layer) {
  return std::find(layers.begin(), layers.end(), layer) != layers.end();
}

// A layer read outside the group is reassembled whole from its shards, so
// each shard covers at least its even share of the layer and its pieces
// leave no rows or columns between them, even where no consumer inside the
// group reads them (a VALID or strided window that skips rows).
void CoverEvenShare(const ShardPiece& share, PieceGrid& grid) {
  if (grid.empty() || grid[0].empty()) return;
  const auto reach = [](Span& span, int32_t start, int32_t end) {
    const int32_t first = std::min(span.start, start);
    span = {first, std::max(span.end(), end) - first};
  };
  for (ShardPiece& piece : grid.front()) {
    reach(piece.y, share.y.start, piece.y.end());
  }
  for (ShardPiece& piece : grid.back()) {
    reach(piece.y, piece.y.start, share.y.end());
  }
  for (size_t r = 0; r + 1 < grid.size(); ++r) {
    const int32_t next = grid[r + 1][0].y.start;
    for (ShardPiece& piece : grid[r]) reach(piece.y, piece.y.start, next);
  }
  for (std::vector<ShardPiece>& row : grid) {
    reach(row.front().x, share.x.start, row.front().x.end());
    reach(row.back().x, row.back().x.start, share.x.end());
    for (size_t c = 0; c + 1 < row.size(); ++c) {
      reach(row[c].x, row[c].x.start, row[c + 1].x.start);
    }
  }
}

}  // namespace

bool IsConnectedGroup(const std::vector<const Layer*>& layers) {
  if (layers.empty()) return false;
  absl::flat_hash_set<const Layer*> visited = {layers[0]};
  std::vector<const Layer*> stack = {layers[0]};
  while (!stack.empty()) {
    const Layer* layer = stack.back();
    stack.pop_back();
    for (const auto* links : {&layer->inputs(), &layer->outputs()}) {
      for (const Layer* next : *links) {
        if (InGroup(layers, next) && visited.insert(next).second) {
          stack.push_back(next);
        }
      }
    }
  }
  return visited.size() == layers.size();
}

std::vector<const Layer*> ConsumersFirstOrder(
    const std::vector<const Layer*>& layers,
    const std::vector<const Layer*>& sinks) {
  std::vector<const Layer*> order;
  absl::flat_hash_set<const Layer*> queued;
  absl::flat_hash_set<const Layer*> done;
  std::deque<const Layer*> queue;
  for (const Layer* sink : sinks) {
    queue.push_back(sink);
    queued.insert(sink);
  }
  while (!queue.empty()) {
    const Layer* layer = queue.front();
    queue.pop_front();
    order.push_back(layer);
    done.insert(layer);
    for (const Layer* input : layer->inputs()) {
      if (!InGroup(layers, input) || queued.contains(input)) continue;
      const bool consumers_done =
          std::all_of(input->outputs().begin(), input->outputs().end(),
                      [&](const Layer* c) {
                        return !InGroup(layers, c) || done.contains(c);
                      });
      if (!consumers_done) continue;
      queue.push_back(input);
      queued.insert(input);
    }
  }
  return order;
}

ShardPlanner::ShardPlanner(const std::vector<const Layer*>& layers,
                           const ChipConfig* config)
    : layers_(layers),
      sources_(GroupSourceLayers(layers)),
      sinks_(GroupSinkLayers(layers)),
      order_(ConsumersFirstOrder(layers, sinks_)),
      config_(CheckNotNull(config, "config")) {
  KORVEX_CHECK(IsConnectedGroup(layers_));
  KORVEX_CHECK(!sources_.empty() && !sinks_.empty());
  KORVEX_CHECK(order_.size() == layers_.size());
}

absl::StatusOr<ShardPlan> ShardPlanner::PlanShards(int32_t y_shards,
                                                   int32_t x_shards) const {
  KORVEX_CHECK(y_shards >= 1 && x_shards >= 1);
  ShardPlan plan;
  for (const Layer* sink : sinks_) {
    ShardSpecGrid& entry = plan[sink];
    entry.assign(y_shards, std::vector<ShardSpec>(x_shards));
    const PieceGrid even = EvenShardGrid(*sink, y_shards, x_shards);
    // More shards than the sink has rows or columns leave a shard empty.
    if (even.back().back().y.empty() || even.back().back().x.empty()) {
      return ActivationsTooLarge();
    }
    for (int32_t y = 0; y < y_shards; ++y) {
      for (int32_t x = 0; x < x_shards; ++x) {
        ShardSpec& shard_spec = entry[y][x];
        shard_spec.outputs = {{even[y][x]}};
        shard_spec.inputs = InputPieces(*config_, *sink, shard_spec.outputs);
        KORVEX_VLOG(5) << absl::StrFormat("layer: %s, input[%d][%d]\n%s",
                                          sink->name(), y, x,
                                          PieceGridToString(shard_spec.inputs));
      }
    }
  }
  const LayerGroup read_outside = GroupLayersWithOutsideConsumers(layers_);
  for (const Layer* layer : order_) {
    if (plan.contains(layer)) continue;
    ShardSpecGrid entry(y_shards, std::vector<ShardSpec>(x_shards));
    const int32_t limit_y = 2 * OutputHeight(*layer) / y_shards;
    const int32_t limit_x = 2 * OutputWidth(*layer) / x_shards;
    for (int32_t y = 0; y < y_shards; ++y) {
      for (int32_t x = 0; x < x_shards; ++x) {
        absl::StatusOr<PieceGrid> grid = ShardActivations(plan, *layer, y, x);
        if (!grid.ok()) return grid.status();
        ShardSpec& shard_spec = entry[y][x];
        shard_spec.outputs = RegularizePieceGrid(*grid);
        // Nothing of the layer left to compute here: the cut cannot work.
        if (shard_spec.outputs.empty()) return ActivationsTooLarge();
        if (GroupContains(read_outside, layer)) {
          CoverEvenShare(EvenShardGrid(*layer, y_shards, x_shards)[y][x],
                         shard_spec.outputs);
        }
        SplitSingleRow(limit_y, shard_spec.outputs);
        SplitSingleColumn(limit_x, shard_spec.outputs);
        shard_spec.inputs = InputPieces(*config_, *layer, shard_spec.outputs);
        KORVEX_VLOG(7) << absl::StrFormat(
            "layer: %s, recursive output[%d][%d]\n%s", layer->name(), y, x,
            PieceGridToString(shard_spec.outputs));
        KORVEX_VLOG(5) << absl::StrFormat(
            "layer: %s, recursive input[%d][%d]\n%s", layer->name(), y, x,
            PieceGridToString(shard_spec.inputs));
        MergeRedundantPieces(shard_spec.inputs, shard_spec.outputs);
        shard_spec.inputs = InputPieces(*config_, *layer, shard_spec.outputs);
        KORVEX_VLOG(7) << absl::StrFormat(
            "layer: %s, final output[%d][%d]\n%s", layer->name(), y, x,
            PieceGridToString(shard_spec.outputs));
        KORVEX_VLOG(5) << absl::StrFormat("layer: %s, final input[%d][%d]\n%s",
                                          layer->name(), y, x,
                                          PieceGridToString(shard_spec.inputs));
      }
    }
    plan[layer] = std::move(entry);
  }
  return plan;
}

}  // namespace korvex::sharding
