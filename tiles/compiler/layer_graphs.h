#ifndef KORVEX_TILES_COMPILER_LAYER_GRAPHS_H_
#define KORVEX_TILES_COMPILER_LAYER_GRAPHS_H_

#include <cstdint>
#include <functional>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "model/layers/layer.h"
#include "model/shapes/tensor_distribution.h"
#include "tiles/compile_state/layer_graph_builder.h"
#include "tiles/compile_state/model_compile_state.h"
#include "tiles/compile_state/narrow_memory_plan.h"

// Allocation ids name the memory the objects of the tensor graphs live in:
// one id per narrow-memory block of the memory planner or wide-memory
// block of the wide-memory planner, shared by every object in it. The
// layers' outputs get theirs first, then the layers' first graphs are
// built with the ids of their inputs and output; once the blocks have base
// rows, every object with an id gets its address and every operand that
// reads or writes it is shifted by that base.

namespace korvex::tiles {

using MemoryOwnership = absl::flat_hash_map<const Layer*, Layer*>;

// Whether `layer`'s first graphs can be built over `source`, the
// allocation distribution of the layer they read.
using LayerSourceCheck = std::function<absl::Status(
    const Layer& layer, const model::TensorDistribution& source,
    const ModelCompileState& state)>;

// `check` for every layer, in state order, over the distribution of its
// source; the first refusal. Missing distributions are fatal.
absl::Status CheckLayerGraphSources(
    const absl::flat_hash_map<const Layer*, model::TensorDistribution>&
        distributions,
    const ModelCompileState& state, const LayerSourceCheck& check);

// One output id per layer owning its buffer (in state order), shared by
// the layers whose output it holds; then every layer's graphs from
// `build`, over the allocation distribution of its source. Missing owners,
// ids or distributions are fatal.
void PopulateLayerGraphs(
    const MemoryOwnership& ownership,
    const absl::flat_hash_map<const Layer*, model::TensorDistribution>&
        distributions,
    ModelCompileState& state, const LayerGraphBuilder& build);

// The planner block of a narrow allocation id: the owner's buffer for a
// layer's output, else "<layer>_<kind>".
std::string AllocationBlockName(const ModelCompileState& state,
                                const MemoryOwnership& ownership, int32_t id);

// Addresses (in bytes) for every object with an allocation id, from its
// tile's buffer: narrow objects span their block's rows, wide objects the
// rows their layout needs, counted in cell words when computes use them
// and in rows when moves do. Operands are shifted by the base once each,
// then every graph's moves are checked against overlapping allocations.
void ApplyAllocationResults(const NarrowMemoryPlan& planner,
                            ModelCompileState& state);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_COMPILER_LAYER_GRAPHS_H_
