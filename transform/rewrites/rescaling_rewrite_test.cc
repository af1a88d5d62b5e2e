/*
 * Tests RewriteRescaling on graphs of two rescalings in a row, checking for a null result or for
 * the names, biases, clamp and output type of the rewritten graph. A case sets fields of a
 * RescalingPair, and Build turns them into layers and then puts the biases in the graph's store,
 * where the rewrite looks for them. The rewrite is asked about "l", the second rescaling, so a
 * merge shows as "p" vanishing and "l" reading "in" directly.
 */
#include "transform/rewrites/rescaling_rewrite.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/builders/activation.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/layers/layer_kinds.h"
#include "transform/testing/padding_graphs.h"

namespace korvex {
namespace {

using ::korvex::testing::BuildGraph;
using ::korvex::testing::Input;
using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::korvex::testing::Runs;
using ::korvex::testing::U8;
using ::korvex::testing::ZRegion;
using model::FlexibleActivationFunctionProto;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// in -> p -> l -> id over three channels; `input_scale` over the first
// rescaling's unit output scale gives its output stage's scale.
struct RescalingPair {
  // Left at their defaults, the fields describe a pair that the rewrite accepts, so a test sets
  // just the fields that matter to its case.
  FlexibleActivationFunctionProto first = model::MakeActivation(model::NONE);
  FlexibleActivationFunctionProto second = model::MakeActivation(model::NONE);
  // When not empty, these hold three factors, one for each channel of "in".
  std::vector<float> first_scales;
  std::vector<float> second_scales;
  std::vector<int32_t> first_biases;
  std::vector<int32_t> second_biases;
  double input_scale = 1.0;
  model::TensorTypeProto first_output = U8(1.0, 0);
  // Scale 0.5 and zero point 3 cover 0.5 x (0 - 3) = -1.5 up to 0.5 x (255 - 3) = 126, so the
  // output reaches both sides of zero.
  model::TensorTypeProto output = U8(0.5, 3);
  model::RescalingLayerParameters::ScalesPaddingMethod second_padding =
      model::RescalingLayerParameters::NONE;
  // A second reader of the first rescaling.
  bool first_read_twice = false;

