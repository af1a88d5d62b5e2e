#ifndef KORVEX_TRANSFORM_SHARDING_Z_SHARDING_H_
#define KORVEX_TRANSFORM_SHARDING_Z_SHARDING_H_

// Splits a group of layers along z: each layer becomes one layer per z
// shard computing one contiguous channel range, inputs from outside the
// group are sliced along z, and every layer read outside the group is
// rebuilt under its own name by a z concatenation of its shards. Only kinds
// whose output channels depend on the same input channels qualify.

#include <cstdint>
#include <memory>
#include <vector>

#include "absl/status/statusor.h"
#include "model/graph/layer_graph.h"
#include "model/layers/layer.h"

namespace korvex {

// POOLING, VECTOR, SPILL, FETCH, RESCALING, IDENTITY and depthwise
// convolutions with depth multiplier 1.
bool IsZShardable(const Layer& layer);

// `sizes` are the channel counts of the shards, in z order. INTERNAL when a
// layer is not z-shardable or the sizes do not sum to every layer's depth;
// the graph is never changed.
absl::StatusOr<std::unique_ptr<LayerGraph>> ZShardLayers(
    const LayerGraph& graph, const std::vector<const Layer*>& group,
    const std::vector<int32_t>& sizes);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_SHARDING_Z_SHARDING_H_
