#include "transform/optimizer_rules.h"

#include <optional>
#include <set>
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
#include "transform/pass_runner.h"
#include "transform/recipes/convolution_pattern_folding.h"
#include "transform/recipes/reduction_rewrites.h"
#include "transform/rewrites/constant_vector_rewrites.h"
#include "transform/rewrites/layer_kind_changes.h"
#include "transform/rewrites/rescaling_rewrite.h"
#include "transform/rules/concatenation_rewrites.h"
#include "transform/rules/interleave_and_broadcast_slices.h"
#include "transform/rules/prelu_fusion.h"
#include "transform/rules/windowed_layer_slices.h"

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

RuleOutcome FoldDilatedConvolution(const OptimizerContext&,
                                   const LayerGraph& graph,
                                   const Layer& layer) {
  const Layer& convolution = *layer.outputs().front();
  return Rewritten(FuseDilatedConvolution(graph, layer, convolution,
                                          *convolution.outputs().front()));
}

RuleOutcome DropUnitReductionDimensions(const OptimizerContext&,
                                        const LayerGraph& graph,
                                        const Layer& layer) {
  const std::optional<std::set<int>> dimensions =
      ReducedDimensionsWithoutUnitExtents(layer);
  if (!dimensions.has_value()) return {};
  return Rewritten(RewriteReductionDimensions(graph, layer, *dimensions));
}

bool LowerableConcatenation(const OptimizerContext&, const Layer& layer) {
  return ShouldLowerConcatenation(layer);
}

RuleOutcome LowerConcatenation(const OptimizerContext&, const LayerGraph& graph,
                               const Layer& layer) {
  return Rewritten(
      GraphOrDie(LowerConcatenationIntoConvolutions(graph, layer)));
}

RuleOutcome MoveSliceUp(const OptimizerContext&, const LayerGraph& graph,
                        const Layer& layer) {
  const Layer* slice = FindSpanningSliceOfInterleave(layer);
  if (slice == nullptr) return {};
  return Rewritten(GraphOrDie(MoveSliceAboveInterleave(graph, *slice)));
}

bool TrimmableOutputSlices(const OptimizerContext&, const Layer& layer) {
  return HasTrimmableOutputSlices(layer);
}

RuleOutcome TrimOutputSlices(const OptimizerContext& context,
                             const LayerGraph& graph, const Layer& layer) {
  if (!context.options->use_flexible_partitioner()) {
    return Rewritten(GraphOrDie(RemoveSlicesByAdjustingPaddings(graph, layer)));
  }
  if (!CanHoistOutputSlices(layer)) {
    RuleOutcome outcome;
    outcome.ends_rewrite_loop = true;
    return outcome;
  }
  return Rewritten(GraphOrDie(HoistOutputSlices(graph, layer)));
}

bool BroadcastWithSlices(const OptimizerContext&, const Layer& layer) {
  return HasBroadcastDimensionSlices(layer);
}

RuleOutcome RemoveBroadcastSlices(const OptimizerContext&,
                                  const LayerGraph& graph, const Layer& layer) {
  return Rewritten(GraphOrDie(RemoveSlicesAfterBroadcast(graph, layer)));
}

bool RepeatedChannels(const OptimizerContext&, const Layer& layer) {
  return IsRepeatedChannelConcatenation(layer);
}

RuleOutcome RepeatedChannelsToDepthwise(const OptimizerContext&,
                                        const LayerGraph& graph,
                                        const Layer& layer) {
  return Rewritten(
      GraphOrDie(RepeatedChannelConcatenationToDepthwise(graph, layer)));
}

bool PreluFusionApplies(const OptimizerContext& context, const Layer& layer) {
  return context.options->model_transformer().prelu_fusion() &&
         IsPreluPattern(layer) &&
         PreluFusionFits(*context.config, *context.options, layer);
}

RuleOutcome FusePrelu(const OptimizerContext&, const LayerGraph& graph,
                      const Layer& layer) {
  return Rewritten(FusePreluPattern(graph, layer));
}

bool ShrinkableKernel(const OptimizerContext&, const Layer& layer) {
  return CanShrinkKernel(layer);
}

RuleOutcome ShrinkKernelToInput(const OptimizerContext&,
                                const LayerGraph& graph, const Layer& layer) {
  return Rewritten(GraphOrDie(ShrinkKernel(graph, layer)));
}

RuleOutcome MultiplyAsRescaling(const OptimizerContext&,
                                const LayerGraph& graph, const Layer& layer) {
  return Rewritten(RewriteVector(graph, layer));
}

}  // namespace

std::vector<RewriteRule> StandardRewriteRules() {
  return {
      {1, GatherFusionApplies, FuseGather},
      {2, DepthwiseOverOneChannel, ConvolveOneChannel},
      {3, FullyConnectedToKeepAsConvolution, FullyConnectedAsConvolution},
      {4, ConvolutionToMakeFullyConnected, ConvolutionAsFullyConnected},
      {5, nullptr, MergeDuplicateSlices},
      {6, IsSpaceToBatchConvolutionRule, FoldDilatedConvolution},
      {7, IsReduction, DropUnitReductionDimensions},
      {8, nullptr, RemoveNoOpVector},
      {9, LowerableConcatenation, LowerConcatenation},
      {10, IsRescaling, SimplifyRescaling},
      {10, IsRescaling, MoveRescaling},
      {11, nullptr, MoveSliceUp},
      {12, TrimmableOutputSlices, TrimOutputSlices},
      {13, BroadcastWithSlices, RemoveBroadcastSlices},
      {14, IsConcatenation, MergeDuplicateConcatenations},
      {15, RepeatedChannels, RepeatedChannelsToDepthwise},
      {16, PreluFusionApplies, FusePrelu},
      {17, nullptr, MultiplyAsRescaling},
      {18, ShrinkableKernel, ShrinkKernelToInput},
  };
}

ZeroPaddingFold StandardZeroPaddingFold() {
  return FoldZeroPaddingIntoConvolutions;
}

}  // namespace korvex
