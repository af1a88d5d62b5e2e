#include "transform/model_optimizer.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "absl/strings/str_cat.h"
#include "model/build/layer_builder.h"
#include "model/graph/graph_loop_analysis.h"
#include "model/graph/layer_query_support.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "transform/local_reorderings.h"
#include "transform/optimizer_predicates.h"
#include "transform/output_layers.h"
#include "transform/pass_runner.h"
#include "transform/recipes/convolution_pattern_folding.h"
#include "transform/zx_transpose_insertion.h"

namespace korvex {
namespace {

namespace k = layer_kind;

// Counts rewrites against the run's limit.
class RewriteBudget {
 public:
  explicit RewriteBudget(int64_t limit) : limit_(limit) {}
  // False once the limit is passed.
  bool Spend() { return ++spent_ <= limit_; }

 private:
  int64_t limit_;
  int64_t spent_ = 0;
};

// Whether bypassing `layer` would make a z concatenation read its input
// beside a reader of more than one pixel. The hardware fitter keeps such a
// layer apart from the concatenation by a copy, because the concatenation
// takes its producers into its own buffer: the other reader would find the
// data in the concatenation's layout, not in its producer's (an element-wise
// layer, say, then reads its two operands in different layouts).
bool BypassJoinsZConcatenationBesideSpatialReader(const Layer& layer) {
  if (layer.inputs().size() != 1) return false;
  const Layer& input = *layer.inputs().front();
  if (IsControlFlowKind(input.kind())) return false;
  const auto& consumers = layer.outputs();
  if (std::none_of(consumers.begin(), consumers.end(),
                   [](const Layer* c) { return IsZConcatenation(*c); })) {
    return false;
  }
  const auto spatial_reader = [&](const Layer* c) {
    return c != &layer && !IsZConcatenation(*c) && !IsSinglePixel(*c);
  };
  const auto& siblings = input.outputs();
  return std::any_of(consumers.begin(), consumers.end(), spatial_reader) ||
         std::any_of(siblings.begin(), siblings.end(), spatial_reader);
}

std::unique_ptr<LayerGraph> RemovePassThroughLayers(
    std::unique_ptr<LayerGraph> current, const CompilerOptions& options) {
  while (true) {
    std::vector<const Layer*> bypassed;
    for (const Layer* layer : current->layers()) {
      if (IsPassThrough(*layer, options) &&
          !BypassJoinsZConcatenationBesideSpatialReader(*layer)) {
        bypassed.push_back(layer);
      }
    }
    if (bypassed.empty()) return current;
    current = BypassSingleInputLayers(*current, bypassed);
  }
}

// The first INDEXED_SLICE that can swap with its consumer, or null.
const Layer* SwappableIndexedSlice(const LayerGraph& graph) {
  for (const Layer* layer : graph.layers()) {
    if (layer->kind() != k::kIndexedSlice) continue;
    if (layer->outputs().empty()) {
      Fatal(absl::StrCat("INDEXED_SLICE ", layer->name(), " has no consumer"));
    }
    if (CanSwapIndexedSlice(*layer, *layer->outputs().front())) return layer;
  }
  return nullptr;
}

std::vector<const Layer*> FoldableZeroPaddings(const LayerGraph& graph) {
  std::vector<const Layer*> paddings;
  for (const Layer* layer : graph.layers()) {
    if (IsFoldableZeroPadding(*layer)) paddings.push_back(layer);
  }
  return paddings;
}

}  // namespace

ModelOptimizer::ModelOptimizer(const ChipConfig* config,
                               const CompilerOptions* options,
                               bool remove_pass_through_layers)
    : ModelOptimizer(config, options, remove_pass_through_layers,
                     StandardRewriteRules(), StandardZeroPaddingFold()) {}

ModelOptimizer::ModelOptimizer(const ChipConfig* config,
                               const CompilerOptions* options,
                               bool remove_pass_through_layers,
                               std::vector<RewriteRule> rules,
                               ZeroPaddingFold fold)
    : config_(CheckNotNull(config, "config")),
      options_(CheckNotNull(options, "options")),
      remove_pass_through_layers_(remove_pass_through_layers),
      rules_(std::move(rules)),
      fold_zero_paddings_(std::move(fold)) {}

int64_t ModelOptimizer::RewriteLimit(int64_t layer_count) {
  return 32 * layer_count + 256;
}

absl::StatusOr<std::unique_ptr<LayerGraph>> ModelOptimizer::Optimize(
    const LayerGraph& graph) const {
  std::unique_ptr<LayerGraph> current =
      AddOutputLayers(graph, graph.model().name());
  // Rules that undo each other would otherwise rewrite for ever.
  RewriteBudget budget(
      RewriteLimit(static_cast<int64_t>(current->layers().size())));

  if (remove_pass_through_layers_) {
    current = RemovePassThroughLayers(std::move(current), *options_);
  }

  while (const Layer* slice = SwappableIndexedSlice(*current)) {
    if (!budget.Spend()) return CompilerInternalError();
    current = SwapIndexedSliceWithConsumer(*current, *slice,
                                           *slice->outputs().front());
  }

  if (fold_zero_paddings_) {
    for (std::vector<const Layer*> paddings = FoldableZeroPaddings(*current);
         !paddings.empty(); paddings = FoldableZeroPaddings(*current)) {
      if (!budget.Spend()) return CompilerInternalError();
      current = fold_zero_paddings_(*current, paddings);
    }
  }

  // A graph without loops here is treated as loop-free for the whole run;
  // otherwise every scan analyses the graph it walks.
  const bool track_loops =
      AnalyzeGraphLoops(current->layers()).loop_count() > 0;
  std::optional<GraphLoopAnalysis> loops;
  bool rewriting = true;
  while (rewriting) {
    if (track_loops) loops = AnalyzeGraphLoops(current->layers());
    const OptimizerContext context{config_, options_,
                                   loops.has_value() ? &*loops : nullptr};
    std::unique_ptr<LayerGraph> rewritten;
    for (const Layer* layer : current->layers()) {
      for (const RewriteRule& rule : rules_) {
        if (!rule.rewrite) continue;
        if (rule.applies && !rule.applies(context, *layer)) continue;
        RuleOutcome outcome = rule.rewrite(context, *current, *layer);
        if (outcome.ends_rewrite_loop) {
          rewriting = false;
          break;
        }
        if (outcome.graph != nullptr) {
          rewritten = std::move(outcome.graph);
          break;
        }
      }
      if (!rewriting || rewritten != nullptr) break;
    }
    if (rewritten == nullptr) break;
    if (!budget.Spend()) return CompilerInternalError();
    // The analysis points into the graph being replaced.
    loops.reset();
    current = std::move(rewritten);
  }

  ZxTransposeInsertion transposes(*current);
  transposes.insert_for_single_consumer = false;
  return RunPassOrDie(transposes);
}

}  // namespace korvex
