#ifndef KORVEX_REDISTRIBUTION_SCATTER_BROADCAST_STEPS_H_
#define KORVEX_REDISTRIBUTION_SCATTER_BROADCAST_STEPS_H_

// The step that turns one distribution into another when tiles need data
// their rows and columns do not hold: nothing when they do, a broadcast of
// a small tensor split in two dimensions to one split in one, a scatter
// when the mesh allows it, or else a gather along one axis of the tile
// array.

#include <cstdint>
#include <string>

#include "config/chip_config.pb.h"
#include "model/shapes/tensor_distribution.h"
#include "redistribution/redistribution_steps.h"

namespace korvex::tiles {

// Zero or one step named `name` + ".bcast", ".scatter" or ".gather".
// `narrow_memory_bytes` and `element_bytes` feed the scatter test.
RedistributionStepList MakeScatterOrBroadcastStep(
    const std::string& name, const ChipConfig& config,
    int32_t narrow_memory_bytes, int32_t element_bytes,
    const model::TensorDistribution& source,
    const model::TensorDistribution& target);

// Each tile keeps what it holds of the target and collects, along its tile
// row (or column when `along_columns`), what its line of the source holds
// of the data its column (row) misses: the hull of it, or, when that hull
// holds data that neither the tile's row nor its column holds, only the
// parts its line holds. No step when that leaves every tile empty.
RedistributionStepList MakeGatherStep(const std::string& name,
                                      const model::TensorDistribution& source,
                                      const model::TensorDistribution& target,
                                      bool along_columns);

}  // namespace korvex::tiles

#endif  // KORVEX_REDISTRIBUTION_SCATTER_BROADCAST_STEPS_H_
