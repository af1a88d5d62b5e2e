/*
 * Tests the output layers together with the multinomial and one-hot layers. Small factories make a
 * valid proto of each kind, and the tests alter one property at a time to reach a single rule.
 * Most cases go through GraphOf, which runs construction, shape inference and preparation; the
 * shard shape tests that inference would refuse wire layers by hand. Rejected configurations are
 * expected to exit with code 1.
 */
#include "model/layers/output_layers.h"

#include <memory>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/graph/layer_graph.h"
#include "model/layers/input_layers.h"
#include "model/layers/multinomial_and_one_hot_layers.h"
#include "model/shapes/index_range.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"

namespace korvex {
namespace {

using ::korvex::testing::AddQuantization;
using ::korvex::testing::FillRegion;
using ::korvex::testing::GraphOf;
using ::korvex::testing::MakeInputLayer;
using ::testing::ExitedWithCode;
using ::testing::StartsWith;

// A shard of 4 rows from `start` in a tensor of 8 rows, so starts 0 and 4 fill it together. No
// output region is stored; tests that need one add it.
model::LayerProto Shard(const std::string& name, int start) {
  model::LayerProto layer;
  layer.set_name(name);
  layer.add_input_layers("in");
  model::OutputShardLayerParameters* p = layer.mutable_output_shard();
  p->set_output_layer_name("whole");
  p->set_sharded_y_out_begin(start);
  p->set_sharded_y_out_dim(4);
  p->set_y_out_dim(8);
  layer.mutable_output_type()->set_data_type(model::DataType(1));
  return layer;
}

// Reduces a region to its batch, y, x and z extents, so that expectations compare sizes and not
// how the ranges are laid out.
std::vector<int64_t> Sizes(const model::Region& region) {
  return {RangeSize(region.batch), RangeSize(region.y), RangeSize(region.x),
          RangeSize(region.z)};
}

TEST(OutputShardLayerTest, WholeOutputShape) {
  model::LayerProto s0_proto = Shard("s0", 0);
  model::LayerProto s1_proto = Shard("s1", 4);
  // Both shards store the same region, that of the whole 8-row output and not their own 4 rows.
  for (model::LayerProto* shard : {&s0_proto, &s1_proto}) {
    FillRegion(shard->mutable_output_shard()->mutable_output_region(), 1, 8, 5,
               16);
  }
  auto graph = GraphOf({MakeInputLayer("in", 4, 5, 16, 1), s0_proto, s1_proto});
  const auto& s0 =
      static_cast<const OutputShardLayer&>(graph->LayerByName("s0"));
  const auto& s1 =
      static_cast<const OutputShardLayer&>(graph->LayerByName("s1"));
  EXPECT_EQ(s0.OutputTensorName(), "whole");
  EXPECT_EQ(s1.OutputTensorName(), "whole");
  EXPECT_EQ(s1.OutputTensorHeight(), 8);
  EXPECT_EQ(Sizes(s1.OutputTensorShape()), (std::vector<int64_t>{1, 8, 5, 16}));
  EXPECT_EQ(Sizes(s1.WholeOutputRegion()), (std::vector<int64_t>{1, 8, 5, 16}));
  // Output type 1 is 2 bytes wide, and the start is the shard's own, not that of the whole output.
  EXPECT_THAT(s1.ParametersToString(),
              StartsWith("output_byte_width: 2, y_shard_start: 4, in: "));
}

// A stored whole-output region may be padded in z beyond what shape
// inference lets a shard carry; the tensor shape is asked of the shard
// directly.
TEST(OutputShardLayerTest, StoredRegionPaddedInZ) {
  auto store = std::make_shared<ParameterStore>();
  InputLayer input(MakeInputLayer("in", 4, 5, 16), store);
  // The shard reads its source shape from this input, so the input's shape has to be computed
  // before the shard is asked.
  input.UpdateOutputShape();
  model::LayerProto padded = Shard("s", 4);
  FillRegion(padded.mutable_output_shard()->mutable_output_region(), 1, 8, 5,
             32);
  OutputShardLayer shard(padded, store);
  // The input is passed by address and declared before the shard, so it outlives the shard's use
  // of it.
  shard.AddInput(&input);
  // 640 elements over 1 x 8 x 5 rows: z 16.
  EXPECT_EQ(Sizes(shard.OutputTensorShape()),
            (std::vector<int64_t>{1, 8, 5, 16}));

  model::LayerProto uneven = Shard("s", 4);
  // A row set of 1 x 8 x 3 holds 24 elements, and 640 leaves a remainder of 16, so no z extent
  // fits.
  FillRegion(uneven.mutable_output_shard()->mutable_output_region(), 1, 8, 3,
             16);
  OutputShardLayer bad(uneven, store);
  bad.AddInput(&input);
  EXPECT_EXIT(bad.OutputTensorShape(), ExitedWithCode(1), "");
}

// A stored region may lay the whole output out with other x and z extents
// than the shard's input: its batch, y and x hold, and z is what the
// elements leave.
TEST(OutputShardLayerTest, StoredRegionDecidesTheWholeOutputsLayout) {
  // `shape` is the fitted tensor shape and `whole` the stored region as given.
  struct Case {
    int stored_x, stored_z;
    std::vector<int64_t> shape, whole;
  };
  // Both cases have 640 elements and 1 x 8 x 10 = 80 per z step, so z is 8. In the first the
  // stored z agrees; in the second the stored 16 survives in the whole region alone.
  const Case cases[] = {
      {10, 8, {1, 8, 10, 8}, {1, 8, 10, 8}},
      {10, 16, {1, 8, 10, 8}, {1, 8, 10, 16}},
  };
  auto store = std::make_shared<ParameterStore>();
  InputLayer input(MakeInputLayer("in", 4, 5, 16, 1), store);
  input.UpdateOutputShape();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored_x);
    model::LayerProto proto = Shard("s", 4);
    FillRegion(proto.mutable_output_shard()->mutable_output_region(), 1, 8,
               c.stored_x, c.stored_z);
    OutputShardLayer shard(proto, store);
    shard.AddInput(&input);
    EXPECT_EQ(Sizes(shard.OutputTensorShape()), c.shape);
    EXPECT_EQ(Sizes(shard.WholeOutputRegion()), c.whole);
  }
}

