/*
 * Verifies and infers result shapes for the dense, sparse and matrix products. Each inference
 * requires static operand shapes, keeps the first operand's leading dimensions and replaces the
 * last one with the depth taken from the second operand. The dense and matrix verifiers test their
 * own rules first, for messages that name the operand at fault, and then end in
 * VerifyInferredResultShapes. The sparse verifier ends with a check on which op defines its
 * parameter.
 */
#include "mlir/layer/ir/fully_connected_ops.h"

#include "mlir/layer/ir/constant_ops.h"
#include "mlir/layer/ir/convolution_ops.h"
#include "mlir/layer/ir/inferred_shapes.h"

#define GET_OP_CLASSES
#include "mlir/layer/ir/fully_connected_ops.cc.inc"

namespace mlir::veltran_layer {
namespace {

// The last dimension of a static tensor; none at rank 0, which then fails
// the check that reads it.
std::optional<int64_t> LastDimension(ShapedType type) {
  // Without this return the index below would be -1.
  if (type.getRank() == 0) return std::nullopt;
  return type.getDimSize(type.getRank() - 1);
}

// The depth of a static `value` must be `expected`.
LogicalResult VerifyDepth(Operation* op, Value value, llvm::StringRef name,
                          int32_t expected) {
  auto type = llvm::cast<ShapedType>(value.getType());
  // A dynamic shape passes unchecked. At rank 0 the empty optional never equals `expected`, so a
  // scalar is rejected rather than skipped.
  if (!type.hasStaticShape() || LastDimension(type) == expected)
    return success();
  return op->emitOpError("expect '") << name << "' num_elements to be "
                                     << expected << ", got " << value.getType();
}

// The parameter must be rank 4 with dimensions 1 and 2 of size 1.
LogicalResult VerifyParameterForm(Operation* op, Value parameter,
                                  llvm::StringRef format) {
  auto type = llvm::dyn_cast<RankedTensorType>(parameter.getType());
  // Rank must be settled first, since the next check reads dimensions 1 and 2 and callers go on to
  // read dimension 3. An unranked tensor fails the cast and is reported the same way.
  if (!type || type.getRank() != 4)
    return op->emitOpError("expect 4d parameter, got ") << parameter.getType();
  // A dynamic dimension is stored as a negative marker, so it also counts as different from 1.
  // `format` serves the message alone.
  if (type.getDimSize(1) != 1 || type.getDimSize(2) != 1)
    return op->emitOpError("expect ")
           << format << " format, got " << parameter.getType();
  return success();
}

// `input` with its last dimension replaced by `z`.
LogicalResult InferWithDepth(std::optional<Location> location,
                             llvm::ArrayRef<int64_t> input, int64_t z,
                             llvm::SmallVectorImpl<ShapedTypeComponents>& out) {
  // An empty shape has no back() to overwrite.
  if (input.empty())
    return FailInference(location, "input should have at least one dimension");
  llvm::SmallVector<int64_t> shape(input);
  shape.back() = z;
  return InferShape(shape, out);
}

}  // namespace

// The parameter is laid out output depth first: 10x1x1x64 asks for an input whose last dimension
// is 64 and an output whose last dimension is 10. The form check has to succeed before dimensions
// 0 and 3 are read.
LogicalResult FullyConnectedOp::verify() {
  if (failed(VerifyParameterForm(*this, getParameter(),
                                 "`parameter` tensor in {z_out, 1, 1, z_in}")))
    return failure();
  auto parameter = llvm::cast<ShapedType>(getParameter().getType());
  auto z_out = static_cast<int32_t>(parameter.getDimSize(0));
  auto z_in = static_cast<int32_t>(parameter.getDimSize(3));
  if (failed(VerifyDepth(*this, getInput(), "input", z_in)) ||
      failed(VerifyDepth(*this, getOutput(), "output", z_out)))
    return failure();
  return VerifyInferredResultShapes(*this);
}

LogicalResult FullyConnectedOp::inferReturnTypeComponents(
    MLIRContext*, std::optional<Location> location, ValueShapeRange operands,
    DictionaryAttr, OpaqueProperties, RegionRange,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  if (operands.size() < 2)
    return FailInference(location, "expected input and parameter operands");
  // Input depth is not compared with the parameter here; that is left to verify(). An input of
  // 2x5x64 with a 10x1x1x64 parameter gives 2x5x10.
  auto input = GetStaticOperandShape(location, operands[0]);
  if (failed(input)) return failure();
  auto dims = GetConvolutionParameterDims(location, operands[1]);
  if (failed(dims)) return failure();
  return InferWithDepth(location, *input, (*dims)[0], inferred);
}

// The layout is the reverse of the dense op's: output depth is dimension 3, and dimension 0 holds
// a compressed size. That size need not match the input, so the input's depth is not checked.
LogicalResult SparseFullyConnectedOp::verify() {
  if (failed(VerifyParameterForm(
          *this, getParameter(),
          "'parameter' tensor in {compressed_z_in, 1, 1, z_out}")))
    return failure();
  auto parameter = llvm::cast<ShapedType>(getParameter().getType());
  auto z_out = static_cast<int32_t>(parameter.getDimSize(3));
  if (failed(VerifyDepth(*this, getOutput(), "output", z_out)))
    return failure();
  // A block argument has no defining op, so a parameter passed straight in from the function fails
  // here too.
  if (!getParameter().getDefiningOp<SparseParameterOp>())
    return emitOpError(
        "'parameter' should be defined by a sparse parameter op");
  return success();
}

LogicalResult SparseFullyConnectedOp::inferReturnTypeComponents(
    MLIRContext*, std::optional<Location> location, ValueShapeRange operands,
    DictionaryAttr, OpaqueProperties, RegionRange,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  if (operands.size() < 2)
    return FailInference(location, "expected input and parameter operands");
  auto input = GetStaticOperandShape(location, operands[0]);
  if (failed(input)) return failure();
  auto parameter = GetStaticOperandShape(location, operands[1]);
  if (failed(parameter)) return failure();
  // The size check guards the read of index 3 below.
  if (parameter->size() != 4) {
    // Inference may be called without a location, in which case it fails silently.
    if (location)
      mlir::emitError(*location, "sparse parameter should be a 4-D tensor:")
          << operands[1].getType();
    return failure();
  }
  // An input of 1x7 with a 200x1x1x10 parameter gives 1x10.
  return InferWithDepth(location, *input, (*parameter)[3], inferred);
}

LogicalResult MatrixMultiplyOp::verify() {
  auto lhs = llvm::cast<ShapedType>(getLhs().getType()).getShape();
  auto rhs = llvm::cast<ShapedType>(getRhs().getType()).getShape();
  auto output = llvm::cast<ShapedType>(getOutput().getType()).getShape();
  // The checks below read the last two dimensions of both inputs, so lower ranks must leave first.
  if (lhs.size() < 2 || rhs.size() < 2)
    return emitOpError("expect at least 2d inputs");
  const bool transpose = getTransposeRhs();
  // Counts from the end: 1 is the last dimension, 2 the one before it. `i` must not exceed the
  // rank.
  auto back = [](llvm::ArrayRef<int64_t> shape, size_t i) {
    return shape[shape.size() - i];
  };
  // Transposing swaps which of rhs's last two dimensions is contracted. For lhs 3x4, a plain rhs
  // is 4x5 and a transposed one is 5x4; both contract the 4 and leave the 5 as output columns.
  if (back(lhs, 1) != back(rhs, transpose ? 1 : 2))
    return emitOpError(
        "expect lhs/rhs matrix contracting dimensions to be equal");
  // An output below rank 2 has no row or column to match.
  if (output.size() < 2 || back(lhs, 2) != back(output, 2))
    return emitOpError(
        "expect lhs matrix output dimension and output matrix row to be "
        "equal");
  if (back(rhs, transpose ? 2 : 1) != back(output, 1))
    return emitOpError(
        "expect rhs matrix output dimension and output matrix column to be "
        "equal");
  // Outer dimensions are compared one by one just when all three ranks agree, which keeps the
  // indexing in range. Other rank combinations go on to the final shape check.
  if (lhs.size() >= 3 && rhs.size() == lhs.size() &&
      output.size() == lhs.size()) {
    for (size_t i = 0; i + 2 < lhs.size(); ++i) {
      if (lhs[i] != rhs[i])
        return emitOpError(
            "expect lhs and rhs tensor has same dimension except row/column");
      if (lhs[i] != output[i])
        return emitOpError(
            "expect lhs and output tensor has same dimension except "
            "row/column");
    }
  }
  return VerifyInferredResultShapes(*this);
}

LogicalResult MatrixMultiplyOp::inferReturnTypeComponents(
    MLIRContext*, std::optional<Location> location, ValueShapeRange operands,
    DictionaryAttr attributes, OpaqueProperties, RegionRange,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  if (operands.size() < 2)
    return FailInference(location, "expected lhs and rhs operands");
  auto lhs = GetStaticOperandShape(location, operands[0]);
  if (failed(lhs)) return failure();
  auto rhs = GetStaticOperandShape(location, operands[1]);
  if (failed(rhs)) return failure();
  // Equal ranks are required before the loop below indexes both shapes with one counter; there is
  // no broadcasting.
  if (lhs->size() != rhs->size())
    return FailInference(location, "two operands don't have the same rank");
  const size_t rank = lhs->size();
  // Written as i + 2 < rank because rank is unsigned and rank - 2 would wrap around at rank 0 or
  // 1.
  for (size_t i = 0; i + 2 < rank; ++i)
    if ((*lhs)[i] != (*rhs)[i])
      return FailInference(location,
                           "two operands don't have the same lengths for outer "
                           "dimensions");
  // A null dictionary, a missing flag and a flag of another kind all count as not transposed.
  auto flag = llvm::dyn_cast_or_null<BoolAttr>(
      attributes ? attributes.get("transpose_rhs") : Attribute());
  const bool transpose = flag && flag.getValue();
  // Below rank 2 there is no pair of dimensions to contract.
  if (rank < 2 ||
      static_cast<int32_t>((*lhs)[rank - 1]) !=
          static_cast<int32_t>((*rhs)[transpose ? rank - 1 : rank - 2]))
    return FailInference(location,
                         "two operands don't have the same length for the "
                         "reduction dimensions");
  // Rows and outer dimensions come from lhs, columns from rhs. With lhs 2x3x4 and a transposed rhs
  // 2x5x4, index rank - 2 of rhs is 5, so the result is 2x3x5.
  llvm::SmallVector<int64_t> shape(*lhs);
  shape.back() = (*rhs)[transpose ? rank - 2 : rank - 1];
  return InferShape(shape, inferred);
}

}  // namespace mlir::veltran_layer
