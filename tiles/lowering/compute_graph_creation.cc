/*
 * Builds the tensor graph for one computation: a single compute node, an object for each described
 * operand, and loops cut to hardware levels. The objects start in abstract memory;
 * LowerComputeLevels cuts the node's loops, LowerAbstractMemory then picks real memories, and
 * PlaceInRows last turns the caller's row counts into bytes of whichever memory was picked. That
 * order matters, because the row width depends on the memory type. Parameters and partial sums are
 * laid out by what the loops reach, while the other operands keep the box of their own region.
 */
#include "tiles/lowering/compute_graph_creation.h"

#include <optional>
#include <utility>

#include "loops/nests/traversal_regions.h"
#include "support/check.h"
#include "support/logging.h"
#include "tiles/lowering/abstract_memory.h"
#include "tiles/lowering/compute_loop_lowering.h"
#include "tiles/lowering/tensor_graph_lowering.h"

namespace korvex::tiles {
namespace {

constexpr int32_t kAccumulatorElementBytes = 4;

// The region with the dense layout of what the loops reach for `slot`. A
// verbose log still shows the loops walked again, as it always has.
model::Region WithReachedBox(const ComputeOperandDescription& operand,
                             const TensorTraversalLoops& loops, int slot) {
  model::Region region = operand.region;
  // Only the copy gets the new box; the caller's description keeps the one it came with.
  region.box = operand.reached_box.has_value() && !VerboseEnabled(3)
                   ? *operand.reached_box
                   : model::MakeStridedBox(PerDimensionLoops(loops, slot));
  return region;
}

TensorGraphObject* AddAbstractObject(TensorGraph& graph,
                                     const ComputeOperandDescription& operand,
                                     const model::Region& region) {
  MemoryLocation abstract;
  abstract.memory_type = kAbstractMemoryType;
  return graph.AddObject(operand.element_size, region, abstract);
}

// The access value lands in data_type: 2 for partial sums, 0 for the other operands.
void Attach(NodeOperand& slot, TensorGraphObject* object, int32_t access) {
  slot.object = object;
  slot.data_type = access;
}

// Buffer rows turned into bytes of the memory the object landed in.
void PlaceInRows(const AccessWidthTable& widths,
                 const std::optional<ComputeOperandDescription>& operand,
                 const NodeOperand& slot) {
  if (!operand.has_value() || slot.object == nullptr ||
      !slot.object->IsValid()) {
    return;
  }
  MemoryLocation& location = slot.object->location;
  const int32_t type = location.memory_type;
  // Rows are converted for these three memories alone; an object elsewhere keeps the address and
  // size it already has.
  if (type != kWideMoveMemoryType && type != kWideComputeMemoryType &&
      type != kNarrowMemoryType) {
    return;
  }
  const int32_t row_bytes = PlacedRowBytes(widths, type);
  // With 4-byte rows, a start at row 10 and 32 required rows give address 40 and size 128. A row
  // width of 0 gives 0 for both.
  location.address = row_bytes * operand->buffer_rows;
  location.size = row_bytes * operand->required_rows;
}

}  // namespace

int32_t PlacedRowBytes(const AccessWidthTable& widths, int32_t memory_type) {
  return model::Region2DWidth(widths.For(memory_type).geometry);
}

std::unique_ptr<TensorGraph> CreateTensorGraph(
    const std::string& base_name, const ComputeDescription& description) {
  const ChipConfig& config = *CheckNotNull(description.config, "config");
  auto graph = std::make_unique<TensorGraph>(base_name);
  KORVEX_CHECK(description.compute_type != 0);
  KORVEX_CHECK(!description.main_loops.loops.empty());
  KORVEX_CHECK(description.input.has_value() && description.output.has_value());
  const TensorTraversalLoops& loops = description.main_loops;

  TensorGraphCompute* node =
      graph->AddCompute(description.compute_type, description.floating_point,
                        description.second_floating_point);
  // Objects are added in the order input, output, partial sums, parameters, second input, and
  // their ids rise in that order.
  Attach(
      node->inputs[kComputeInputSlot],
      AddAbstractObject(*graph, *description.input, description.input->region),
      0);
  Attach(node->outputs[0],
         AddAbstractObject(*graph, *description.output,
                           description.output->region),
         0);
  // Without partial sums in the description the node has none: an object
  // over an empty region would fail every validity check that follows.
  if (description.accumulator.has_value()) {
    // A copy, so that forcing the element size to 4 does not reach the caller's description.
    ComputeOperandDescription accumulator = *description.accumulator;
    accumulator.element_size = kAccumulatorElementBytes;
    Attach(node->inputs[kComputePartialSlot],
           AddAbstractObject(*graph, accumulator,
                             WithReachedBox(accumulator, loops, kPartialSlot)),
           2);
  }
  if (description.parameter.has_value()) {
    Attach(node->inputs[kComputeParamSlot],
           AddAbstractObject(
               *graph, *description.parameter,
               WithReachedBox(*description.parameter, loops, kParamSlot)),
           0);
  }
  if (description.second_input.has_value()) {
    Attach(node->inputs[kComputeSecondInputSlot],
           AddAbstractObject(*graph, *description.second_input,
                             description.second_input->region),
           0);
  }
  // The node gets a copy because LowerComputeLevels cuts it in place. The operands must be
  // attached by now, since the cycle size is read from their element sizes.
  node->main_loops = loops;

  LowerComputeLevels(config, *node);
  // Built only when the caller has no table.
  std::optional<AccessWidthTable> own;
  // Held at function scope so that the reference below stays valid until the last PlaceInRows.
  if (description.widths == nullptr) own.emplace(config);
  const AccessWidthTable& widths =
      description.widths != nullptr ? *description.widths : *own;
  LowerAbstractMemory(config, widths, *graph);

  PlaceInRows(widths, description.input, node->inputs[kComputeInputSlot]);
  PlaceInRows(widths, description.parameter, node->inputs[kComputeParamSlot]);
  PlaceInRows(widths, description.accumulator,
              node->inputs[kComputePartialSlot]);
  PlaceInRows(widths, description.output, node->outputs[0]);
  PlaceInRows(widths, description.second_input,
              node->inputs[kComputeSecondInputSlot]);
  return graph;
}

}  // namespace korvex::tiles
