/*
 * Turns a convolution's compute node into a record of operation type, MAC mode and five loop
 * nests, and supplies the attribute, operand and MAC mode helpers for doing so.
 * BuildConvolutionComputeGraph drives the path: it picks the operation and mode, copies the node's
 * main loops into the compute nest, sets two size attributes derived from the output and input
 * operands, then builds the operand nests. Each size attribute is a pair, a regular value and one
 * for the last, possibly shorter, step. BuildRescalingLoops stands apart and prepares traversal
 * loops for rescaling.
 */
#include "tiles/compute_graph/compute_op_loops.h"

#include <vector>

#include "absl/strings/str_format.h"
#include "loops/builders/layer_loop_builders.h"
#include "loops/compute/compute_loops.h"
#include "loops/nests/loop.h"
#include "loops/nests/traversal_regions.h"
#include "model/shapes/tensor_layout.h"
#include "model/shapes/typed_array.h"
#include "support/check.h"
#include "tiles/compute_graph/thread_work.h"
#include "tiles/tensor_graph/object_helpers.h"

namespace korvex::tiles {
namespace {

// The compute type whose array works in cell groups.
constexpr int32_t kCellGroupComputeType = 2;

// Sizes and regions are read through this check, so an operand with no object, or one not yet
// allocated, is fatal before its fields are used.
const TensorGraphObject& ValidObject(const NodeOperand& operand) {
  KORVEX_CHECK(operand.object != nullptr && IsAllocated(*operand.object));
  return *operand.object;
}

// The factor from per-cell elements to what a whole group handles; it is 1 outside the cell-group
// type, so callers can multiply unconditionally.
int32_t CellsOfType(const ChipConfig& config, int32_t compute_type) {
  return compute_type == kCellGroupComputeType
             ? config.tile_config().cells_per_group()
             : 1;
}

}  // namespace

// A `b` of 0 means there is no shorter last step, and `a` is stored for both: (4, 0) becomes (4,
// 4), while (4, 1) stays as it is.
void SetAttribute15(LoopNest& nest, int32_t a, int32_t b) {
  const absl::Status status = nest.SetAttribute(
      kTensorOperationValueMaskKind, AttributeValuePair{a, b == 0 ? a : b});
  KORVEX_CHECK(status.ok());
}

// Reads the byte end of the innermost output loop, so the node's output loops must be in place
// first. With 4-byte elements, an end of 64 and an alternate end of 40 give the pair 16 and 10; a
// cell-group node multiplies both by the cells of a group.
void SetOutputElementsAttribute(LoopNest& nest, const ChipConfig& config,
                                const TensorGraphNode& node) {
  KORVEX_CHECK(!node.outputs.empty());
  const NodeOperand& output = node.outputs[0];
  const int32_t element_bytes = ValidObject(output).element_size;
  KORVEX_CHECK(output.loops.size() > 0);
  const Loop& innermost = output.loops.At(0);
  const int32_t cells = CellsOfType(config, node.AsCompute()->compute_type);
  const int32_t elements =
      ExactPositiveDivide(innermost.end, element_bytes) * cells;
  int32_t last = elements;
  if (innermost.alternate_end.has_value()) {
    last = ExactPositiveDivide(innermost.alternate_end->end, element_bytes) *
           cells;
  }
  const absl::Status status = nest.SetAttribute(
      kTensorOperationPositionKind,
      AttributeValuePair{elements, last == 0 ? elements : last});
  KORVEX_CHECK(status.ok());
}

// Counts the narrow memory words one input z block takes, rounded up. If a word were 32 bytes,
// blocks of 64 bytes over a z of 80 would give 2 words, and 1 for the 16 bytes left over.
void SetInputWordsAttribute(LoopNest& nest, const ChipConfig& config,
                            const TensorGraphNode& node) {
  const int32_t compute_type = node.AsCompute()->compute_type;
  // Compute type 1 gets no such attribute, and its input need not have a z block loop.
  if (compute_type == 1) return;
  KORVEX_CHECK(!node.inputs.empty());
  const NodeOperand& input = node.inputs[kComputeInputSlot];
  const TensorGraphObject& object = ValidObject(input);
  const int64_t z_bytes =
      model::RangeSize(object.region.z) * int64_t{object.element_size};
  const std::vector<int> blocks = input.loops.LoopsWithAttribute(kZInBlockSlot);
  KORVEX_CHECK(!blocks.empty());
  // A copy, so the scaling below leaves the node's own loops unchanged.
  Loop block = input.loops.At(blocks.back());
  if (block.Has(kInputSlot)) {
    const TensorAttribute& walk = block.GetTensorAttribute(kInputSlot);
    // Converts the loop's step to the distance the input moves along z, because it is compared
    // with z_bytes below.
    if (walk.dimension == 0) {
      block.ScaleBy(walk.multiplier);
      block.DivideBy(walk.divisor);
    }
  }
  const TileArrayConfig& tiles = config.tile_config();
  // Cell groups take their step from the chip's configuration instead of the loop, though the
  // block loop must still exist.
  const int32_t step =
      compute_type == kCellGroupComputeType ? tiles.option_54() : block.step;
  const int32_t word = tiles.narrow_memory_row_bytes();
  KORVEX_CHECK(step > 0);
  const int32_t words = static_cast<int32_t>(CeilDivide(step, word));
  const int32_t last = static_cast<int32_t>(CeilDivide(z_bytes % step, word));
  // A remainder of 0 means z divides evenly, so the last block is a full one.
  SetAttribute15(nest, words, last == 0 ? words : last);
}

const TensorGraphObject& SecondOperandObject(const TensorGraphNode& node) {
  KORVEX_CHECK(node.inputs.size() >= 2);
  return ValidObject(node.inputs[kComputeSecondInputSlot]);
}

const TensorGraphObject& ThirdOperandObject(const TensorGraphNode& node) {
  KORVEX_CHECK(node.inputs.size() >= 3);
  return ValidObject(node.inputs[kComputeParamSlot]);
}

// Floating-point inputs (3 and 4) get mode 4 whatever the parameter type. For inputs 0 and 1 the
// parameter type decides too: 0 with 0 gives 14, 0 with 1 or 1 with 0 gives 12, and 1 with 1 gives
// 0. Parameter types 2 to 5 are fatal with these inputs.
int32_t VectorOpConstant(int32_t input, int32_t parameters) {
  if (input == 3 || input == 4) return 4;
  if (input != 0 && input != 1) {
    Fatal(absl::StrFormat("no vector MAC mode for input data type %d", input));
  }
  switch (parameters) {
    case 0:
      return input == 0 ? 14 : 12;
    case 1:
      return input == 0 ? 12 : 0;
    case 2:
    case 3:
    case 4:
    case 5:
      Fatal(absl::StrFormat("no vector MAC mode for data types %d and %d",
                            input, parameters));
    default:
      return 4;
  }
}

// Fixed-point modes follow from the bytes multiplied at once, input bytes times parameter bytes.
// One-byte inputs stepping 2 elements against one-byte parameters make 2, hence mode 12. An empty
// result, for the second floating-point variant, tells the caller to leave the mode unset.
std::optional<int32_t> ConvolutionMacMode(const ChipConfig& config,
                                          const TensorGraphCompute& node) {
  if (node.floating_point) {
    if (node.second_floating_point) return std::nullopt;
    return 4;
  }
  KORVEX_CHECK(!node.inputs.empty());
  const NodeOperand& input = node.inputs[kComputeInputSlot];
  int32_t steps = 1;
  // Type 3 counts a single input element, whatever its innermost loop steps by.
  if (node.compute_type != 3) {
    int32_t element_bytes = ValidObject(input).element_size;
    KORVEX_CHECK(input.loops.size() > 0);
    const Loop& first = input.loops.At(0);
    // A z block step of a cell-group node spans the whole group, so it is divided by the group's
    // cells as well to get the elements per cell.
    if (node.compute_type == kCellGroupComputeType &&
        first.Has(kZInBlockSlot)) {
      element_bytes *= config.tile_config().cells_per_group();
    }
    steps = ExactPositiveDivide(first.step, element_bytes);
  }
  const int32_t input_bytes = steps * ValidObject(input).element_size;
  const int32_t parameter_bytes = ThirdOperandObject(node).element_size;
  const int32_t mac = input_bytes * parameter_bytes;
  switch (mac) {
    case 3:
    case 4:
      return 0;
    case 2:
      return 12;
    case 1:
      return 14;
    default:
      Fatal(absl::StrFormat(
          "Invalid fixed point mac bytes: input %d, param %d, mac %d",
          input_bytes, parameter_bytes, mac));
  }
}

// The data types describe the operand nests only; the MAC mode comes from the element sizes in the
// node. Any nonzero `partial_flag` counts as set. Compute types other than 1, 2 and 3 are fatal
// before a nest is built.
ComputeOpLoops BuildConvolutionComputeGraph(const ChipConfig& config,
                                            const TensorGraphCompute& node,
                                            int32_t input_type,
                                            int32_t parameter_type,
                                            int32_t output_type,
                                            int32_t partial_flag) {
  ComputeOpLoops result;
  switch (node.compute_type) {
    case 3:
      result.operation_type = 8;
      break;
    case 1:
    case 2:
      result.operation_type = 1;
      break;
    default:
      Fatal(absl::StrFormat("no convolution operation for compute type %d",
                            node.compute_type));
  }
  if (const std::optional<int32_t> mode = ConvolutionMacMode(config, node)) {
    result.mac_mode = *mode;
    result.mac_mode_set = true;
  }
  // The loops are copied in first and the attributes then set on the filled nest; both are
  // computed from the operands' loops, not from these.
  result.compute_loops = std::make_unique<LoopNest>();
  FromTraversalLoops(*result.compute_loops, node.main_loops);
  SetOutputElementsAttribute(*result.compute_loops, config, node);
  SetInputWordsAttribute(*result.compute_loops, config, node);
  // Guards the partial-sum operand read further down; the MAC mode step returns early for floating
  // point, without looking at the inputs.
  KORVEX_CHECK(node.inputs.size() > kComputePartialSlot);
  result.input_loops = std::make_unique<ComputeLoopNest>(
      config, input_type, node.inputs[kComputeInputSlot].loops,
      node.compute_type == kCellGroupComputeType);
  auto parameters = std::make_unique<TileLoopNest>();
  InitForTile(*parameters, config, parameter_type,
              node.inputs[kComputeParamSlot].loops);
  result.param_loops = std::move(parameters);
  auto partial_sums = std::make_unique<TileLoopNest>();
  InitWithBuffer(*partial_sums, config, node.inputs[kComputePartialSlot].loops,
                 partial_flag != 0);
  result.partial_loops = std::move(partial_sums);
  KORVEX_CHECK(!node.outputs.empty());
  result.output_loops = std::make_unique<ComputeLoopNest>(
      config, output_type, node.outputs[0].loops, false);
  return result;
}

// Both regions are taken at the origin, so the loops do not depend on where the tiles lie in their
// tensors. The freezes edit finished loops, the first finding its place by the name "zo", and so
// must follow the build.
TensorTraversalLoops BuildRescalingLoops(const ChipConfig& config,
                                         const Layer& layer,
                                         const model::MemoryBuffer& input,
                                         const model::MemoryBuffer& output) {
  TensorTraversalLoops loops =
      BuildBlockedComputeLoops(layer, RegionAtOrigin(input),
                               RegionAtOrigin(output), std::nullopt, config);
  FreezeTensorFromLoop("zo", kParamSlot, loops);
  FreezePartialLoops(loops);
  return loops;
}

}  // namespace korvex::tiles