// The chained shard is otherwise valid, so the build without it serves as a control: what makes
// the difference is the consumer.
TEST(OutputLayerDeathTest, OutputShardsAreSinks) {
  model::LayerProto shard = Shard("s", 0);
  model::LayerProto after = Shard("after", 0);
  // Replaces the factory's input "in", which turns the first shard into a producer.
  after.set_input_layers(0, "s");
  for (model::LayerProto* layer : {&shard, &after}) {
    FillRegion(layer->mutable_output_shard()->mutable_output_region(), 1, 8, 5,
               16);
  }
  // Without the consumer the same shard builds.
  EXPECT_TRUE(GraphOf({MakeInputLayer("in", 4, 5, 16, 1), shard}) != nullptr);
  EXPECT_EXIT(GraphOf({MakeInputLayer("in", 4, 5, 16, 1), shard, after}),
              ExitedWithCode(1), "");
}

TEST(OutputLayerDeathTest, OutputsAreSinks) {
  model::LayerProto output;
  output.set_name("out");
  output.add_input_layers("in");
  FillRegion(output.mutable_output()->mutable_output_region(), 1, 2, 2, 2);
  // Copied after the region is filled, so the two outputs differ in name and input alone.
  model::LayerProto after = output;
  after.set_name("after");
  after.set_input_layers(0, "out");
  EXPECT_EXIT(GraphOf({MakeInputLayer("in", 2, 2, 2), output, after}),
              ExitedWithCode(1), "");
}

// Starts from the accepted quantization, scale 1 and zero point 0; tests change one of them to
// provoke a failure. The inputs are added in the order the layer reads them, probabilities before
// random numbers.
model::LayerProto Multinomial(int output_type, bool normalized = false) {
  model::LayerProto layer;
  layer.set_name("draw");
  layer.add_input_layers("probabilities");
  layer.add_input_layers("random");
  layer.mutable_multinomial()->set_z_out_dim(1);
  layer.mutable_multinomial()->set_is_normalized(normalized);
  layer.mutable_output_type()->set_data_type(
      static_cast<model::DataType>(output_type));
  AddQuantization(layer.mutable_output_type(), 1.0, 0);
  return layer;
}

// The number of classes is the z extent of the probabilities. With random_x left at 1 the random
// input is a single element, like the output of z_out_dim 1.
std::unique_ptr<LayerGraph> BuildMultinomial(const model::LayerProto& layer,
                                             int classes, int random_type,
                                             int random_x = 1) {
  model::LayerProto random =
      MakeInputLayer("random", 1, random_x, 1, random_type);
  return GraphOf(
      {MakeInputLayer("probabilities", 1, 1, classes), random, layer});
}

// An 8-bit output can name 256 classes, indices 0 to 255, so 256 builds and 300 does not. The
// other cases vary the type and layout of the random numbers and the output scale.
TEST(MultinomialLayerTest, RandomTypeAndClassCount) {
  EXPECT_TRUE(BuildMultinomial(Multinomial(0), 256, 1)
                  ->LayerByName("draw")
                  .evaluator()
                  .built());
  EXPECT_EXIT(BuildMultinomial(Multinomial(0), 300, 1), ExitedWithCode(1), "");
  EXPECT_EXIT(BuildMultinomial(Multinomial(0), 4, 0), ExitedWithCode(1), "");
  EXPECT_EXIT(BuildMultinomial(Multinomial(2, true), 1, 5), ExitedWithCode(1),
              "");
  // Float random numbers must be laid out as the output.
  EXPECT_TRUE(BuildMultinomial(Multinomial(2), 4, 5)
                  ->LayerByName("draw")
                  .evaluator()
                  .built());
  // Two random numbers along x no longer match the one-element output.
  EXPECT_EXIT(BuildMultinomial(Multinomial(2), 4, 5, /*random_x=*/2),
              ExitedWithCode(1), "");
  // Output scale 0.5 is refused for plain indices but accepted once the layer is normalized; the
  // same proto is reused, so the flag is the sole change between the two builds.
  model::LayerProto scaled = Multinomial(0);
  scaled.mutable_output_type()->mutable_quantization(0)->set_scale(0.5);
  EXPECT_EXIT(BuildMultinomial(scaled, 4, 1), ExitedWithCode(1), "");
  scaled.mutable_multinomial()->set_is_normalized(true);
  EXPECT_TRUE(
      BuildMultinomial(scaled, 4, 1)->LayerByName("draw").evaluator().built());
}

