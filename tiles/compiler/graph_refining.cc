/*
 * Settles the compute types of a tensor graph and then the placement of its moves. Compute nodes
 * of type 10 and above are lowered, given a wide allocation id or rejected, and with option 112
 * set those with an id are also rebuilt around new loops and operands. The ids and their meaning
 * go into the shared compile state, the new objects into the graph.
 */
#include "tiles/compiler/graph_refining.h"

#include <vector>

#include "absl/strings/str_cat.h"
#include "loops/compute/compute_loops.h"
#include "loops/nests/traversal_regions.h"
#include "support/check.h"
#include "tiles/tensor_graph/execution_pipelines.h"

namespace korvex::tiles {
namespace {

// The region the loops reach for `slot`, with its dense box.
model::Region BoxedRegion(const TensorTraversalLoops& loops, int slot) {
  model::Region region = PerDimensionLoops(loops, slot);
  region.box = model::MakeStridedBox(region);
  return region;
}

void RewriteForHighBandwidth(const ModelCompileState& state,
                             TensorGraphCompute& compute, TensorGraph& graph,
                             int32_t id) {
  // Taken before the main loops are replaced below, as is the block count; both describe the old
  // loops.
  const model::Region output =
      PerDimensionLoops(compute.main_loops, kOutputSlot);
  // 15 lies above 12, so refining the same graph a second time would end in the fatal branch of
  // RefineTensorGraph.
  compute.compute_type = 15;
  const NodeOperand& input = compute.inputs[kComputeInputSlot];
  KORVEX_CHECK(input.object != nullptr && input.object->IsValid());
  int32_t blocks = 0;
  // The last marked loop supplies the block count. Without a mark the end of loop 0 does, so an
  // end of 8 gives 8 blocks.
  const std::vector<int> marked =
      compute.main_loops.LoopsWithAttribute(kZOutBlockSlot);
  if (!marked.empty()) {
    blocks = compute.main_loops.At(marked.back()).IntAttribute(kZOutBlockSlot);
  } else {
    KORVEX_CHECK(compute.main_loops.size() > 0);
    blocks = compute.main_loops.At(0).end;
  }
  // The parameter and partial-sum regions below are derived from these new loops, so the loops
  // must be built and frozen first.
  compute.main_loops = BuildBlockedOperandLoops(output, blocks);
  FreezePartialLoops(compute.main_loops);
  KORVEX_CHECK(compute.placement.has_value() &&
               compute.placement->tile.has_value());
  const MemoryLocation location{compute.placement->tile,
                                compute.placement->tile_unit.value_or(0),
                                kAbstractMemoryType, 0, 0};
  // This object carries the allocation id; the partial-sum object below is added without one.
  TensorGraphObject* parameters = graph.AddObject(
      input.object->element_size, BoxedRegion(compute.main_loops, kParamSlot),
      location, id);
  NodeOperand& parameter_slot = compute.inputs[kComputeParamSlot];
  parameter_slot.object = parameters;
  parameter_slot.data_type = input.data_type;
  const model::Region partial_region =
      BoxedRegion(compute.main_loops, kPartialSlot);
  // The partial sums may take at most one element, which is sized as one cell's wide memory.
  KORVEX_CHECK(model::RegionSize(partial_region) <= 1);
  TensorGraphObject* partial =
      graph.AddObject(state.config().tile_config().wide_memory_bytes_per_cell(),
                      partial_region, location);
  NodeOperand& partial_slot = compute.inputs[kComputePartialSlot];
  partial_slot.object = partial;
  // Integer inputs accumulate in 32-bit integers, floating-point ones in
  // 32-bit floats.
  KORVEX_CHECK(input.data_type >= 0 && input.data_type <= 5);
  partial_slot.data_type = input.data_type <= 2 ? 2 : 5;
}

}  // namespace

void RefineTensorGraph(ModelCompileState& state, const Layer& layer,
                       TensorGraph& graph) {
  const TileArrayConfig& tiles = state.config().tile_config();
  // Collected up front, so that the graph is not being walked while the rewrite adds objects to
  // it.
  std::vector<TensorGraphCompute*> computes;
  for (const auto& node : graph.nodes()) {
    if (node->IsCompute()) computes.push_back(node->AsCompute());
  }
  for (TensorGraphCompute* compute : computes) {
    // Types below 10 stay as they are, 12 becomes 6, 10 and 11 get an id, and anything above 12 is
    // fatal.
    const int32_t type = compute->compute_type;
    if (type < 10) continue;
    if (type == 12) {
      KORVEX_CHECK(tiles.tensor_op_narrow_operand());
      compute->compute_type = 6;
      continue;
    }
    if (type > 12) Fatal(absl::StrCat("compute type: ", compute->ToString()));
    // The id must be issued before it can be mapped. Both happen even when option 112 is off and
    // the node keeps its type.
    const int32_t id = state.IssueAllocationId();
    state.MapWideAllocationId(id, layer, WideMemoryBufferKind::kVector);
    if (tiles.tensor_op_option_112()) {
      RewriteForHighBandwidth(state, *compute, graph, id);
    }
  }
  std::vector<TensorGraphMove*> moves;
  for (const auto& node : graph.nodes()) {
    if (node->IsMove()) moves.push_back(node->AsMove());
  }
  for (TensorGraphMove* move : moves) {
    SetMoveNodePlacement(state.config(), *move);
  }
}

}  // namespace korvex::tiles
