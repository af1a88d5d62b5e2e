/*
 * Runs ModelOptimizer on small sketched graphs and checks layer names, inputs and, in places, the
 * log or the status. Other tests put the predicates (pass-through, keep as convolution, become
 * fully connected) to layers of a graph that was not optimized. In optimized results a computing
 * layer without readers appears as <name>.compute, which does the work, followed by the output
 * layer <name>, so inputs are looked up on the .compute layer. Two tests bring their own rewrite
 * rule to count scans and rewrites from outside.
 */
#include "transform/model_optimizer.h"

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/logging.h"
#include "transform/optimizer_predicates.h"
#include "transform/output_layers.h"
#include "transform/testing/model_sketch.h"
#include "transform/testing/optimizer_fixture.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using ::korvex::testing::EightBit;
using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::korvex::testing::ModelSketch;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class ModelOptimizerTest : public korvex::testing::OptimizerTest {};

// The counting rule comes last and returns an empty outcome, so it runs once for each layer
// visited as long as no standard rule rewrites. Layers a, c, b, m1.compute, m1, m2.compute and m2
// give 7; a second full scan would raise it to 14. The transpose b.zx_xpose is added after the
// scans and is not counted.
TEST_F(ModelOptimizerTest, UntouchedGraphTakesOneScan) {
  auto graph = ModelSketch()
                   .Input("a", 1, 3, 6)
                   .Input("c", 1, 5, 6)
                   .Input("b", 1, 6, 8)
                   .MatrixMultiply("m1", "a", "b")
                   .MatrixMultiply("m2", "c", "b")
                   .Build();
  int calls = 0;
  std::vector<RewriteRule> rules = StandardRewriteRules();
  rules.push_back(
      {99, nullptr,
       [&](const OptimizerContext&, const LayerGraph&, const Layer&) {
         ++calls;
         return RuleOutcome{};
       }});
  ModelOptimizer optimizer(&chip_, &options_, true, rules,
                           StandardZeroPaddingFold());
  auto result = *optimizer.Optimize(*graph);
  // Output layers first, one scan over their seven layers, then the shared
  // second operand is transposed once.
  EXPECT_EQ(calls, 7);
  EXPECT_THAT(LayerNames(*result),
              ElementsAre("a", "c", "b", "b.zx_xpose", "m1.compute", "m1",
                          "m2.compute", "m2"));
}

// A model with three layers that pass their input through.
std::unique_ptr<LayerGraph> PassThroughModel() {
  // The concatenation has a single input, the slice takes x positions 0 to 3 of 4, and the pooling
  // uses the default window, so each hands its input on unchanged.
  model::KernelAndStrides one;
  return ModelSketch()
      .Input("in", 4, 4, 8)
      .Concatenation("cat", model::ConcatenationLayerParameters::Z, {"in"})
      .Slice("whole", "cat", model::DIMENSION_MODE_X, 0, 4)
      .Add(model::MakePoolingLayerForMode("pool", EightBit(),
                                          model::PoolingLayerParameters::MAX,
                                          model::VALID, one, "whole"))
      .Convolution("conv", "pool", 8)
      .Build();
}

// The same graph is optimized with and without pass-through removal. The second result still holds
// cat, whole and pool, which shows that the rewrite rules leave them alone and the flag is what
// removes them.
TEST_F(ModelOptimizerTest, OnlyTheFirstTwoRunsBypassPassThroughLayers) {
  auto graph = PassThroughModel();
  auto first = Optimize(*graph);
  EXPECT_THAT(LayerNames(*first), ElementsAre("in", "conv.compute", "conv"));
  EXPECT_THAT(InputNames(*first, "conv.compute"), ElementsAre("in"));
  auto third = Optimize(*graph, /*remove_pass_through=*/false);
  EXPECT_THAT(LayerNames(*third), ElementsAre("in", "cat", "whole", "pool",
                                              "conv.compute", "conv"));
}

