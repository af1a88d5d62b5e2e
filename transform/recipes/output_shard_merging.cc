/*
 * Replaces several shards of one output by a single shard fed by a y concatenation. All conditions
 * are checked in one pass over the list, which also collects the inputs and the total row range;
 * the rebuild then drops the listed shards and emits the pair of new layers at the last of them.
 */
#include "transform/recipes/output_shard_merging.h"

#include <string>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"
#include "model/build/layer_builder.h"
#include "model/builders/data_layer_builders.h"
#include "model/shapes/index_range.h"
#include "support/check.h"
#include "transform/recipe.h"

namespace korvex {

std::unique_ptr<LayerGraph> MergeOutputShards(
    const LayerGraph& graph, const std::vector<const Layer*>& shards) {
  KORVEX_CHECK(shards.size() >= 2);
  const absl::flat_hash_set<const Layer*> listed(shards.begin(), shards.end());
  // The set is smaller than the list when a shard is repeated.
  KORVEX_CHECK(listed.size() == shards.size());
  const Layer& first = *shards.front();
  const std::string& tensor = first.OutputTensorName();
  const int32_t start =
      first.layer_proto().output_shard().sharded_y_out_begin();
  // `end` is the row where the next shard has to begin. Starting at 0 with 4 rows moves it to 4,
  // so a shard beginning at 8 leaves a gap and one beginning at 0 is out of order.
  int64_t end = start;
  std::vector<std::string> inputs;
  for (const Layer* shard : shards) {
    KORVEX_CHECK(shard->kind() == layer_kind::kOutputShard);
    KORVEX_CHECK(shard->OutputTensorName() == tensor);
    KORVEX_CHECK(shard->layer_proto().output_shard().sharded_y_out_begin() ==
                 end);
    KORVEX_CHECK(!shard->inputs().empty());
    end += model::RangeSize(shard->output_region().y);
    inputs.push_back(shard->inputs().front()->name());
  }

  size_t seen = 0;
  return RebuildGraph(
      graph, graph.model().name(),
      [&](LayerBuilder& builder, const Layer& visited) {
        const Layer* layer = &visited;
        if (!listed.contains(layer)) {
          return false;
        }
        // Earlier shards are dropped silently. Only at the last one are the inputs of all shards
        // sure to be in the new graph, and the concatenation needs every one of them.
        if (++seen < shards.size()) return true;
        const std::string concatenation =
            UniqueNameInRebuild(builder, graph, first.name(),
                                absl::StrCat("merged_", shards.size()));
        builder.AddNewLayer(model::MakeConcatenationLayer(
            concatenation, model::ConcatenationLayerParameters::Y, inputs));
        // The first shard's proto serves as the template, and the row count is the sum of all
        // shards.
        builder.AddNewLayer(model::MakeOutputShardLayer(
            first.name(), first.layer_proto(), start,
            static_cast<int32_t>(end - start), concatenation));
        return true;
      });
}

}  // namespace korvex
