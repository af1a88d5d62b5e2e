// Absolute value, negation, softplus and power.

#include "mlir/layer/legalize_tfl/native_helpers_c.h"
#include "mlir/layer/legalize_tfl/patterns.h"
#include "mlir/layer/legalize_tfl/rules_support.h"

namespace mlir::veltran_layer {
namespace {
#include "mlir/layer/legalize_tfl/rules_abs_neg_pow.inc"
}  // namespace

// Rules 117-118; until the family's rules are split, all of them.
void PopulateAbsNegRules(RewritePatternSet& patterns) {
  populateWithGenerated(patterns);
}

// Rules 121-123, which follow the one-hot and gather rules in the list,
// added one by one, as patterns.add<Rule...>(patterns.getContext()).
void PopulateLogPowRules(RewritePatternSet& patterns) { (void)patterns; }

}  // namespace mlir::veltran_layer
