/*
 * Computes result shapes for the one-hot operation, rewrites it towards the accelerator's form and
 * checks the output of an index unpool. The builder and the inference hook share OneHotShape, so
 * both place the depth by the same rule, but they treat failure differently: the builder falls
 * back to an unranked tensor, the hook returns failure. Both rewrite patterns start from
 * MatchOneHotConstants and give up unless it accepts the op. The op that the squeeze pattern
 * creates can in turn be matched by the accelerator pattern.
 */
#include "mlir/layer/ir/one_hot_ops.h"

#include "mlir/IR/Matchers.h"
#include "mlir/layer/ir/constant_ops.h"
#include "mlir/layer/ir/inferred_shapes.h"
#include "mlir/layer/ir/reshape_ops.h"

#define GET_OP_CLASSES
#include "mlir/layer/ir/one_hot_ops.cc.inc"

namespace mlir::veltran_layer {
namespace {

// The one-hot shape rule: `shape` with the constant depth inserted at
// `axis`. A depth that is not one constant integer, or a negative one,
// fails silently; an axis outside [-rank - 1, rank] is reported at
// `location` when one is given.
FailureOr<llvm::SmallVector<int64_t>> OneHotShape(
    llvm::ArrayRef<int64_t> shape, Value depth, int64_t axis,
    std::optional<Location> location) {
  DenseIntElementsAttr depth_value;
  // The element count is tested before the first element is read; a depth such as dense<[5, 6]>
  // stops here.
  if (!matchPattern(depth, m_Constant(&depth_value)) ||
      depth_value.getNumElements() != 1)
    return failure();
  const int64_t size = (*depth_value.value_begin<llvm::APInt>()).getSExtValue();
  if (size < 0) return failure();
  const auto rank = static_cast<int64_t>(shape.size());
  // A negative axis counts from the end of the result, which has rank + 1 dimensions, so -1
  // appends. For shape [2, 3] and depth 5, axis -1 becomes 2 and gives [2, 3, 5], while axis -3
  // becomes 0 and gives [5, 2, 3].
  if (axis < 0) axis += rank + 1;
  if (axis < 0 || axis > rank) {
    if (location)
      emitError(*location, "'axis' should be in [-input_rank - 1, input_rank]");
    return failure();
  }
  llvm::SmallVector<int64_t> result(shape);
  result.insert(result.begin() + axis, size);
  return result;
}

// The constants the rewrites need: depth, on and off values each one
// element of a generic constant, and the axis the last position.
struct OneHotConstants {
  GenericConstantOp depth, on_value, off_value;

  // Relies on MatchOneHotConstants having established an ElementsAttr with exactly one element;
  // the cast and the dereference do no checking of their own.
  Attribute Element(GenericConstantOp constant) {
    return *llvm::cast<ElementsAttr>(constant.getValue())
                .getValues<Attribute>()
                .begin();
  }
  // The constants' locations are fused in because their values end up inside the new ops or are
  // copied next to them.
  Location FusedLoc(OneHotOp op, PatternRewriter& rewriter) {
    return rewriter.getFusedLoc(
        {op.getLoc(), depth.getLoc(), on_value.getLoc(), off_value.getLoc()});
  }
};

FailureOr<OneHotConstants> MatchOneHotConstants(OneHotOp op) {
  // Yields the defining constant, or a null op when the value is a block argument, comes from
  // another kind of op or has more than one element. The caller tests for null.
  auto single = [](Value value) -> GenericConstantOp {
    auto constant = value.getDefiningOp<GenericConstantOp>();
    if (!constant) return {};
    auto elements = llvm::dyn_cast<ElementsAttr>(constant.getValue());
    return elements && elements.getNumElements() == 1 ? constant
                                                      : GenericConstantOp();
  };
  OneHotConstants constants{single(op.getDepth()), single(op.getOnValue()),
                            single(op.getOffValue())};
  IntegerAttr axis = op.getAxisAttr();
  // The axis type is tested before getInt, which asserts on integers that are not signless. The
  // match is on the literal -1: axis 2 on rank-2 indices names the same position but is turned
  // down.
  if (!constants.depth || !constants.on_value || !constants.off_value ||
      !axis.getType().isSignlessInteger(32) || axis.getInt() != -1)
    return failure();
  return constants;
}

// The expand and squeeze ops are given their axis as a tensor<1xi32> constant, not as a scalar.
DenseIntElementsAttr OneAxis(Builder& builder, int32_t axis) {
  return DenseIntElementsAttr::get(
      RankedTensorType::get({1}, builder.getI32Type()), llvm::ArrayRef{axis});
}

// Indices whose only non-unit dimension is the last, depth at most 3: the
// accelerator's form over the indices with a unit dimension appended.
class OneHotToOneHotXelo : public OpRewritePattern<OneHotOp> {
 public:
  OneHotToOneHotXelo(MLIRContext* context)
      : OpRewritePattern(context, /*benefit=*/4) {}

