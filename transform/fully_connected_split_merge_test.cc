/*
 * Checks the splitting and merging of FULLY_CONNECTED layers on graphs of a few layers, built from
 * protos and given weights in the graph's store. Where a rewrite is expected, the predicate is
 * asked first and the rewrite then runs on the same graph. The result is judged by its layer names
 * in order, by what a consumer now reads, and by the arrays, value lists and scales found for the
 * new layers. Weights that are read back count upwards, so one element shows which row it came
 * from.
 */
#include "transform/fully_connected_split_merge.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "transform/testing/test_graphs.h"

namespace korvex {
namespace {

using ::korvex::testing::BuildGraph;
using ::korvex::testing::Extents;
using ::korvex::testing::Input;
using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::testing::ElementsAre;

// Output types 3 and 4 both get weights of type 3, so two layers whose outputs differ that way
// still agree in their parameter type. DifferentTypesGetACast depends on this, since unequal
// parameter types would stop the merge. Below 3 the weights take the output type itself.
model::LayerProto FullyConnected(const std::string& name,
                                 const std::string& input, int depth,
                                 const model::TensorTypeProto& type) {
  // 16-bit float outputs get 16-bit float weights; integers 8-bit weights.
  const model::TensorTypeProto weights =
      type.data_type() >= 3 ? testing::FloatType(3) : type;
  return model::MakeFullyConnectedLayerDefault(name, weights, type, model::NONE,
                                               depth, input);
}

// Covers the channels from begin up to begin + size, so (32, 32) means channels 32 to 63.
model::LayerProto DepthSlice(const std::string& name, const std::string& input,
                             int begin, int size) {
  return model::MakeSliceLayer(name, model::DIMENSION_MODE_Z, begin, size,
                               input);
}

// in (8 channels) -> fc (depth) -> slices -> one identity per slice.
std::unique_ptr<LayerGraph> SlicedFullyConnected(
    int depth, const std::vector<std::pair<int, int>>& slices) {
  std::vector<model::LayerProto> layers = {
      Input("in", 1, 1, 1, 8),
      FullyConnected("fc", "in", depth, testing::U8())};
  // Slice i is named "s<i>" and its reader "afters<i>". The identity is there because a split
  // removes the slices: the reader survives and shows which part took the slice's place.
  for (size_t i = 0; i < slices.size(); ++i) {
    const std::string name = "s" + std::to_string(i);
    layers.push_back(DepthSlice(name, "fc", slices[i].first, slices[i].second));
    layers.push_back(model::MakeIdentityLayer("after" + name, name));
  }
  auto graph = BuildGraph(layers);
  // Eight weights per output, counted from 0 in row order, so row r starts with the value 8r, cut
  // to the eight bits of the type. The value list needs one entry per output as well, hence its
  // length of depth.
  testing::StoreWeights(*graph, "fc", testing::CountingArray(0, {depth, 8}),
                        std::vector<int32_t>(depth, 5));
  return graph;
}

TEST(CountDepthSlicesTest, SlicesMustCoverTheProducerApart) {
  auto halves = SlicedFullyConnected(64, {{0, 32}, {32, 32}});
  EXPECT_EQ(CountDepthSlices(halves->LayerByName("s0")), 2);
  // A lone slice covers the producer exactly, but there is nothing to take apart, so the count is
  // 0 and not 1.
  auto whole = SlicedFullyConnected(64, {{0, 64}});
  EXPECT_EQ(CountDepthSlices(whole->LayerByName("s0")), 0);
  // Channels 16 to 31 belong to no slice: the two sizes add up to 48 of 64. Splitting here would
  // drop outputs that the producer computes, so the count is 0.
  auto gap = SlicedFullyConnected(64, {{0, 16}, {32, 32}});
  EXPECT_EQ(CountDepthSlices(gap->LayerByName("s0")), 0);
}

TEST(SplitFullyConnectedAtSlicesTest, TwoHalvesAtUnit256) {
  // 2048 outputs fill eight units of 256, and each half of 1024 fills four. Both ways use eight
  // full units, and a tie is enough for splitting.
  auto graph = SlicedFullyConnected(2048, {{0, 1024}, {1024, 1024}});
  const Layer& s0 = graph->LayerByName("s0");
  ASSERT_TRUE(ShouldSplitFullyConnectedAtSlices(s0, 256));
  auto result = SplitFullyConnectedAtSlices(*graph, s0);
  ASSERT_NE(result, nullptr);
  // The parts stand where fc stood, s0 and s1 are gone, and the readers keep their names and
  // order.
  EXPECT_THAT(LayerNames(*result), ElementsAre("in", "fc.split0", "fc.split1",
                                               "afters0", "afters1"));
  EXPECT_THAT(InputNames(*result, "afters1"), ElementsAre("fc.split1"));
  const Layer& second = result->LayerByName("fc.split1");
  EXPECT_EQ(second.layer_proto().fully_connected().z_out_dim(), 1024);
  // The key is looked up in the result's own store, because the rewrite has to put the cut array
  // there under the key of the new layer.
  const TypedArray* weights =
      result->store()->FindArray(second.parameter_key());
  ASSERT_NE(weights, nullptr);
  EXPECT_THAT(weights->dims(), ElementsAre(1024, 8));
  // The second half starts at row 1024, whose first element counts 1024 * 8 = 8192. That is 32 *
  // 256, so its low eight bits are 0.
  EXPECT_EQ(weights->GetBits(0), (1024u * 8) & 0xff);
}

// Each split part carries its own rows of weights, its own values and its
// own per-channel entries: counting weights over a depth that is not a
// multiple of 256 tell the parts apart.
TEST(SplitFullyConnectedAtSlicesTest, EveryPartGetsItsOwnChannels) {
  const int depth = 6;
  model::LayerProto fc = FullyConnected("fc", "in", depth, testing::U8());
  model::TensorTypeProto* parameters = fc.mutable_parameter_type();
  parameters->clear_quantization();
  // Channel c gets scale c + 1, so the six entries read 1 to 6 and a part's scales tell which
  // channels it received. The default entries are cleared first to leave exactly one per channel.
  for (int c = 0; c < depth; ++c) {
    model::QuantizationProto* entry = parameters->add_quantization();
    entry->set_scale(c + 1);
    entry->set_num_fxp_values(256);
  }
  std::vector<model::LayerProto> layers = {Input("in", 1, 1, 1, 8), fc};
  for (int i = 0; i < 3; ++i) {
    const std::string name = "s" + std::to_string(i);
    // Slice i takes channels 2i and 2i + 1, so three equal slices cover the six channels without a
    // gap.
    layers.push_back(DepthSlice(name, "fc", 2 * i, 2));
    layers.push_back(model::MakeIdentityLayer("after" + name, name));
  }
  auto graph = BuildGraph(layers);
  // Counting from 1 over 6 * 8 elements gives 1 to 48. Nothing wraps at eight bits, so each weight
  // value occurs once. The value list 10 to 15 does the same for the outputs.
  testing::StoreWeights(*graph, "fc", testing::CountingArray(0, {depth, 8}, 1),
                        {10, 11, 12, 13, 14, 15});
  const Layer& s0 = graph->LayerByName("s0");
  // With a unit of 2 the whole layer fills three units and each slice fills one, so splitting
  // loses nothing.
  ASSERT_TRUE(ShouldSplitFullyConnectedAtSlices(s0, 2));
  auto result = SplitFullyConnectedAtSlices(*graph, s0);
  ASSERT_NE(result, nullptr);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::string name = "fc.split" + std::to_string(i);
    EXPECT_THAT(InputNames(*result, "afters" + std::to_string(i)),
                ElementsAre(name));
    const Layer& part = result->LayerByName(name);
    EXPECT_EQ(part.layer_proto().fully_connected().z_out_dim(), 2);
    const TypedArray* weights =
        result->store()->FindArray(part.parameter_key());
    ASSERT_NE(weights, nullptr);
    EXPECT_THAT(weights->dims(), ElementsAre(2, 8));
    // Rows 2i and 2i + 1 of the producer: elements 16i + 1 .. 16i + 16.
    EXPECT_EQ(weights->GetBits(0), 16u * i + 1);
    // Two rows of eight make 16 elements, so index 15 is the last one. For i = 2 the part holds 33
    // to 48, and checking both ends catches a cut of the wrong length as well as a wrong start.
    EXPECT_EQ(weights->GetBits(15), 16u * i + 16);
    EXPECT_THAT(*result->store()->FindValueList(part.int_values_key()),
                ElementsAre(10 + 2 * i, 11 + 2 * i));
    const model::TensorTypeProto& type = part.layer_proto().parameter_type();
    // The number of entries has to shrink with the depth: a part with two outputs carries two
    // scales, 5 and 6 for i = 2. ASSERT stops before the entries are indexed if there are fewer.
    ASSERT_EQ(type.quantization_size(), 2);
    EXPECT_EQ(type.quantization(0).scale(), 2 * i + 1);
    EXPECT_EQ(type.quantization(1).scale(), 2 * i + 2);
  }
}

TEST(SplitFullyConnectedAtSlicesTest, SplittingMustNotWasteTheUnit) {
  // Two slices of 96 fill two units of 256 worse than 192 fills one.
  auto graph = SlicedFullyConnected(192, {{0, 96}, {96, 96}});
  // Together the 192 outputs use 75 percent of one unit. Apart, each 96 occupies a unit of its
  // own, so 192 of 512 places are used, or 37.5 percent.
  EXPECT_FALSE(
      ShouldSplitFullyConnectedAtSlices(graph->LayerByName("s0"), 256));
}

TEST(SplitFullyConnectedAtSlicesTest, OpenCasesDecline) {
  // The slices cover all 64 channels without overlap, so coverage is not what stops the rewrite.
  // Sizes 16 and 48 are not equal parts, and the function itself answers null without the
  // predicate being asked.
  auto uneven = SlicedFullyConnected(64, {{0, 16}, {16, 48}});
  EXPECT_EQ(SplitFullyConnectedAtSlices(*uneven, uneven->LayerByName("s0")),
            nullptr);
  // One layer reads both slices.
  auto graph = BuildGraph(
      {Input("in", 1, 1, 1, 8), FullyConnected("fc", "in", 64, testing::U8()),
       DepthSlice("s0", "fc", 0, 32), DepthSlice("s1", "fc", 32, 32),
       model::MakeVectorLayerForActivationKind(
           "both", testing::U8(), model::VectorLayerParameters::ADD,
           model::NONE, {"s0", "s1"})});
  // The graph gets weights of the right shape so that the shared reader is what sets this case
  // apart. Their values are not looked at.
  testing::StoreWeights(*graph, "fc", TypedArray(0, {64, 8}),
                        std::vector<int32_t>(64, 0));
  // The halves are equal here, but "both" adds s0 to s1. A layer that reads more than one slice
  // makes the function return null.
  EXPECT_EQ(SplitFullyConnectedAtSlices(*graph, graph->LayerByName("s0")),
            nullptr);
}

// d - fc, cut into two depth slices.
std::unique_ptr<LayerGraph> SlicedDifference(bool with_input) {
  // With false, x is an IDENTITY of fc, so v subtracts fc from a copy of itself. An IDENTITY is
  // none of the input kinds the vector split accepts, although the slices of v are equal halves.
  auto graph = BuildGraph(
      {Input("in", 1, 1, 1, 8), Input("d", 1, 1, 1, 64),
       FullyConnected("fc", "in", 64, testing::U8()),
       with_input ? model::MakeIdentityLayer("x", "d")
                  : model::MakeIdentityLayer("x", "fc"),
       model::MakeVectorLayerForActivationKind(
           "v", testing::U8(), model::VectorLayerParameters::SUBTRACT,
           model::NONE, {"x", "fc"}),
       DepthSlice("s0", "v", 0, 32), DepthSlice("s1", "v", 32, 32),
       model::MakeIdentityLayer("a0", "s0"),
       model::MakeIdentityLayer("a1", "s1")});
  testing::StoreWeights(*graph, "fc", TypedArray(0, {64, 8}),
                        std::vector<int32_t>(64, 0));
  return graph;
}

TEST(SplitVectorAtSlicesTest, SlicesMoveOntoTheOtherInput) {
  auto graph = BuildGraph(
      {Input("in", 1, 1, 1, 8), Input("d", 1, 1, 1, 64),
       FullyConnected("fc", "in", 64, testing::U8()),
       model::MakeVectorLayerForActivationKind(
           "v", testing::U8(), model::VectorLayerParameters::SUBTRACT,
           model::NONE, {"d", "fc"}),
       DepthSlice("s0", "v", 0, 32), DepthSlice("s1", "v", 32, 32),
       model::MakeIdentityLayer("a0", "s0"),
       model::MakeIdentityLayer("a1", "s1")});
  testing::StoreWeights(*graph, "fc", TypedArray(0, {64, 8}),
                        std::vector<int32_t>(64, 0));
  const Layer& s0 = graph->LayerByName("s0");
  // At unit 32 the 64 channels fill two units and each half fills one, so the split is allowed on
  // a tie.
  ASSERT_TRUE(ShouldSplitVectorAtSlices(s0, 32));
  auto result = SplitVectorAtSlices(*graph, s0);
  ASSERT_NE(result, nullptr);
  // Unlike in the plain split, the slices survive under their old names. They now cut d instead of
  // v, to give each repeated vector the channels that match its part of fc.
  EXPECT_THAT(InputNames(*result, "s1"), ElementsAre("d"));
  // The difference keeps its operand order: d's slice minus fc's part.
  EXPECT_THAT(InputNames(*result, "v.split1"), ElementsAre("s1", "fc.split1"));
  EXPECT_THAT(InputNames(*result, "a1"), ElementsAre("v.split1"));
  // The last extent is the depth: each repeated vector computes 32 of the 64 channels.
  EXPECT_EQ(Extents(*result, "v.split1"),
            (std::array<int64_t, 4>{1, 1, 1, 32}));

  // Without an INPUT or DYNAMIC_SLICE operand nothing is rewritten.
  auto without = SlicedDifference(/*with_input=*/false);
  // The predicate and the rewrite are checked apart, because the rewrite has to decline by itself
  // when called directly.
  EXPECT_FALSE(ShouldSplitVectorAtSlices(without->LayerByName("s0"), 32));
  EXPECT_EQ(SplitVectorAtSlices(*without, without->LayerByName("s0")), nullptr);
}

// in -> two FULLY_CONNECTED consumers of the given depths and types.
std::unique_ptr<LayerGraph> Siblings(int a_depth, int b_depth, int a_type,
                                     int b_type) {
  // Only b has a reader. After a merge b is a slice of the same name, so "after" shows that
  // readers need no change.
  auto graph = BuildGraph(
      {Input("in", 1, 1, 1, 8, testing::FloatType(3)),
       FullyConnected("a", "in", a_depth, testing::FloatType(a_type)),
       FullyConnected("b", "in", b_depth, testing::FloatType(b_type)),
       model::MakeIdentityLayer("after", "b")});
  // Rows of a count from 1, rows of b from 1000.
  testing::StoreWeights(*graph, "a",
                        testing::CountingArray(3, {a_depth, 1, 1, 8}, 1),
                        std::vector<int32_t>(a_depth, 1));
  // Starting b at 1000 keeps its first weight apart from a's, which start at 1. The value lists
  // hold 1 for a and 2 for b for the same reason.
  testing::StoreWeights(*graph, "b",
                        testing::CountingArray(3, {b_depth, 1, 1, 8}, 1000),
                        std::vector<int32_t>(b_depth, 2));
  return graph;
}

// A FULLY_CONNECTED consumer of `in` whose parameter type holds `records`
// entries of scales first, first + 1, ...
model::LayerProto WithRecords(model::LayerProto layer, int records,
                              float first) {
  // Entries already in the parameter type are dropped first, so the count is exactly `records`. It
  // need not equal the layer's depth, which the single-entry case below uses.
  model::TensorTypeProto* type = layer.mutable_parameter_type();
  type->clear_quantization();
  for (int r = 0; r < records; ++r) {
    model::QuantizationProto* entry = type->add_quantization();
    entry->set_scale(first + r);
    entry->set_num_fxp_values(256);
  }
  return layer;
}

TEST(MergeFullyConnectedConsumersTest, WithinTheLimit) {
  auto graph = Siblings(32, 32, 3, 3);
  const Layer& in = graph->LayerByName("in");
  // 32 + 32 = 64 outputs: the limit itself is still allowed, and one less is refused.
  EXPECT_TRUE(CanMergeFullyConnectedConsumers(in, 64));
  EXPECT_FALSE(CanMergeFullyConnectedConsumers(in, 63));
  auto result = MergeFullyConnectedConsumers(*graph, in);
  // The merged layer comes before the slices that read it, and its name joins the consumers' names
  // with "#" in their order.
  EXPECT_THAT(LayerNames(*result), ElementsAre("in", "a#b", "a", "b", "after"));
  const Layer& merged = result->LayerByName("a#b");
  EXPECT_EQ(merged.layer_proto().fully_connected().z_out_dim(), 64);
  EXPECT_THAT(result->store()->FindArray(merged.parameter_key())->dims(),
              ElementsAre(64, 1, 1, 8));
  // The slice for b starts after a's 32 outputs. This offset has to agree with the row order of
  // the joined weights, or b would return outputs of a.
  EXPECT_EQ(result->LayerByName("b").layer_proto().slice().in_start(), 32);
  EXPECT_EQ(result->LayerByName("b").kind(), layer_kind::kSlice);
  // a's rows, then b's, and the value lists in the same order.
  const TypedArray* weights =
      result->store()->FindArray(merged.parameter_key());
  EXPECT_EQ(weights->GetBits(0), 1u);
  // Rows hold eight elements, so element 32 * 8 = 256 is the first one of row 32, where b's
  // weights begin.
  EXPECT_EQ(weights->GetBits(32 * 8), 1000u);
  const std::vector<int32_t>* values =
      result->store()->FindValueList(merged.int_values_key());
  ASSERT_EQ(values->size(), 64u);
  // Entries 31 and 32 lie on either side of the seam between a and b, so a swapped or shifted join
  // shows here.
  EXPECT_EQ((*values)[31], 1);
  EXPECT_EQ((*values)[32], 2);
}

TEST(MergeFullyConnectedConsumersTest, PerChannelEntriesAreJoined) {
  auto graph = BuildGraph(
      {Input("in", 1, 1, 1, 8, testing::FloatType(3)),
       WithRecords(FullyConnected("a", "in", 8, testing::FloatType(3)), 8, 1),
       WithRecords(FullyConnected("b", "in", 8, testing::FloatType(3)), 8,
                   100)});
  testing::StoreWeights(*graph, "a", TypedArray(3, {8, 1, 1, 8}),
                        std::vector<int32_t>(8, 1));
  testing::StoreWeights(*graph, "b", TypedArray(3, {8, 1, 1, 8}),
                        std::vector<int32_t>(8, 2));
  ASSERT_TRUE(CanMergeFullyConnectedConsumers(graph->LayerByName("in"), 64));
  auto result = MergeFullyConnectedConsumers(*graph, graph->LayerByName("in"));
  const model::TensorTypeProto& type =
      result->LayerByName("a#b").layer_proto().parameter_type();
  // Eight entries from each layer give 16, one per merged output. Index 7 is a's last scale, 1 + 7
  // = 8, and index 8 is b's first, 100.
  ASSERT_EQ(type.quantization_size(), 16);
  EXPECT_EQ(type.quantization(7).scale(), 8);
  EXPECT_EQ(type.quantization(8).scale(), 100);
}

TEST(MergeFullyConnectedConsumersTest, IncompatibleConsumersStay) {
  const model::LayerProto bf16 =
      FullyConnected("a", "in", 8, testing::FloatType(3));
  // Integer outputs of 32 bits; two kinds of 16-bit float weights;
  // per-channel entries beside a single one, which one merged type could
  // not hold.
  const struct {
    const char* what;
    model::LayerProto a, b;
  } cases[] = {
      {"int32 outputs",
       model::MakeFullyConnectedLayerDefault(
           "a", testing::U8(), testing::FloatType(2), model::NONE, 8, "in"),
       model::MakeFullyConnectedLayerDefault(
           "b", testing::U8(), testing::FloatType(2), model::NONE, 8, "in")},
      {"parameter types", bf16,
       model::MakeFullyConnectedLayerDefault("b", testing::FloatType(4),
                                             testing::FloatType(3), model::NONE,
                                             8, "in")},
      {"per-channel beside single",
       WithRecords(FullyConnected("a", "in", 16, testing::FloatType(3)), 16, 1),
       WithRecords(FullyConnected("b", "in", 16, testing::FloatType(3)), 1, 1)},
  };
  // Each pair adds up to 16 or 32 outputs, well under the limit of 64, so size is not the cause of
  // a refusal.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto graph =
        BuildGraph({Input("in", 1, 1, 1, 8, testing::FloatType(3)), c.a, c.b});
    EXPECT_FALSE(CanMergeFullyConnectedConsumers(graph->LayerByName("in"), 64));
  }
}

