/*
 * Finds a layer's node in the loop analysis and answers from the loop around that node or around
 * its consumers. The initial-value query works in two steps: it finds the position at which the
 * value is handed to the loop header, then reads the same position from the jump that enters the
 * header from outside. Positions count within the operands passed to one block, which makes a
 * branch and a jump comparable.
 */
#include "model/graph/loop_queries.h"

#include <cstdint>
#include <optional>

#include "absl/strings/str_format.h"
#include "model/graph/layer_query_support.h"
#include "support/check.h"

namespace korvex {
namespace {

namespace k = layer_kind;

int32_t CheckedNode(const Layer& layer, const GraphLoopAnalysis& analysis) {
  const std::optional<int32_t> node = analysis.NodeOf(&layer);
  if (!node.has_value()) {
    Fatal(absl::StrFormat("\"%s\" is not in the loop analysis", layer.name()));
  }
  return *node;
}

// The operands [first, end) that `control` passes to the block `header`;
// an empty range when it passes none there.
std::pair<int32_t, int32_t> OperandsPassedTo(const Layer& control,
                                             const std::string& header) {
  const int32_t count = static_cast<int32_t>(control.inputs().size());
  if (IsKind(control, k::kJumpOp)) {
    if (control.layer_proto().jump_op().target_branch() == header) {
      return {0, count};
    }
  } else if (IsKind(control, k::kBranchOp)) {
    const model::BranchOpLayerParameters& branch =
        control.layer_proto().branch_op();
    // Operand 0 is the condition, the taken operands come next and the rest go to the other block.
    // With inputs {C, v1} and one taken input, the taken block gets [1, 2) and the other the empty
    // [2, 2).
    const int32_t taken = branch.num_taken_branch_inputs();
    if (branch.taken_branch() == header) return {1, std::min(taken + 1, count)};
    if (branch.non_taken_branch() == header) return {taken + 1, count};
  }
  return {0, 0};
}

}  // namespace

bool FeedsLoopLatch(const Layer& layer, const GraphLoopAnalysis& analysis) {
  const Layer* producer = &layer;
  while (IsKind(*producer, k::kOutput)) {
    KORVEX_CHECK(producer->inputs().size() == 1);
    producer = producer->inputs()[0];
  }
  for (const Layer* consumer : producer->outputs()) {
    const int32_t node = CheckedNode(*consumer, analysis);
    // The loop is the consumer's own, so the layer asked about may lie outside it.
    const GraphLoop* loop = analysis.LoopOf(node);
    if (loop != nullptr && loop->latches.contains(node)) return true;
  }
  return false;
}

std::optional<int32_t> LoopExecutionCount(const Layer& layer,
                                          const GraphLoopAnalysis& analysis) {
  const int32_t node = CheckedNode(layer, analysis);
  if (analysis.LoopOf(node) == nullptr) return std::nullopt;
  return analysis.ExecutionCount(node);
}

const Layer* LoopInitialValue(const Layer& layer,
                              const GraphLoopAnalysis& analysis) {
  if (!FeedsLoopLatch(layer, analysis)) return nullptr;
  // A loop-invariant value may feed the latch from before the loop.
  const GraphLoop* loop = analysis.LoopOf(CheckedNode(layer, analysis));
  if (loop == nullptr) return nullptr;
  const Layer& header = *analysis.LayerAt(loop->header);

  std::optional<int32_t> position;
  for (const Layer* consumer : layer.outputs()) {
    const auto [first, end] = OperandsPassedTo(*consumer, header.name());
    for (int32_t i = first; i < end; ++i) {
      if (consumer->inputs()[i] == &layer) {
        // For {C, v1} the range starts at 1, so `v1` has position 0 and matches operand 0 of the
        // entering jump. A value used only as the condition is outside the range and gets no
        // position.
        position = i - first;
        break;
      }
    }
    if (position.has_value()) break;
  }
  if (!position.has_value()) return nullptr;

  for (const Layer* input : header.inputs()) {
    if (loop->nodes.contains(CheckedNode(*input, analysis))) continue;
    // A jump passes its operands from index 0, so the position can index them directly; a branch
    // would need an offset.
    if (!IsKind(*input, k::kJumpOp) ||
        input->layer_proto().jump_op().target_branch() != header.name()) {
      Fatal(absl::StrFormat("\"%s\" enters loop \"%s\" other than by a jump",
                            input->name(), header.name()));
    }
    return &InputAt(*input, *position);
  }
  return nullptr;
}

}  // namespace korvex