// Each failing case names a piece of its message, so a case that dies at another check fails the
// test. The class counts sit on both sides of a limit: 65536 classes need indices up to 65535, the
// largest 16-bit value, and 65537 need one more.
TEST(MultinomialLayerTest, LimitsAndChecksOfEachForm) {
  struct Case {
    const char* what;
    model::LayerProto layer;
    int classes;
    int random_type;
    const char* fatal;  // nullptr: builds.
  };
  model::LayerProto shifted = Multinomial(0);
  // Has to happen before the table below, which stores a copy of the layer.
  shifted.mutable_output_type()->mutable_quantization(0)->set_zero_point(3);
  const Case cases[] = {
      {"8-bit output, 257 classes", Multinomial(0), 257, 1,
       "too many classes for an 8-bit output"},
      {"16-bit output, 65536 classes", Multinomial(1), 65536, 1, nullptr},
      {"16-bit output, 65537 classes", Multinomial(1), 65537, 1,
       "too many classes for a 16-bit output"},
      {"float random numbers, normalized", Multinomial(2, true), 4, 5,
       "cannot be normalized"},
      {"output zero point 3", shifted, 4, 1, "output zero point 3 is not 0"},
  };
  // The trace puts the case's description into a failure report, since all cases share the same
  // expectations.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.fatal == nullptr) {
      EXPECT_TRUE(BuildMultinomial(c.layer, c.classes, c.random_type)
                      ->LayerByName("draw")
                      .evaluator()
                      .built());
    } else {
      EXPECT_EXIT(BuildMultinomial(c.layer, c.classes, c.random_type),
                  ExitedWithCode(1), c.fatal);
    }
  }
}

// The fill values are 1 and 0 in either form, so the flag changes their stored type and not their
// meaning. Depth 10 and dimension 3 reappear in the expected text.
model::LayerProto OneHot(int output_type, bool integer_fill) {
  model::LayerProto layer;
  layer.set_name("hot");
  layer.add_input_layers("indices");
  model::OneHotLayerParameters* p = layer.mutable_one_hot();
  p->set_depth(10);
  p->set_dimension_index(3);
  if (integer_fill) {
    p->mutable_on_value()->set_int_value(1);
    p->mutable_off_value()->set_int_value(0);
  } else {
    p->mutable_on_value()->set_float_value(1);
    p->mutable_off_value()->set_float_value(0);
  }
  layer.mutable_output_type()->set_data_type(
      static_cast<model::DataType>(output_type));
  // Types below 3 are the integer ones here and carry a quantization; the float type 3 goes
  // without.
  if (output_type < 3) AddQuantization(layer.mutable_output_type(), 1.0, 0);
  return layer;
}

TEST(OneHotLayerTest, PrepareChecks) {
  model::LayerProto indices = MakeInputLayer("indices", 1, 4, 1);
  auto graph = GraphOf({indices, OneHot(0, true)});
  EXPECT_THAT(graph->LayerByName("hot").ParametersToString(),
              ::testing::MatchesRegex("op: in: .* out: .*, depth: 10, "
                                      "dimension_index: 3"));
  // An integer fill does not suit float output type 3, though the same layer with a float fill
  // builds next.
  EXPECT_EXIT(GraphOf({indices, OneHot(3, true)}), ExitedWithCode(1), "");
  EXPECT_TRUE(GraphOf({indices, OneHot(3, false)})
                  ->LayerByName("hot")
                  .evaluator()
                  .built());
  // Both fill values must suit the output type.
  model::LayerProto mixed = OneHot(0, true);
  // The value is still 0; its float form alone makes it unfit, while the on value remains an
  // integer.
  mixed.mutable_one_hot()->mutable_off_value()->set_float_value(0);
  EXPECT_EXIT(GraphOf({indices, mixed}), ExitedWithCode(1),
              "fill values of the wrong type");
  // Indices of any integer type; no float indices.
  for (int index_type : {1, 2}) {
    SCOPED_TRACE(index_type);
    EXPECT_TRUE(GraphOf({MakeInputLayer("indices", 1, 4, 1, index_type),
                         OneHot(0, true)})
                    ->LayerByName("hot")
                    .evaluator()
                    .built());
  }
  EXPECT_EXIT(GraphOf({MakeInputLayer("indices", 1, 4, 1, 3), OneHot(0, true)}),
              ExitedWithCode(1), "ONE_HOT needs integer indices");
  model::LayerProto negative = OneHot(0, true);
  // Everything else in the proto is valid, so the negative dimension index is what must be
  // refused.
  negative.mutable_one_hot()->set_dimension_index(-1);
  EXPECT_EXIT(GraphOf({indices, negative}), ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex
