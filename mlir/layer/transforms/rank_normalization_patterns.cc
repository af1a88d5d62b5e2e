#include "mlir/layer/transforms/rank_normalization_patterns.h"

#include <cstdint>
#include <optional>

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringRef.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/OperationSupport.h"
#include "mlir/Interfaces/InferTypeOpInterface.h"
#include "mlir/layer/ir/vtl_interfaces.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/layer/transforms/four_dimensional_types.h"

namespace mlir::veltran_layer {
namespace {

bool Offends(Type type) {
  auto shaped = llvm::dyn_cast<ShapedType>(type);
  return shaped && shaped.hasRank() && shaped.getRank() != 4;
}

int64_t RankOf(Value value) {
  auto shaped = llvm::dyn_cast<ShapedType>(value.getType());
  return shaped && shaped.hasRank() ? shaped.getRank() : -1;
}

// A new operation of `op`'s kind, its regions moved over, replacing it.
void ReplaceWithNew(Operation* op, TypeRange result_types, ValueRange operands,
                    DictionaryAttr attributes,
                    ConversionPatternRewriter& rewriter) {
  OperationState state(op->getLoc(), op->getName());
  state.addTypes(result_types);
  state.addOperands(operands);
  state.addAttributes(attributes.getValue());
  for (unsigned i = 0; i < op->getNumRegions(); ++i) state.addRegion();
  Operation* created = rewriter.create(state);
  for (auto [from, to] : llvm::zip(op->getRegions(), created->getRegions()))
    rewriter.inlineRegionBefore(from, to, to.end());
  rewriter.replaceOp(op, created->getResults());
}

// The types of `op`'s results in the conservative or batch-aware form;
// fails when a folded extent does not fit.
FailureOr<llvm::SmallVector<Type>> NormalizedResultTypes(Operation* op,
                                                         bool batch) {
  llvm::SmallVector<Type> types;
  for (Type type : op->getResultTypes()) {
    Type normalized = NormalizeTypeTo4D(type, batch);
    if (!normalized) return failure();
    types.push_back(normalized);
  }
  return types;
}

class NormalizeRankByShapeInference : public ConversionPattern {
 public:
  NormalizeRankByShapeInference(llvm::StringRef root, MLIRContext* context)
      : ConversionPattern(root, /*benefit=*/2, context) {}

  LogicalResult matchAndRewrite(
      Operation* op, ArrayRef<Value> operands,
      ConversionPatternRewriter& rewriter) const override {
    auto inferring = llvm::dyn_cast<InferShapedTypeOpInterface>(op);
    if (!inferring || operands.empty()) return failure();
    FailureOr<DictionaryAttr> attributes = RemapAxisAttributes(op, operands);
    if (failed(attributes)) return failure();
    llvm::SmallVector<ShapedTypeComponents> components;
    if (failed(inferring.inferReturnTypeComponents(
            op->getContext(), op->getLoc(), ValueRange(operands), *attributes,
            OpaqueProperties(nullptr), op->getRegions(), components)) ||
        components.size() != op->getNumResults())
      return failure();
    llvm::SmallVector<Type> types;
    for (auto [component, result] : llvm::zip(components, op->getResults())) {
      if (!component.hasRank()) return failure();
      types.push_back(RankedTensorType::get(
          component.getDims(), getElementTypeOrSelf(result.getType())));
    }
    ReplaceWithNew(op, types, operands, *attributes, rewriter);
    return success();
  }
};

class NormalizeResultRank : public ConversionPattern {
 public:
  NormalizeResultRank(llvm::StringRef root, MLIRContext* context)
      : ConversionPattern(root, /*benefit=*/1, context) {}

  LogicalResult matchAndRewrite(
      Operation* op, ArrayRef<Value> operands,
      ConversionPatternRewriter& rewriter) const override {
    FailureOr<DictionaryAttr> attributes = RemapAxisAttributes(op, operands);
    if (failed(attributes)) return failure();
    FailureOr<llvm::SmallVector<Type>> types =
        NormalizedResultTypes(op, /*batch=*/false);
    if (failed(types)) return failure();
    ReplaceWithNew(op, *types, operands, *attributes, rewriter);
    return success();
  }
};

class NormalizeInputRank : public ConversionPattern {
 public:
  NormalizeInputRank(llvm::StringRef root, MLIRContext* context, bool batch)
      : ConversionPattern(root, /*benefit=*/1, context), batch_(batch) {}

  LogicalResult matchAndRewrite(
      Operation* op, ArrayRef<Value> /*operands*/,
      ConversionPatternRewriter& rewriter) const override {
    FailureOr<llvm::SmallVector<Type>> types =
        NormalizedResultTypes(op, batch_);
    if (failed(types)) return failure();
    // The operand is a function argument, which keeps its type.
    ReplaceWithNew(op, *types, op->getOperands(), op->getAttrDictionary(),
                   rewriter);
    return success();
  }

