// tfl.fully_connected becomes a vtl.fully_connected.

#include "mlir/layer/legalize_tfl/hand_written_patterns.h"
#include "mlir/layer/legalize_tfl/rules_support.h"

namespace mlir::veltran_layer {
namespace {

// Not written yet: never matches.
struct LegalizeFullyConnected : OpRewritePattern<tfl::FullyConnectedOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(tfl::FullyConnectedOp,
                                PatternRewriter&) const override {
    return failure();
  }
};

}  // namespace

void AddFullyConnectedPattern(RewritePatternSet& patterns) {
  patterns.add<LegalizeFullyConnected>(patterns.getContext());
}

}  // namespace mlir::veltran_layer
