// The custom operators the accelerator runs.

#include "mlir/layer/legalize_tfl/hand_written_patterns.h"
#include "mlir/layer/legalize_tfl/rules_support.h"

namespace mlir::veltran_layer {
namespace {

// Not written yet: never matches.
struct LegalizeCustomOp : OpRewritePattern<tfl::CustomOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(tfl::CustomOp,
                                PatternRewriter&) const override {
    return failure();
  }
};

}  // namespace

void AddCustomOpPattern(RewritePatternSet& patterns) {
  patterns.add<LegalizeCustomOp>(patterns.getContext());
}

}  // namespace mlir::veltran_layer
