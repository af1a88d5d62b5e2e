/*
 * Builds small graphs in which drawn indices select table entries through a one-hot product and a
 * sum over z, then checks when that chain may become a GATHER and what the rewritten graph holds.
 * Lookup lays down the shared front of the graph, and AddProduct hangs one table branch on it for
 * each suffix. The direct tests ask MatchesOneHotGather before they call FuseOneHotIntoGather,
 * whose precondition it is. The last test reaches the fusion through ModelOptimizer instead, with
 * the chip switch off and then on.
 */
#include "transform/gather_fusion.h"

#include <memory>
#include <set>
#include <string>

#include "config/chip_config_loader.h"
#include "config/default_compiler_options.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/testing/layer_protos.h"
#include "transform/model_optimizer.h"
#include "transform/testing/model_sketch.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using ::korvex::testing::AddQuantization;
using ::korvex::testing::EightBit;
using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::korvex::testing::ModelSketch;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

// Indices drawn from four classes, as one-hot vectors of depth 10.
void Lookup(ModelSketch& sketch,
            const std::function<void(model::LayerProto&)>& edit_hot = nullptr) {
  model::LayerProto random =
      ::korvex::testing::MakeInputLayer("random", 1, 1, 1, 1);
  AddQuantization(random.mutable_output_type(), 1.0, 0, 65536);
  model::LayerProto draw;
  draw.set_name("draw");
  draw.add_input_layers("probabilities");
  draw.add_input_layers("random");
  draw.mutable_multinomial()->set_z_out_dim(1);
  AddQuantization(draw.mutable_output_type(), 1.0, 0);
  model::LayerProto hot;
  hot.set_name("hot");
  hot.add_input_layers("draw");
  // The depth equals the z size of the tables in AddProduct, so the product pairs tensors of equal
  // depth; the indices 0 to 3 select only the first four entries.
  hot.mutable_one_hot()->set_depth(10);
  hot.mutable_one_hot()->set_dimension_index(3);
  hot.mutable_one_hot()->mutable_on_value()->set_int_value(1);
  hot.mutable_one_hot()->mutable_off_value()->set_int_value(0);
  AddQuantization(hot.mutable_output_type(), 1.0, 0);
  // Runs after the defaults are set, so a case overrides just the field it is about, and before
  // the layer is added to the sketch.
  if (edit_hot) edit_hot(hot);
  sketch.Input("probabilities", 1, 1, 4).Add(random).Add(draw).Add(hot);
}

// A table of depth 10 multiplied by the one-hot vectors and summed over z.
void AddProduct(ModelSketch& sketch, const std::string& suffix,
                model::VectorLayerParameters::VectorOperation op =
                    model::VectorLayerParameters::MULTIPLY) {
  // Reads "hot" by name, so Lookup comes first. The closing rescaling gives the sum the one
  // consumer a match requires; a sum that nobody reads would not match.
  sketch.Input("table" + suffix, 1, 1, 10)
      .Vector("product" + suffix, op, {"hot", "table" + suffix})
      .Add(model::MakeReductionLayer(
          "sum" + suffix, EightBit(), model::ReductionLayerParameters::SUM,
          model::NONE, {model::ReductionLayerParameters::Z},
          "product" + suffix))
      .Rescaling("use" + suffix, "sum" + suffix);
}

TEST(GatherFusionTest, EachLookupBecomesOneGather) {
  ModelSketch sketch;
  Lookup(sketch);
  AddProduct(sketch, "1");
  AddProduct(sketch, "2");
  auto graph = sketch.Build();
  const Layer& hot = graph->LayerByName("hot");
  ASSERT_TRUE(MatchesOneHotGather(hot));
  auto fused = FuseOneHotIntoGather(*graph, hot);
  // Of the 12 layers built, the one-hot, two products and two sums go and two gathers come, which
  // leaves 9.
  EXPECT_THAT(LayerNames(*fused),
              ElementsAre("probabilities", "random", "draw", "table1",
                          "hot.product1.sum1.fused", "use1", "table2",
                          "hot.product2.sum2.fused", "use2"));
  const Layer& gather = fused->LayerByName("hot.product2.sum2.fused");
  EXPECT_EQ(gather.kind(), k::kGather);
  // ElementsAre also checks order: the indices come first, then the table.
  EXPECT_THAT(InputNames(*fused, "hot.product2.sum2.fused"),
              ElementsAre("draw", "table2"));
  EXPECT_THAT(InputNames(*fused, "use2"),
              ElementsAre("hot.product2.sum2.fused"));
  EXPECT_EQ(fused->LayerByName("draw").layer_proto().output_type().data_type(),
            model::SFIXED_INT32);
}

