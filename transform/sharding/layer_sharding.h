#ifndef KORVEX_TRANSFORM_SHARDING_LAYER_SHARDING_H_
#define KORVEX_TRANSFORM_SHARDING_LAYER_SHARDING_H_

// Splits a connected group of layers into a grid of y by x shards: every
// group layer is replaced by one layer per shard piece, fed by slices of
// unsharded tensors or by the pieces of its producers, and the outputs that
// leave the group are joined back under the layers' own names (model
// outputs are written row by row through OUTPUT_SHARD layers), so that no
// layer outside the group changes.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "absl/status/statusor.h"
#include "config/chip_config.pb.h"
#include "model/graph/layer_graph.h"
#include "model/layers/layer.h"

namespace korvex {

// `shard_counts` are {batch, y, x, z}; only y and x (both at least 1) are
// read. Fails only when the shard plan is refused ("Sharding failed:
// Activations too large"); the input graph is never changed. Each call that
// builds takes a new sharding id, so piece names never repeat in a process.
absl::StatusOr<std::unique_ptr<LayerGraph>> ShardLayer(
    const LayerGraph& graph, const std::vector<const Layer*>& group,
    const std::array<int32_t, 4>& shard_counts, const ChipConfig* config);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_SHARDING_LAYER_SHARDING_H_
