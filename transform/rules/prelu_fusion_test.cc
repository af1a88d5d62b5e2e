/*
 * Checks which graphs count as a fusable pattern and what the fusion makes of one. Pattern holds
 * the settings, PatternGraph turns them into a small graph around the producer v, and the tests
 * either change one setting at a time or work on the default graph.
 */
#include "transform/rules/prelu_fusion.h"

#include <optional>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/builders/compute_layer_builders.h"
#include "transform/testing/test_graphs.h"

namespace korvex {
namespace {

using ::korvex::testing::BuildGraph;
using ::korvex::testing::Input;
using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::testing::ElementsAre;

// A bound passed as nullopt stays unset, which differs from a bound of 0: (0, nullopt) keeps the
// positive part and (nullopt, 0) the negative one.
model::FlexibleActivationFunctionProto Clamp(std::optional<float> low,
                                             std::optional<float> high) {
  model::FlexibleActivationFunctionProto function;
  model::ClampFunctionProto* clamp = function.mutable_clamp();
  if (low.has_value()) clamp->set_clamp_min(*low);
  if (high.has_value()) clamp->set_clamp_max(*high);
  return function;
}

model::LayerProto Part(const std::string& name,
                       const model::FlexibleActivationFunctionProto& function,
                       const model::TensorTypeProto& type = testing::U8()) {
  return model::MakeRescalingLayerWithActivation(name, {}, function, type, "v");
}

// The defaults form the accepted pattern, so a test sets just the field whose effect it checks.
struct Pattern {
  model::LayerActivationFunction producer_activation = model::NONE;
  model::FlexibleActivationFunctionProto first = Clamp(0.0f, std::nullopt);
  model::FlexibleActivationFunctionProto second = Clamp(std::nullopt, 0.0f);
  bool third_consumer = false;
};

std::unique_ptr<LayerGraph> PatternGraph(const Pattern& p) {
  std::vector<model::LayerProto> layers = {
      Input("a", 1, 2, 2, 8), Input("b", 1, 2, 2, 8),
      model::MakeVectorLayerForActivationKind(
          "v", testing::U8(0.5, 128), model::VectorLayerParameters::ADD,
          p.producer_activation, {"a", "b"}),
      Part("pos", p.first, testing::U8(0.5, 128)),
      Part("neg", p.second, testing::U8(0.5, 128))};
  if (p.third_consumer) layers.push_back(model::MakeIdentityLayer("x", "v"));
  layers.push_back(model::MakeVectorLayerForActivationKind(
      "sum", testing::U8(), model::VectorLayerParameters::ADD, model::NONE,
      {"pos", "neg"}));
  return BuildGraph(layers);
}

TEST(PreluPatternTest, Recognition) {
  // The graph is a temporary that lives to the end of the full expression, so the Layer reference
  // stays valid while IsPreluPattern runs.
  EXPECT_TRUE(IsPreluPattern(PatternGraph({})->LayerByName("v")));
  Pattern fused;
  fused.producer_activation = model::RELU;
  EXPECT_FALSE(IsPreluPattern(PatternGraph(fused)->LayerByName("v")));
  Pattern three;
  three.third_consumer = true;
  EXPECT_FALSE(IsPreluPattern(PatternGraph(three)->LayerByName("v")));
  Pattern both_bounds;
  // An upper bound of 6 beside the 0 makes this a range clamp, no longer a plain positive part.
  both_bounds.first = Clamp(0.0f, 6.0f);
  EXPECT_FALSE(IsPreluPattern(PatternGraph(both_bounds)->LayerByName("v")));
  Pattern non_zero;
  non_zero.second = Clamp(std::nullopt, 6.0f);
  EXPECT_FALSE(IsPreluPattern(PatternGraph(non_zero)->LayerByName("v")));
}

TEST(PreluPatternTest, FusionReplacesTheRescalingsByTwoCopies) {
  auto graph = PatternGraph({});
  auto result = FusePreluPattern(*graph, graph->LayerByName("v"));
  EXPECT_THAT(LayerNames(*result), ElementsAre("a", "b", "neg", "pos", "sum"));
  // The copy reads the inputs of v directly, as v itself is gone.
  EXPECT_THAT(InputNames(*result, "neg"), ElementsAre("a", "b"));
  const model::LayerProto& neg = result->LayerByName("neg").layer_proto();
  EXPECT_EQ(neg.vector().flexible_activation_function().clamp().function_name(),
            "CLAMP_POSITIVE_TO_ZERO");
  EXPECT_EQ(neg.output_type().quantization(0).zero_point(), 128);
  const model::LayerProto& pos = result->LayerByName("pos").layer_proto();
  EXPECT_EQ(pos.vector().flexible_activation_function().clamp().function_name(),
            "RELU");
  // The copies carry the names of the rescalings they replace, so sum still finds both, in its old
  // input order.
  EXPECT_THAT(InputNames(*result, "sum"), ElementsAre("pos", "neg"));
}

TEST(PreluPatternTest, TheOptimizersMemoryTestIsOffForTheEmbeddedChip) {
  // Recognition accepts this same graph, so the false comes from the memory test on default config
  // and options, not from the pattern.
  auto graph = PatternGraph({});
  EXPECT_FALSE(PreluFusionFits(ChipConfig(), CompilerOptions(),
                               graph->LayerByName("v")));
}

}  // namespace
}  // namespace korvex
