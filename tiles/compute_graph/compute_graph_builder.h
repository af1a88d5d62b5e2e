#ifndef KORVEX_TILES_COMPUTE_GRAPH_COMPUTE_GRAPH_BUILDER_H_
#define KORVEX_TILES_COMPUTE_GRAPH_COMPUTE_GRAPH_BUILDER_H_

#include <cstdint>
#include <memory>

#include "config/chip_config.pb.h"
#include "loops/buffers/access_widths.h"
#include "loops/nests/tensor_traversal_loops.h"
#include "model/shapes/memory_buffer.h"
#include "tiles/compute_graph/compute_op_loops.h"
#include "tiles/lowering/compute_graph_creation.h"
#include "tiles/tensor_graph/tensor_graph.h"

// One tensor operation of a layer code generator described over its memory
// buffers, made a one-node graph, lowered as the layers' own graphs are,
// and read back as the loop nests the instruction emitter takes. Broken
// contracts are fatal checks.

namespace korvex::tiles {

class ComputeGraphBuilder {
 public:
  // `config` is required; `widths` may be null for the chip's own table.
  // A compute type of 0 is fatal when the graph is made.
  ComputeGraphBuilder(const ChipConfig* config, const AccessWidthTable* widths,
                      int32_t compute_type, bool floating_point,
                      bool fp_alternate_mode,
                      const TensorTraversalLoops& loops);

  // Each slot once (a second time is fatal). Inputs and outputs span their
  // buffer's slice at the origin of its layout; parameters and partial sums
  // what the loops reach of them.
  ComputeGraphBuilder& SetInput(const model::MemoryBuffer& buffer);
  ComputeGraphBuilder& SetOutput(const model::MemoryBuffer& buffer);
  ComputeGraphBuilder& SetParameters(const model::MemoryBufferBase& buffer);
  ComputeGraphBuilder& SetPartialSums(const model::MemoryBufferBase& buffer);

  // "ComputeGraph::tg<n>" with the one compute node; its partial sums are
  // 4-byte elements at row 0 when no buffer was given.
  std::unique_ptr<TensorGraph> Create() const;

 private:
  ComputeDescription description_;
};

// The common sequence after the slots are set: the graph made, its last
// compute node lowered and post-processed, and the record's compute nest
// (the node's loops with the output-elements and input-words attributes)
// filled. The graph is returned with the node for the kind's operand nests.
struct LoweredComputeOp {
  std::unique_ptr<TensorGraph> graph;
  TensorGraphCompute* node = nullptr;
  ComputeOpLoops loops;
};
LoweredComputeOp LowerComputeOp(const ChipConfig& config,
                                const ComputeGraphBuilder& builder,
                                uint32_t operation_type);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_COMPUTE_GRAPH_COMPUTE_GRAPH_BUILDER_H_
