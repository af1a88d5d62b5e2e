// The memory fitter's rewrites at fixed points of a fitting attempt:
// identities after element-wise layers, output shards merged back, and
// input shards read once and fetched back where they repeat.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "memory/layer_scheduler.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/index_range.h"
#include "model/shapes/typed_array.h"
#include "support/logging.h"
#include "transform/memory_fitter/fitter_rewrites.h"
#include "transform/memory_fitter/memory_fitter.h"
#include "transform/output_layers.h"
#include "transform/recipes/identity_insertion.h"
#include "transform/recipes/output_shard_merging.h"

namespace korvex {
namespace {

namespace k = layer_kind;

int32_t ElementBytes(const Layer& layer) {
  return TypedArrayElementSize(layer.layer_proto().output_type().data_type());
}

int32_t Extent(const model::IndexRange& range) {
  return static_cast<int32_t>(model::RangeSize(range));
}

// Looks the layers up afresh in the given graph, since names outlast a rebuild and layer pointers
// do not.
std::vector<const Layer*> ByName(const LayerGraph& graph,
                                 const std::vector<std::string>& names) {
  std::vector<const Layer*> layers;
  for (const std::string& name : names) {
    layers.push_back(&graph.LayerByName(name));
  }
  return layers;
}

}  // namespace

std::unique_ptr<LayerGraph> MemoryFitter::InsertIdentitiesAfterVectorLayers(
    const LayerGraph& graph, const OverflowList& overflows) {
  std::vector<const Layer*> layers;
  for (const MemoryTotals& record : overflows) {
    if (NeedsIdentityAfter(*record.layer)) layers.push_back(record.layer);
  }
  // Returns a copy when nothing qualifies, so the caller owns a new graph either way.
  if (layers.empty()) return CopyLayerGraph(graph);
  return InsertIdentitiesAfter(graph, layers);
}

std::unique_ptr<LayerGraph> MemoryFitter::MergeOutputShards(
    std::unique_ptr<LayerGraph> graph) {
  // Shards by the output they write, in model order; a fixed (sorted)
  // order of outputs.
  std::map<std::string, std::vector<std::string>> outputs;
  // Names are stored rather than pointers because `graph` is replaced while the groups are being
  // worked through.
  for (const Layer* shard : graph->LayersOfType(k::kOutputShard)) {
    outputs[shard->OutputTensorName()].push_back(shard->name());
  }
  for (auto& [output, names] : outputs) {
    // By first row; shards of one row keep model order.
    std::vector<std::pair<int32_t, size_t>> rows;
    for (size_t i = 0; i < names.size(); ++i) {
      // The index is the second sort key, which is what keeps model order among shards that begin
      // at the same row.
      rows.emplace_back(graph->LayerByName(names[i])
                            .layer_proto()
                            .output_shard()
                            .sharded_y_out_begin(),
                        i);
    }
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> sorted;
    for (const auto& [row, i] : rows) sorted.push_back(names[i]);
    names = std::move(sorted);
    // `accepted` holds the shards known to fit when merged, while `run` also holds the one on
    // trial; the two are equal between steps.
    std::vector<std::string> accepted = {names[0]};
    std::vector<std::string> run = {names[0]};
    for (size_t i = 1; i < names.size(); ++i) {
      run.push_back(names[i]);
      // Each trial merges the whole run from the current graph, and an empty replan means that no
      // layer overflows.
      std::unique_ptr<LayerGraph> trial =
          ::korvex::MergeOutputShards(*graph, ByName(*graph, run));
      if (Replan(*trial).empty()) {
        accepted.push_back(names[i]);
        continue;
      }
      // If a and b fit together but a, b and c do not, c leaves the run, a and b are merged in
      // `graph`, and a new run starts at c. A run of one shard has nothing to merge.
      run.pop_back();
      if (accepted.size() >= 2) {
        KORVEX_VLOG(3) << "Merging output shards "
                       << absl::StrJoin(accepted, ", ");
        graph = ::korvex::MergeOutputShards(*graph, ByName(*graph, run));
      }
      accepted = {names[i]};
      run = {names[i]};
    }
  }
  return graph;
}

std::unique_ptr<LayerGraph> MemoryFitter::ReuseInputShardsThroughSpills(
    std::unique_ptr<LayerGraph> graph) {
  const TileArrayConfig& tiles = config_->tile_config();
  if (tiles.wide_memory_bytes() == 0) return graph;
  // Half the wide memory of all tiles: 4 columns, 2 rows and 1024 bytes give 4 * 1024 * 2 / 2 =
  // 4096. The cast comes first so that the product is formed in 64 bits.
  const int64_t limit = static_cast<int64_t>(tiles.tile_columns()) *
                        tiles.wide_memory_bytes() * tiles.tile_rows() / 2;
  bool rewritten = true;
  // Schedule, positions and groups hold pointers into the current graph, so they are rebuilt after
  // each rewrite. The loop ends because a rewrite turns at least one input shard into a fetch.
  while (rewritten) {
    rewritten = false;
    LayerScheduler scheduler(options_->use_flexible_partitioner());
    const std::vector<Layer*> order = scheduler.Schedule(*graph);
    absl::flat_hash_map<const Layer*, int32_t> positions;
    positions.reserve(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
      positions.try_emplace(order[i], static_cast<int32_t>(i));
    }
    // A layer missing from the schedule is placed after the last one.
    const auto position = [&](const Layer* layer) {
      const auto it = positions.find(layer);
      return it == positions.end() ? static_cast<int32_t>(order.size())
                                   : it->second;
    };
    const std::vector<Layer*> spills = graph->LayersOfType(k::kSpill);
    // Groups of shards reading the same rows, keyed in first-seen order.
    std::vector<std::string> keys;
    std::map<std::string, std::vector<const Layer*>> groups;
    for (const Layer* shard : graph->LayersOfType(k::kInputShard)) {
      const model::InputShardLayerParameters& p =
          shard->layer_proto().input_shard();
      // Bytes the shard would occupy when spilled, counted from the input rows it reads and its
      // output's x and z extents.
      const int64_t size =
          static_cast<int64_t>(ElementBytes(*shard)) * p.sharded_y_in_dim() *
          Extent(shard->output_region().x) * Extent(shard->output_region().z);
      int64_t in_flight = 0;
      const int32_t at = position(shard);
      for (const Layer* spill : spills) {
        // Only wide memory spills scheduled before the shard can already be holding space when it
        // runs.
        if (position(spill) >= at ||
            spill->layer_proto().spill().spill_location() !=
                model::WIDE_MEMORY) {
          continue;
        }
        // A spill still occupies memory at this point if one of its readers runs after the shard.
        const bool read_later = std::any_of(
            spill->outputs().begin(), spill->outputs().end(),
            [&](const Layer* reader) { return position(reader) > at; });
        if (!read_later) continue;
        const model::Region& region = spill->output_region();
        in_flight += static_cast<int64_t>(Extent(region.y)) * Extent(region.x) *
                     Extent(region.z) * ElementBytes(*spill);
      }
      // A shard that would reach the limit is left out on its own; later shards of the same rows
      // can still form a group.
      if (in_flight + size >= limit) continue;
      const std::string key =
          absl::StrCat(p.input_layer_name(), "_", p.sharded_y_in_begin(), "_",
                       p.sharded_y_in_dim());
      if (groups.count(key) == 0) keys.push_back(key);
      groups[key].push_back(shard);
    }
    for (const std::string& key : keys) {
      const std::vector<const Layer*>& group = groups[key];
      if (group.size() < 2) continue;
      // The first shard of the group stays as the real read, and the others are fetched from its
      // spill.
      const std::vector<const Layer*> duplicates(group.begin() + 1,
                                                 group.end());
      std::unique_ptr<LayerGraph> trial = InsertInputShardSpill(
          *graph, *group[0], duplicates, model::WIDE_MEMORY);
      // A trial that still overflows anywhere is discarded, and the next group is tried on the
      // same graph.
      if (!Replan(*trial).empty()) continue;
      // Logged before the move below, which destroys the graph that `group` points into.
      KORVEX_VLOG(3) << "Reading input shard " << group[0]->name()
                     << " once for " << duplicates.size() << " more readers";
      graph = std::move(trial);
      rewritten = true;
      // The remaining groups refer to the replaced graph, so the search starts over.
      break;
    }
  }
  return graph;
}

}  // namespace korvex
