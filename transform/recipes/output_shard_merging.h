#ifndef KORVEX_TRANSFORM_RECIPES_OUTPUT_SHARD_MERGING_H_
#define KORVEX_TRANSFORM_RECIPES_OUTPUT_SHARD_MERGING_H_

#include <memory>
#include <vector>

#include "model/graph/layer_graph.h"

namespace korvex {

// Two or more OUTPUT_SHARD layers of one output, adjacent in y and listed
// in y order, as one y concatenation of their inputs ("merged_<n>") and one
// shard under the first one's name that writes all their rows, placed where
// the last of them stood. Anything else is fatal.
std::unique_ptr<LayerGraph> MergeOutputShards(
    const LayerGraph& graph, const std::vector<const Layer*>& shards);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_RECIPES_OUTPUT_SHARD_MERGING_H_
