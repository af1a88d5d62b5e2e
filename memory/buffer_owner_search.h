#ifndef KORVEX_MEMORY_BUFFER_OWNER_SEARCH_H_
#define KORVEX_MEMORY_BUFFER_OWNER_SEARCH_H_

// The owner of a layer is the layer whose buffer its output lives in: a
// layer whose output only passes through padding or a z concatenation, a
// loop body's result carried to the next iteration, a block argument
// coalesced with the values jumps pass to it, or an element-wise layer
// that overwrites the input it reads last. A layer that owns its buffer is
// its own owner.

#include <functional>
#include <optional>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "memory/liveness_analysis.h"
#include "model/layers/layer.h"
#include "model/shapes/tensor_distribution.h"

namespace korvex {

using LayerOwners = absl::flat_hash_map<const Layer*, Layer*>;
using DistributionFunction =
    std::function<model::TensorDistribution(const Layer&)>;

// The owner of every layer of `layers` (each one is a key). With a
// distribution function the rules that compare the output distributions of
// layers take part; without one they are skipped. `partition_method_b`
// restricts in-place sharing to RESCALING readers and enables the rule for
// slice-or-pad movements.
LayerOwners FindLoopCarriedLayers(
    const std::optional<DistributionFunction>& distribution,
    bool partition_method_b, const std::vector<Layer*>& layers);
// The same with the liveness of `layers` already analysed.
LayerOwners FindLoopCarriedLayers(
    const std::optional<DistributionFunction>& distribution,
    bool partition_method_b, const std::vector<Layer*>& layers,
    const LivenessAnalysis& liveness);

}  // namespace korvex

#endif  // KORVEX_MEMORY_BUFFER_OWNER_SEARCH_H_
