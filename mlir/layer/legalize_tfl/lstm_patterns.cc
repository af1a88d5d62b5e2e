// The LSTM cells become fully connected layers and element-wise vtl operations.

#include "mlir/layer/legalize_tfl/hand_written_patterns.h"
#include "mlir/layer/legalize_tfl/rules_support.h"

namespace mlir::veltran_layer {
namespace {

// Not written yet: never matches.
struct LegalizeBasicLstm : OpRewritePattern<tfl::BasicLstmOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(tfl::BasicLstmOp,
                                PatternRewriter&) const override {
    return failure();
  }
};

// Not written yet: never matches.
struct LegalizeLstm : OpRewritePattern<tfl::LstmOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(tfl::LstmOp, PatternRewriter&) const override {
    return failure();
  }
};

}  // namespace

void AddBasicLstmPattern(RewritePatternSet& patterns) {
  patterns.add<LegalizeBasicLstm>(patterns.getContext());
}

void AddLstmPattern(RewritePatternSet& patterns) {
  patterns.add<LegalizeLstm>(patterns.getContext());
}

}  // namespace mlir::veltran_layer
