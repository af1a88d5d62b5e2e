// while, add_n, PReLU and leaky ReLU.

#include "mlir/layer/legalize_tfl/hand_written_patterns.h"
#include "mlir/layer/legalize_tfl/rules_support.h"

namespace mlir::veltran_layer {
namespace {

// Not written yet: never matches.
struct LegalizePRelu : OpRewritePattern<tfl::PReluOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(tfl::PReluOp, PatternRewriter&) const override {
    return failure();
  }
};

// Not written yet: never matches.
struct LegalizeWhile : OpRewritePattern<tfl::WhileOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(tfl::WhileOp, PatternRewriter&) const override {
    return failure();
  }
};

// Not written yet: never matches.
struct LegalizeAddN : OpRewritePattern<tfl::AddNOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(tfl::AddNOp, PatternRewriter&) const override {
    return failure();
  }
};

// Not written yet: never matches.
struct ConvertLeakyReluToPRelu : OpRewritePattern<tfl::LeakyReluOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(tfl::LeakyReluOp,
                                PatternRewriter&) const override {
    return failure();
  }
};

}  // namespace

void AddPReluPattern(RewritePatternSet& patterns) {
  patterns.add<LegalizePRelu>(patterns.getContext());
}

void AddWhilePattern(RewritePatternSet& patterns) {
  patterns.add<LegalizeWhile>(patterns.getContext());
}

void AddAddNPattern(RewritePatternSet& patterns) {
  patterns.add<LegalizeAddN>(patterns.getContext());
}

void AddLeakyReluPattern(RewritePatternSet& patterns) {
  patterns.add<ConvertLeakyReluToPRelu>(patterns.getContext());
}

}  // namespace mlir::veltran_layer
