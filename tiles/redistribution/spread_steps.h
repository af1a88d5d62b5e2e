#ifndef KORVEX_TILES_REDISTRIBUTION_SPREAD_STEPS_H_
#define KORVEX_TILES_REDISTRIBUTION_SPREAD_STEPS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "config/chip_config.pb.h"
#include "model/shapes/index_range.h"
#include "model/shapes/tensor_distribution.h"
#include "tiles/redistribution/redistribution_step.h"

// The step that takes a tensor from one distribution over the tile array
// (the source) to another (the target) when tiles lack data that tiles of
// other rows and columns hold: nothing when every tile finds what it needs
// along its own row and column; a broadcast when a source split in two
// dimensions becomes a small target split in one that covers its whole
// tile grid; a scatter when the memory planner's test allows it; otherwise
// a gather, in which each tile collects along one axis of the tile grid
// what it still lacks. The answer is a list of zero or one step.

namespace korvex::tiles {

// A broadcast moves at most this many elements.
inline constexpr int64_t kBroadcastElementLimit = 65536;

// `narrow_memory_bytes` and `element_bytes` only feed the scatter test.
std::vector<RedistributionStep> MakeScatterOrBroadcastStep(
    const std::string& name, const ChipConfig& config,
    int32_t narrow_memory_bytes, int32_t element_bytes,
    const model::TensorDistribution& source,
    const model::TensorDistribution& target);

// Each tile keeps what it holds of the target and takes, from its tile row
// (or with `along_columns` its tile column) of the source, the part of its
// column's (row's) missing data that line holds.
std::vector<RedistributionStep> MakeGatherStep(
    const std::string& name, const model::TensorDistribution& source,
    const model::TensorDistribution& target, bool along_columns);

// The tile rows (columns) that hold some piece, as one covering interval;
// empty when no tile holds a piece.
model::Interval OccupiedRowHull(const model::TensorDistribution& d);
model::Interval OccupiedColumnHull(const model::TensorDistribution& d);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_REDISTRIBUTION_SPREAD_STEPS_H_
