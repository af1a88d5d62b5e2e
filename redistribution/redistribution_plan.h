#ifndef KORVEX_REDISTRIBUTION_REDISTRIBUTION_PLAN_H_
#define KORVEX_REDISTRIBUTION_REDISTRIBUTION_PLAN_H_

// Planning a redistribution: the step list from source, target and the
// transform chain between them, optimised by a fixed sequence of passes;
// then either the moves that code generation turns into tensor graphs, or
// the scratch memory the memory planner reserves. Both are built from the
// same steps, so the scratch reserved is what the moves use.

#include <cstdint>
#include <vector>

#include "config/chip_config.pb.h"
#include "model/layers/layer.h"
#include "model/shapes/tensor_distribution.h"
#include "redistribution/redistribution_steps.h"
#include "redistribution/step_expansion.h"
#include "redistribution/transforms/tensor_transform.h"

namespace korvex::tiles {

// The bytes of one element of a data type below 6 (fatal otherwise).
int32_t ElementBytesOf(int32_t data_type);

// "source", an optional "broadcast" copy, the steps of each transform and
// "dest", through the passes; the first step then holds the source's memory
// offsets and the last the target's.
RedistributionStepList OptimizeRedistributionSteps(
    int32_t data_type, const ChipConfig& config, int32_t tile_memory_bytes,
    const model::TensorDistribution& source,
    const model::TensorDistribution& target, TransformChain transforms);

// One move per step that moves data, in step order. Source and target must
// be valid distributions.
RedistributionMoveList FinishRedistributionGraph(
    int32_t data_type, const ChipConfig& config, int32_t tile_memory_bytes,
    const model::TensorDistribution& source,
    const model::TensorDistribution& target, TransformChain transforms);

// The transform chain of a TENSOR_MOVEMENT layer, each transform made over
// the Region the ones before leave of input 0; empty for other layers.
std::vector<TensorTransform> TensorMovementTransforms(const Layer& layer);

// What a planned step list needs per tile: the largest footprint of the
// steps of odd and of even buffer parity before the output's buffer, the
// scatter buffer (uniform), and whether broadcasts and pads occur.
RedistributionMemoryRequirements MeasureRedistributionSteps(
    const RedistributionStepList& steps, int32_t row_elements);

// The scratch a tensor-movement layer's redistribution from `source` to
// its own `target` needs per tile: the two alternating buffers of the
// intermediate steps and the scatter buffer.
RedistributionMemoryRequirements BuildRedistribution(
    const Layer& layer, const ChipConfig& config, int32_t tile_memory_bytes,
    const model::TensorDistribution& source,
    const model::TensorDistribution& target);

}  // namespace korvex::tiles

#endif  // KORVEX_REDISTRIBUTION_REDISTRIBUTION_PLAN_H_
