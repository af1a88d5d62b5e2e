#ifndef KORVEX_TRANSFORM_OPTIMIZER_RULES_H_
#define KORVEX_TRANSFORM_OPTIMIZER_RULES_H_

// The model optimizer's rewrite rules in the order they are tried on each
// layer. A rule is a test and a rewrite; a rule whose rewrite is still
// empty declines, and wiring a rule is filling in its rewrite in
// StandardRewriteRules().

#include <functional>
#include <memory>
#include <vector>

#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "model/graph/graph_loop_analysis.h"
#include "model/graph/layer_graph.h"

namespace korvex {

struct OptimizerContext {
  const ChipConfig* config = nullptr;
  const CompilerOptions* options = nullptr;
  // The loops of the current graph; null when it has none.
  const GraphLoopAnalysis* loops = nullptr;
};

struct RuleOutcome {
  // The rewritten graph; null when the rule declines.
  std::unique_ptr<LayerGraph> graph;
  // Ends the whole rewrite loop of this run at once.
  bool ends_rewrite_loop = false;
};

using RuleTest = std::function<bool(const OptimizerContext&, const Layer&)>;
using RuleRewrite = std::function<RuleOutcome(const OptimizerContext&,
                                              const LayerGraph&, const Layer&)>;

struct RewriteRule {
  int number = 0;
  RuleTest applies;     // Empty: every layer.
  RuleRewrite rewrite;  // Empty: not built yet; the rule declines.
};

// The eighteen rules. Rule 10 is two entries: the rescaling's own rewrite,
// then its move above a tensor movement.
std::vector<RewriteRule> StandardRewriteRules();

// Step 4 of the optimizer: folds ZERO_PADDING layers along y or x whose
// consumers are all convolutions into them (an empty fold skips the step).
using ZeroPaddingFold = std::function<std::unique_ptr<LayerGraph>(
    const LayerGraph&, const std::vector<const Layer*>&)>;
ZeroPaddingFold StandardZeroPaddingFold();

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_OPTIMIZER_RULES_H_
