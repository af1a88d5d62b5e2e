// The custom operators the layer dialect has operations for. Two of them
// carry a raw TensorFlow Lite parameter record as options; a record
// shorter than its fields is not read.

#include <cstdint>
#include <optional>

#include "llvm/ADT/StringRef.h"
#include "llvm/Support/Endian.h"
#include "mlir/layer/legalize_tfl/detached_ops.h"
#include "mlir/layer/legalize_tfl/hand_written_patterns.h"
#include "mlir/layer/legalize_tfl/native_helpers_b.h"
#include "mlir/layer/legalize_tfl/rules_support.h"

namespace mlir::veltran_layer {
namespace {

// The padding codes a record may carry. Any other value, 0 included, makes PaddingName return
// null, and the callers then fail the match.
constexpr int32_t kPaddingSame = 1;
constexpr int32_t kPaddingValid = 2;

// Little-endian 32-bit field `index` of a record of `count` fields.
std::optional<llvm::SmallVector<int32_t>> ReadRecord(tfl::CustomOp op,
                                                     int count) {
  auto options =
      llvm::dyn_cast_or_null<StringAttr>(op->getAttr("custom_option"));
  // The size is a lower bound: five fields need 20 bytes and three need 12, and bytes past the
  // last field are ignored.
  if (!options || options.getValue().size() < static_cast<size_t>(4 * count)) {
    return std::nullopt;
  }
  const char* bytes = options.getValue().data();
  llvm::SmallVector<int32_t> fields;
  for (int i = 0; i < count; ++i) {
    // read32le accepts an unaligned address and gives the same value on hosts of either byte
    // order. The cast keeps the bits, so four 0xFF bytes read as -1.
    fields.push_back(
        static_cast<int32_t>(llvm::support::endian::read32le(bytes + 4 * i)));
  }
  return fields;
}

// The pooling parameters: padding, stride width and height, filter width
// and height.
struct PoolingRecord {
  int32_t padding;
  int32_t stride_width;
  int32_t stride_height;
  int32_t filter_width;
  int32_t filter_height;
};

std::optional<PoolingRecord> ReadPoolingRecord(tfl::CustomOp op) {
  std::optional<llvm::SmallVector<int32_t>> fields = ReadRecord(op, 5);
  if (!fields) return std::nullopt;
  return PoolingRecord{(*fields)[0], (*fields)[1], (*fields)[2], (*fields)[3],
                       (*fields)[4]};
}

// "SAME" or "VALID" for the record's padding code, else null.
StringAttr PaddingName(Builder& builder, int32_t code) {
  if (code == kPaddingSame) return builder.getStringAttr("SAME");
  if (code == kPaddingValid) return builder.getStringAttr("VALID");
  return {};
}

// An absent or non-string code gives an empty StringRef, so the comparisons with operator names
// fail without a null check at the caller.
llvm::StringRef CustomCode(Operation* op) {
  auto code = llvm::dyn_cast_or_null<StringAttr>(op->getAttr("custom_code"));
  return code ? code.getValue() : llvm::StringRef();
}

// RewriteMaxUnpooling reads dimensions rank - 3 and rank - 2 of the type, so rank 3 is the least
// that keeps both indices at 0 or above, and static shape makes them real sizes.
bool IsStaticTensorOfRankAbove2(Type type) {
  auto ranked = llvm::dyn_cast<RankedTensorType>(type);
  return ranked && ranked.hasStaticShape() && ranked.getRank() > 2;
}

// "MaxUnpooling2D" fed by a "MaxPoolingWithArgmax2D": the pooling becomes
// a MAX and an ARGMAX pooling, the unpool a vtl.index_unpool.
LogicalResult RewriteMaxUnpooling(tfl::CustomOp unpool,
                                  PatternRewriter& rewriter) {
  std::optional<PoolingRecord> u = ReadPoolingRecord(unpool);
  if (!u) return failure();
  if (unpool->getNumResults() != 1 ||
      !IsStaticTensorOfRankAbove2(unpool->getResult(0).getType()) ||
      unpool->getNumOperands() != 2) {
    return failure();
  }
  // The pooling is found through the second operand. A block argument, or a value made by another
  // kind of operation, gives null here and fails the match.
  auto pool = unpool->getOperand(1).getDefiningOp<tfl::CustomOp>();
  if (!pool || CustomCode(pool) != "MaxPoolingWithArgmax2D") return failure();
  std::optional<PoolingRecord> p = ReadPoolingRecord(pool);
  // One set of window sizes and strides has to describe both operators, because the new poolings
  // are built from the pool's record alone.
  if (!p || p->filter_height != u->filter_height ||
      p->filter_width != u->filter_width ||
      p->stride_height != u->stride_height ||
      p->stride_width != u->stride_width) {
    return failure();
  }
  // Two results are required because they are replaced one for one below: the first by the MAX
  // pooling, the second by the ARGMAX pooling.
  if (pool->getNumOperands() != 1 || pool->getNumResults() != 2) {
    return failure();
  }
  StringAttr pad = PaddingName(rewriter, p->padding);
  if (!pad) return failure();

  auto type = llvm::cast<RankedTensorType>(unpool->getResult(0).getType());
  const int64_t rank = type.getRank();
  // Everything is built detached up to Verify, so a refusal by a verifier returns failure with the
  // IR untouched, and the destructor of `ops` frees what was built.
  DetachedOps ops(rewriter.getContext());
  // Both poolings read the same input with the same window and strides; they differ in result
  // type, activation and kind. Heights are passed before widths here, the reverse of the record's
  // field order.
  auto pooling = [&](Type result, llvm::StringRef activation,
                     llvm::StringRef kind) {
    return ops.Create<PoolingOp>(
        unpool.getLoc(), result, pool->getOperand(0),
        rewriter.getI32IntegerAttr(p->filter_height),
        rewriter.getI32IntegerAttr(p->filter_width), pad,
        rewriter.getI32IntegerAttr(p->stride_height),
        rewriter.getI32IntegerAttr(p->stride_width),
        rewriter.getStringAttr(activation), rewriter.getStringAttr(kind));
  };
  PoolingOp max = pooling(pool->getResult(0).getType(), "LINEAR", "MAX");
  PoolingOp argmax = pooling(pool->getResult(1).getType(), "NONE", "ARGMAX");
  // The unpooled height and width come from the result type: a result of [1, 8, 6, 16] has rank 4,
  // so dimensions 1 and 2 give 8 and 6.
  auto index_unpool = ops.Create<IndexUnpoolOp>(
      unpool.getLoc(), type, unpool->getOperand(0), argmax.getResult(),
      rewriter.getI32IntegerAttr(
          static_cast<int32_t>(type.getDimSize(rank - 3))),
      rewriter.getI32IntegerAttr(
          static_cast<int32_t>(type.getDimSize(rank - 2))));
  if (!ops.Verify()) return failure();

  {
    // The poolings go where the old pooling stood, not at the unpool, since other users of the
    // pooling may sit between the two and must still come after the values they use. The guard
    // then puts the insertion point back.
    OpBuilder::InsertionGuard guard(rewriter);
    rewriter.setInsertionPoint(pool);
    ops.Insert(rewriter, max);
    ops.Insert(rewriter, argmax);
    // This redirects the pooling's other users too, not just the unpool.
    rewriter.replaceOp(pool, ValueRange{max.getResult(), argmax.getResult()});
  }
  // The insertion point is again the one the pattern started with, which comes after the ARGMAX
  // pooling whose result this operation reads.
  ops.Insert(rewriter, index_unpool);
  rewriter.replaceOp(unpool, index_unpool.getResult());
  return success();
}

// Replaces `op` by the one operation `ops` holds when it verifies.
LogicalResult ReplaceIfValid(tfl::CustomOp op, DetachedOps& ops,
                             Operation* replacement,
                             PatternRewriter& rewriter) {
  // On failure nothing has been inserted, so `op` stays as it was and the caller's DetachedOps
  // destroys the replacement.
  if (!ops.Verify()) return failure();
  // Insertion comes before the replacement so that the new results are defined in the block when
  // users are pointed at them. It also takes the operations out of the destructor's reach.
  ops.InsertRest(rewriter);
  rewriter.replaceOp(op, replacement->getResults());
  return success();
}

LogicalResult RewriteTransformLandmarks(tfl::CustomOp op,
                                        PatternRewriter& rewriter) {
  // Landmarks and matrix in, landmarks out.
  if (op->getNumOperands() != 2 || op->getNumResults() != 1) return failure();
  DetachedOps ops(rewriter.getContext());
  auto landmarks = ops.Create<TransformLandmarksOp>(
      op.getLoc(), op->getResultTypes(), op->getOperands());
  return ReplaceIfValid(op, ops, landmarks, rewriter);
}

LogicalResult RewriteMultinomial(tfl::CustomOp op, PatternRewriter& rewriter) {
  if (op->getNumOperands() != 3 || op->getNumResults() != 1) return failure();
  Value scores = op->getOperand(0);
  Value random = op->getOperand(1);
  // The third operand must be present but none-typed, while scores and random must be real values.
  if (!llvm::isa<NoneType>(op->getOperand(2).getType()) ||
      llvm::isa<NoneType>(scores.getType()) ||
      llvm::isa<NoneType>(random.getType())) {
    return failure();
  }
  auto scores_type = llvm::dyn_cast<TensorType>(scores.getType());
  if (!scores_type || !scores_type.getElementType().isF32()) return failure();
  // Rank 0 is tested first because back() needs a non-empty shape. A static last dimension of
  // 32767 passes and 32768 fails; scores without a static shape skip this test.
  if (scores_type.hasStaticShape() &&
      (scores_type.getRank() == 0 || scores_type.getShape().back() > 32767)) {
    return failure();
  }
  DetachedOps ops(rewriter.getContext());
  auto multinomial =
      ops.Create<MultinomialOp>(op.getLoc(), op->getResult(0).getType(), scores,
                                random, rewriter.getBoolAttr(false));
  return ReplaceIfValid(op, ops, multinomial, rewriter);
}

LogicalResult RewriteTransposedConvolution(tfl::CustomOp op,
                                           PatternRewriter& rewriter) {
  std::optional<llvm::SmallVector<int32_t>> record = ReadRecord(op, 3);
  if (!record) return failure();
  if (op->getNumOperands() != 3) return failure();
  Value input = op->getOperand(0);
  Value filter = op->getOperand(1);
  Value bias = op->getOperand(2);
  // The filter has to be a generic constant, while the bias may be one or be none-typed. A
  // computed value for either leaves the operator in place.
  if (!GetGenericConstant(filter) ||
      !(GetGenericConstant(bias) || llvm::isa<NoneType>(bias.getType())) ||
      op->getNumResults() != 1) {
    return failure();
  }
  // Field 0 is the padding code. An unlisted code ends the match before anything is built.
  StringAttr pad = PaddingName(rewriter, (*record)[0]);
  if (!pad) return failure();
  DetachedOps ops(rewriter.getContext());
  auto convolution = ops.Create<TransposedConvolutionOp>(
      op.getLoc(), op->getResult(0).getType(), input, filter, bias,
      rewriter.getI32IntegerAttr((*record)[1]),
      rewriter.getI32IntegerAttr((*record)[2]), rewriter.getI32IntegerAttr(1),
      rewriter.getI32IntegerAttr(1),
      FlexibleActivationFunctionAttr::get(rewriter.getContext(),
                                          rewriter.getStringAttr("NONE")),
      pad, rewriter.getStringAttr("MAC"));
  return ReplaceIfValid(op, ops, convolution, rewriter);
}

// Chooses a rewrite by the custom code. Each rewrite checks its own operands, results and options,
// and returns failure before touching the IR if they do not fit, so an unsuitable operator simply
// stays tfl.
struct LegalizeCustomOp : OpRewritePattern<tfl::CustomOp> {
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(tfl::CustomOp op,
                                PatternRewriter& rewriter) const override {
    llvm::StringRef code = CustomCode(op);
    if (code == "MaxUnpooling2D") return RewriteMaxUnpooling(op, rewriter);
    if (code == "TransformLandmarks") {
      return RewriteTransformLandmarks(op, rewriter);
    }
    if (code == "WAVERNN_MULTINOMIAL") return RewriteMultinomial(op, rewriter);
    if (code == "Convolution2DTransposeBias") {
      return RewriteTransposedConvolution(op, rewriter);
    }
    // "TransformTensorBilinear" carries a FlexBuffers map whose key names
    // and layout the compiler does not know, so its output size cannot be
    // read and the operator stays tfl like any other custom code.
    return failure();
  }
};

}  // namespace

// One pattern serves the four handled codes, so support for another code goes into matchAndRewrite
// and needs no new registration.
void AddCustomOpPattern(RewritePatternSet& patterns) {
  patterns.add<LegalizeCustomOp>(patterns.getContext());
}

}  // namespace mlir::veltran_layer
