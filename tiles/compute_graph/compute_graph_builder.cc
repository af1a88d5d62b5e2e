#include "tiles/compute_graph/compute_graph_builder.h"

#include <optional>
#include <utility>

#include "loops/builders/layer_loop_builders.h"
#include "loops/nests/traversal_regions.h"
#include "model/shapes/region.h"
#include "support/check.h"
#include "tiles/compute_graph/thread_work.h"
#include "tiles/lowering/compute_loop_lowering.h"

namespace korvex::tiles {
namespace {

constexpr int32_t kPartialSumElementBytes = 4;

ComputeOperandDescription Operand(const model::MemoryBufferBase& buffer,
                                  const model::Region& region) {
  ComputeOperandDescription operand;
  operand.region = region;
  operand.element_size = buffer.element_bytes;
  operand.buffer_rows = buffer.StartRow();
  operand.required_rows = buffer.RequiredRows();
  return operand;
}

// An operand over what the loops reach for `slot`: its box is made here,
// once, from the same region the graph would walk the loops for again.
ComputeOperandDescription ReachedOperand(const model::MemoryBufferBase& buffer,
                                         const TensorTraversalLoops& loops,
                                         int slot) {
  ComputeOperandDescription operand =
      Operand(buffer, PerDimensionLoops(loops, slot));
  operand.reached_box = model::MakeStridedBox(operand.region);
  return operand;
}

void SetOnce(std::optional<ComputeOperandDescription>& slot,
             ComputeOperandDescription operand) {
  KORVEX_CHECK(!slot.has_value());
  slot = std::move(operand);
}

}  // namespace

ComputeGraphBuilder::ComputeGraphBuilder(const ChipConfig* config,
                                         const AccessWidthTable* widths,
                                         int32_t compute_type,
                                         bool floating_point,
                                         bool fp_alternate_mode,
                                         const TensorTraversalLoops& loops) {
  description_.config = CheckNotNull(config, "config");
  description_.widths = widths;
  description_.compute_type = compute_type;
  description_.floating_point = floating_point;
  description_.second_floating_point = fp_alternate_mode;
  description_.main_loops = loops;
}

ComputeGraphBuilder& ComputeGraphBuilder::SetInput(
    const model::MemoryBuffer& buffer) {
  SetOnce(description_.input, Operand(buffer, RegionAtOrigin(buffer)));
  return *this;
}

ComputeGraphBuilder& ComputeGraphBuilder::SetOutput(
    const model::MemoryBuffer& buffer) {
  SetOnce(description_.output, Operand(buffer, RegionAtOrigin(buffer)));
  return *this;
}

ComputeGraphBuilder& ComputeGraphBuilder::SetParameters(
    const model::MemoryBufferBase& buffer) {
  SetOnce(description_.parameter,
          ReachedOperand(buffer, description_.main_loops, kParamSlot));
  return *this;
}

ComputeGraphBuilder& ComputeGraphBuilder::SetPartialSums(
    const model::MemoryBufferBase& buffer) {
  SetOnce(description_.accumulator,
          ReachedOperand(buffer, description_.main_loops, kPartialSlot));
  return *this;
}

std::unique_ptr<TensorGraph> ComputeGraphBuilder::Create() const {
  ComputeDescription description = description_;
  if (!description.accumulator.has_value()) {
    ComputeOperandDescription partial_sums;
    partial_sums.region =
        PerDimensionLoops(description.main_loops, kPartialSlot);
    partial_sums.reached_box = model::MakeStridedBox(partial_sums.region);
    partial_sums.element_size = kPartialSumElementBytes;
    description.accumulator = partial_sums;
  }
  return CreateTensorGraph("ComputeGraph", description);
}

LoweredComputeOp LowerComputeOp(const ChipConfig& config,
                                const ComputeGraphBuilder& builder,
                                uint32_t operation_type) {
  LoweredComputeOp op;
  op.graph = builder.Create();
  const auto& nodes = op.graph->nodes();
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    if ((*it)->IsCompute()) {
      op.node = (*it)->AsCompute();
      break;
    }
  }
  KORVEX_CHECK(op.node != nullptr);
  LowerComputeLoops(config, *op.node);
  PostProcessCompute(*op.node);
  op.loops.operation_type = operation_type;
  op.loops.compute_loops = std::make_unique<LoopNest>();
  FromTraversalLoops(*op.loops.compute_loops, op.node->main_loops);
  SetOutputElementsAttribute(*op.loops.compute_loops, config, *op.node);
  SetInputWordsAttribute(*op.loops.compute_loops, config, *op.node);
  return op;
}

}  // namespace korvex::tiles
