/*
 * Checks the splitting and joining of per-channel data on small graphs whose weights encode their
 * own position. ShardGraph builds two weight layers, w0 and w1, with a stored array each, and
 * Shards lists them in that order for the merge. The expected numbers can thus be read as layer,
 * row and input channel. Fatal paths run through EXPECT_EXIT, which executes the statement in a
 * child process, so the graph in the test itself stays usable. The last two tests skip the graph
 * and put layers directly on a store.
 */
#include "model/build/per_channel_parameters.h"

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/graph/layer_graph.h"
#include "model/layers/generic_layer.h"
#include "model/layers/sfc_layer.h"
#include "model/testing/layer_protos.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using ::korvex::testing::AddQuantization;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;

// Two weight layers over inputs of `inputs` channels (the second's of
// `second_inputs` when given), with `first` and `second` output channels,
// `kernel` x `kernel` windows and weights whose element (i, j, x, l) is
// 100 * layer + 10 * i + l.
std::unique_ptr<LayerGraph> ShardGraph(LayerType kind, int inputs, int first,
                                       int second, int kernel,
                                       int second_data_type = 0,
                                       int first_data_type = 0,
                                       int second_inputs = 0) {
  ModelBuilder builder;
  builder.AddLayer(MakeInputLayer("in0", 1, 1, inputs));
  builder.AddLayer(
      MakeInputLayer("in1", 1, 1, second_inputs > 0 ? second_inputs : inputs));
  // Both layers get the same kind and kernel, and each reads its own input layer, which is what
  // lets the input depths differ.
  for (int n : {0, 1}) {
    const std::string name = std::to_string(n);
    model::LayerProto layer = MakeLayer("w" + name, kind, {"in" + name});
    layer.set_kernel_y_dim(kernel);
    layer.set_kernel_x_dim(kernel);
    layer.mutable_parameter_type()->set_data_type(static_cast<model::DataType>(
        n == 0 ? first_data_type : second_data_type));
    builder.AddLayer(layer);
  }
  auto graph = BuildLayerGraph(builder);
  for (int n : {0, 1}) {
    Layer& layer = graph->LayerByName("w" + std::to_string(n));
    const int channels = n == 0 ? first : second;
    const int depth = n == 1 && second_inputs > 0 ? second_inputs : inputs;
    // The merge takes its output channel counts from this region, so it has to agree with the
    // first dimension of the array stored below.
    layer.set_output_region(model::DenseRegion(1, 1, 1, channels));
    // The array's type follows the declared one only for type 1; any other declared type gets an
    // array of type 0.
    TypedArray weights(
        layer.layer_proto().parameter_type().data_type() == 1 ? 1 : 0,
        {channels, kernel, kernel, depth});
    int64_t index = 0;
    for (int i = 0; i < channels; ++i) {
      // The window position p does not enter the value, so all positions of a row hold the same
      // numbers. Row 4, channel 3 of w1 gets 100 + 40 + 3 = 143 everywhere in its window.
      for (int p = 0; p < kernel * kernel; ++p) {
        for (int l = 0; l < depth; ++l) {
          weights.SetBits(index++, 100 * n + 10 * i + l);
        }
      }
    }
    graph->store()->InsertArray(layer.parameter_key(), weights);
  }
  return graph;
}

std::vector<const Layer*> Shards(const LayerGraph& graph) {
  return {&graph.LayerByName("w0"), &graph.LayerByName("w1")};
}

TEST(MergeZShardWeightsTest, RowsFollowInListOrder) {
  auto graph = ShardGraph(k::kConvolution, 8, 3, 5, 1);
  const TypedArray merged = MergeZShardWeights(Shards(*graph));
  EXPECT_THAT(merged.dims(), ElementsAre(8, 1, 1, 8));
  // With a 1 x 1 kernel the flat index is row * 8 + channel. The rows of w1 start at 3, the number
  // of rows in w0.
  EXPECT_EQ(merged.GetBits(0 * 8 + 7), 7u);         // Row 0 of w0.
  EXPECT_EQ(merged.GetBits(2 * 8 + 1), 21u);        // Row 2 of w0.
  EXPECT_EQ(merged.GetBits(3 * 8 + 0), 100u);       // Row 0 of w1.
  EXPECT_EQ(merged.GetBits(7 * 8 + 3), 100 + 43u);  // Row 4 of w1.
}

