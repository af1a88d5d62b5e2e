#ifndef KORVEX_TILES_COMPUTE_GRAPH_COMPUTE_OP_BUILDERS_H_
#define KORVEX_TILES_COMPUTE_GRAPH_COMPUTE_OP_BUILDERS_H_

#include <cstdint>

#include "config/chip_config.pb.h"
#include "loops/buffers/access_widths.h"
#include "loops/nests/loop_nest.h"
#include "loops/nests/tensor_traversal_loops.h"
#include "model/shapes/memory_buffer.h"
#include "model/shapes/tensor_layout.h"
#include "tiles/compute_graph/compute_op_loops.h"

// The records of the tensor operations the pooling, rescaling,
// matrix-multiply, fully connected and vector generators emit, each from a
// one-node graph over the operation's buffers (see ComputeGraphBuilder).
// The data type of an operand is its buffer's. Broken contracts are fatal
// checks.

namespace korvex::tiles {

// Pooling as compute type 7 (operation 9): compute, input, output and
// partial-sum nests.
ComputeOpLoops BuildPoolingComputeGraphKind7(const ChipConfig& config,
                                             const TensorTraversalLoops& loops,
                                             const model::MemoryBuffer& input,
                                             const model::MemoryBuffer& output);
// Pooling with per-window parameters as compute type 3 (operation 8), the
// parameters held still from the output channel loop outward. Double-
// buffered parameters of `m` x `n` windows are walked by
// InitPoolingParameterLoops, and the compute nest follows them.
ComputeOpLoops BuildPoolingComputeGraph(
    const ChipConfig& config, const TensorTraversalLoops& loops, int32_t m,
    int32_t n, const model::MemoryBuffer& input,
    const model::TensorMemoryBuffer& parameters,
    const model::MemoryBuffer& output);
// Pooling as compute type 5 (operation 7): compute and input nests only.
ComputeOpLoops BuildPoolingComputeGraphKind5(const ChipConfig& config,
                                             const TensorTraversalLoops& loops,
                                             const model::MemoryBuffer& input,
                                             const model::MemoryBuffer& output);
// Rescaling as compute type 1 (operation 9 for 32-bit inputs, else 1), the
// loops of BuildRescalingLoops; parameters only when given.
ComputeOpLoops BuildRescalingComputeGraph(
    const ChipConfig& config, const TensorTraversalLoops& loops,
    const model::MemoryBuffer& input, const model::MemoryBufferBase* parameters,
    const model::MemoryBuffer& output);
// Matrix multiply as compute type b + 1 (operation 1).
ComputeOpLoops BuildMatrixMultiplyComputeGraph(
    const ChipConfig& config, const TensorTraversalLoops& loops,
    const model::MemoryBuffer& input, const model::MemoryBufferBase& parameters,
    const model::MemoryBufferBase& partial_sums,
    const model::MemoryBuffer& output, uint8_t b);
// Fully connected as compute type `k` (operation 8 for 3, else 1), the
// alternate floating-point mode with `f`. Double-buffered parameters are
// walked in halves of their rows. `widths` is the chip's table
// (AccessWidthTable(config)), or null to build it.
ComputeOpLoops BuildFullyConnectedComputeGraph(
    const ChipConfig& config, const AccessWidthTable* widths,
    const TensorTraversalLoops& loops, int32_t k, bool f,
    const model::MemoryBuffer& input,
    const model::TensorMemoryBuffer& parameters,
    const model::MemoryBufferBase* partial_sums,
    const model::MemoryBuffer& output);
// An element-wise operation of `n` output channels over the input's slice
// as compute type 1 (operation 1), its MAC mode by the input data type
// (0, 1, 3 or 4; others are fatal).
ComputeOpLoops BuildVectorComputeGraph(
    const ChipConfig& config, const model::MemoryBuffer& input,
    const model::MemoryBuffer& output,
    const model::MemoryBufferBase& parameters,
    const model::MemoryBufferBase& partial_sums, int32_t n);

// The parameter nest of a pooling over double-buffered parameters `p`:
// `count` windows of parameters per output position of `output_box`, the
// output's z in slices of p's slice bytes, counted in the cell words the
// compute addresses wide memory by (p's address row width). Slices that are
// no whole number of those words are fatal.
void InitPoolingParameterLoops(LoopNest& nest,
                               const model::TensorMemoryBuffer& p,
                               int32_t input_type, int32_t count,
                               const model::TensorBox& output_box);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_COMPUTE_GRAPH_COMPUTE_OP_BUILDERS_H_
