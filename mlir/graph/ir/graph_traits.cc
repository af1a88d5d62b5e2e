/*
 * Compares the output buffer of an element-wise operation with the shape its two inputs broadcast
 * to. Operands are taken by position, 0 and 1 as inputs and 2 as output, so an operation with this
 * trait needs at least three. Where a rank or an extent is unknown the check passes, leaving that
 * case to other constraints.
 */
#include "mlir/graph/ir/graph_traits.h"

#include "llvm/ADT/SmallVector.h"
#include "mlir/Dialect/Traits.h"
#include "mlir/IR/BuiltinTypes.h"

namespace mlir::veltran_graph {

LogicalResult VerifyBroadcastableBuffers(Operation* op) {
  auto lhs = llvm::dyn_cast<ShapedType>(op->getOperand(0).getType());
  auto rhs = llvm::dyn_cast<ShapedType>(op->getOperand(1).getType());
  bool lhs_ranked = lhs && lhs.hasRank();
  bool rhs_ranked = rhs && rhs.hasRank();
  if (!lhs_ranked && !rhs_ranked) return success();
  // One unranked input: nothing to compare against; the operand
  // constraints refuse it.
  if (!lhs_ranked || !rhs_ranked) return success();
  llvm::SmallVector<int64_t, 4> broadcast;
  // Shapes align from the last dimension: 4x1 and 3 give 4x3. An output of 4x3 then passes, while
  // 4x1 or 1x4x3 is refused.
  if (!OpTrait::util::getBroadcastedShape(lhs.getShape(), rhs.getShape(),
                                          broadcast))
    return op->emitOpError(
        "input buffers don't have broadcast-compatible shapes");
  auto output = llvm::dyn_cast<ShapedType>(op->getOperand(2).getType());
  if (!output || !output.hasRank()) return success();
  if (output.getRank() != static_cast<int64_t>(broadcast.size()))
    return op->emitOpError(
        "output buffer shape doesn't match broadcasted shape");
  for (auto [extent, expected] : llvm::zip(output.getShape(), broadcast)) {
    if (ShapedType::isDynamic(extent) || ShapedType::isDynamic(expected))
      continue;
    if (extent != expected)
      return op->emitOpError(
          "output buffer shape doesn't match broadcasted shape");
  }
  return success();
}

}  // namespace mlir::veltran_graph
