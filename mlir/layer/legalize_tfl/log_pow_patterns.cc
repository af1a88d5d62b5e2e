// Logarithm, power and quantized log-softmax decompositions.

#include "mlir/layer/legalize_tfl/hand_written_patterns.h"
#include "mlir/layer/legalize_tfl/rules_support.h"

namespace mlir::veltran_layer {
namespace {

// Not written yet: never matches.
struct LegalizeLog : OpRewritePattern<tfl::LogOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(tfl::LogOp, PatternRewriter&) const override {
    return failure();
  }
};

// Not written yet: never matches.
struct DecomposeCwisePow : OpRewritePattern<CwiseOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(CwiseOp, PatternRewriter&) const override {
    return failure();
  }
};

// Not written yet: never matches.
struct ConvertQuantizedLogSoftmax : OpRewritePattern<tfl::LogSoftmaxOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(tfl::LogSoftmaxOp,
                                PatternRewriter&) const override {
    return failure();
  }
};

}  // namespace

void AddLogPattern(RewritePatternSet& patterns) {
  patterns.add<LegalizeLog>(patterns.getContext());
}

void AddCwisePowPattern(RewritePatternSet& patterns) {
  patterns.add<DecomposeCwisePow>(patterns.getContext());
}

void AddQuantizedLogSoftmaxPattern(RewritePatternSet& patterns) {
  patterns.add<ConvertQuantizedLogSoftmax>(patterns.getContext());
}

}  // namespace mlir::veltran_layer