// With no consumers, the condition on every consumer holds trivially. The fusion then just drops
// the one-hot and still widens the indices.
TEST(GatherFusionTest, OneHotWithoutConsumers) {
  ModelSketch sketch;
  Lookup(sketch);
  auto graph = sketch.Build();
  const Layer& hot = graph->LayerByName("hot");
  ASSERT_TRUE(MatchesOneHotGather(hot));
  auto fused = FuseOneHotIntoGather(*graph, hot);
  EXPECT_THAT(LayerNames(*fused),
              ElementsAre("probabilities", "random", "draw"));
  EXPECT_EQ(fused->LayerByName("draw").layer_proto().output_type().data_type(),
            model::SFIXED_INT32);
}

TEST(GatherFusionTest, MatchingCases) {
  struct Case {
    const char* what;
    bool matches;
    std::function<void(model::LayerProto&)> edit_hot;
    std::function<void(ModelSketch&)> extend;
  };
  // (An off value of the other case than the on value cannot be built: the
  // ONE_HOT layer takes fill values of its output's kind only.)
  const Case cases[] = {
      {"on 1, off 0", true, nullptr, nullptr},
      {"off value 1", false,
       [](model::LayerProto& hot) {
         // With on and off both 1, the sum would add up the whole table instead of selecting one
         // entry.
         hot.mutable_one_hot()->mutable_off_value()->set_int_value(1);
       },
       nullptr},
      {"on value 2", false,
       [](model::LayerProto& hot) {
         // An on value of 2 would make the sum twice the selected entry, which a plain gather does
         // not return.
         hot.mutable_one_hot()->mutable_on_value()->set_int_value(2);
       },
       nullptr},
      {"a second consumer that adds", false, nullptr,
       [](ModelSketch& sketch) {
         // The multiplying branch "1" is still present, so this shows that one unsuitable consumer
         // is enough to prevent the match.
         AddProduct(sketch, "2", model::VectorLayerParameters::ADD);
       }},
      {"a reduction read twice", false, nullptr,
       [](ModelSketch& sketch) { sketch.Rescaling("again", "sum1"); }},
  };
  for (const Case& c : cases) {
    ModelSketch sketch;
    Lookup(sketch, c.edit_hot);
    AddProduct(sketch, "1");
    // Comes after AddProduct because the last case attaches a second reader to "sum1".
    if (c.extend) c.extend(sketch);
    auto graph = sketch.Build();
    EXPECT_EQ(MatchesOneHotGather(graph->LayerByName("hot")), c.matches)
        << c.what;
  }
}

TEST(GatherFusionTest, OptimizerFusesOnlyWithTheChipSwitch) {
  ChipConfig chip = LoadChipConfig(kFirstGenerationChipKind);
  const CompilerOptions options = DefaultCompilerOptionsForChip(chip);
  ModelSketch sketch;
  Lookup(sketch);
  AddProduct(sketch, "1");
  auto graph = sketch.Build();
  auto plain = *ModelOptimizer(&chip, &options, true).Optimize(*graph);
  EXPECT_THAT(LayerNames(*plain), Contains("hot"));
  // The options were derived before this change and the input graph is the same, so the switch is
  // the only difference between the two runs.
  chip.mutable_tile_config()->set_dma_option_157(true);
  auto fused = *ModelOptimizer(&chip, &options, true).Optimize(*graph);
  EXPECT_THAT(LayerNames(*fused), Not(Contains("hot")));
  EXPECT_THAT(LayerNames(*fused), Contains("hot.product1.sum1.fused"));
}

}  // namespace
}  // namespace korvex