// A z concatenation takes its producers into its own buffer: a layer that
// keeps its input whole stays between them when the input has another reader
// of more than one pixel (here an element-wise sum, whose two operands must
// share one layout), and is bypassed when that reader sees a single pixel.
TEST_F(ModelOptimizerTest, PassThroughBeforeAZConcatenationStaysBesideImages) {
  model::KernelAndStrides whole_image{4, 4, 4, 4};
  auto graph =
      ModelSketch()
          .Input("in", 4, 4, 8)
          .Convolution("image", "in", 8)
          .Slice("kept", "image", model::DIMENSION_MODE_X, 0, 4)
          .Concatenation("joined", model::ConcatenationLayerParameters::Z,
                         {"kept", "in"})
          .Convolution("other", "in", 8)
          .Vector("sum", model::VectorLayerParameters::ADD, {"image", "other"})
          .Convolution("pixel_source", "in", 8)
          .Slice("bypassed", "pixel_source", model::DIMENSION_MODE_X, 0, 4)
          .Concatenation("pixel_joined", model::ConcatenationLayerParameters::Z,
                         {"bypassed", "in"})
          .Add(model::MakePoolingLayerForMode(
              "pixel", EightBit(), model::PoolingLayerParameters::MAX,
              model::VALID, whole_image, "pixel_source"))
          .Build();
  auto result = Optimize(*graph);
  // image is also read by sum, which spans 4 x 4 pixels, so kept stays. The other reader of
  // pixel_source is a pooling whose 4 x 4 window covers the whole image and gives one pixel, so
  // bypassed goes and its concatenation reads pixel_source directly.
  EXPECT_THAT(InputNames(*result, "joined.compute"), ElementsAre("kept", "in"));
  EXPECT_THAT(InputNames(*result, "kept"), ElementsAre("image"));
  EXPECT_THAT(InputNames(*result, "pixel_joined.compute"),
              ElementsAre("pixel_source", "in"));
}

// Asks the predicate about the sketch as built. part takes 2 of 4 x positions; rescaled has its
// own quantization, EightBit(0.25); shared_identity sits beside other readers of in, while
// own_identity is the sole reader of c4 and may go; c5 is a convolution that computes new values.
TEST_F(ModelOptimizerTest, PassThroughCases) {
  model::KernelAndStrides one;
  auto graph =
      ModelSketch()
          .Input("in", 4, 4, 8)
          .Slice("part", "in", model::DIMENSION_MODE_X, 1, 2)
          .Add(model::MakePoolingLayerForMode(
              "rescaled", EightBit(0.25), model::PoolingLayerParameters::MAX,
              model::VALID, one, "in"))
          .Add(model::MakeIdentityLayer("shared_identity", "in"))
          .Convolution("c1", "shared_identity", 8)
          .Convolution("c2", "part", 8)
          .Convolution("c3", "rescaled", 8)
          .Convolution("c4", "in", 8)
          .Add(model::MakeIdentityLayer("own_identity", "c4"))
          .Convolution("c5", "own_identity", 8)
          .Build();
  struct Case {
    const char* layer;
    bool pass_through;
  };
  for (const Case& c : {Case{"part", false}, Case{"rescaled", false},
                        Case{"shared_identity", false},
                        Case{"own_identity", true}, Case{"c5", false}}) {
    EXPECT_EQ(IsPassThrough(graph->LayerByName(c.layer), options_),
              c.pass_through)
        << c.layer;
  }
}