TEST(MergeZShardWeightsTest, DepthwiseRowsCopyInputChannelZeroOnly) {
  // The source arrays hold nonzero values in input channels 1 to 3 as well, such as 1, 2 and 3 in
  // row 0 of w0. The zeros expected below therefore show that those were left out, not that they
  // were zero before.
  auto graph = ShardGraph(k::kDepthwiseConvolution, 4, 4, 4, 3);
  const TypedArray merged = MergeZShardWeights(Shards(*graph));
  EXPECT_THAT(merged.dims(), ElementsAre(8, 3, 3, 4));
  for (int row = 0; row < 8; ++row) {
    for (int p = 0; p < 9; ++p) {
      // Each row has 9 window positions of 4 input channels. Rows 4 to 7 are rows 0 to 3 of w1, so
      // merged row 5 is expected to hold 100 + 10 * 1 = 110 in channel 0.
      const int64_t base = (row * 9 + p) * 4;
      const uint32_t expected = row < 4 ? 10 * row : 100 + 10 * (row - 4);
      EXPECT_EQ(merged.GetBits(base), expected);
      for (int l = 1; l < 4; ++l) EXPECT_EQ(merged.GetBits(base + l), 0u);
    }
  }
}

TEST(MergeZShardWeightsTest, DifferentDataTypesAreFatal) {
  // Only w1 is declared as type 1; w0 keeps type 0.
  auto graph = ShardGraph(k::kConvolution, 2, 1, 1, 1, /*second=*/1);
  EXPECT_EXIT(MergeZShardWeights(Shards(*graph)), ExitedWithCode(1), "");
}

TEST(MergeZShardWeightsTest, SixteenBitWeights) {
  // The trailing arguments are one input-depth of 2, rows 1 and 2, kernel 1, and type 1 for both
  // layers.
  auto graph = ShardGraph(k::kConvolution, 2, 1, 2, 1, 1, 1);
  const TypedArray merged = MergeZShardWeights(Shards(*graph));
  EXPECT_EQ(merged.type(), 1);
  EXPECT_THAT(merged.dims(), ElementsAre(3, 1, 1, 2));
  // Row 1 of w1 lands in merged row 1 + 1 = 2, and its channel 1 holds 100 + 10 + 1.
  EXPECT_EQ(merged.GetBits(2 * 2 + 1), 100 + 11u);  // Row 1 of w1.
}

TEST(MergeZShardWeightsTest, ShardsThatDoNotMatchAreFatal) {
  // A kind that keeps no weights.
  auto pooling = ShardGraph(k::kPooling, 2, 1, 1, 1);
  EXPECT_EXIT(MergeZShardWeights(Shards(*pooling)), ExitedWithCode(1), "");
  // Other input channels.
  auto deeper = ShardGraph(k::kConvolution, 2, 1, 1, 1, 0, 0, 3);
  EXPECT_EXIT(MergeZShardWeights(Shards(*deeper)), ExitedWithCode(1), "");
  // Another kernel width.
  auto wider = ShardGraph(k::kConvolution, 2, 1, 1, 1);
  // Only the message changes and the stored array stays 1 x 1. The kernel comparison is made on
  // the messages, before any array is looked up.
  wider->LayerByName("w1").mutable_layer_proto().set_kernel_x_dim(2);
  EXPECT_EXIT(MergeZShardWeights(Shards(*wider)), ExitedWithCode(1), "");
}

