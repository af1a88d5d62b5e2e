/*
 * Checks the convolutions that replace space-to-depth, depth-to-space and broadcast layers by
 * their names, wiring and the exact places of the ones in their weights. Each test builds a small
 * graph, converts one layer and reads the weights back from the new graph's store through the key
 * of the new layer. OnesPerOutput reduces a weight array to a short list per output channel, so
 * that the expected selection can be written down directly.
 */
#include "transform/rewrites/selection_convolutions.h"

#include <algorithm>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/builders/tensor_type_builders.h"
#include "model/layers/layer_kinds.h"
#include "model/testing/layer_net.h"
#include "transform/testing/padding_graphs.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using ::korvex::testing::BuildGraph;
using ::korvex::testing::Input;
using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::korvex::testing::Runs;
using ::korvex::testing::U8;
using ::korvex::testing::ZRegion;
using model::LayerProto;
using ::testing::ElementsAre;

// Borrows the space-to-depth builder for the name and the input. Setting the depth-to-space
// parameters afterwards gives the layer the kind that ConvertDepthToSpaceToConv requires.
LayerProto DepthToSpace(const std::string& name, int block,
                        const std::string& input) {
  LayerProto layer = model::MakeSpaceToDepthLayer(name, block, input);
  layer.mutable_depth_to_space()->set_block_size(block);
  *layer.mutable_output_type() = U8();
  return layer;
}

// The positions holding one in a [o, ky, kx, c] array, per output channel.
std::vector<std::vector<int>> OnesPerOutput(const TypedArray& weights,
                                            uint32_t one = 1) {
  // Outputs are the first dimension, so each one owns a consecutive run of weights: 144 / 12 = 12
  // in a {12, 2, 2, 3} array. Element 91 then belongs to output 91 / 12 = 7 at position 91 % 12 =
  // 7.
  const int per_output = weights.size() / weights.dims()[0];
  std::vector<std::vector<int>> ones(weights.dims()[0]);
  for (int n = 0; n < weights.size(); ++n) {
    // The default of `one` fits integer weights. Floating-point weights would need the bit pattern
    // of their 1.0 passed in.
    if (weights.GetBits(n) == one)
      ones[n / per_output].push_back(n % per_output);
  }
  return ones;
}

