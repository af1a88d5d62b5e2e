/*
 * Computes result shapes for space_to_depth and depth_to_space and tells axis-generic code where
 * interleave keeps its axis. Both inference hooks forward to one function and differ only in a
 * direction flag, so the two rules share their operand and attribute checks.
 */
#include "mlir/layer/ir/rearrangement_ops.h"

#include "mlir/layer/ir/inferred_shapes.h"

#define GET_OP_CLASSES
#include "mlir/layer/ir/rearrangement_ops.cc.inc"

namespace mlir::veltran_layer {
namespace {

// The depth pair's shape rule: `to_depth` divides height and width by the
// block size and multiplies the depth by its square; otherwise the inverse.
// Divisions truncate; a block size below 1 has no defined result and fails.
LogicalResult InferSpaceDepthShape(
    bool to_depth, std::optional<Location> location, ValueShapeRange operands,
    DictionaryAttr attributes,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  if (operands.empty())
    return FailInference(location, "expected an input operand");
  auto input = GetStaticOperandShape(location, operands[0]);
  if (failed(input)) return failure();
  const size_t rank = input->size();
  if (rank != 3 && rank != 4)
    return FailInference(location, "operand is not a 3D or 4D tensor");
  // The dictionary may be null, the attribute absent or not an integer; each case becomes -1 and
  // is refused by the check below, ahead of any division.
  auto attr = llvm::dyn_cast_or_null<IntegerAttr>(
      attributes ? attributes.get("block_size") : Attribute());
  const int64_t block =
      attr ? static_cast<int32_t>(attr.getValue().getSExtValue()) : -1;
  if (block < 1)
    return FailInference(
        location,
        "'block_size' attribute doesn't exist or has a negative value");
  llvm::SmallVector<int64_t> shape = *input;
  // Counting from the end lets ranks 3 and 4 share the code; a leading batch dimension is left
  // alone. These are references, so the arithmetic below edits `shape` itself.
  int64_t& height = shape[rank - 3];
  int64_t& width = shape[rank - 2];
  int64_t& depth = shape[rank - 1];
  if (to_depth) {
    // With block 2, 1x4x6x3 becomes 1x2x3x12, and a height of 5 becomes 2.
    height /= block;
    width /= block;
    depth *= block * block;
  } else {
    // With block 2, 1x2x3x12 becomes 1x4x6x3, and a depth of 5 becomes 5 / 4 = 1.
    height *= block;
    width *= block;
    depth /= block * block;
  }
  return InferShape(shape, inferred);
}

}  // namespace

LogicalResult SpaceToDepthOp::verify() {
  return VerifyInferredResultShapes(*this);
}

LogicalResult SpaceToDepthOp::inferReturnTypeComponents(
    MLIRContext*, std::optional<Location> location, ValueShapeRange operands,
    DictionaryAttr attributes, OpaqueProperties, RegionRange,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  return InferSpaceDepthShape(/*to_depth=*/true, location, operands, attributes,
                              inferred);
}

LogicalResult DepthToSpaceOp::verify() {
  return VerifyInferredResultShapes(*this);
}

LogicalResult DepthToSpaceOp::inferReturnTypeComponents(
    MLIRContext*, std::optional<Location> location, ValueShapeRange operands,
    DictionaryAttr attributes, OpaqueProperties, RegionRange,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  return InferSpaceDepthShape(/*to_depth=*/false, location, operands,
                              attributes, inferred);
}

// The string has to match the op's attribute name, since callers of the interface get the axis by
// it.
llvm::StringRef InterleaveOp::GetAxisAttributeName() { return "mode"; }
unsigned InterleaveOp::GetAxisOperandIndex() { return 0; }

}  // namespace mlir::veltran_layer