TEST(PerChannelTest, ValueListsAndQuantizationEntries) {
  auto graph = ShardGraph(k::kConvolution, 2, 6, 1, 1);
  Layer& w0 = graph->LayerByName("w0");
  Layer& w1 = graph->LayerByName("w1");
  // The list lengths are unrelated to the channel counts: w0 has six output channels and two
  // values.
  graph->store()->InsertValueList(w0.int_values_key(), {1, 2});
  graph->store()->InsertValueList(w1.int_values_key(), {3});
  EXPECT_THAT(ConcatLayerValueLists({&w0, &w1}), ElementsAre(1, 2, 3));
  EXPECT_THAT(SliceLayerValueList(w0, 1, 1), ElementsAre(2));

  model::LayerProto& proto = w0.mutable_layer_proto();
  // The zero point equals the channel number, so each copied entry shows which channel it came
  // from.
  for (int c = 0; c < 6; ++c) {
    AddQuantization(proto.mutable_parameter_type(), 0.5, c);
  }
  model::LayerProto target;
  AddQuantization(target.mutable_parameter_type(), 9.0, 9);
  // The end is exclusive: channels 2, 3 and 4 are copied, and the entry with zero point 9 must be
  // gone.
  CopyZShardParameters(w0, 2, 5, &target);
  ASSERT_EQ(target.parameter_type().quantization_size(), 3);
  EXPECT_EQ(target.parameter_type().quantization(0).zero_point(), 2);
  EXPECT_EQ(target.parameter_type().quantization(2).zero_point(), 4);
  // An empty range is valid and still clears the three entries copied before.
  CopyZShardParameters(w0, 4, 4, &target);
  EXPECT_EQ(target.parameter_type().quantization_size(), 0);

  AddQuantization(w1.mutable_layer_proto().mutable_parameter_type(), 0.25, 7);
  AddQuantization(target.mutable_parameter_type(), 9.0, 9);  // Replaced.
  // w1 is listed first, so its single entry takes index 0 and the six of w0 take 1 to 6. Index 6
  // is then channel 5 of w0.
  ConcatParameterQuantization({&w1, &w0}, &target);
  ASSERT_EQ(target.parameter_type().quantization_size(), 7);
  EXPECT_EQ(target.parameter_type().quantization(0).zero_point(), 7);
  EXPECT_EQ(target.parameter_type().quantization(6).zero_point(), 5);

  // w1 still has one output channel but now no entries, so the count check fails.
  w1.mutable_layer_proto().mutable_parameter_type()->clear_quantization();
  EXPECT_EXIT(CopyZShardParameters(w1, 0, 1, &target), ExitedWithCode(1), "");
}

// Layers that share a parameter key share the stored array; a copy keeps
// the data of an entry the store has since replaced.
TEST(LayerParameterArrayTest, LooksUpTheLayersKey) {
  auto store = std::make_shared<ParameterStore>();
  GenericLayer first(MakeLayer("a", k::kConvolution), store);
  GenericLayer second(MakeLayer("b", k::kConvolution), store);
  first.set_parameter_key("weights");
  second.set_parameter_key("weights");
  TypedArray weights(0, {2});
  weights.SetBits(0, 7);
  store->InsertArray("weights", weights);
  // Comparing addresses shows that both lookups reach the same object, not equal copies.
  EXPECT_EQ(&LayerParameterArray(first), &LayerParameterArray(second));
  // Declared by value on purpose: a reference would still point at the store's entry when that is
  // replaced below.
  const TypedArray kept = LayerParameterArray(first);
  store->InsertArray("weights", TypedArray(0, {3}));
  EXPECT_EQ(kept.GetBits(0), 7u);
  EXPECT_EQ(LayerParameterArray(second).dims()[0], 3);
}

TEST(LayerParameterArrayDeathTest, MissingKeyAndSfcLayersAreFatal) {
  auto store = std::make_shared<ParameterStore>();
  GenericLayer conv(MakeLayer("c", k::kConvolution), store);
  conv.set_parameter_key("never stored");
  EXPECT_EXIT(LayerParameterArray(conv), ExitedWithCode(1), "");
  SfcLayer sfc(MakeLayer("s", k::kSfc, {"in"}), store);
  // An array is stored under the layer's key, so the exit has to come from the layer's kind and
  // not from a missing entry.
  store->InsertArray(sfc.parameter_key(), TypedArray(0, {1}));
  EXPECT_EXIT(LayerParameterArray(sfc), ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex
