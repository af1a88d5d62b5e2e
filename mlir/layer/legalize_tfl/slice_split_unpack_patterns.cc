// Slices with computed begins, split_v and unpack.

#include "mlir/layer/legalize_tfl/hand_written_patterns.h"
#include "mlir/layer/legalize_tfl/rules_support.h"

namespace mlir::veltran_layer {
namespace {

// Not written yet: never matches.
struct LegalizeDynamicSlice : OpRewritePattern<tfl::SliceOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(tfl::SliceOp, PatternRewriter&) const override {
    return failure();
  }
};

// Not written yet: never matches.
struct LegalizeSplitV : OpRewritePattern<tfl::SplitVOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(tfl::SplitVOp,
                                PatternRewriter&) const override {
    return failure();
  }
};

// Not written yet: never matches.
struct LegalizeUnpack : OpRewritePattern<tfl::UnpackOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(tfl::UnpackOp,
                                PatternRewriter&) const override {
    return failure();
  }
};

}  // namespace

void AddDynamicSlicePattern(RewritePatternSet& patterns) {
  patterns.add<LegalizeDynamicSlice>(patterns.getContext());
}

void AddSplitVPattern(RewritePatternSet& patterns) {
  patterns.add<LegalizeSplitV>(patterns.getContext());
}

void AddUnpackPattern(RewritePatternSet& patterns) {
  patterns.add<LegalizeUnpack>(patterns.getContext());
}

}  // namespace mlir::veltran_layer
