#include "tiles/compute_graph/compute_op_builders.h"

#include <memory>
#include <optional>
#include <utility>

#include "absl/strings/str_format.h"
#include "loops/builders/compute_loop_nests.h"
#include "loops/builders/layer_loop_builders.h"
#include "loops/builders/split_builders.h"
#include "loops/compute/compute_loops.h"
#include "loops/nests/traversal_regions.h"
#include "model/shapes/typed_array.h"
#include "support/check.h"
#include "tiles/compute_graph/compute_graph_builder.h"
#include "tiles/compute_graph/thread_work.h"
#include "tiles/tensor_graph/object_helpers.h"

namespace korvex::tiles {
namespace {

bool IsFloatingPoint(int32_t data_type) {
  return data_type >= 3 && data_type <= 5;
}

const TensorTraversalLoops& OperandLoops(const TensorGraphCompute& node,
                                         int slot) {
  KORVEX_CHECK(slot < static_cast<int>(node.inputs.size()));
  return node.inputs[slot].loops;
}

std::unique_ptr<ComputeLoopNest> OperandNest(const ChipConfig& config,
                                             int32_t data_type,
                                             const TensorTraversalLoops& loops,
                                             bool cell_group) {
  return std::make_unique<ComputeLoopNest>(config, data_type, loops,
                                           cell_group);
}

std::unique_ptr<LoopNest> TileNest(const ChipConfig& config, int32_t data_type,
                                   const TensorTraversalLoops& loops) {
  auto nest = std::make_unique<TileLoopNest>();
  InitForTile(*nest, config, data_type, loops);
  return nest;
}

std::unique_ptr<LoopNest> BufferNest(const ChipConfig& config,
                                     const TensorTraversalLoops& loops,
                                     bool flag) {
  auto nest = std::make_unique<TileLoopNest>();
  InitWithBuffer(*nest, config, loops, flag);
  return nest;
}

std::unique_ptr<LoopNest> TraversalNest(const TensorTraversalLoops& loops) {
  auto nest = std::make_unique<TileLoopNest>();
  AddTraversalLoops(*nest, loops);
  return nest;
}

std::unique_ptr<ComputeLoopNest> InputNest(const ChipConfig& config,
                                           const TensorGraphCompute& node,
                                           int32_t data_type, bool cell_group) {
  return OperandNest(config, data_type, OperandLoops(node, kComputeInputSlot),
                     cell_group);
}

std::unique_ptr<ComputeLoopNest> OutputNest(const ChipConfig& config,
                                            const TensorGraphCompute& node,
                                            int32_t data_type) {
  KORVEX_CHECK(!node.outputs.empty());
  return OperandNest(config, data_type, node.outputs[0].loops, false);
}

}  // namespace

ComputeOpLoops BuildPoolingComputeGraphKind7(
    const ChipConfig& config, const TensorTraversalLoops& loops,
    const model::MemoryBuffer& input, const model::MemoryBuffer& output) {
  ComputeGraphBuilder builder(&config, nullptr, 7, false, false, loops);
  builder.SetOutput(output).SetInput(input);
  LoweredComputeOp op = LowerComputeOp(config, builder, 9);
  op.loops.input_loops = InputNest(config, *op.node, input.data_type, false);
  op.loops.output_loops = OutputNest(config, *op.node, output.data_type);
  op.loops.partial_loops =
      TraversalNest(OperandLoops(*op.node, kComputePartialSlot));
  return std::move(op.loops);
}

ComputeOpLoops BuildPoolingComputeGraph(
    const ChipConfig& config, const TensorTraversalLoops& loops, int32_t m,
    int32_t n, const model::MemoryBuffer& input,
    const model::TensorMemoryBuffer& parameters,
    const model::MemoryBuffer& output) {
  TensorTraversalLoops held = loops;
  FreezeTensorFromLoop("zo", kParamSlot, held);
  FreezePartialLoops(held);
  ComputeGraphBuilder builder(&config, nullptr, 3,
                              IsFloatingPoint(input.data_type), false, held);
  builder.SetInput(input).SetOutput(output).SetParameters(parameters);
  LoweredComputeOp op = LowerComputeOp(config, builder, 8);
  op.loops.input_loops = InputNest(config, *op.node, input.data_type, false);
  op.loops.output_loops = OutputNest(config, *op.node, output.data_type);
  if (parameters.IsDoubleBuffered()) {
    auto walk = std::make_unique<LoopNest>();
    InitPoolingParameterLoops(*walk, parameters, input.data_type, m * n,
                              output.slice().box);
    // The parameters are produced once per pass of their double buffer.
    walk->ClearAttribute(kSyncProduceKind);
    const std::optional<int> double_loop =
        walk->FindAttributeLoop(kDoubleBufferKind);
    walk->MarkPosition(double_loop.value_or(walk->size()), kSyncProduceKind);
    op.loops.compute_loops = std::make_unique<LoopNest>();
    AppendCounterLoops(*op.loops.compute_loops, *walk);
    op.loops.compute_loops->ClearAttribute(kSyncProduceKind);
    op.loops.compute_loops->ClearAttribute(kSecondSyncProduceKind);
    op.loops.param_loops = std::move(walk);
  } else {
    op.loops.param_loops = TileNest(config, parameters.data_type,
                                    OperandLoops(*op.node, kComputeParamSlot));
  }
  op.loops.partial_loops =
      TraversalNest(OperandLoops(*op.node, kComputePartialSlot));
  return std::move(op.loops);
}

ComputeOpLoops BuildPoolingComputeGraphKind5(
    const ChipConfig& config, const TensorTraversalLoops& loops,
    const model::MemoryBuffer& input, const model::MemoryBuffer& output) {
  TensorTraversalLoops matched = loops;
  FreezePartialLoops(matched);
  ComputeGraphBuilder builder(&config, nullptr, 5,
                              IsFloatingPoint(input.data_type), false, matched);
  builder.SetInput(input).SetOutput(output);
  LoweredComputeOp op = LowerComputeOp(config, builder, 7);
  op.loops.input_loops = InputNest(config, *op.node, input.data_type, false);
  return std::move(op.loops);
}

ComputeOpLoops BuildRescalingComputeGraph(
    const ChipConfig& config, const TensorTraversalLoops& loops,
    const model::MemoryBuffer& input, const model::MemoryBufferBase* parameters,
    const model::MemoryBuffer& output) {
  // The chip flag that would rescale as compute type 3 (operation 8) is
  // absent from the tile configuration and reads false.
  ComputeGraphBuilder builder(&config, nullptr, 1,
                              IsFloatingPoint(input.data_type), false, loops);
  builder.SetInput(input).SetOutput(output);
  if (parameters != nullptr) builder.SetParameters(*parameters);
  const bool wide_input = input.data_type == 2 || input.data_type == 5;
  LoweredComputeOp op = LowerComputeOp(config, builder, wide_input ? 9 : 1);
  op.loops.input_loops = InputNest(config, *op.node, input.data_type, false);
  op.loops.output_loops = OutputNest(config, *op.node, output.data_type);
  if (parameters != nullptr) {
    op.loops.param_loops = TileNest(config, parameters->data_type,
                                    OperandLoops(*op.node, kComputeParamSlot));
  }
  op.loops.partial_loops =
      TraversalNest(OperandLoops(*op.node, kComputePartialSlot));
  return std::move(op.loops);
}

ComputeOpLoops BuildMatrixMultiplyComputeGraph(
    const ChipConfig& config, const TensorTraversalLoops& loops,
    const model::MemoryBuffer& input, const model::MemoryBufferBase& parameters,
    const model::MemoryBufferBase& partial_sums,
    const model::MemoryBuffer& output, uint8_t b) {
  const bool floating_point = IsFloatingPoint(input.data_type);
  ComputeGraphBuilder builder(&config, nullptr, b + 1, floating_point,
                              floating_point, loops);
  builder.SetInput(input)
      .SetParameters(parameters)
      .SetPartialSums(partial_sums)
      .SetOutput(output);
  LoweredComputeOp op = LowerComputeOp(config, builder, 1);
  op.loops.input_loops = InputNest(config, *op.node, input.data_type, b != 0);
  op.loops.output_loops = OutputNest(config, *op.node, output.data_type);
  op.loops.param_loops = TileNest(config, parameters.data_type,
                                  OperandLoops(*op.node, kComputeParamSlot));
  op.loops.partial_loops =
      BufferNest(config, OperandLoops(*op.node, kComputePartialSlot), false);
  return std::move(op.loops);
}

ComputeOpLoops BuildFullyConnectedComputeGraph(
    const ChipConfig& config, const AccessWidthTable* widths,
    const TensorTraversalLoops& loops, int32_t k, bool f,
    const model::MemoryBuffer& input,
    const model::TensorMemoryBuffer& parameters,
    const model::MemoryBufferBase* partial_sums,
    const model::MemoryBuffer& output) {
  const bool floating_point = IsFloatingPoint(input.data_type);
  ComputeGraphBuilder builder(&config, widths, k, floating_point,
                              floating_point && f, loops);
  builder.SetInput(input).SetOutput(output).SetParameters(parameters);
  if (partial_sums != nullptr) builder.SetPartialSums(*partial_sums);
  LoweredComputeOp op = LowerComputeOp(config, builder, k == 3 ? 8 : 1);
  if (parameters.IsDoubleBuffered()) {
    // The double loop walks one half of the buffer's rows per pass, in the
    // cell words that the compute addresses wide memory by.
    const int32_t rows = parameters.RequiredRows();
    KORVEX_CHECK(rows % 2 == 0);
    ScaledDoubleLoopOfOperand((rows / 2) * parameters.AddressRowWidth(),
                              *op.node);
  }
  op.loops.input_loops = InputNest(config, *op.node, input.data_type, k == 2);
  op.loops.param_loops = TileNest(config, parameters.data_type,
                                  OperandLoops(*op.node, kComputeParamSlot));
  op.loops.output_loops = OutputNest(config, *op.node, output.data_type);
  const TensorTraversalLoops& partial =
      OperandLoops(*op.node, kComputePartialSlot);
  op.loops.partial_loops = partial_sums != nullptr
                               ? BufferNest(config, partial, true)
                               : TraversalNest(partial);
  return std::move(op.loops);
}

ComputeOpLoops BuildVectorComputeGraph(
    const ChipConfig& config, const model::MemoryBuffer& input,
    const model::MemoryBuffer& output,
    const model::MemoryBufferBase& parameters,
    const model::MemoryBufferBase& partial_sums, int32_t n) {
  int32_t mac_mode = 0;
  switch (input.data_type) {
    case 0:
      mac_mode = 12;
      break;
    case 1:
      mac_mode = 0;
      break;
    case 3:
    case 4:
      mac_mode = 4;
      break;
    default:
      Fatal(absl::StrFormat("no vector operation on data type %d",
                            input.data_type));
  }
  TensorTraversalLoops loops =
      BuildTraversalLoopsForComputeNode(RegionAtOrigin(input), n);
  Loop& output_channels = loops.At(loops.FindLoop("zo"));
  if (output_channels.Has(kOutputSlot)) {
    output_channels.MutableTensorAttribute(kOutputSlot).increment = false;
  }
  ComputeGraphBuilder builder(
      &config, nullptr, 1, IsFloatingPoint(parameters.data_type), false, loops);
  builder.SetInput(input)
      .SetOutput(output)
      .SetParameters(parameters)
      .SetPartialSums(partial_sums);
  LoweredComputeOp op = LowerComputeOp(config, builder, 1);
  op.loops.mac_mode = mac_mode;
  op.loops.mac_mode_set = true;
  op.loops.input_loops = InputNest(config, *op.node, input.data_type, false);
  op.loops.param_loops = TileNest(config, parameters.data_type,
                                  OperandLoops(*op.node, kComputeParamSlot));
  op.loops.partial_loops =
      BufferNest(config, OperandLoops(*op.node, kComputePartialSlot), true);
  // The chip flag that would leave the output to the caller is absent from
  // the tile configuration and reads false.
  op.loops.output_loops = OutputNest(config, *op.node, output.data_type);
  op.loops.output_loops->ClearAttribute(kSyncProduceKind);
  return std::move(op.loops);
}

void InitPoolingParameterLoops(LoopNest& nest,
                               const model::TensorMemoryBuffer& p,
                               int32_t input_type, int32_t count,
                               const model::TensorBox& output_box) {
  KORVEX_CHECK(p.has_address());
  InitNestFromBuffer(nest, p);
  // The compute walks wide memory in cell words: the buffer's address, its
  // loop steps and its double-buffer offset are already in that unit, and
  // so must be the rows a slice takes.
  const int32_t width = p.AddressRowWidth();
  nest.row_width = width;
  const int32_t z = static_cast<int32_t>(model::Extent(output_box.z));
  const int32_t slice = p.SliceBytes();
  KORVEX_CHECK(slice > 0);
  const int64_t positions = model::Extent(output_box.x) *
                            model::Extent(output_box.y) *
                            model::Extent(output_box.batch);
  AddPsumDoubleBufferLoops(nest, p, count, static_cast<int32_t>(positions),
                           static_cast<int32_t>(CeilDivide(z, slice)));
  const int32_t rest = z % slice;
  nest.SetAttribute17(slice, rest == 0 ? slice : rest);
  const int32_t bytes = TypedArrayElementSize(input_type);
  KORVEX_CHECK(width > 0 && bytes * slice % width == 0 &&
               bytes * rest % width == 0);
  SetAttribute15(nest, bytes * slice / width, bytes * rest / width);
}

}  // namespace korvex::tiles
