#ifndef KORVEX_TRANSFORM_SHARDING_SHARD_BUILDERS_H_
#define KORVEX_TRANSFORM_SHARDING_SHARD_BUILDERS_H_

// The constructions that append, for one shard (y, x) of one group layer,
// the layers computing each of its pieces. Each piece layer is named by
// ShardPieceName so that the next layer of the group and the reassembly
// find it.

#include <cstdint>
#include <functional>
#include <string>

#include "config/chip_config.pb.h"
#include "model/layers/layer.h"
#include "transform/sharding/group_boundaries.h"
#include "transform/sharding/shard_construction.h"

namespace korvex::sharding {

// (row, column, y shard, x shard, sharding id) to the name feeding a piece.
using InputNameOf =
    std::function<std::string(int32_t, int32_t, int32_t, int32_t, int32_t)>;

// Piece builders. `sharded` holds the group layers whose pieces exist under
// piece names; it may be empty.
void ShardConcatenation(ShardingContext& context, const Layer& layer,
                        const LayerGroup& sharded, int32_t y, int32_t x);
void ShardInterleave(ShardingContext& context, const Layer& layer,
                     const LayerGroup& sharded, int32_t y, int32_t x);
// A copy per piece; window layers get the piece's explicit padding.
void ShardCopyLayer(ShardingContext& context, const Layer& layer,
                    const LayerGroup& sharded, int32_t y, int32_t x);
// Every piece interpolates from its own input slice with an explicit start
// offset in `fraction_bits` (7 or 16) fixed point.
void ShardImageInterpolation(ShardingContext& context, const Layer& layer,
                             int32_t y, int32_t x, int fraction_bits,
                             const InputNameOf& input_name_of);

// A group layer none of whose inputs is in the group.
void AddSourceShards(ShardingContext& context, const ChipConfig& config,
                     const Layer& layer, int32_t y, int32_t x);
// A group layer all of whose inputs are in the group.
void AddInteriorShards(ShardingContext& context, const ChipConfig& config,
                       const Layer& layer, int32_t y, int32_t x);

}  // namespace korvex::sharding

#endif  // KORVEX_TRANSFORM_SHARDING_SHARD_BUILDERS_H_
