#ifndef KORVEX_TILES_MOVEMENT_GRAPHS_MIGRATION_GRAPH_H_
#define KORVEX_TILES_MOVEMENT_GRAPHS_MIGRATION_GRAPH_H_

// The tensor graph of a copy between two distributions in which tiles need
// data other tiles hold: every target piece is gathered from the source
// pieces that overlap it, on its own tile first, then along its tile row
// and column, nearest tile first. Moves between tiles stay within one row
// or column.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "config/chip_config.pb.h"
#include "model/shapes/tensor_distribution.h"
#include "tiles/tensor_graph/tensor_graph.h"

namespace korvex::tiles {

// Same-tile copies pass through the wide relay when `wide_relay_id` is
// given and the layouts allow; `relay_ranges` become the graph's staging
// ranges for the tiles a move passes through. Target data no source piece
// of its row or column holds is fatal ("Failed to build tensor migrations
// for %s: %s").
std::unique_ptr<TensorGraph> BuildTensorMigrationGraph(
    const std::string& name, int32_t element_bytes,
    const model::TensorDistribution& source,
    const model::TensorDistribution& target,
    const std::optional<model::TileGrid<model::Interval>>& relay_ranges,
    std::optional<int32_t> wide_relay_id, const ChipConfig& config);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_MOVEMENT_GRAPHS_MIGRATION_GRAPH_H_
