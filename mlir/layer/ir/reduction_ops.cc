/*
 * Defines how reductions and normalizations are verified, shaped and simplified. A reduced
 * dimension stays in the result as size 1, so the rank never changes and dropping a unit dimension
 * from the list leaves the shape intact. The verifier, shape inference, canonicalization and
 * support check read the axes through one helper, and each tests an axis for validity before using
 * it against the rank.
 */
#include "mlir/layer/ir/reduction_ops.h"

#include "mlir/layer/ir/axis_helpers.h"
#include "mlir/layer/ir/constant_ops.h"
#include "mlir/layer/ir/inferred_shapes.h"
#include "mlir/layer/ir/rescaling_ops.h"

#define GET_OP_CLASSES
#include "mlir/layer/ir/reduction_ops.cc.inc"

namespace mlir::veltran_layer {
namespace {

// Keeps order and duplicates. Sign extension matters for narrow elements: an 8-bit -1 must stay -1
// and not become 255. A splat yields its value once per element, and a rank-0 tensor yields one
// value.
llvm::SmallVector<int32_t> AxisValues(DenseIntElementsAttr dimensions) {
  llvm::SmallVector<int32_t> values;
  for (const llvm::APInt& value : dimensions)
    values.push_back(static_cast<int32_t>(value.getSExtValue()));
  return values;
}

// Reduced dimensions of size 1 reduce nothing: drop them, and the
// reduction altogether when none is left (a rescaling if the type changes).
class DropUnitReductionDimensions : public OpRewritePattern<ReductionOp> {
 public:
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(ReductionOp op,
                                PatternRewriter& rewriter) const override {
    auto input = llvm::cast<ShapedType>(op.getInput().getType());
    // Unranked types fail here too, so getRank() below is valid; a dynamic size can't be shown to
    // be 1.
    if (!input.hasStaticShape()) return failure();
    const auto rank = static_cast<int32_t>(input.getRank());
    llvm::SmallVector<int32_t> all = AxisValues(op.getDimensions());
    llvm::SmallVector<int32_t> remaining;
    for (int32_t axis : all) {
      // Must come before getDimSize(), which an invalid axis would index out of bounds.
      if (!IsValidAxis(axis, rank)) return failure();
      // The axis is kept as written, negative or not. For 1x8x1x16 reduced over [0, 1, 2], only 1
      // remains.
      if (input.getDimSize(NormalizeAxis(axis, rank)) != 1)
        remaining.push_back(axis);
    }
    // Nothing was dropped, so report no match; claiming success here would make the driver apply
    // the pattern over and over. An empty list also ends here.
    if (remaining.size() == all.size()) return failure();
    if (!remaining.empty()) {
      rewriter.replaceOpWithNewOp<ReductionOp>(
          op, op.getType(), op.getInput(), rewriter.getI32TensorAttr(remaining),
          op.getOpTypeAttr());
      return success();
    }
    // Each reduced dimension had size 1, so the values pass through; with equal types the input
    // can stand in for the result.
    if (op.getInput().getType() == op.getType()) {
      rewriter.replaceOp(op, op.getInput());
      return success();
    }
    // The types differ, for instance in quantization, so the users still need a value of the
    // result type. The none constant fills the rescaling's second operand.
    auto none = rewriter.create<ConstNoneOp>(op.getLoc());
    rewriter.replaceOpWithNewOp<RescalingOp>(op, op.getType(), op.getInput(),
                                             none.getResult());
    return success();
  }
};

}  // namespace

llvm::StringRef ReductionOp::GetAxisAttributeName() { return "dimensions"; }

unsigned ReductionOp::GetAxisOperandIndex() { return 0; }

LogicalResult ReductionOp::verify() {
  auto input = llvm::cast<ShapedType>(getInput().getType());
  // Without a rank there is nothing to check the axes against.
  if (input.hasRank()) {
    const auto rank = static_cast<int32_t>(input.getRank());
    for (int32_t axis : AxisValues(getDimensions()))
      if (!IsValidAxis(axis, rank))
        return emitOpError("invalid reduction dimension (dimension ")
               << axis << ", input rank " << rank << ")";
  }
  return VerifyInferredResultShapes(*this);
}

LogicalResult ReductionOp::inferReturnTypeComponents(
    MLIRContext*, std::optional<Location> location, ValueShapeRange operands,
    DictionaryAttr attributes, OpaqueProperties, RegionRange,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  if (operands.empty())
    return FailInference(location, "expected an input operand");
  auto input = GetStaticOperandShape(location, operands[0]);
  if (failed(input)) return failure();
  // Inference is static and may run before an op exists, so the attribute comes from the
  // dictionary and may be missing or of another kind.
  auto dimensions = llvm::dyn_cast_or_null<DenseIntElementsAttr>(
      attributes ? attributes.get("dimensions") : Attribute());
  if (!dimensions)
    return FailInference(location, "'dimensions' is not an integer tensor");
  const auto rank = static_cast<int32_t>(input->size());
  // Writing 1 is idempotent, so naming a dimension twice does no harm: [1, -1] on 2x3 gives 2x1.
  for (int32_t axis : AxisValues(dimensions)) {
    if (!IsValidAxis(axis, rank))
      return FailInference(location, "invalid reduction dimension (dimension " +
                                         llvm::Twine(axis) + ", input rank " +
                                         llvm::Twine(rank) + ")");
    (*input)[NormalizeAxis(axis, rank)] = 1;
  }
  return InferShape(*input, inferred);
}

void ReductionOp::getCanonicalizationPatterns(RewritePatternSet& patterns,
                                              MLIRContext* context) {
  patterns.add<DropUnitReductionDimensions>(context);
}

// An unranked input is accepted because its axes can't be judged yet. Otherwise one invalid or
// outer axis refuses the whole op, and validity is tested first so that IsOuterAxis only sees axes
// within the rank.
bool ReductionOp::CheckSupported() {
  if (HasI32TensorOperandOrResult(*this)) return false;
  auto input = llvm::cast<ShapedType>(getInput().getType());
  if (!input.hasRank()) return true;
  const auto rank = static_cast<int32_t>(input.getRank());
  for (int32_t axis : AxisValues(getDimensions()))
    if (!IsValidAxis(axis, rank) || IsOuterAxis(axis, rank)) return false;
  return true;
}

// Independent of CheckSupported(): a LOGICAL_OR over an inner axis of a float tensor passes that
// one and is false here.
bool ReductionOp::HasSupportCheck() {
  return HasXeloSupportedTypes(*this) && getOpType() != "LOGICAL_AND" &&
         getOpType() != "LOGICAL_OR";
}

// Which attributes may appear depends on the type: BIASED needs alpha and refuses the other two,
// L2 refuses alpha and stddev_inv_max, and LAYER needs stddev_inv_max and refuses alpha. For L2
// and LAYER epsilon is optional.
LogicalResult NormalizationOp::verify() {
  if (getActivationFunction() != "RECIPROCAL_SQRT")
    return emitError("invalid activation function");
  // An attribute under the right name that isn't a float counts as absent.
  auto present = [&](llvm::StringRef name) {
    return llvm::isa_and_nonnull<FloatAttr>((*this)->getAttr(name));
  };
  const bool epsilon = present("epsilon");
  const bool alpha = present("alpha");
  const bool stddev_inv_max = present("stddev_inv_max");
  llvm::StringRef type = getNormalizationType();
  if (type == "BIASED") {
    if (!alpha || epsilon || stddev_inv_max)
      return emitError("invalid Biased normalization attributes");
  } else if (type == "L2") {
    if (alpha || stddev_inv_max)
      return emitError("invalid L2 normalization attributes");
  } else if (type == "LAYER") {
    if (alpha || !stddev_inv_max)
      return emitError("invalid Layer normalization attributes");
  } else {
    return emitError("Unknown normalization type");
  }
  return success();
}

// The shape follows operand 0 alone; the attributes play no part.
LogicalResult NormalizationOp::inferReturnTypeComponents(
    MLIRContext*, std::optional<Location> location, ValueShapeRange operands,
    DictionaryAttr, OpaqueProperties, RegionRange,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  return InferTypeFromOperand(0, location, operands, inferred);
}

}  // namespace mlir::veltran_layer
