/*
 * Recognizes a convolution or vector layer whose output is split by two clamps into its positive
 * and its negative part, and replaces the three layers by two copies of the first, each with one
 * clamp built in as its activation. The pattern test and the rewrite share one search, so they
 * agree on what matches, and the rewrite must be called only on a layer that passes the test.
 */
#include "transform/rules/prelu_fusion.h"

#include "model/build/layer_builder.h"
#include "model/layers/rescaling_layer.h"
#include "support/check.h"
#include "transform/recipe.h"

namespace korvex {
namespace {

namespace k = layer_kind;

enum class Part { kNone, kPositive, kNegative };

// A layer that is not a convolution is read as a vector layer, so the caller has to check the kind
// first.
const model::FlexibleActivationFunctionProto& FunctionOf(const Layer& layer) {
  return layer.kind() == k::kConvolution
             ? layer.layer_proto().convolution().flexible_activation_function()
             : layer.layer_proto().vector().flexible_activation_function();
}

// Which part of the values an identity rescaling with a clamp keeps.
Part PartOf(const Layer& consumer) {
  const auto* rescaling = dynamic_cast<const RescalingLayer*>(&consumer);
  if (rescaling == nullptr || !rescaling->IsIdentityScaling()) {
    return Part::kNone;
  }
  const model::FlexibleActivationFunctionProto& function =
      consumer.layer_proto().rescaling().activation_function();
  if (!function.has_clamp()) return Part::kNone;
  const model::ClampFunctionProto& clamp = function.clamp();
  // An unset protobuf number reads as its default, so the presence checks are needed to tell a
  // bound of 0 from no bound. A minimum of 0 alone yields max(v, 0); a maximum of 0 alone yields
  // min(v, 0).
  if (clamp.has_clamp_min() && !clamp.has_clamp_max() &&
      clamp.clamp_min() == 0) {
    return Part::kPositive;
  }
  if (clamp.has_clamp_max() && !clamp.has_clamp_min() &&
      clamp.clamp_max() == 0) {
    return Part::kNegative;
  }
  return Part::kNone;
}

// A match has both pointers set; either one left null means there is no pattern.
struct Parts {
  const Layer* positive = nullptr;
  const Layer* negative = nullptr;
};

Parts FindParts(const Layer& layer) {
  Parts parts;
  if (layer.kind() != k::kConvolution && layer.kind() != k::kVector) {
    return parts;
  }
  const model::FlexibleActivationFunctionProto& function = FunctionOf(layer);
  // An explicit "none" and an unset field both count as no activation. With a real one, the clamps
  // would act on its result, and putting them in its place would change the values.
  if (function.function_case() !=
          model::FlexibleActivationFunctionProto::kNone &&
      function.function_case() !=
          model::FlexibleActivationFunctionProto::FUNCTION_NOT_SET) {
    return parts;
  }
  // Another consumer would need the unclamped output, which no longer exists after the fusion.
  if (layer.outputs().size() != 2) return parts;
  for (const Layer* consumer : layer.outputs()) {
    switch (PartOf(*consumer)) {
      case Part::kPositive:
        // If both consumers keep the positive part, the second overwrites the first and the
        // negative pointer stays null, so the pattern is rejected.
        parts.positive = consumer;
        break;
      case Part::kNegative:
        parts.negative = consumer;
        break;
      case Part::kNone:
        return Parts{};
    }
  }
  return parts;
}

}  // namespace

bool IsPreluPattern(const Layer& layer) {
  const Parts parts = FindParts(layer);
  return parts.positive != nullptr && parts.negative != nullptr;
}

bool PreluFusionFits(const ChipConfig&, const CompilerOptions&, const Layer&) {
  // The test needs the chip's switch for PReLU fusion, which the chip
  // configuration schema does not hold yet (the embedded configuration
  // leaves it off), and the parameter rows of a convolution, which layers
  // cannot count yet: until both exist the optimizer never fuses.
  return false;
}

std::unique_ptr<LayerGraph> FusePreluPattern(const LayerGraph& graph,
                                             const Layer& layer) {
  const Parts parts = FindParts(layer);
  // The search is run again on the given layer, and a layer that does not match stops the program
  // here, before the pointers are used.
  KORVEX_CHECK(parts.positive != nullptr && parts.negative != nullptr);
  return RebuildGraph(
      graph, graph.model().name(),
      [&](LayerBuilder& builder, const Layer& visited) {
        const Layer* current = &visited;
        if (current == parts.positive || current == parts.negative) return true;
        if (current != &layer) {
          return false;
        }
        // The copies take the names and output types of the clamps, so later layers find their
        // inputs unchanged, while the name of the original layer disappears. For a value of -3
        // this copy gives -3 and the other 0; for 5 they give 0 and 5.
        builder.AddLayerWithActivation(
            layer, parts.negative->name(), model::CLAMP_POSITIVE_TO_ZERO,
            parts.negative->layer_proto().output_type());
        builder.AddLayerWithActivation(
            layer, parts.positive->name(), model::RELU,
            parts.positive->layer_proto().output_type());
        return true;
      });
}

}  // namespace korvex