// s3 comes after an unrelated slice, so duplicates need not be neighbours. Both are replaced in
// one step, as the single log line naming s2 and s3 together shows.
TEST_F(ModelOptimizerTest, ThreeEqualSlicesMergeIntoTheFirst) {
  auto graph = ModelSketch()
                   .Input("in", 4, 4, 8)
                   .Slice("s1", "in", model::DIMENSION_MODE_X, 1, 2)
                   .Slice("s2", "in", model::DIMENSION_MODE_X, 1, 2)
                   .Slice("other", "in", model::DIMENSION_MODE_Y, 1, 2)
                   .Slice("s3", "in", model::DIMENSION_MODE_X, 1, 2)
                   .Convolution("c1", "s1", 8)
                   .Convolution("c2", "s2", 8)
                   .Convolution("c3", "s3", 8)
                   .Convolution("c4", "other", 8)
                   .Build();
  SetVerboseLevel(5);
  ::testing::internal::CaptureStderr();
  auto result = Optimize(*graph);
  const std::string log = ::testing::internal::GetCapturedStderr();
  SetVerboseLevel(0);
  EXPECT_THAT(log, HasSubstr("Replacing layer \"s2, s3\" with layer \"s1\"."));
  const std::vector<std::string> names = LayerNames(*result);
  EXPECT_THAT(names, Not(Contains("s2")));
  EXPECT_THAT(names, Not(Contains("s3")));
  for (const char* consumer : {"c1.compute", "c2.compute", "c3.compute"}) {
    EXPECT_THAT(InputNames(*result, consumer), ElementsAre("s1"));
  }
  // Equal begin and size along another dimension is no duplicate.
  EXPECT_THAT(InputNames(*result, "c4.compute"), ElementsAre("other"));
}

// Along z, ab holds a in channels 0 to 3 and b in 4 to 7, and ba holds them the other way round.
// Merging ba into ab would give c3 its channels swapped, so only ab2 disappears.
TEST_F(ModelOptimizerTest, DuplicateConcatenationsNeedTheSameInputOrder) {
  auto graph = ModelSketch()
                   .Input("a", 2, 2, 4)
                   .Input("b", 2, 2, 4)
                   .Concatenation("ab", model::ConcatenationLayerParameters::Z,
                                  {"a", "b"})
                   .Concatenation("ab2", model::ConcatenationLayerParameters::Z,
                                  {"a", "b"})
                   .Concatenation("ba", model::ConcatenationLayerParameters::Z,
                                  {"b", "a"})
                   .Convolution("c1", "ab", 8)
                   .Convolution("c2", "ab2", 8)
                   .Convolution("c3", "ba", 8)
                   .Build();
  auto result = Optimize(*graph);
  EXPECT_THAT(LayerNames(*result), Not(Contains("ab2")));
  EXPECT_THAT(InputNames(*result, "c2.compute"), ElementsAre("ab"));
  EXPECT_THAT(InputNames(*result, "c3.compute"), ElementsAre("ba"));
}

// With in, c.compute and c the limit is 32 * 3 + 256 = 352. The budget is charged after a rule has
// produced its graph, so the rule runs a 353rd time before the optimizer gives up, hence the + 1
// in the last check.
TEST_F(ModelOptimizerTest, RulesThatNeverSettleHitTheRewriteLimit) {
  auto graph =
      ModelSketch().Input("in", 2, 2, 4).Convolution("c", "in", 4).Build();
  int64_t rewrites = 0;
  // A rule that rewrites on every scan, as rules undoing each other would.
  std::vector<RewriteRule> rules = {
      {1, nullptr,
       [&](const OptimizerContext&, const LayerGraph& current, const Layer&) {
         ++rewrites;
         RuleOutcome outcome;
         // A plain copy is enough: the optimizer takes any non-null graph as a rewrite and starts
         // a new scan, without comparing it with the old one.
         outcome.graph = CopyLayerGraph(current);
         return outcome;
       }}};
  // A null fold skips the zero-padding step, so the whole budget is left to the rule.
  ModelOptimizer optimizer(&chip_, &options_, true, rules, nullptr);
  EXPECT_EQ(optimizer.Optimize(*graph).status(),
            absl::InternalError("Compiler internal error."));
  // Output layers make three layers.
  EXPECT_EQ(rewrites, ModelOptimizer::RewriteLimit(3) + 1);
}

