/*
 * Rebuilds a graph with one group of layers cut into a y by x grid of shards. ShardLayer gets a
 * plan of what each shard computes, then walks the layers once: those outside the group are
 * copied, those inside are replaced by their pieces. When a group layer is a sink or is read from
 * outside, ShardNames cuts and joins its pieces per shard and AssembleShardGrid puts the shards
 * together. One ShardingContext carries plan, id and builder through these steps, so pieces are
 * added and later named under the same id.
 */
#include "transform/sharding/layer_sharding.h"

#include <string>

#include "absl/strings/str_cat.h"
#include "model/build/layer_builder.h"
#include "model/layers/layer_kinds.h"
#include "support/check.h"
#include "transform/sharding/group_boundaries.h"
#include "transform/sharding/shard_builders.h"
#include "transform/sharding/shard_construction.h"
#include "transform/sharding/shard_planner.h"

namespace korvex {
namespace {

using sharding::LayerGroup;
using sharding::ShardingContext;
using sharding::ShardPiece;
using sharding::Span;
using sharding::SpanPair;
using sharding::SpanPairGrid;

// Process-wide, so that piece names never repeat within a compilation.
int32_t sharding_counter = 0;

// The reassembly of a layer whose pieces leave the group: `rows` gets one
// entry per y shard, each holding the shards' names in x order.
std::vector<std::vector<std::string>> ShardNames(ShardingContext& context,
                                                 const Layer& layer,
                                                 int32_t y_shards,
                                                 int32_t x_shards,
                                                 bool trim_overlaps) {
  std::vector<std::vector<std::string>> shard_names(y_shards);
  // One span pair per shard, grown over the shard's pieces in the loop below. The cuts between
  // shards are made on the joined tensor, so they need its extent and not that of single pieces.
  SpanPairGrid hulls(y_shards, std::vector<SpanPair>(x_shards));
  for (int32_t y = 0; y < y_shards; ++y) {
    for (int32_t x = 0; x < x_shards; ++x) {
      const sharding::PieceGrid& outputs =
          context.ShardSpecOf(layer, y, x).outputs;
      SpanPairGrid pieces;
      for (const std::vector<ShardPiece>& row : outputs) {
        pieces.emplace_back();
        for (const ShardPiece& p : row) {
          pieces.back().push_back({p.y, p.x});
          SpanHull(hulls[y][x].y, p.y);
          SpanHull(hulls[y][x].x, p.x);
        }
      }
      // Settles overlaps between the pieces of this one shard; overlaps between shards wait for
      // the second pass.
      const SpanPairGrid exclusive =
          trim_overlaps ? sharding::ExclusiveShardGrid(pieces) : pieces;
      std::vector<std::string> row_names;
      for (size_t r = 0; r < outputs.size(); ++r) {
        std::vector<std::string> names;
        for (size_t c = 0; c < outputs[0].size(); ++c) {
          std::string name =
              sharding::ShardPieceName(context, layer, r, c, y, x);
          if (trim_overlaps) {
            name = sharding::SliceIfNeeded(context, name, layer.name(),
                                           sharding::kModeY, pieces[r][c].y,
                                           exclusive[r][c].y);
            name = sharding::SliceIfNeeded(context, name, layer.name(),
                                           sharding::kModeX, pieces[r][c].x,
                                           exclusive[r][c].x);
          }
          names.push_back(name);
        }
        // Pieces join along x into rows, then the rows along y. A row of one piece keeps that
        // piece's name and adds no join.
        row_names.push_back(
            sharding::ConcatIfNeeded(context,
                                     absl::StrCat(layer.name(), "_concat_ry", r,
                                                  "_y", y, "_x", x, "_shard"),
                                     sharding::kModeX, names));
      }
      shard_names[y].push_back(sharding::ConcatIfNeeded(
          context,
          absl::StrCat(layer.name(), "_concat_y", y, "_x", x, "_shard"),
          sharding::kModeY, row_names));
    }
  }
  // What a shard keeps depends on its neighbours, so this runs once the hulls are complete. With
  // hulls of rows [0, 5) and [3, 8), the first is cut to [0, 3) and the second stays whole: the
  // join has 8 rows, not 10.
  if (trim_overlaps) {
    const SpanPairGrid exclusive = sharding::ExclusiveShardGrid(hulls);
    for (int32_t y = 0; y < y_shards; ++y) {
      for (int32_t x = 0; x < x_shards; ++x) {
        std::string& name = shard_names[y][x];
        if (exclusive[y][x].y.size <= 0 || exclusive[y][x].x.size <= 0) {
          name.clear();  // the next shard covers this one whole
          continue;
        }
        name = sharding::SliceIfNeeded(context, name, layer.name(),
                                       sharding::kModeY, hulls[y][x].y,
                                       exclusive[y][x].y);
        name = sharding::SliceIfNeeded(context, name, layer.name(),
                                       sharding::kModeX, hulls[y][x].x,
                                       exclusive[y][x].x);
      }
    }
  }
  // Drops the cleared names, then rows left without a name. The order stays, but the grid may end
  // up smaller than y_shards by x_shards.
  for (std::vector<std::string>& row : shard_names) {
    std::erase(row, std::string());
  }
  std::erase_if(shard_names, [](const std::vector<std::string>& row) {
    return row.empty();
  });
  return shard_names;
}

}  // namespace

absl::StatusOr<std::unique_ptr<LayerGraph>> ShardLayer(
    const LayerGraph& graph, const std::vector<const Layer*>& group,
    const std::array<int32_t, 4>& shard_counts, const ChipConfig* config) {
  LayerBuilder builder(&graph, graph.model().name());
  const sharding::ShardPlanner planner(group, config);
  const std::vector<Layer*> snapshot = graph.layers();
  const LayerGroup outside_inputs =
      sharding::GroupLayersWithOutsideInputs(group);
  const LayerGroup outside_consumers =
      sharding::GroupLayersWithOutsideConsumers(group);
  const int32_t y_shards = shard_counts[1];
  const int32_t x_shards = shard_counts[2];
  absl::StatusOr<sharding::ShardPlan> plan =
      planner.PlanShards(y_shards, x_shards);
  // Leaving before the context is built keeps sharding_counter unchanged when a plan is refused.
  if (!plan.ok()) return plan.status();
  KORVEX_CHECK(plan->size() == group.size());
  for (const Layer* layer : group) KORVEX_CHECK(plan->contains(layer));

  ShardingContext context{sharding_counter++, &*plan, &builder};
  const auto for_each_shard = [&](const auto& build) {
    for (int32_t y = 0; y < y_shards; ++y) {
      for (int32_t x = 0; x < x_shards; ++x) build(y, x);
    }
  };
  for (const Layer* layer : snapshot) {
    if (!sharding::GroupContains(group, layer)) {
      builder.AddLayerCopy(*layer, layer->layer_proto());
      continue;
    }
    // Tested first, so a source that also reads from outside the group is built by
    // AddSourceShards.
    if (sharding::GroupContains(planner.sources(), layer)) {
      for_each_shard([&](int32_t y, int32_t x) {
        sharding::AddSourceShards(context, *config, *layer, y, x);
      });
    } else if (sharding::GroupContains(outside_inputs, layer)) {
      for_each_shard([&](int32_t y, int32_t x) {
        switch (layer->kind()) {
          case layer_kind::kInterleave:
            sharding::ShardInterleave(context, *layer, group, y, x);
            break;
          case layer_kind::kConcatenation:
            sharding::ShardConcatenation(context, *layer, group, y, x);
            break;
          default:
            sharding::ShardCopyLayer(context, *layer, group, y, x);
        }
      });
    } else {
      for_each_shard([&](int32_t y, int32_t x) {
        sharding::AddInteriorShards(context, *config, *layer, y, x);
      });
    }
    // The join must follow the layer's pieces, which ShardNames refers to by name. Sinks join
    // uncut; another layer's pieces may carry extra rows for a reader inside the group, so these
    // are trimmed. A layer that is neither a sink nor read from outside gets no join, and its own
    // name leaves the graph.
    const bool sink = sharding::GroupContains(planner.sinks(), layer);
    if (sink || sharding::GroupContains(outside_consumers, layer)) {
      sharding::AssembleShardGrid(
          context, *layer,
          ShardNames(context, *layer, y_shards, x_shards,
                     /*trim_overlaps=*/!sink));
    }
  }
  return builder.Build();
}

}  // namespace korvex