TEST(SelectionConvolutionsTest, SpaceToDepthSelectsOneInputPerChannel) {
  for (bool name_taken : {false, true}) {
    SCOPED_TRACE(name_taken);
    // In the second round the input already bears the name that the converter would choose. It
    // stands before the converted layer, so the builder knows the name by then and has to add a
    // suffix.
    const std::string input = name_taken ? "s2d.space_to_depth_as_conv" : "in";
    LayerProto space_to_depth = model::MakeSpaceToDepthLayer("s2d", 2, input);
    *space_to_depth.mutable_output_type() = U8();
    auto graph =
        BuildGraph({Input(input, ZRegion(4, 4, Runs({3}))), space_to_depth,
                    model::MakeIdentityLayer("id", "s2d")});
    auto rewritten =
        ConvertSpaceToDepthToConv(*graph, graph->LayerByName("s2d"));
    const std::string name = name_taken ? "s2d.space_to_depth_as_conv.0"
                                        : "s2d.space_to_depth_as_conv";
    EXPECT_THAT(LayerNames(*rewritten), ElementsAre(input, name, "id"));
    // The identity was built to read "s2d", so this shows that the walk renamed its input.
    EXPECT_THAT(InputNames(*rewritten, "id"), ElementsAre(name));
    const Layer& conv = rewritten->LayerByName(name);
    EXPECT_EQ(conv.layer_proto().kernel_y_dim(), 2);
    EXPECT_EQ(conv.layer_proto().y_stride(), 2);
    // Two by two positions of 3 channels each give 12 output channels.
    EXPECT_EQ(conv.layer_proto().convolution().z_out_dim(), 12);
    const TypedArray& weights =
        *rewritten->store()->FindArray(conv.parameter_key());
    ASSERT_THAT(weights.dims(), ElementsAre(12, 2, 2, 3));
    // Channel 7 = (1 x 2 + 0) x 3 + 1: kernel row 1, column 0, channel 1.
    const std::vector<std::vector<int>> ones = OnesPerOutput(weights);
    // The position within an output's weights is (row x 2 + column) x 3 + channel, the same
    // formula that numbers the output channels, so output 7 has its one at position 7.
    EXPECT_THAT(ones[7], ElementsAre((1 * 2 + 0) * 3 + 1));
    // Exactly one weight per output channel makes the convolution a pure copy, with nothing summed
    // and no channel left empty.
    for (const std::vector<int>& channel : ones) EXPECT_EQ(channel.size(), 1u);
    EXPECT_THAT(*rewritten->store()->FindValueList(conv.int_values_key()),
                ElementsAre(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
  }
}

TEST(SelectionConvolutionsTest, DepthToSpaceInterleavesBlockConvolutions) {
  auto graph = BuildGraph({Input("in", ZRegion(2, 2, Runs({4}))),
                           DepthToSpace("d2s", 2, "in"),
                           model::MakeIdentityLayer("id", "d2s")});
  // Four input channels and block 2 leave one output channel, on a plane twice as high and twice
  // as wide.
  auto rewritten = ConvertDepthToSpaceToConv(*graph, graph->LayerByName("d2s"));
  const std::string prefix = "d2s.depth_to_space_as_conv+interleave";
  // Each row's interleave directly follows its two convolutions, and the one that joins the rows
  // comes last, so every layer stands after its inputs.
  EXPECT_THAT(LayerNames(*rewritten),
              ElementsAre("in", prefix + "_0_0", prefix + "_0_1", prefix + "_0",
                          prefix + "_1_0", prefix + "_1_1", prefix + "_1",
                          prefix, "id"));
  // Row 0 has to come first, since the order of the inputs decides which lines of the output each
  // row fills.
  EXPECT_THAT(InputNames(*rewritten, prefix),
              ElementsAre(prefix + "_0", prefix + "_1"));
  EXPECT_EQ(
      rewritten->LayerByName(prefix + "_0").layer_proto().interleave().mode(),
      model::InterleaveLayerParameters::X);
  EXPECT_EQ(rewritten->LayerByName(prefix).layer_proto().interleave().mode(),
            model::InterleaveLayerParameters::Y);
  EXPECT_THAT(InputNames(*rewritten, "id"), ElementsAre(prefix));
  // Convolution (1, 0) selects input channel (1 x 2 + 0) x 1 + 0 = 2.
  const Layer& conv = rewritten->LayerByName(prefix + "_1_0");
  // One output channel gives a single inner list, and its position equals the input channel
  // because the kernel is 1 x 1.
  EXPECT_THAT(
      OnesPerOutput(*rewritten->store()->FindArray(conv.parameter_key())),
      ElementsAre(ElementsAre(2)));
  // Readers must see the same shape as before, although seven layers now stand where one did.
  EXPECT_EQ(rewritten->LayerByName("id").output_region(),
            graph->LayerByName("id").output_region());
}

TEST(SelectionConvolutionsTest, BroadcastFoldsOnlyAlongDepthIntoAnAddition) {
  // Broadcast lists number y 2, x 3 and z 4.
  const auto y = static_cast<model::DimensionKind>(2);
  const auto x = static_cast<model::DimensionKind>(3);
  const auto z = static_cast<model::DimensionKind>(4);
  // Wires "one" through the broadcast "b" into a vector layer that also reads "other". The
  // arguments vary the things that IsFoldableBroadcast looks at, one at a time in the calls below.
  auto graph_for = [&](std::vector<model::DimensionKind> dimensions,
                       model::VectorLayerParameters::VectorOperation op,
                       int data_type, bool read_twice = false) {
    model::TensorTypeProto type =
        data_type == 1 ? model::MakeTensorTypeForDataType(1, 0, 1.0) : U8();
    if (data_type > 1) type.set_data_type(model::DataType(data_type));
    LayerProto broadcast =
        model::MakeBroadcastLayer("b", dimensions, 1, 2, 2, 8, "one");
    *broadcast.mutable_output_type() = type;
    // Gives the broadcast an activation of its own, so that the conversion below has one to carry
    // over.
    broadcast.set_actv_function(model::RELU);
    const auto lists = [&](model::DimensionKind d) {
      return std::find(dimensions.begin(), dimensions.end(), d) !=
             dimensions.end();
    };
    // The input has size 1 along each listed dimension and the full size 2 along y or x otherwise.
    // For {z, y} it is 1 x 2 with one channel.
    std::vector<LayerProto> layers = {
        Input("one", ZRegion(lists(y) ? 1 : 2, lists(x) ? 1 : 2, Runs({1})),
              type),
        Input("other", ZRegion(2, 2, Runs({8})), type), broadcast,
        model::MakeVectorLayerForActivationKind("sum", type, op, model::NONE,
                                                {"b", "other"})};
    // A second reader of "b", which alone is enough to rule out folding.
    if (read_twice) layers.push_back(model::MakeIdentityLayer("again", "b"));
    return BuildGraph(layers);
  };
  using Vector = model::VectorLayerParameters;
  // The temporary graph lives until the end of the full expression, so the layer reference stays
  // valid during the call.
  EXPECT_TRUE(
      IsFoldableBroadcast(graph_for({z}, Vector::ADD, 0)->LayerByName("b")));
  EXPECT_TRUE(IsFoldableBroadcast(
      graph_for({z}, Vector::SUBTRACT, 0)->LayerByName("b")));
  // Differs from the first call in the operation alone.
  EXPECT_FALSE(IsFoldableBroadcast(
      graph_for({z}, Vector::MULTIPLY, 0)->LayerByName("b")));
  EXPECT_FALSE(
      IsFoldableBroadcast(graph_for({z, y}, Vector::ADD, 0)->LayerByName("b")));
  EXPECT_FALSE(
      IsFoldableBroadcast(graph_for({z, x}, Vector::ADD, 0)->LayerByName("b")));
  EXPECT_FALSE(IsFoldableBroadcast(
      graph_for({z}, Vector::ADD, 0, /*read_twice=*/true)->LayerByName("b")));
  {
    // Signed 8-bit data has no weight encoding (a graph never evaluates
    // it, so the layers are only wired).
    ::korvex::testing::LayerNet net;
    model::TensorTypeProto type = U8();
    type.set_data_type(model::SFIXED_INT8);
    LayerProto broadcast =
        model::MakeBroadcastLayer("b", {z}, 1, 2, 2, 8, "one");
    *broadcast.mutable_output_type() = type;
    net.Add(Input("one", ZRegion(2, 2, Runs({1})), type));
    net.Add(broadcast);
    net.Add(model::MakeVectorLayerForActivationKind("sum", type, Vector::ADD,
                                                    model::NONE, {"b", "b"}));
    net.Link();
    EXPECT_FALSE(IsFoldableBroadcast(net["b"]));
  }

  // 16-bit data is copied by 8-bit unit weights; without stored values the
  // biases are zero.
  auto graph = graph_for({z}, Vector::ADD, 1);
  auto rewritten =
      ConvertBroadcastToConvolution(*graph, graph->LayerByName("b"));
  // The convolution takes over the broadcast's name, so it is found under "b" in the new graph.
  const Layer& conv = rewritten->LayerByName("b");
  ASSERT_EQ(conv.kind(), k::kConvolution);
  const model::TensorTypeProto& parameters =
      conv.layer_proto().parameter_type();
  // The broadcast's data is of type 1, so the 8-bit type here shows that the weights do not follow
  // the data type.
  EXPECT_EQ(parameters.data_type(), model::UFIXED_INT8);
  EXPECT_EQ(parameters.quantization(0).scale(), 1.0);
  EXPECT_EQ(parameters.quantization(0).zero_point(), 0);
  // The broadcast's activation moves into the convolution.
  EXPECT_EQ(conv.layer_proto()
                .convolution()
                .flexible_activation_function()
                .clamp()
                .function_name(),
            "RELU");
  const TypedArray& weights =
      *rewritten->store()->FindArray(conv.parameter_key());
  EXPECT_EQ(weights.type(), 0);
  // "one" has a single channel, so each of the 8 outputs has just one weight, at position 0, and
  // it must be set.
  EXPECT_THAT(OnesPerOutput(weights),
              ElementsAre(ElementsAre(0), ElementsAre(0), ElementsAre(0),
                          ElementsAre(0), ElementsAre(0), ElementsAre(0),
                          ElementsAre(0), ElementsAre(0)));
  EXPECT_THAT(*rewritten->store()->FindValueList(conv.int_values_key()),
              ElementsAre(0, 0, 0, 0, 0, 0, 0, 0));
  // Stored values become the biases.
  graph->store()->InsertValueList(graph->LayerByName("b").int_values_key(),
                                  {1, 2, 3, 4, 5, 6, 7, 8});
  // Assigning frees the first rewritten graph, so references taken from it, such as `conv`, must
  // not be used after this line. The layer is looked up again for that reason.
  rewritten = ConvertBroadcastToConvolution(*graph, graph->LayerByName("b"));
  const Layer& biased = rewritten->LayerByName("b");
  // One bias per output channel, in the order in which they were stored.
  EXPECT_THAT(*rewritten->store()->FindValueList(biased.int_values_key()),
              ElementsAre(1, 2, 3, 4, 5, 6, 7, 8));
}

}  // namespace
}  // namespace korvex