TEST_F(ModelOptimizerTest, KeepAsConvolution) {
  auto graph = ModelSketch()
                   .Input("in", 2, 1, 8)
                   .FullyConnected("fc", "in", 4)
                   .Input("row", 1, 1, 8)
                   .FullyConnected("vector", "row", 4)
                   .Convolution("conv", "in", 4)
                   .Build();
  const Layer& wide = graph->LayerByName("fc");
  const Layer& conv = graph->LayerByName("conv");
  CompilerOptions options = options_;
  ChipConfig chip = chip_;
  // Without the flexible partitioner only the convolution switch keeps.
  EXPECT_FALSE(KeepAsConvolution(conv, options, chip));
  options.mutable_model_transformer()->set_accept_all_layers(true);
  EXPECT_TRUE(KeepAsConvolution(wide, options, chip));
  // Switched off again; otherwise the checks below would depend on this switch and not on the
  // partitioner.
  options.mutable_model_transformer()->set_accept_all_layers(false);
  options.set_use_flexible_partitioner(true);
  // A fully connected layer of 2 x 1 pixels stays fully connected.
  EXPECT_FALSE(KeepAsConvolution(wide, options, chip));
  EXPECT_TRUE(KeepAsConvolution(graph->LayerByName("vector"), options, chip));
  EXPECT_TRUE(KeepAsConvolution(conv, options, chip));
  // With a batch granularity the batch must divide by it.
  chip.mutable_tile_config()->set_threads_per_tile(2);
  // conv was kept just above; two threads per tile alone turn the answer, as the sketch's batch is
  // not a multiple of 2.
  EXPECT_FALSE(KeepAsConvolution(conv, options, chip));
  EXPECT_FALSE(KeepAsConvolution(graph->LayerByName("in"), options, chip));
}

// pointwise and feeds_conv have the same 1 x 1 input and 8 channels and differ in their reader: a
// convolution behind the layer rules the change out. spatial fails on its 2 x 2 image.
TEST_F(ModelOptimizerTest, CanBecomeFullyConnected) {
  auto graph = ModelSketch()
                   .Input("in", 1, 1, 8)
                   .Convolution("pointwise", "in", 8)
                   .Convolution("feeds_conv", "in", 8)
                   .Convolution("after", "feeds_conv", 8)
                   .Input("image", 2, 2, 8)
                   .Convolution("spatial", "image", 8)
                   .Build();
  EXPECT_TRUE(CanBecomeFullyConnected(graph->LayerByName("pointwise"), nullptr,
                                      options_, chip_));
  EXPECT_FALSE(CanBecomeFullyConnected(graph->LayerByName("feeds_conv"),
                                       nullptr, options_, chip_));
  EXPECT_FALSE(CanBecomeFullyConnected(graph->LayerByName("spatial"), nullptr,
                                       options_, chip_));
}

// The reshape keeps the 4 * 4 * 1 = 16 values and ends the graph. Without it second would be an
// output and its work would move to second.compute; with it dw and second can be looked up by
// their own names.
TEST_F(ModelOptimizerTest, SingleLayerRewritesRunAsRules) {
  auto graph = ModelSketch()
                   .Input("in", 4, 4, 1)
                   .Depthwise("dw", "in")
                   .Rescaling("first", "dw", {})
                   .Rescaling("second", "first", {2.0f})
                   .Reshape("flat", "second", 1, 1, 1, 16)
                   .Build();
  auto optimized = Optimize(*graph);
  // The depthwise convolution over one channel is a convolution; the two
  // rescalings are one that bears the second's name.
  EXPECT_EQ(optimized->LayerByName("dw").kind(), k::kConvolution);
  EXPECT_EQ(optimized->FindLayer("first"), nullptr);
  EXPECT_THAT(InputNames(*optimized, "second"), ElementsAre("dw"));
  // first was made with an empty scale list, so the merged layer holds just the 2 of second.
  EXPECT_THAT(optimized->LayerByName("second")
                  .layer_proto()
                  .rescaling()
                  .output_activation_per_z_out_scales(),
              ElementsAre(2.0f));
}

}  // namespace
}  // namespace korvex
