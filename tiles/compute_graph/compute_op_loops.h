#ifndef KORVEX_TILES_COMPUTE_GRAPH_COMPUTE_OP_LOOPS_H_
#define KORVEX_TILES_COMPUTE_GRAPH_COMPUTE_OP_LOOPS_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "config/chip_config.pb.h"
#include "loops/builders/compute_loop_nests.h"
#include "loops/nests/loop_nest.h"
#include "loops/nests/tensor_traversal_loops.h"
#include "model/layers/layer.h"
#include "model/shapes/memory_buffer.h"
#include "tiles/tensor_graph/tensor_graph.h"

// What a layer code generator hands the instruction emitter for one tensor
// operation: the operation type, its MAC mode when the kind fixes one, and
// the loop nests of the compute and of each operand, read from a lowered
// compute node. Broken contracts are fatal checks.

namespace korvex::tiles {

struct ComputeOpLoops {
  // 1, 7, 8 or 9.
  uint32_t operation_type = 0;
  // 0, 4, 12 or 14; meaningful only when set.
  int32_t mac_mode = 0;
  bool mac_mode_set = false;
  std::unique_ptr<LoopNest> compute_loops;
  std::unique_ptr<ComputeLoopNest> input_loops;
  std::unique_ptr<LoopNest> param_loops;
  std::unique_ptr<LoopNest> partial_loops;
  std::unique_ptr<ComputeLoopNest> output_loops;
};

// Loop-nest attribute 15 := (a, b), b = 0 standing for a.
void SetAttribute15(LoopNest& nest, int32_t a, int32_t b);

// Attribute 17 of the compute nest: the output elements of the innermost
// output loop (and of its alternate end), in cells of a group for compute
// type 2. An output that is no valid object, or a loop end that is no
// whole number of elements, is fatal.
void SetOutputElementsAttribute(LoopNest& nest, const ChipConfig& config,
                                const TensorGraphNode& node);
// Attribute 15 of the compute nest for compute types other than 1: the
// narrow words of one z-in block of the input, and of the last, shorter
// one. The input must have a z-in block loop (fatal otherwise).
void SetInputWordsAttribute(LoopNest& nest, const ChipConfig& config,
                            const TensorGraphNode& node);

// The valid object of input slot 1 (slot 2) of a node.
const TensorGraphObject& SecondOperandObject(const TensorGraphNode& node);
const TensorGraphObject& ThirdOperandObject(const TensorGraphNode& node);

// The MAC mode of an element-wise operation on input data type `input` and
// parameter data type `parameters`: 14 (one byte each), 12, 0, or 4 for
// floating point; the pairs no unit runs are fatal.
int32_t VectorOpConstant(int32_t input, int32_t parameters);

// The MAC mode of a convolution node: 4 for floating point (none in the
// alternate floating-point mode), else by the bytes one multiply takes of
// the input and of the parameters: 14 for one, 12 for two, 0 for three or
// four; any other count is fatal.
std::optional<int32_t> ConvolutionMacMode(const ChipConfig& config,
                                          const TensorGraphCompute& node);

// The record of a convolution node the generator has built and lowered:
// operation type 8 for compute type 3, 1 for types 1 and 2 (others are
// fatal), its MAC mode and the loop nests of the compute, input,
// parameters, partial sums and output.
ComputeOpLoops BuildConvolutionComputeGraph(const ChipConfig& config,
                                            const TensorGraphCompute& node,
                                            int32_t input_type,
                                            int32_t parameter_type,
                                            int32_t output_type,
                                            int32_t partial_flag);

// The traversal of the rescaling generator: the layer's blocked compute
// loops over the two buffers, the parameters held still from the output
// channel loop outward and the partial sums walking with the output.
TensorTraversalLoops BuildRescalingLoops(const ChipConfig& config,
                                         const Layer& layer,
                                         const model::MemoryBuffer& input,
                                         const model::MemoryBuffer& output);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_COMPUTE_GRAPH_COMPUTE_OP_LOOPS_H_
