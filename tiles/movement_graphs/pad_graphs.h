#ifndef KORVEX_TILES_MOVEMENT_GRAPHS_PAD_GRAPHS_H_
#define KORVEX_TILES_MOVEMENT_GRAPHS_PAD_GRAPHS_H_

// Writing a padding value around data that stays where it is: padding
// pieces that start and end on whole narrow-memory words along z are
// written from immediates; the others are copied from a per-tile scratch
// word that a store-immediate graph fills beforehand.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "config/chip_config.pb.h"
#include "model/shapes/tensor_distribution.h"
#include "tiles/tensor_graph/tensor_graph.h"

namespace korvex::tiles {

// "<layer>::StoreImmediate": on every tile holding target data, `words`
// elements of `pad_value` at index 0 of the scratch allocation.
std::unique_ptr<TensorGraph> BuildStoreImmediateGraph(
    const std::string& layer_name, int32_t pad_value, int32_t element_bytes,
    int32_t words, std::optional<int32_t> scratch_id,
    const model::TensorDistribution& target);

// Fills what the target's single piece per tile holds beyond the source;
// source and target share one allocation.
std::unique_ptr<TensorGraph> BuildPadGraph(
    const std::string& name, int32_t element_bytes, int32_t pad_value,
    int32_t words, std::optional<int32_t> scratch_id,
    const model::TensorDistribution& source,
    const model::TensorDistribution& target);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_MOVEMENT_GRAPHS_PAD_GRAPHS_H_
