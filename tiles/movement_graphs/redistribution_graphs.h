#ifndef KORVEX_TILES_MOVEMENT_GRAPHS_REDISTRIBUTION_GRAPHS_H_
#define KORVEX_TILES_MOVEMENT_GRAPHS_REDISTRIBUTION_GRAPHS_H_

// The tensor graphs of a TENSOR_MOVEMENT layer: its redistribution planned
// into moves, one graph per move that moves data, with the allocation ids
// of every buffer the moves pass through and the purpose of each.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/chip_config.pb.h"
#include "memory/buffer_kinds.h"
#include "model/shapes/tensor_distribution.h"
#include "redistribution/step_expansion.h"
#include "tiles/movement_graphs/graph_support.h"
#include "tiles/tensor_graph/tensor_graph.h"

namespace korvex::tiles {

struct RedistributionGraphRequest {
  TransformChain transforms;
  std::function<void(int32_t, NarrowMemoryBufferKind)> set_narrow_buffer_kind;
  std::function<void(int32_t, WideMemoryBufferKind)> set_wide_buffer_kind;
  std::string layer_name;
  int32_t pad_value = 0;
  // Exactly one.
  std::vector<int32_t> input_allocation_ids;
  int32_t output_allocation_id = 0;
  const ChipConfig* config = nullptr;
  // The memory planner's narrow memory per tile.
  int32_t tile_memory_bytes = 0;
  // Copies may pass through a wide-memory relay buffer.
  bool use_wide_relay = false;
  ComputeGraphIdAssigner assign_allocation_ids;
};

// The graphs in execution order (a pad first); moves whose graphs only
// hold in-place moves leave none. Requests the relay, ring and wide relay
// ids and one id per intermediate buffer from `next_allocation_id`, nothing
// when the redistribution moves nothing.
std::vector<std::unique_ptr<TensorGraph>> BuildRedistributionGraphs(
    int32_t data_type, const model::TensorDistribution& source,
    const model::TensorDistribution& target,
    const std::function<int32_t()>& next_allocation_id,
    const RedistributionGraphRequest& request);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_MOVEMENT_GRAPHS_REDISTRIBUTION_GRAPHS_H_
