#include "mlir/layer/ir/transpose_ops.h"

#include <set>

#include "mlir/layer/ir/axis_helpers.h"
#include "mlir/layer/ir/inferred_shapes.h"

#define GET_OP_CLASSES
#include "mlir/layer/ir/transpose_ops.cc.inc"

namespace mlir::veltran_layer {
namespace {

llvm::SmallVector<int32_t> Entries(Attribute attr) {
  llvm::SmallVector<int32_t> values;
  if (auto axes = llvm::dyn_cast_or_null<DenseIntElementsAttr>(attr))
    for (const llvm::APInt& value : axes)
      values.push_back(static_cast<int32_t>(value.getSExtValue()));
  return values;
}

// Entries that index a shape of `rank`: as many as the rank, each in
// [0, rank).
bool IndexesRank(llvm::ArrayRef<int32_t> entries, int64_t rank) {
  return static_cast<int64_t>(entries.size()) == rank &&
         llvm::all_of(entries, [&](int32_t a) { return a >= 0 && a < rank; });
}

// A transpose of a transpose is one transpose of the first input.
class FoldConsecutiveTransposes : public OpRewritePattern<TransposeOp> {
 public:
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(TransposeOp op,
                                PatternRewriter& rewriter) const override {
    auto inner = op.getInput().getDefiningOp<TransposeOp>();
    if (!inner) return failure();
    auto first = GetNormalizedPermutation(inner);
    auto second = GetNormalizedPermutation(op);
    if (!first || !second || first->size() != second->size()) return failure();
    llvm::SmallVector<int32_t> merged;
    for (int32_t entry : *second) merged.push_back((*first)[entry]);
    rewriter.replaceOpWithNewOp<TransposeOp>(op, op.getType(), inner.getInput(),
                                             rewriter.getI32TensorAttr(merged));
    return success();
  }
};

}  // namespace

std::optional<llvm::SmallVector<int32_t>> GetNormalizedPermutation(
    TransposeOp op) {
  llvm::SmallVector<int32_t> entries = Entries(op.getPermutationAttr());
  const auto count = static_cast<int32_t>(entries.size());
  for (int32_t& entry : entries) {
    if (!IsValidAxis(entry, count)) return std::nullopt;
    entry = NormalizeAxis(entry, count);
  }
  return entries;
}

bool IsIdentityPermutation(TransposeOp op) {
  if (op.getType() != op.getInput().getType()) return false;
  auto entries = GetNormalizedPermutation(op);
  if (!entries) return false;
  for (size_t i = 0; i < entries->size(); ++i)
    if ((*entries)[i] != static_cast<int32_t>(i)) return false;
  return true;
}

RankedTensorType InferTransposedType(ShapedType input,
                                     llvm::ArrayRef<int32_t> entries) {
  llvm::SmallVector<int64_t> shape;
  for (int32_t entry : entries) shape.push_back(input.getDimSize(entry));
  return RankedTensorType::get(shape, input.getElementType());
}

void TransposeOp::build(OpBuilder&, OperationState& state, Value input,
                        Attribute permutation) {
  auto shaped = llvm::dyn_cast<ShapedType>(input.getType());
  if (!shaped) mlir::emitError(input.getLoc(), "non-shaped-typed input");
  llvm::SmallVector<int32_t> entries = Entries(permutation);
  Type result;
  // Without dimensions to permute, the result is unranked.
  if (shaped && shaped.hasRank() && IndexesRank(entries, shaped.getRank()))
    result = InferTransposedType(shaped, entries);
  else
    result = UnrankedTensorType::get(GetElementTypeOrSelf(input.getType()));
  state.addOperands(input);
  state.addAttribute("permutation", permutation);
  state.addTypes(result);
}

LogicalResult TransposeOp::verify() {
  auto input = llvm::cast<ShapedType>(getInput().getType());
  if (!input.hasRank()) return success();
  llvm::SmallVector<int32_t> entries = Entries(getPermutationAttr());
  const int64_t rank = input.getRank();
  if (static_cast<int64_t>(entries.size()) != rank)
    return emitOpError("permutation size is not equal to input tensor rank");
  std::set<int32_t> seen;
  for (size_t i = 0; i < entries.size(); ++i) {
    const int32_t axis = entries[i];
    if (seen.count(axis))
      return emitOpError("permutation[")
             << i << "] cannot have duplicated axis " << axis;
    if (axis < 0 || axis >= rank)
      return emitOpError("permutation[") << i << "] has invalid axis " << axis;
    seen.insert(axis);
  }
  auto output = llvm::cast<ShapedType>(getType());
  if (!output.hasRank()) return success();
  RankedTensorType inferred = InferTransposedType(input, entries);
  if (inferred.getElementType() != output.getElementType())
    return emitOpError("expect output element type ")
           << inferred.getElementType() << ", got " << output.getElementType();
  if (failed(verifyCompatibleShape(inferred, output)))
    return emitOpError("inferred output type ")
           << inferred << " and actual output type " << output
           << " are not shape compatible.";
  return success();
}

OpFoldResult TransposeOp::fold(FoldAdaptor) {
  auto output = llvm::cast<ShapedType>(getType());
  if (output.hasStaticShape() && output.getNumElements() == 1 &&
      getInput().getType() == getType())
    return getInput();
  if (IsIdentityPermutation(*this)) return getInput();
  return {};
}

LogicalResult TransposeOp::inferReturnTypeComponents(
    MLIRContext*, std::optional<Location> location, ValueShapeRange operands,
    DictionaryAttr attributes, OpaqueProperties, RegionRange,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {
  if (operands.empty()) return FailInference(location, "expected an input");
  auto input = GetStaticOperandShape(location, operands[0]);
  if (failed(input)) return failure();
  Attribute permutation = attributes ? attributes.get("permutation") : nullptr;
  if (!permutation) return failure();
  llvm::SmallVector<int32_t> entries = Entries(permutation);
  if (!IndexesRank(entries, static_cast<int64_t>(input->size())))
    return FailInference(location,
                         "permutation does not index the input's dimensions");
  llvm::SmallVector<int64_t> shape;
  for (int32_t entry : entries) shape.push_back((*input)[entry]);
  return InferShape(shape, inferred);
}

void TransposeOp::getCanonicalizationPatterns(RewritePatternSet& patterns,
                                              MLIRContext* context) {
  patterns.add<FoldConsecutiveTransposes>(context);
}

}  // namespace mlir::veltran_layer
