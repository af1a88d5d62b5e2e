/*
 * Rewrites operand loop nests in place, in two passes over the nodes. The first cuts the innermost
 * byte loop of moves within one tile's narrow memory into chunks. The second post-processes
 * compute nodes, then strips an idle outermost loop from the operands of nodes that touch neither
 * memory type 7 nor 11.
 */
#include "tiles/lowering/post_processing.h"

#include <algorithm>

#include "support/check.h"
#include "support/logging.h"
#include "tiles/lowering/compute_loop_lowering.h"
#include "tiles/lowering/tensor_graph_lowering.h"

namespace korvex::tiles {
namespace {

// There is no early return, so the validity check reaches the object of every operand even after a
// relay was found.
bool TouchesRelay(const TensorGraphNode& node) {
  bool touches = false;
  for (const auto* list : {&node.inputs, &node.outputs}) {
    for (const NodeOperand& operand : *list) {
      if (operand.object == nullptr) continue;
      KORVEX_CHECK(operand.object->IsValid());
      const int32_t type = operand.object->location.memory_type;
      if (type == kRelayMemoryType || type == kRingMemoryType) touches = true;
    }
  }
  return touches;
}

// An outermost loop that runs once, moves no address and marks nothing
// but "no_increment" or "transaction".
bool IsIdleOuterLoop(const Loop& loop) {
  if (loop.Trip() > 1 || loop.addressed) return false;
  for (int slot = 0; slot < kLoopSlots; ++slot) {
    if (slot == kNoIncrementSlot || slot == kTransactionSlot) continue;
    if (loop.Has(slot)) return false;
  }
  return true;
}

// Loops are stored innermost first, so the last index is the outermost. One call removes at most
// one loop; the next one in is not examined.
void DropIdleOuterLoop(TensorTraversalLoops& loops) {
  KORVEX_CHECK(!loops.loops.empty());
  if (IsIdleOuterLoop(loops.At(loops.size() - 1))) {
    loops.RemoveLoop(loops.size() - 1);
  }
}

}  // namespace

TensorTraversalLoops WidenNarrowMoveInnerLoop(bool narrow_to_narrow_variant,
                                              int32_t row_bytes,
                                              const TensorTraversalLoops& loops,
                                              int32_t width) {
  KORVEX_CHECK(!loops.loops.empty());
  const Loop& inner = loops.At(0);
  if (inner.step != 1) Fatal(loops.ToString());
  if (!inner.addressed) {
    // An unaddressed innermost loop has no bytes to chunk, so it may only count a single index.
    KORVEX_CHECK(inner.end - inner.begin == 1);
    return loops;
  }
  const int32_t chunk =
      narrow_to_narrow_variant ? inner.end - inner.begin : width;
  const std::optional<int> produce = loops.FindLoopWithAttribute(kProduceSlot);
  // An empty optional also differs from 0, so this fails only when the innermost loop itself
  // carries the produce mark.
  KORVEX_CHECK(produce != 0);
  TensorTraversalLoops widened = loops;
  widened.At(0).step = chunk;
  if (narrow_to_narrow_variant) return widened;
  // The begins are folded into the base on a copy used just for the alignment test; the returned
  // nest keeps its own begins.
  TensorTraversalLoops normalized = widened;
  normalized.MoveBeginsToBase();
  const int32_t m = std::min(chunk, row_bytes);
  // With m = 32, base 64 and row pitch 96 pass, while base 4 or pitch 100 gives back the unwidened
  // loops.
  return normalized.IsDivisibleBy(m) ? widened : loops;
}

void PostProcessTensorGraph(const ChipConfig& config, TensorGraph& graph) {
  const bool variant = config.tile_config().narrow_to_narrow_variant();
  const int32_t row_bytes = config.tile_config().narrow_memory_row_bytes();
  for (const auto& node : graph.nodes()) {
    if (!node->IsMove() || !IsIntraTileNarrowMove(*node->AsMove())) continue;
    for (auto* list : {&node->inputs, &node->outputs}) {
      TensorTraversalLoops& loops = list->at(0).loops;
      loops = WidenNarrowMoveInnerLoop(variant, row_bytes, loops, row_bytes);
    }
  }
  KORVEX_VLOG(10) << "TG After intra-tile narrow to narrow move optimization:";
  LogTensorGraph(graph, 10);
  for (const auto& node : graph.nodes()) {
    // This comes before the relay test, so compute nodes with relay operands are post-processed
    // too.
    if (node->IsCompute()) PostProcessCompute(*node->AsCompute());
    // One relay operand exempts the whole node, including its operands in other memory.
    if (TouchesRelay(*node)) continue;
    for (auto* list : {&node->inputs, &node->outputs}) {
      for (NodeOperand& operand : *list) {
        if (operand.object == nullptr) continue;
        DropIdleOuterLoop(operand.loops);
      }
    }
  }
  KORVEX_VLOG(10) << "After post processing: ";
  LogTensorGraph(graph, 10);
}

}  // namespace korvex::tiles