  // Leaves the fields untouched, so a test can change one and build again to get a separate graph.
  std::unique_ptr<LayerGraph> Build() const {
    // The padding is set on the proto itself, which has to happen before "l" is copied into the
    // list of layers.
    model::LayerProto l = model::MakeRescalingLayerWithActivation(
        "l", second_scales, second, output, "p");
    l.mutable_rescaling()->set_per_z_out_scales_padding(second_padding);
    std::vector<model::LayerProto> layers = {
        Input("in", ZRegion(1, 1, Runs({3})), U8(input_scale, 0)),
        model::MakeRescalingLayerWithActivation("p", first_scales, first,
                                                first_output, "in"),
        l, model::MakeIdentityLayer("id", "l")};
    // Merging would remove "p", which this second reader still needs.
    if (first_read_twice)
      layers.push_back(model::MakeIdentityLayer("id2", "p"));
    auto graph = BuildGraph(layers);
    // The biases can go in only once the graph exists, because their key is read from the graph's
    // layer. An empty vector is inserted as well.
    graph->store()->InsertValueList(graph->LayerByName("p").int_values_key(),
                                    first_biases);
    graph->store()->InsertValueList(graph->LayerByName("l").int_values_key(),
                                    second_biases);
    return graph;
  }
};

std::vector<int32_t> BiasesOf(const LayerGraph& graph,
                              const std::string& name) {
  // Returns a copy, which outlives the graph. The layer must have a list in the store, as the
  // result of the lookup is dereferenced directly.
  return *graph.store()->FindValueList(
      graph.LayerByName(name).int_values_key());
}

TEST(RescalingRewriteTest, EqualBiasValuesCollapse) {
  RescalingPair pair;
  pair.second_biases = {5, 5, 5};
  auto graph = pair.Build();
  auto rewritten = RewriteRescaling(*graph, graph->LayerByName("l"));
  ASSERT_NE(rewritten, nullptr);
  // "p" is still there: shortening three equal values to one is a rewrite of its own, done without
  // merging the pair in the same call.
  EXPECT_THAT(LayerNames(*rewritten), ElementsAre("in", "p", "l", "id"));
  EXPECT_THAT(BiasesOf(*rewritten, "l"), ElementsAre(5));
  // Neither a collapse nor a merge with three different values.
  pair.second_biases = {5, 5, 6};
  graph = pair.Build();
  EXPECT_EQ(RewriteRescaling(*graph, graph->LayerByName("l")), nullptr);
}

TEST(RescalingRewriteTest, PairMergesWhenTheFirstScaleIsNearOne) {
  struct Case {
    double input_scale;
    FlexibleActivationFunctionProto second;
    bool merged;
  };
  const FlexibleActivationFunctionProto relu6 =
      model::MakeActivation(model::RELU6);
  const FlexibleActivationFunctionProto none =
      model::MakeActivation(model::NONE);
  // The first layer's stage scale is input_scale / 1.0. With RELU6 second, being off by 0.00005
  // still merges and being off by 0.001 does not, so the tolerance lies between the two. With no
  // second function the same 0.001 does no harm.
  for (const Case& c : {Case{1.00005, relu6, true}, Case{1.001, relu6, false},
                        Case{1.001, none, true}}) {
    SCOPED_TRACE(c.input_scale);
    RescalingPair pair;
    pair.input_scale = c.input_scale;
    pair.second = c.second;
    auto graph = pair.Build();
    auto rewritten = RewriteRescaling(*graph, graph->LayerByName("l"));
    ASSERT_EQ(rewritten != nullptr, c.merged);
    // A declined case has a null graph, which the checks below would dereference.
    if (!c.merged) continue;
    EXPECT_THAT(LayerNames(*rewritten), ElementsAre("in", "l", "id"));
    EXPECT_THAT(InputNames(*rewritten, "l"), ElementsAre("in"));
    const model::RescalingLayerParameters& merged =
        rewritten->LayerByName("l").layer_proto().rescaling();
    // Protobuf messages have no equality operator, so the serialized bytes are compared, which
    // covers the whole function at once.
    EXPECT_EQ(merged.activation_function().SerializeAsString(),
              c.second.SerializeAsString());
    const model::QuantizationProto& entry =
        rewritten->LayerByName("l").layer_proto().output_type().quantization(0);
    // These are the second layer's scale and zero point, not the 1.0 and 0 of the first layer's
    // output.
    EXPECT_EQ(entry.scale(), 0.5);
    EXPECT_EQ(entry.zero_point(), 3);
  }
}

// A RELU into an output quantized for values up to 0 only (zero point 255):
// merged, the two would let nothing through, so they stay apart; an output
// that reaches above 0 merges.
TEST(RescalingRewriteTest, PairWhoseMergedRangeIsEmptyStaysApart) {
  // With zero point 255 the largest value is 0.5 x (255 - 255) = 0, while RELU passes nothing
  // below 0. With 3 the output goes up to 126, which leaves a real range.
  for (const int32_t zero_point : {255, 3}) {
    SCOPED_TRACE(zero_point);
    RescalingPair pair;
    pair.first = model::MakeActivation(model::RELU);
    pair.output = U8(0.5, zero_point);
    auto graph = pair.Build();
    auto rewritten = RewriteRescaling(*graph, graph->LayerByName("l"));
    EXPECT_EQ(rewritten == nullptr, zero_point == 255);
  }
}

TEST(RescalingRewriteTest, MergedBiasIsTheSumOfTheFirstValues) {
  struct Case {
    std::vector<int32_t> first;
    std::vector<int32_t> second;
    std::vector<int32_t> merged;
  };
  // A missing bias counts as zero, so {} and {3} give {3}. Two missing biases stay missing and do
  // not turn into {0}.
  for (const Case& c : {Case{{4}, {3}, {7}}, Case{{}, {3}, {3}},
                        Case{{4}, {}, {4}}, Case{{}, {}, {}}}) {
    RescalingPair pair;
    pair.first_biases = c.first;
    pair.second_biases = c.second;
    auto graph = pair.Build();
    auto rewritten = RewriteRescaling(*graph, graph->LayerByName("l"));
    ASSERT_NE(rewritten, nullptr);
    // Comparing whole vectors checks their length too, which tells an empty list from a single
    // zero.
    EXPECT_EQ(BiasesOf(*rewritten, "l"), c.merged);
  }
}

TEST(RescalingRewriteTest, NegativeScalesTurnTheFirstClampAround) {
  RescalingPair pair;
  pair.first = model::MakeActivation(model::RELU);  // Minimum 0, no maximum.
  // A negative factor reverses the order of values: an input of 3 passes the RELU and becomes -6,
  // so the lower bound 0 turns into an upper bound. The zero in the middle does not count as a
  // second sign.
  pair.second_scales = {-2.0f, 0.0f, -0.5f};
  auto graph = pair.Build();
  auto rewritten = RewriteRescaling(*graph, graph->LayerByName("l"));
  ASSERT_NE(rewritten, nullptr);
  const model::RescalingLayerParameters& merged =
      rewritten->LayerByName("l").layer_proto().rescaling();
  const model::ClampFunctionProto& clamp = merged.activation_function().clamp();
  EXPECT_EQ(clamp.function_name(), "CLAMP");
  // The RELU has no maximum, so after the reversal there is no minimum.
  EXPECT_FALSE(clamp.has_clamp_min());
  ASSERT_TRUE(clamp.has_clamp_max());
  EXPECT_EQ(clamp.clamp_max(), 0.0f);
  // 0.0f and -0.0f compare equal, so the check above accepts both. The sign bit shows that the
  // bound is 0 times a negative factor.
  EXPECT_TRUE(std::signbit(clamp.clamp_max()));
  EXPECT_THAT(merged.output_activation_per_z_out_scales(),
              ElementsAre(-2.0f, 0.0f, -0.5f));

  // Scales of both signs do not merge.
  pair.second_scales = {2.0f, -1.0f, 1.0f};
  // Channel 0 would now need a minimum of 0 and channel 1 a maximum of 0, which one clamp shared
  // by the channels cannot express.
  graph = pair.Build();
  EXPECT_EQ(RewriteRescaling(*graph, graph->LayerByName("l")), nullptr);
}

// A predicated scale on either side keeps the pair apart, behind a first
// function of none too.
TEST(RescalingRewriteTest, PredicatedScalesAreNotMerged) {
  const FlexibleActivationFunctionProto predicated =
      model::MakeNegativeScaleActivation({0.25f});
  // The other side keeps its function of none, so the predicated scale is all that separates this
  // pair from one that merges.
  for (const bool in_first : {true, false}) {
    SCOPED_TRACE(in_first);
    RescalingPair pair;
    (in_first ? pair.first : pair.second) = predicated;
    auto graph = pair.Build();
    EXPECT_EQ(RewriteRescaling(*graph, graph->LayerByName("l")), nullptr);
  }
}

TEST(RescalingRewriteTest, FloatPairKeepsNoQuantization) {
  RescalingPair pair;
  // Drops the default quantization entry, which would otherwise stay in the proto next to the
  // float data type.
  pair.output.Clear();
  pair.output.set_data_type(model::FLOAT32);
  auto graph = pair.Build();
  auto rewritten = RewriteRescaling(*graph, graph->LayerByName("l"));
  ASSERT_NE(rewritten, nullptr);
  const model::TensorTypeProto& type =
      rewritten->LayerByName("l").layer_proto().output_type();
  EXPECT_EQ(type.data_type(), model::FLOAT32);
  EXPECT_THAT(type.quantization(), IsEmpty());
}

TEST(RescalingRewriteTest, PairsThatStayApart) {
  const FlexibleActivationFunctionProto relu6 =
      model::MakeActivation(model::RELU6);
  FlexibleActivationFunctionProto tanh;
  // Calling the mutable accessor is enough to select tanh, even though no field of it is set.
  tanh.mutable_tanh();
  struct Case {
    const char* what;
    std::function<void(RescalingPair&)> set;
  };
  // Some of the lambdas capture `relu6` and `tanh` by reference, so both must be declared before
  // this table and outlive it.
  const std::vector<Case> cases = {
      {"first read twice", [](RescalingPair& p) { p.first_read_twice = true; }},
      {"two clamps with bounds",
       [&](RescalingPair& p) { p.first = p.second = relu6; }},
      {"both with scales",
       [](RescalingPair& p) {
         // Factors of one change nothing, yet the pair stays apart: having scales on both sides is
         // what counts, not their values.
         p.first_scales = {1.0f, 1.0f, 1.0f};
         p.second_scales = {2.0f, 2.0f, 2.0f};
       }},
      {"first function neither none nor a clamp",
       [&](RescalingPair& p) {
         p.first = tanh;
         // These scales alone do not prevent a merge, as the padding test below shows, so the
         // refusal comes from the tanh.
         p.second_scales = {2.0f, 2.0f, 2.0f};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RescalingPair pair;
    c.set(pair);
    auto graph = pair.Build();
    EXPECT_EQ(RewriteRescaling(*graph, graph->LayerByName("l")), nullptr);
  }
}

// The merged layer pads its scales as the second did.
TEST(RescalingRewriteTest, MergedLayerTakesTheSecondsScalePadding) {
  RescalingPair pair;
  pair.second_scales = {2.0f, 2.0f, 2.0f};
  // Build applies this field to "l" alone.
  pair.second_padding = model::RescalingLayerParameters::FLOAT_MAX;
  auto graph = pair.Build();
  auto rewritten = RewriteRescaling(*graph, graph->LayerByName("l"));
  ASSERT_NE(rewritten, nullptr);
  const model::LayerProto& merged = rewritten->LayerByName("l").layer_proto();
  EXPECT_EQ(merged.rescaling().per_z_out_scales_padding(),
            model::RescalingLayerParameters::FLOAT_MAX);
}

}  // namespace
}  // namespace korvex
