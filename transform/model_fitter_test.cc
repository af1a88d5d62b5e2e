/*
 * Builds small graphs around a 6 x 6 layer n, runs ModelFitter on them and compares layer names,
 * layer inputs and output regions. A 3 x 3 max pooling with SAME padding serves as the reader that
 * needs more than n provides, and a convolution as the reader that stays on n. The cases that
 * insert nothing each fail a different condition of the insertion.
 */
#include "transform/model_fitter.h"

#include <memory>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "transform/testing/model_sketch.h"

namespace korvex {
namespace {

using ::korvex::testing::EightBit;
using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::korvex::testing::ModelSketch;
using ::testing::ElementsAre;

model::LayerProto Pooling(const std::string& name, const std::string& input,
                          model::PoolingLayerParameters::PoolingMode mode,
                          model::PaddingType padding) {
  return model::MakePoolingLayerForMode(name, EightBit(), mode, padding,
                                        {3, 3, 1, 1}, input);
}

std::unique_ptr<LayerGraph> Fit(const LayerGraph& graph) {
  ModelFitter fitter(graph);
  return *RunTransformationPass(fitter);
}

// With stride 1 the windows centred on the first and last pixel of n reach pixels -1 and 6,
// outside 0 to 5, so pool moves to the identity while conv stays on n.
TEST(ModelFitterTest, PaddedMaxPoolingReadsAnIdentityOfItsInput) {
  auto graph = ModelSketch()
                   .Input("in", 6, 6, 8)
                   .Convolution("n", "in", 8)
                   .Add(Pooling("pool", "n", model::PoolingLayerParameters::MAX,
                                model::SAME))
                   .Convolution("conv", "n", 8)
                   .Build();
  auto result = Fit(*graph);
  EXPECT_THAT(LayerNames(*result),
              ElementsAre("in", "n", "n.padding_identity", "pool", "conv"));
  EXPECT_THAT(InputNames(*result, "pool"), ElementsAre("n.padding_identity"));
  EXPECT_THAT(InputNames(*result, "conv"), ElementsAre("n"));
  // The identity has n's region and not a padded one.
  EXPECT_EQ(result->LayerByName("n.padding_identity").output_region(),
            graph->LayerByName("n").output_region());
}

TEST(ModelFitterTest, CasesThatInsertNothing) {
  struct Case {
    const char* what;
    model::PoolingLayerParameters::PoolingMode mode;
    model::PaddingType padding;
    bool other_consumer;
  };
  // In the first case the one reader is also the one selected (1 of 1), the second fails the
  // max-pooling test, and in the third a VALID window stays within pixels 0 to 5.
  for (const Case& c :
       {Case{"only padded max-pooling consumers",
             model::PoolingLayerParameters::MAX, model::SAME, false},
        Case{"average pooling", model::PoolingLayerParameters::AVERAGE,
             model::SAME, true},
        Case{"a window inside the input", model::PoolingLayerParameters::MAX,
             model::VALID, true}}) {
    ModelSketch sketch;
    sketch.Input("in", 6, 6, 8)
        .Convolution("n", "in", 8)
        .Add(c.mode == model::PoolingLayerParameters::AVERAGE
                 ? model::MakePoolingLayerForMode("pool", EightBit(), c.mode,
                                                  c.padding, {3, 3, 1, 1}, "n")
                 : Pooling("pool", "n", c.mode, c.padding));
    if (c.other_consumer) sketch.Convolution("conv", "n", 8);
    auto graph = sketch.Build();
    // Names are compared in order, so an extra or moved layer would show.
    EXPECT_EQ(LayerNames(*Fit(*graph)), LayerNames(*graph)) << c.what;
  }
}

// An unrelated input already bears the wanted name, so the new layer gets the suffix .0 and pool
// must read that one.
TEST(ModelFitterTest, IdentityNameIsMadeUnique) {
  auto graph = ModelSketch()
                   .Input("n.padding_identity", 1, 1, 1)
                   .Input("in", 6, 6, 8)
                   .Convolution("n", "in", 8)
                   .Add(Pooling("pool", "n", model::PoolingLayerParameters::MAX,
                                model::SAME))
                   .Convolution("conv", "n", 8)
                   .Build();
  EXPECT_THAT(InputNames(*Fit(*graph), "pool"),
              ElementsAre("n.padding_identity.0"));
}

}  // namespace
}  // namespace korvex
