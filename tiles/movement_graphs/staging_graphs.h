#ifndef KORVEX_TILES_MOVEMENT_GRAPHS_STAGING_GRAPHS_H_
#define KORVEX_TILES_MOVEMENT_GRAPHS_STAGING_GRAPHS_H_

// Graphs that stage each source piece once off the tiles and fan it out:
// the broadcast of data many tiles hold alike, and the ring scatter that
// copies every source piece to every taking-part tile, each of which keeps
// what it needs. Both need at most one source and one target piece per
// tile.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "config/chip_config.pb.h"
#include "model/shapes/tensor_distribution.h"
#include "tiles/tensor_graph/tensor_graph.h"

namespace korvex::tiles {

// Every tile fed by a source piece must need the same part of it.
std::unique_ptr<TensorGraph> BuildBroadcastGraph(
    const std::string& name, int32_t element_bytes,
    const model::TensorDistribution& source,
    const model::TensorDistribution& target, const ChipConfig& config);

// Source pieces alternate between the even and the odd ring buffer; the
// part a tile keeps passes through its wide memory.
std::unique_ptr<TensorGraph> BuildRingScatterGraph(
    const std::string& name, int32_t element_bytes,
    const model::TensorDistribution& source,
    const model::TensorDistribution& target,
    std::optional<int32_t> ring_even_id, std::optional<int32_t> ring_odd_id,
    std::optional<int32_t> wide_relay_id, const ChipConfig& config);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_MOVEMENT_GRAPHS_STAGING_GRAPHS_H_
