// Element-wise functions, log-softmax and select.

#include "mlir/layer/legalize_tfl/native_helpers_c.h"
#include "mlir/layer/legalize_tfl/patterns.h"
#include "mlir/layer/legalize_tfl/rules_support.h"

namespace mlir::veltran_layer {
namespace {
#include "mlir/layer/legalize_tfl/rules_elementwise_functions.inc"
}  // namespace

// Rules 124-127; until the family's rules are split, all of them.
void PopulateElementwiseFunctionsRules(RewritePatternSet& patterns) {
  populateWithGenerated(patterns);
}

// Rule 130, which follows the reverse and batch matmul rules in the list,
// added one by one, as patterns.add<Rule...>(patterns.getContext()).
void PopulateLogSoftmaxRules(RewritePatternSet& patterns) { (void)patterns; }

}  // namespace mlir::veltran_layer
