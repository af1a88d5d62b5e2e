#include "transform/optimizer_rules.h"

#include <string>
#include <utility>

#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/index_range.h"
#include "support/logging.h"
#include "transform/equivalent_layer_merging.h"
#include "transform/gather_fusion.h"
#include "transform/local_reorderings.h"
#include "transform/optimizer_predicates.h"
#include "transform/rewrites/constant_vector_rewrites.h"
#include "transform/rewrites/layer_kind_changes.h"
#include "transform/rewrites/rescaling_rewrite.h"

namespace korvex {
namespace {

namespace k = layer_kind;

RuleOutcome Rewritten(std::unique_ptr<LayerGraph> graph) {
  RuleOutcome outcome;
  outcome.graph = std::move(graph);
  return outcome;
}

bool OfKind(const Layer& layer, LayerType kind) { return layer.kind() == kind; }

bool GatherFusionApplies(const OptimizerContext& context, const Layer& layer) {
  return context.config->tile_config().dma_option_157() &&
         OfKind(layer, k::kOneHot) && MatchesOneHotGather(layer);
}

RuleOutcome FuseGather(const OptimizerContext&, const LayerGraph& graph,
                       const Layer& layer) {
  return Rewritten(FuseOneHotIntoGather(graph, layer));
}

bool DepthwiseOverOneChannel(const OptimizerContext&, const Layer& layer) {
  return OfKind(layer, k::kDepthwiseConvolution) &&
         model::RangeSize(layer.InputShape(0).z) == 1;
}

RuleOutcome ConvolveOneChannel(const OptimizerContext&, const LayerGraph& graph,
                               const Layer& layer) {
  return Rewritten(RewriteDepthwiseConvolution(graph, layer));
}

bool FullyConnectedToKeepAsConvolution(const OptimizerContext& context,
                                       const Layer& layer) {
  return OfKind(layer, k::kFullyConnected) &&
         KeepAsConvolution(layer, *context.options, *context.config);
}

bool ConvolutionToMakeFullyConnected(const OptimizerContext& context,
                                     const Layer& layer) {
  return !KeepAsConvolution(layer, *context.options, *context.config) &&
         CanBecomeFullyConnected(layer, context.loops, *context.options,
                                 *context.config);
}

RuleOutcome FullyConnectedAsConvolution(const OptimizerContext&,
                                        const LayerGraph& graph,
                                        const Layer& layer) {
  return Rewritten(RewriteFullyConnected(graph, layer));
}

RuleOutcome ConvolutionAsFullyConnected(const OptimizerContext&,
                                        const LayerGraph& graph,
                                        const Layer& layer) {
  return Rewritten(RewriteConvolution(graph, layer));
}

RuleOutcome MergeDuplicateSlices(const OptimizerContext&,
                                 const LayerGraph& graph, const Layer& layer) {
  const DuplicateSlices found = FindDuplicateSlices(layer);
  if (found.kept == nullptr) return {};
  KORVEX_VLOG(5) << absl::StrFormat(
      "Replacing layer \"%s\" with layer \"%s\".",
      absl::StrJoin(found.duplicates, ", ",
                    [](std::string* out, const Layer* duplicate) {
                      out->append(duplicate->name());
                    }),
      found.kept->name());
  return Rewritten(MergeEquivalentLayers(graph, *found.kept, found.duplicates));
}

bool IsSpaceToBatchConvolutionRule(const OptimizerContext&,
                                   const Layer& layer) {
  return IsSpaceToBatchConvolution(layer);
}

bool IsReduction(const OptimizerContext&, const Layer& layer) {
  return OfKind(layer, k::kReduction);
}

RuleOutcome RemoveNoOpVector(const OptimizerContext&, const LayerGraph& graph,
                             const Layer& layer) {
  if (!IsNoOpVectorWithConstant(graph, layer)) return {};
  return Rewritten(RemoveNoOpVectorLayer(graph, layer));
}

bool IsRescaling(const OptimizerContext&, const Layer& layer) {
  return OfKind(layer, k::kRescaling);
}

RuleOutcome SimplifyRescaling(const OptimizerContext&, const LayerGraph& graph,
                              const Layer& layer) {
  return Rewritten(RewriteRescaling(graph, layer));
}

RuleOutcome MoveRescaling(const OptimizerContext&, const LayerGraph& graph,
                          const Layer& layer) {
  return Rewritten(MoveRescalingAboveTensorMovement(graph, layer));
}

bool IsBroadcast(const OptimizerContext&, const Layer& layer) {
  return OfKind(layer, k::kBroadcast);
}

bool IsConcatenation(const OptimizerContext&, const Layer& layer) {
  return OfKind(layer, k::kConcatenation);
}

RuleOutcome MergeDuplicateConcatenations(const OptimizerContext&,
                                         const LayerGraph& graph,
                                         const Layer& layer) {
  const std::vector<const Layer*> duplicates =
      FindDuplicateConcatenations(layer);
  if (duplicates.empty()) return {};
  return Rewritten(MergeEquivalentLayers(graph, layer, duplicates));
}

bool PreluFusionEnabled(const OptimizerContext& context, const Layer&) {
  return context.options->model_transformer().prelu_fusion();
}

RuleOutcome MultiplyAsRescaling(const OptimizerContext&,
                                const LayerGraph& graph, const Layer& layer) {
  return Rewritten(RewriteVector(graph, layer));
}

}  // namespace

std::vector<RewriteRule> StandardRewriteRules() {
  // Rules whose rewrites other issues build keep an empty rewrite until
  // they are wired: 6, 7, 9, 11, 12, 13, 15, 16 and 18 (the pattern
  // recipes), whose tests come with them.
  return {
      {1, GatherFusionApplies, FuseGather},
      {2, DepthwiseOverOneChannel, ConvolveOneChannel},
      {3, FullyConnectedToKeepAsConvolution, FullyConnectedAsConvolution},
      {4, ConvolutionToMakeFullyConnected, ConvolutionAsFullyConnected},
      {5, nullptr, MergeDuplicateSlices},
      {6, IsSpaceToBatchConvolutionRule, nullptr},
      {7, IsReduction, nullptr},
      {8, nullptr, RemoveNoOpVector},
      {9, nullptr, nullptr},
      {10, IsRescaling, SimplifyRescaling},
      {10, IsRescaling, MoveRescaling},
      {11, nullptr, nullptr},
      {12, nullptr, nullptr},
      {13, IsBroadcast, nullptr},
      {14, IsConcatenation, MergeDuplicateConcatenations},
      {15, nullptr, nullptr},
      {16, PreluFusionEnabled, nullptr},
      {17, nullptr, MultiplyAsRescaling},
      {18, nullptr, nullptr},
  };
}

ZeroPaddingFold StandardZeroPaddingFold() { return nullptr; }

}  // namespace korvex