  LogicalResult matchAndRewrite(OneHotOp op,
                                PatternRewriter& rewriter) const override {
    auto constants = MatchOneHotConstants(op);
    if (failed(constants)) return failure();
    auto indices = llvm::cast<ShapedType>(op.getIndices().getType());
    // The static-shape test must come first, since getNumElements needs one, and rank 0 has no
    // last dimension to read. [1, 1, 7] passes with 7 elements against a last dimension of 7; [2,
    // 7] has 14 and fails.
    if (!indices.hasStaticShape() || indices.getRank() == 0 ||
        indices.getNumElements() != indices.getShape().back())
      return failure();
    auto depth =
        llvm::dyn_cast<IntegerAttr>(constants->Element(constants->depth));
    // The cast leaves null for a depth constant whose element is not an integer.
    if (!depth || depth.getValue().getSExtValue() > 3) return failure();
    Location loc = constants->FusedLoc(op, rewriter);
    Value expanded = rewriter.create<PseudoExpandDimsOp>(loc, op.getIndices(),
                                                         OneAxis(rewriter, -1));
    // Depth, on and off values become attributes here, so the new op has the expanded indices as
    // its one operand.
    rewriter.replaceOpWithNewOp<OneHotXeloOp>(
        op, op.getType(), expanded, depth,
        constants->Element(constants->on_value),
        constants->Element(constants->off_value), op.getAxisAttr());
    return success();
  }
};

// [N, 1] indices: the one-hot of the squeezed [N], expanded back.
class OneHotSqueezeTrailingUnitDim : public OpRewritePattern<OneHotOp> {
 public:
  OneHotSqueezeTrailingUnitDim(MLIRContext* context)
      : OpRewritePattern(context, /*benefit=*/4) {}

  LogicalResult matchAndRewrite(OneHotOp op,
                                PatternRewriter& rewriter) const override {
    auto constants = MatchOneHotConstants(op);
    if (failed(constants)) return failure();
    auto indices = llvm::cast<ShapedType>(op.getIndices().getType());
    if (!indices.hasStaticShape() || indices.getRank() != 2 ||
        indices.getShape().back() != 1)
      return failure();
    Location loc = constants->FusedLoc(op, rewriter);
    Value squeezed = rewriter.create<PseudoSqueezeOp>(loc, op.getIndices(),
                                                      OneAxis(rewriter, 1));
    // The copies are generic constants again, so the new one-hot still satisfies
    // MatchOneHotConstants. With rank-1 indices it cannot match this pattern a second time, which
    // ends the recursion.
    auto copy = [&](GenericConstantOp constant) -> Value {
      return rewriter.create<GenericConstantOp>(loc, constant.getType(),
                                                constant.getValue());
    };
    Value depth = copy(constants->depth);
    Value on_value = copy(constants->on_value);
    Value off_value = copy(constants->off_value);
    Value one_hot = rewriter.create<OneHotOp>(loc, squeezed, depth, on_value,
                                              off_value, op.getAxisAttr());
    // Expanding at 1 restores the replaced op's shape. With depth 3, indices [4, 1] are squeezed
    // to [4], the one-hot gives [4, 3] and the expansion [4, 1, 3].
    rewriter.replaceOpWithNewOp<PseudoExpandDimsOp>(op, op.getType(), one_hot,
                                                    OneAxis(rewriter, 1));
    return success();
  }
};

}  // namespace

// Starts from an unranked result and refines it when the indices are ranked and the shape rule
// succeeds. Dynamic index dimensions pass through unchanged here, whereas
// inferReturnTypeComponents insists on a static shape. An axis out of range is reported at
// state.location, yet the op is still created, with the unranked type.
void OneHotOp::build(OpBuilder& builder, OperationState& state, Value indices,
                     Value depth, Value on_value, Value off_value,
                     Attribute axis) {
  state.addOperands({indices, depth, on_value, off_value});
  state.addAttribute("axis", axis);
  Type element = GetElementTypeOrSelf(on_value.getType());
  Type result = UnrankedTensorType::get(element);
  auto ranked = llvm::dyn_cast<RankedTensorType>(indices.getType());
  auto axis_value = llvm::dyn_cast_or_null<IntegerAttr>(axis);
  if (ranked && axis_value) {
    auto shape = OneHotShape(ranked.getShape(), depth, axis_value.getInt(),
                             state.location);
    if (succeeded(shape)) result = RankedTensorType::get(*shape, element);
  }
  state.addTypes(result);
}

LogicalResult OneHotOp::inferReturnTypeComponents(
    MLIRContext*, std::optional<Location> location, ValueShapeRange operands,
    DictionaryAttr attributes, OpaqueProperties, RegionRange,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  if (operands.size() != 4)
    return FailInference(location, "expected four operands");
  auto indices = GetStaticOperandShape(location, operands[0]);
  if (failed(indices)) return failure();
  auto axis = llvm::dyn_cast_or_null<IntegerAttr>(
      attributes ? attributes.get("axis") : Attribute());
  // A missing or non-integer axis fails without a message.
  if (!axis) return failure();
  auto shape = OneHotShape(*indices, operands[1], axis.getInt(), location);
  if (failed(shape)) return failure();
  return InferShape(*shape, inferred);
}

void OneHotOp::getCanonicalizationPatterns(RewritePatternSet& patterns,
                                           MLIRContext* context) {
  patterns.add<OneHotToOneHotXelo, OneHotSqueezeTrailingUnitDim>(context);
}

llvm::StringRef OneHotXeloOp::GetAxisAttributeName() {
  return "dimension_index";
}
unsigned OneHotXeloOp::GetAxisOperandIndex() { return 0; }

// The lengths sit third and second from the end, so leading dimensions are free: an output of [1,
// 8, 6, 16] needs a y length of 8 and an x length of 6. The rank test comes first to keep rank - 3
// from going negative.
LogicalResult IndexUnpoolOp::verify() {
  auto output = llvm::cast<ShapedType>(getOutput().getType());
  const int64_t rank = output.getRank();
  if (rank < 3)
    return emitOpError("output dimension cannot be smaller than 3.");
  if (output.getDimSize(rank - 3) != static_cast<int64_t>(getYOutLength()))
    return emitOpError("output y length does not match y_out_length.");
  if (output.getDimSize(rank - 2) != static_cast<int64_t>(getXOutLength()))
    return emitOpError("output x length does not match x_out_length.");
  return success();
}

}  // namespace mlir::veltran_layer
