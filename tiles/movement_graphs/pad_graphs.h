#ifndef KORVEX_TILES_MOVEMENT_GRAPHS_PAD_GRAPHS_H_
#define KORVEX_TILES_MOVEMENT_GRAPHS_PAD_GRAPHS_H_

// Writing a padding value around data that stays where it is: padding
// pieces that start and end on whole narrow-memory words along z are
// written from immediates; the others are copied from a per-tile scratch
// word that a store-immediate graph fills beforehand.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/chip_config.pb.h"
#include "memory/buffer_kinds.h"
#include "model/layers/layer.h"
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

// What an INTERNAL_PADDING layer's graphs need of the compile.
struct InternalPaddingRequest {
  // A fresh allocation id of the compile.
  std::function<int32_t()> next_allocation_id;
  // Records the purpose of a narrow-memory allocation id of the layer.
  std::function<void(int32_t, NarrowMemoryBufferKind)> set_narrow_buffer_kind;
  // Gives the graph's narrow-memory objects without an id the input's or
  // the layer's allocation id.
  std::function<void(int32_t input_id, int32_t layer_id, TensorGraph&)>
      assign_allocation_ids;
  const ChipConfig* config = nullptr;
};

// The pad graph of an INTERNAL_PADDING layer from its input's distribution
// to its own, preceded by the store-immediate graph when some padding piece
// is not word-aligned along z. Takes one scratch allocation id per call.
std::vector<std::unique_ptr<TensorGraph>> BuildInternalPaddingGraphs(
    const Layer& layer, const model::TensorDistribution& source,
    const model::TensorDistribution& target,
    const std::vector<int32_t>& input_allocation_ids,
    int32_t layer_allocation_id, const InternalPaddingRequest& request);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_MOVEMENT_GRAPHS_PAD_GRAPHS_H_