 private:
  bool batch_;
};

class NormalizeConstRank : public OpConversionPattern<ConstOp> {
 public:
  using OpConversionPattern::OpConversionPattern;

  LogicalResult matchAndRewrite(
      ConstOp op, OpAdaptor /*adaptor*/,
      ConversionPatternRewriter& rewriter) const override {
    auto value =
        llvm::dyn_cast_or_null<DenseElementsAttr>(op->getAttr("value"));
    if (!value) return failure();
    Type type = NormalizeTypeTo4D(op.getType(), /*batch=*/false);
    auto value_type = llvm::dyn_cast_or_null<ShapedType>(
        NormalizeTypeTo4D(value.getType(), /*batch=*/false));
    if (!type || !value_type) return failure();
    rewriter.replaceOpWithNewOp<ConstOp>(op, type, value.reshape(value_type));
    return success();
  }
};

class NormalizeTransposeRank : public OpConversionPattern<TransposeOp> {
 public:
  using OpConversionPattern::OpConversionPattern;

  LogicalResult matchAndRewrite(
      TransposeOp op, OpAdaptor adaptor,
      ConversionPatternRewriter& rewriter) const override {
    auto input = llvm::dyn_cast<RankedTensorType>(adaptor.getInput().getType());
    auto permutation = llvm::dyn_cast_or_null<DenseIntElementsAttr>(
        op->getAttr("permutation"));
    if (!input || input.getRank() != 4 || !permutation) return failure();
    llvm::SmallVector<int64_t> old;
    for (const llvm::APInt& entry : permutation)
      old.push_back(entry.getSExtValue());
    int64_t rank = static_cast<int64_t>(old.size());
    if (rank >= 5)
      return op.emitOpError("transpose op does not support more than 4d");
    bool batched = input.getDimSize(0) != 1;
    if (batched && rank > 0 && old[0] != 0)
      return op.emitOpError(
          "batched transpose must not transpose batch dimension");

    int64_t shift = 4 - rank;
    llvm::SmallVector<int32_t, 4> perm;
    size_t first = batched && rank > 0 ? 1 : 0;
    for (int32_t i = 0; i < shift + static_cast<int64_t>(first); ++i)
      perm.push_back(i);
    for (size_t k = first; k < old.size(); ++k)
      perm.push_back(static_cast<int32_t>(old[k] + shift));

    FailureOr<llvm::SmallVector<Type>> types =
        NormalizedResultTypes(op, batched);
    if (failed(types)) return failure();
    auto created =
        rewriter.create<TransposeOp>(op.getLoc(), *types, adaptor.getInput(),
                                     rewriter.getI32TensorAttr(perm));
    rewriter.replaceOp(op, created->getResults());
    return success();
  }
};

class NormalizeReshapeRank : public OpConversionPattern<ReshapeOp> {
 public:
  NormalizeReshapeRank(MLIRContext* context, bool batch_aware)
      : OpConversionPattern(context), batch_aware_(batch_aware) {}

  LogicalResult matchAndRewrite(
      ReshapeOp op, OpAdaptor adaptor,
      ConversionPatternRewriter& rewriter) const override {
    if (op->getNumOperands() != 1) return failure();
    Value rewritten = adaptor.getOperands()[0];
    auto input = llvm::dyn_cast<RankedTensorType>(rewritten.getType());
    if (!input || input.getRank() != 4) return failure();
    auto old_input =
        llvm::dyn_cast<RankedTensorType>(op->getOperand(0).getType());
    auto old_result = llvm::dyn_cast<RankedTensorType>(op.getType());
    bool batch = batch_aware_ && input.getDimSize(0) != 1 && old_input &&
                 old_result && old_input.getRank() > 0 &&
                 old_result.getRank() > 0 &&
                 old_input.getDimSize(0) == old_result.getDimSize(0);
    Type type = NormalizeTypeTo4D(op.getType(), batch);
    if (!type) return failure();
    rewriter.replaceOpWithNewOp<ReshapeOp>(op, type, rewritten);
    return success();
  }

 private:
  bool batch_aware_;
};

// Keeps the result types, takes the rewritten operands.
class TakeRewrittenOperands : public ConversionPattern {
 public:
  TakeRewrittenOperands(llvm::StringRef root, MLIRContext* context)
      : ConversionPattern(root, /*benefit=*/1, context) {}