TEST(MergeFullyConnectedConsumersTest, DifferentTypesGetACast) {
  // a has 16 outputs of type 4 and b has 32 of type 3. The total of 48 fits the limit, and the
  // differing output types alone do not prevent the merge.
  auto graph = Siblings(16, 32, 4, 3);
  EXPECT_TRUE(CanMergeFullyConnectedConsumers(graph->LayerByName("in"), 64));
  auto result = MergeFullyConnectedConsumers(*graph, graph->LayerByName("in"));
  // Both read the same bytes, so a's type, first to the largest total, is
  // the merged type and only b is cast.
  EXPECT_THAT(LayerNames(*result),
              ElementsAre("in", "a#b", "a", "b.cast", "b", "after"));
  // The cast sits between the merged layer and the slice, so b still ends as a slice under its own
  // name and its reader finds it there.
  EXPECT_THAT(InputNames(*result, "b"), ElementsAre("b.cast"));
  EXPECT_EQ(result->LayerByName("a#b").layer_proto().output_type().data_type(),
            4);
}

TEST(MergeFullyConnectedConsumersTest, OneConsumerOrIntegerOutputsStay) {
  auto graph =
      BuildGraph({Input("in", 1, 1, 1, 8, testing::FloatType(3)),
                  FullyConnected("a", "in", 8, testing::FloatType(3))});
  // A single consumer leaves nothing to merge, even though its 8 outputs are far below the limit.
  EXPECT_FALSE(CanMergeFullyConnectedConsumers(graph->LayerByName("in"), 64));
  auto integers = BuildGraph({Input("in", 1, 1, 1, 8),
                              FullyConnected("a", "in", 8, testing::U8()),
                              FullyConnected("b", "in", 8, testing::U8())});
  // Two layers with 16 outputs in total would fit. They are refused for their 8-bit integer
  // outputs, as the 32-bit ones are above.
  EXPECT_FALSE(
      CanMergeFullyConnectedConsumers(integers->LayerByName("in"), 64));
}

}  // namespace
}  // namespace korvex
