#ifndef KORVEX_LOOPS_COMPUTE_COMPUTE_LOOPS_H_
#define KORVEX_LOOPS_COMPUTE_COMPUTE_LOOPS_H_

#include <cstdint>
#include <optional>
#include <utility>

#include "config/chip_config.pb.h"
#include "loops/nests/tensor_traversal_loops.h"
#include "model/layers/layer.h"
#include "model/shapes/region.h"

// The traversals that describe the compute one tile performs for a layer:
// named loops ("zi" input channels, "zo" output channels, "z" channels that
// input and output share, "kx"/"ky" the kernel window, "x", "y", "b") whose
// tensor attributes say which operand each walks, the channel loops cut
// into blocks (outer loop name + ".block"), reordered and marked
// ("z_out_block", "z_in_block", "param_sync"). Loop orders are innermost
// first. Block sizes must be at least 1.

namespace korvex::tiles {

// {y, x} pairs.
using KernelSize = std::pair<int32_t, int32_t>;

// Bytes per element of the layer's output.
int32_t OutputElementSizeBytes(const Layer& layer);
// Bytes per element of the layer's parameters.
int32_t ParameterElementSizeBytes(const Layer& layer);

// Convolution and 3-D convolution; `order_mode` 1..4 places the
// input-channel block loop among the spatial and batch loops.
TensorTraversalLoops BuildBlockedConvLoops(const Layer& layer,
                                           const model::Region& input,
                                           const model::Region& output,
                                           int32_t zi_block, int32_t order_mode,
                                           int32_t zo_block);
// Depthwise and other windowed layers with one-hot parameters.
TensorTraversalLoops BuildBlockedWindowLoops(
    const Layer& layer, const model::Region& input, const model::Region& output,
    bool one_hot_mode, std::optional<int32_t> output_channels,
    const ChipConfig& config);
// Whether a fully connected layer walks its outputs twice through a
// "dummy" loop (one-byte data, few input bytes, many outputs).
bool UseFullyConnectedDummyLoop(const Layer& layer, const ChipConfig& config);
// Fully connected and other pointwise computes.
TensorTraversalLoops BuildBlockedComputeLoopsWithDummy(
    const Layer& layer, const model::Region& input, const model::Region& output,
    int32_t zi_block, int32_t zo_block, const ChipConfig& config);
// Channel-wise computes whose input and output share their bounds.
TensorTraversalLoops BuildBlockedComputeLoops(
    const Layer& layer, const model::Region& input, const model::Region& output,
    std::optional<int32_t> output_block, const ChipConfig& config);
// A kernel walk over an output region.
TensorTraversalLoops BuildBlockedLoopsForKernel(const model::Region& output,
                                                KernelSize kernel,
                                                int32_t z_block);
// The unblocked loops of a compute node: zi, zo, x, y, b.
TensorTraversalLoops BuildTraversalLoopsForComputeNode(
    const model::Region& region, int32_t output_channels);

// Pooling windows; `mode` must be set.
TensorTraversalLoops BuildBlockedPoolingLoops(const Layer& layer,
                                              const model::Region& input,
                                              const model::Region& output,
                                              bool mode,
                                              const ChipConfig& config);
// Average pooling with per-position parameters.
TensorTraversalLoops BuildBlockedAvgPoolLoops(const Layer& layer,
                                              const model::Region& input,
                                              const model::Region& output,
                                              bool one_hot_mode,
                                              const ChipConfig& config);
// Matrix multiplication: the left operand is the "input", the right one
// the "param"; the output's z is the right operand's output column.
TensorTraversalLoops BuildMatmulLoops(const model::Region& left,
                                      const model::Region& right,
                                      bool right_transposed,
                                      int32_t rhs_out_block, int32_t dot_a,
                                      int32_t lhs_out_block, int32_t dot_b,
                                      std::optional<int32_t> dot_c);
// An element-wise operation over one region, reading two operands in turn
// through the two-iteration "operand" loop.
TensorTraversalLoops BuildBlockedOperandLoops(const model::Region& region,
                                              int32_t z_block);
// Loops z, x, y, b walking the region for all four operands.
TensorTraversalLoops BuildTraversalLoopsForDimensions(
    const model::Region& region);

}  // namespace korvex::tiles

#endif  // KORVEX_LOOPS_COMPUTE_COMPUTE_LOOPS_H_
