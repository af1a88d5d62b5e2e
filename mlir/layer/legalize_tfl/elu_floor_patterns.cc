// ELU and floor become piecewise polynomials.

#include "mlir/layer/legalize_tfl/hand_written_patterns.h"
#include "mlir/layer/legalize_tfl/rules_support.h"

namespace mlir::veltran_layer {
namespace {

// Not written yet: never matches.
struct LegalizeElu : OpRewritePattern<tfl::EluOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(tfl::EluOp, PatternRewriter&) const override {
    return failure();
  }
};

// Not written yet: never matches.
struct LegalizeFloor : OpRewritePattern<tfl::FloorOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(tfl::FloorOp, PatternRewriter&) const override {
    return failure();
  }
};

}  // namespace

void AddEluPattern(RewritePatternSet& patterns) {
  patterns.add<LegalizeElu>(patterns.getContext());
}

void AddFloorPattern(RewritePatternSet& patterns) {
  patterns.add<LegalizeFloor>(patterns.getContext());
}

}  // namespace mlir::veltran_layer
