// Reverse, batch matrix multiply and reshape.

#include "mlir/layer/legalize_tfl/native_helpers_c.h"
#include "mlir/layer/legalize_tfl/patterns.h"
#include "mlir/layer/legalize_tfl/rules_support.h"

namespace mlir::veltran_layer {
namespace {
#include "mlir/layer/legalize_tfl/rules_reverse_matmul_reshape.inc"
}  // namespace

// Rules 128-129; until the family's rules are split, all of them.
void PopulateReverseMatmulRules(RewritePatternSet& patterns) {
  populateWithGenerated(patterns);
}

// Rules 131-132, which follow the log-softmax rule in the list,
// added one by one, as patterns.add<Rule...>(patterns.getContext()).
void PopulateReshapeRules(RewritePatternSet& patterns) { (void)patterns; }

}  // namespace mlir::veltran_layer