  LogicalResult matchAndRewrite(
      Operation* op, ArrayRef<Value> operands,
      ConversionPatternRewriter& rewriter) const override {
    ReplaceWithNew(op, op->getResultTypes(), operands, op->getAttrDictionary(),
                   rewriter);
    return success();
  }
};

constexpr llvm::StringLiteral kShapeInference[] = {
    "vtl.classifier",
    "vtl.convolution",
    "vtl.concatenation",
    "vtl.cwise",
    "vtl.depthwise_convolution",
    "vtl.depth_to_space",
    "vtl.dynamic_slice",
    "vtl.dynamic_update_slice",
    "vtl.fully_connected",
    "vtl.matrix_multiply",
    "vtl.multinomial",
    "vtl.normalization",
    "vtl.pooling",
    "vtl.reduction",
    "vtl.rescaling",
    "vtl.reverse",
    "vtl.scalar",
    "vtl.select",
    "vtl.slice",
    "vtl.space_to_depth",
    "vtl.sparse_fully_connected",
    "vtl.zero_padding",
};

constexpr llvm::StringLiteral kResultRank[] = {"vtl.image_interpolation",
                                               "vtl.one_hot_xelo", "vtl.scalar",
                                               "vtl.transposed_convolution"};

}  // namespace

bool IsRankNormalized(Operation* op) {
  if (!llvm::isa<InputOp, InputShardOp, InterDieInputOp>(op)) {
    for (Value operand : op->getOperands()) {
      if (operand.getDefiningOp<BiasParameterOp>()) continue;
      if (Offends(operand.getType())) return false;
    }
  }
  return llvm::none_of(op->getResultTypes(), Offends);
}

FailureOr<DictionaryAttr> RemapAxisAttributes(Operation* op,
                                              ValueRange operands) {
  DictionaryAttr attributes = op->getAttrDictionary();
  auto axis_op = llvm::dyn_cast<AxisOpInterface>(op);
  if (!axis_op) return attributes;
  llvm::StringRef name = axis_op.GetAxisAttributeName();
  unsigned index = axis_op.GetAxisOperandIndex();
  if (index >= op->getNumOperands() || index >= operands.size())
    return failure();
  int64_t old_rank = RankOf(op->getOperand(index));
  int64_t new_rank = RankOf(operands[index]);
  if (old_rank < 0 || new_rank < 0) return failure();
  // A leading extent other than 1 tells the batch-aware form.
  auto rewritten = llvm::cast<ShapedType>(operands[index].getType());
  bool batch_form =
      old_rank >= 1 && old_rank < 4 && new_rank == 4 &&
      rewritten.getDimSize(0) != 1 &&
      llvm::cast<ShapedType>(op->getOperand(index).getType()).getDimSize(0) ==
          rewritten.getDimSize(0);

  Builder builder(op->getContext());
  llvm::SmallVector<NamedAttribute> remapped;
  for (NamedAttribute attribute : attributes) {
    if (attribute.getName() != name) {
      remapped.push_back(attribute);
      continue;
    }
    if (auto axes =
            llvm::dyn_cast<DenseIntElementsAttr>(attribute.getValue())) {
      llvm::SmallVector<int32_t> carried;
      for (const llvm::APInt& axis : axes) {
        std::optional<int32_t> moved =
            CarryAxisOver(axis.getSExtValue(), old_rank, new_rank, batch_form);
        if (!moved) return failure();
        carried.push_back(*moved);
      }
      remapped.emplace_back(attribute.getName(),
                            builder.getI32TensorAttr(carried));
    } else if (auto axis = llvm::dyn_cast<IntegerAttr>(attribute.getValue())) {
      std::optional<int32_t> moved = CarryAxisOver(
          axis.getValue().getSExtValue(), old_rank, new_rank, batch_form);
      if (!moved) return failure();
      remapped.emplace_back(attribute.getName(),
                            builder.getI32IntegerAttr(*moved));
    }
  }
  return builder.getDictionaryAttr(remapped);
}

void PopulateNormalizeTensorRankPatterns(RewritePatternSet& patterns,
                                         MLIRContext* context) {
  for (llvm::StringRef root : kShapeInference)
    patterns.add<NormalizeRankByShapeInference>(root, context);
  for (llvm::StringRef root : kResultRank)
    patterns.add<NormalizeResultRank>(root, context);
  patterns.add<NormalizeConstRank, NormalizeTransposeRank>(context);
}

void AddNormalizeInputRankPatterns(RewritePatternSet& patterns,
                                   MLIRContext* context, bool batch) {
  patterns.add<NormalizeInputRank>("vtl.input", context, batch);
  patterns.add<NormalizeInputRank>("vtl.inter_die_input", context, batch);
}

void AddNormalizeReshapeRankPattern(RewritePatternSet& patterns,
                                    MLIRContext* context, bool batch_aware) {
  patterns.add<NormalizeReshapeRank>(context, batch_aware);
}

void AddRankNormalizedOperandPatterns(RewritePatternSet& patterns,
                                      MLIRContext* context) {
  for (llvm::StringRef root :
       {"vtl.output", "vtl.inter_die_output", "vtl.yield"})
    patterns.add<TakeRewrittenOperands>(root, context);
}

}  // namespace mlir::veltran_layer
