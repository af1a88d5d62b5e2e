#ifndef KORVEX_TRANSFORM_MODEL_OPTIMIZER_H_
#define KORVEX_TRANSFORM_MODEL_OPTIMIZER_H_

// Rewrites a graph into an equivalent one the accelerator runs better:
// output layers, pass-through removal (when asked), indexed-slice swaps,
// zero-padding folding, then the rewrite rules (optimizer_rules.h) until a
// scan of the graph applies none, and last ZX transpose insertion.
//
// Every run applies the same rules; the transformer runs it three times
// and the memory fitter after its changes.

#include <cstdint>
#include <memory>
#include <vector>

#include "absl/status/statusor.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "model/graph/layer_graph.h"
#include "transform/optimizer_rules.h"

namespace korvex {

class ModelOptimizer {
 public:
  // Both pointers are borrowed and must not be null (fatal).
  ModelOptimizer(const ChipConfig* config, const CompilerOptions* options,
                 bool remove_pass_through_layers);
  // The same with other rules and another zero-padding fold.
  ModelOptimizer(const ChipConfig* config, const CompilerOptions* options,
                 bool remove_pass_through_layers,
                 std::vector<RewriteRule> rules, ZeroPaddingFold fold);

  // The optimized graph; the input graph is only read. Rules that keep
  // rewriting past RewriteLimit give INTERNAL "Compiler internal error."
  absl::StatusOr<std::unique_ptr<LayerGraph>> Optimize(
      const LayerGraph& graph) const;

  // The most rewrites one run makes for a graph of `layer_count` layers
  // (output layers added): 32 per layer plus 256.
  static int64_t RewriteLimit(int64_t layer_count);

 private:
  const ChipConfig* config_;
  const CompilerOptions* options_;
  bool remove_pass_through_layers_;
  std::vector<RewriteRule> rules_;
  ZeroPaddingFold fold_zero_paddings_;
};

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_MODEL_OPTIMIZER_H_
