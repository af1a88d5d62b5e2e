#ifndef KORVEX_TILES_LOWERING_COMPUTE_GRAPH_CREATION_H_
#define KORVEX_TILES_LOWERING_COMPUTE_GRAPH_CREATION_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "config/chip_config.pb.h"
#include "loops/buffers/access_widths.h"
#include "loops/nests/tensor_traversal_loops.h"
#include "model/shapes/region.h"
#include "tiles/tensor_graph/tensor_graph.h"

// One computation of a layer on one tile as a tensor graph: a compute node
// over fresh objects, its loops named by hardware level and its abstract
// objects placed in narrow or wide memory.

namespace korvex::tiles {

struct ComputeOperandDescription {
  model::Region region;
  int32_t element_size = 1;
  // Where the operand's buffer starts and how many rows its slice needs,
  // in rows of the memory it ends up in.
  int32_t buffer_rows = 0;
  int32_t required_rows = 0;
  // The box the main loops reach for the operand's slot, when the caller
  // has made it already; parameters and partial sums take it as their
  // layout instead of walking the loops again.
  std::optional<model::StridedBox> reached_box = std::nullopt;
};

struct ComputeDescription {
  // Required.
  const ChipConfig* config = nullptr;
  // The chip's own table when not given.
  const AccessWidthTable* widths = nullptr;
  int32_t compute_type = 0;
  bool floating_point = false;
  bool second_floating_point = false;
  TensorTraversalLoops main_loops;
  std::optional<ComputeOperandDescription> input;
  std::optional<ComputeOperandDescription> second_input;
  std::optional<ComputeOperandDescription> output;
  std::optional<ComputeOperandDescription> parameter;
  // Partial sums; always 4-byte elements.
  std::optional<ComputeOperandDescription> accumulator;
};

// The bytes of one row of a memory the lowering places objects in: what a
// buffer's start row and required rows are counted in there.
int32_t PlacedRowBytes(const AccessWidthTable& widths, int32_t memory_type);

// The graph "<base_name>::tg<id>" with the one compute node. Compute type
// 0, no main loops, or a missing input or output is fatal.
std::unique_ptr<TensorGraph> CreateTensorGraph(
    const std::string& base_name, const ComputeDescription& description);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_LOWERING_COMPUTE_GRAPH_CREATION_H_
