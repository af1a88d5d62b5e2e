/*
 * Tests a pass that decides how each layer's output is padded in memory and rewrites a layer graph
 * to match. A test builds a small graph, hands it to the pass with a tile configuration, and then
 * either runs everything through Run and Finalize or plants layouts with SetRegion and calls a
 * single step. Layouts are written as runs, where a positive number counts valid elements and a
 * negative one counts padding, so {30, -2} is 30 channels followed by 2 filler positions. The
 * checks read the recorded Regions, the layer parameters, the names of the padding or slice layers
 * put between layers, and the stored weights and biases.
 */
#include "transform/padding/activation_padding.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/chip_config_loader.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/builders/activation.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/builders/tensor_type_builders.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/region_proto.h"
#include "transform/padding/region_forms.h"
#include "transform/testing/padding_graphs.h"

namespace korvex {
namespace {

using ::korvex::testing::BuildGraph;
using ::korvex::testing::CountingArray;
using ::korvex::testing::EmbeddedTile;
using ::korvex::testing::Input;
using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::korvex::testing::MakeRegion;
using ::korvex::testing::Runs;
using ::korvex::testing::StoreWeights;
using ::korvex::testing::U8;
using ::korvex::testing::ZRegion;
using model::LayerProto;
using model::Region;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The embedded tile with a z alignment width of 8 bytes.
const TileArrayConfig& WideTile() {
  // Built on first use and never deleted. The passes receive a pointer to the configuration, so it
  // has to stay at one address for as long as a test may use it.
  static const TileArrayConfig* tile = [] {
    auto* copy = new TileArrayConfig(EmbeddedTile());
    // With groups of 4, a z of 12 channels would already be aligned and need no padding. At 8 it
    // grows to 16, which is what the tests of z groups rely on.
    copy->set_narrow_memory_row_bytes(8);
    return copy;
  }();
  return *tile;
}

// The kernel is 1 by 1 with stride 1, so rows and columns pass through unchanged and z is the axis
// that changes. Weights stored for such a layer have the dimensions {outputs, 1, 1, input
// channels}.
LayerProto Convolution(const std::string& name, const std::string& input,
                       int outputs, int activation = model::NONE) {
  return model::MakeConvolutionLayerDefault(
      name, U8(), U8(), model::LayerActivationFunction(activation),
      model::VALID, outputs, model::KernelAndStrides{1, 1, 1, 1}, input);
}

// Start and size count elements of the input's z, so start 5 and size 6 read elements 5 to 10.
LayerProto ZSlice(const std::string& name, const std::string& input, int start,
                  int size) {
  return model::MakeSliceLayer(name, model::DIMENSION_MODE_Z, start, size,
                               input);
}

// Layer parameters keep their layouts as protos. Converting them back lets a test compare a whole
// Region with == or look at a single axis.
Region RegionOfProto(const model::RegionProto& proto) {
  return model::RegionFromProto(proto);
}

// Runs the phase and its check; the rebuilt graph.
std::unique_ptr<LayerGraph> RunPhase(ActivationPadding& pass) {
  // An EXPECT and not an ASSERT, because ASSERT macros return without a value and cannot be used
  // in a function that returns one. Finalize is therefore called even when Run has failed.
  EXPECT_TRUE(pass.Run().ok());
  // The pass is taken by reference and outlives this call, so a test can still ask it for the
  // Regions it settled on after the graph has been rebuilt.
  return pass.Finalize();
}

// Padding a convolution's output means more than a larger z size: the weights need a row and the
// biases an entry for each padding channel. Here 30 channels become 32, so two of each are added.
TEST(ActivationPaddingTest, ConvolutionOutputsArePaddedToTheAlignment) {
  struct Case {
    int activation;
    // The bias expected in the padding channels. It depends on the activation: with zero weights
    // the bias alone decides what a padding channel feeds to the activation, and a reciprocal gets
    // the largest int32 instead of 0.
    int32_t fill;
  };
  for (const Case& c :
       {Case{model::NONE, 0}, Case{model::RECIPROCAL, 0x7fffffff}}) {
    SCOPED_TRACE(c.activation);
    auto graph = BuildGraph({Input("in", ZRegion(2, 2, Runs({8}))),
                             Convolution("conv", "in", 30, c.activation),
                             model::MakeOutputLayer("out", 30, "conv")});
    std::vector<int32_t> biases(30);
    for (int i = 0; i < 30; ++i) biases[i] = 100 + i;
    // 30 rows of 8 weights count from 1 to 240. None is zero and none wraps at 8 bits, so a zero
    // found in the rebuilt array cannot be mistaken for an original weight.
    StoreWeights(*graph, "conv", CountingArray(0, {30, 1, 1, 8}, 1), biases);
    // The last argument is the broadcast option, which changes whether a broadcast along z wants
    // aligned input. The graphs run here do not depend on it.
    ActivationPadding pass(*graph, &EmbeddedTile(), false);
    auto rebuilt = RunPhase(pass);

    EXPECT_EQ(pass.RegionOf("conv").z, Runs({30, -2}));
    const Layer& conv = rebuilt->LayerByName("conv");
    EXPECT_EQ(conv.layer_proto().convolution().z_out_dim(), 32);
    const TypedArray& weights =
        *rebuilt->store()->FindArray(conv.parameter_key());
    EXPECT_THAT(weights.dims(), ElementsAre(32, 1, 1, 8));
    for (int i = 0; i < 32 * 8; ++i) {
      // Output channels are the outermost dimension, so the padding rows follow all the original
      // ones and nothing moves. Element 239 is still 240, and elements 240 to 255 are zero.
      EXPECT_EQ(weights.GetBits(i), i < 30 * 8 ? (i + 1) & 0xff : 0u) << i;
    }
    std::vector<int32_t> expected = biases;
    // One filler entry for each of channels 30 and 31; the 30 original biases keep their order in
    // front of them.
    expected.push_back(c.fill);
    expected.push_back(c.fill);
    EXPECT_THAT(*rebuilt->store()->FindValueList(conv.int_values_key()),
                ElementsAreArray(expected));
  }
}

// A slice need not start on a group boundary. Element 5 is the second of the group that starts at
// 4, so the slice keeps one padding position in front, then its 6 elements, then one more to fill
// 8 positions.
TEST(ActivationPaddingTest, ZSliceKeepsItsPlaceInAnAlignedGroup) {
  auto graph = BuildGraph({Input("in", ZRegion(1, 1, Runs({16}))),
                           ZSlice("slice", "in", 5, 6),
                           Convolution("conv", "slice", 8)});
  ActivationPadding pass(*graph, &EmbeddedTile(), false);
  auto rebuilt = RunPhase(pass);
  EXPECT_EQ(pass.RegionOf("slice").z, Runs({-1, 6, -1}));
  const model::SliceLayerParameters& slice =
      rebuilt->LayerByName("slice").layer_proto().slice();
  // The rewritten slice reads whole groups: positions 4 to 11 of the input instead of elements 5
  // to 10. The two extra positions are the ones its Region marks as padding.
  EXPECT_EQ(slice.in_start(), 4);
  EXPECT_EQ(slice.in_size(), 8);
}

TEST(ActivationPaddingTest, SliceOverPaddedZIsReexpressedInPaddedPositions) {
  auto graph = BuildGraph(
      {Input("in", ZRegion(1, 1, Runs({8}))), ZSlice("slice", "in", 2, 3)});
  ActivationPadding pass(*graph, &EmbeddedTile(), false);
  // Elements 0 and 1 stay at positions 0 and 1, positions 2 and 3 are padding, and elements 2 to 5
  // move to positions 4 to 7.
  pass.SetRegion("in", ZRegion(1, 1, Runs({2, -2, 4})));
  pass.FixInputRegions("slice");
  const model::SliceLayerParameters& slice = pass.LayerProtoOf("slice").slice();
  // The slice asked for elements 2 to 4, which now lie at positions 4 to 6. The start moves from 2
  // to 4, while the size stays 3 because no padding falls inside the range.
  EXPECT_EQ(slice.in_start(), 4);
  EXPECT_EQ(slice.in_size(), 3);
}

TEST(ActivationPaddingTest, ZGroupsFollowAReshapeThatSplitsZ) {
  // 24 channels read as 2 groups of 12: each group is padded to 16.
  auto graph = BuildGraph(
      {Input("in", ZRegion(1, 1, Runs({8}))), Convolution("conv", "in", 24),
       model::MakeReshapeLayer("reshape", 1, 1, 2, 12, "conv"),
       model::MakeOutputLayerFromExtents("out", 1, 1, 2, 12, "reshape")});
  StoreWeights(*graph, "conv", CountingArray(0, {24, 1, 1, 8}),
               std::vector<int32_t>(24, 5));
  ActivationPadding pass(*graph, &WideTile(), false);
  auto rebuilt = RunPhase(pass);
  // The padding has to lie between the groups and not just at the end, since the reshape
  // reinterprets the convolution's memory without moving it. Channels 0 to 11 stay in place and
  // channels 12 to 23 land at positions 16 to 27, which makes the z size 32.
  EXPECT_EQ(pass.RegionOf("conv").z, Runs({12, -4}, 2));
  EXPECT_EQ(pass.RegionOf("reshape").z, Runs({12, -4}));
  EXPECT_EQ(
      rebuilt->LayerByName("conv").layer_proto().convolution().z_out_dim(), 32);
  const model::ReshapeLayerParameters& reshape =
      rebuilt->LayerByName("reshape").layer_proto().reshape();
  // The number of groups stays 2 and each one grows from 12 to 16. The product, 32, equals the
  // convolution's padded z size, as a reshape needs.
  EXPECT_EQ(reshape.x_out_dim(), 2);
  EXPECT_EQ(reshape.z_out_dim(), 16);
}

TEST(ActivationPaddingTest, ANarrowingRescalingEndsTheZGroupSearch) {
  // The reshape after the 16-to-8-bit rescaling reads 2 groups of 10; the
  // 16-bit input's groups are not decided by it.
  const auto with = [](int input_type) {
    // The two graphs differ just in the input's data type, so a different answer can come only
    // from whether the rescaling narrows its input.
    return BuildGraph(
        {Input("in", ZRegion(1, 1, Runs({20})),
               model::MakeDefaultTensorType(input_type)),
         model::MakeRescalingLayerForActivationKind("narrow", {0.5f}, U8(),
                                                    model::NONE, "in"),
         model::MakeReshapeLayer("reshape", 1, 1, 2, 10, "narrow"),
         model::MakeOutputLayerFromExtents("out", 1, 1, 2, 10, "reshape")});
  };
  auto wide = with(model::UFIXED_INT16);
  ActivationPadding pass(*wide, &EmbeddedTile(), false);
  // The search stops at the narrowing rescaling, so the full z of 20 counts as one group.
  EXPECT_EQ(pass.ZGroupSize("in", ZRegion(1, 1, Runs({20}))), 20);
  // Asking at the rescaling itself gives the same answer. Its own narrowing ends the search, even
  // though the reshape is its direct reader.
  EXPECT_EQ(pass.ZGroupSize("narrow", ZRegion(1, 1, Runs({20}))), 20);
  // An 8-bit input goes on through the rescaling to the reshape's groups.
  auto same = with(model::UFIXED_INT8);
  ActivationPadding same_pass(*same, &EmbeddedTile(), false);
  // Without narrowing the search reaches the reshape, which splits the 20 channels into 2 groups
  // of 10.
  EXPECT_EQ(same_pass.ZGroupSize("in", ZRegion(1, 1, Runs({20}))), 10);
}

TEST(ActivationPaddingTest, AFloatInputKeepsItsPlainLayoutOverZGroups) {
  // A convolution needs the input aligned, a reshape reads it as 2 groups
  // of 3: an 8-bit input writes the groups padded, a float input stays
  // plain.
  const auto with = [](int input_type) {
    return BuildGraph({Input("in", ZRegion(1, 1, Runs({6})),
                             model::MakeDefaultTensorType(input_type)),
                       model::MakeReshapeLayer("reshape", 1, 1, 2, 3, "in"),
                       Convolution("conv", "in", 4)});
  };
  auto bytes = with(model::UFIXED_INT8);
  ActivationPadding byte_pass(*bytes, &WideTile(), false);
  // ComputeRegion is called for the input alone, so the check covers the layout chosen for it
  // without the later steps of Run.
  byte_pass.ComputeRegion("in");
  // Each group of 3 fills up 8 positions on its own. The 16 positions suit the reshape group by
  // group, and their total is a multiple of the alignment.
  EXPECT_EQ(byte_pass.RegionOf("in").z, Runs({3, -5}, 2));
  auto floats = with(5);
  ActivationPadding float_pass(*floats, &WideTile(), false);
  float_pass.ComputeRegion("in");
  // The float input has no padding even at its end, although 6 is not a multiple of 8 and a
  // convolution reads it.
  EXPECT_EQ(float_pass.RegionOf("in").z, Runs({6}));
}

TEST(ActivationPaddingTest, ReshapeOfAZSliceReadsItDenseFromTheStart) {
  // The slice keeps its place in an aligned group (one element off the
  // start); the reshape into pixels of 4 reads it from element 0.
  auto graph = BuildGraph(
      {Input("in", ZRegion(1, 1, Runs({16}))), ZSlice("slice", "in", 5, 8),
       model::MakeReshapeLayer("reshape", 1, 2, 1, 4, "slice"),
       model::MakeOutputLayerFromExtents("out", 1, 2, 1, 4, "reshape")});
  ActivationPadding pass(*graph, &EmbeddedTile(), false);
  auto rebuilt = RunPhase(pass);
  // Element 5 sits one position into its group, so there is 1 position in front. With the 8
  // elements that makes 9, and 3 more fill it up to 12.
  EXPECT_EQ(pass.RegionOf("slice").z, Runs({-1, 8, -3}));
  // Read in place, the front padding would shift everything by one: the first pixel would get a
  // filler and elements 0 to 2. The padding layer moves the 8 elements to position 0, and they
  // then split evenly into 2 pixels of 4.
  EXPECT_THAT(InputNames(*rebuilt, "reshape"), ElementsAre("slice.padding"));
  EXPECT_EQ(pass.RegionOf("slice.padding").z, Runs({8}));
}

TEST(ActivationPaddingTest, ClampOfAZSliceNobodyAlignsReadsItDense) {
  // The slice keeps its element in place within an aligned group; the
  // clamp after it cannot pass the front padding on.
  auto graph = BuildGraph({Input("in", ZRegion(1, 1, Runs({16}))),
                           ZSlice("slice", "in", 5, 1),
                           model::MakeRescalingLayerForActivationKind(
                               "relu", {}, U8(), model::RELU, "slice"),
                           model::MakeIdentityLayer("after", "relu")});
  ActivationPadding pass(*graph, &EmbeddedTile(), false);
  auto rebuilt = RunPhase(pass);
  // Element 5 again keeps its place as the second position of a group of 4, this time with a
  // single valid element and two positions behind it.
  EXPECT_EQ(pass.RegionOf("slice").z, Runs({-1, 1, -2}));
  // Whichever of the two passes the layout on last reads it dense.
  const std::string after_input = InputNames(*rebuilt, "after").at(0);
  // Two placements are accepted. If the last layer reads the clamp directly, the padding layer
  // must be in front of the clamp; otherwise the last layer's own input must be that padding
  // layer.
  const std::string dense =
      after_input == "relu" ? InputNames(*rebuilt, "relu").at(0) : after_input;
  EXPECT_EQ(rebuilt->LayerByName(dense).kind(), layer_kind::kInternalPadding);
  // The element starts its group; the alignment pads the end only.
  EXPECT_EQ(model::IndexRangeToString(pass.RegionOf("after").z),
            "{v[0:0]p[1:3]}");
}

TEST(ActivationPaddingTest, GatherGetsAPaddingLayerForItsConsumers) {
  // 30 32-bit indices into z of a table of 5 x 1.
  LayerProto gather =
      model::MakeSliceLayer("gather", model::DIMENSION_MODE_Z, 0, 1, "indices");
  // The slice builder supplied the name and the first input. The order matters: the indices come
  // first and the table second.
  gather.add_input_layers("table");
  gather.mutable_gather()->set_axis(0);
  *gather.mutable_output_type() = U8();
  auto graph = BuildGraph({Input("indices", ZRegion(1, 1, Runs({30})),
                                 model::MakeTensorTypeForDataType(2, 0, 1.0)),
                           Input("table", ZRegion(1, 5, Runs({1}))), gather,
                           Convolution("conv", "gather", 8)});
  StoreWeights(*graph, "conv", CountingArray(0, {8, 1, 1, 30}),
               std::vector<int32_t>(8, 0));
  ActivationPadding pass(*graph, &EmbeddedTile(), false);
  auto rebuilt = RunPhase(pass);
  // The gather's own output stays at 30 channels. The aligned layout its reader needs comes from a
  // separate layer, unlike a convolution, which can pad its own output.
  EXPECT_EQ(pass.RegionOf("gather").z, Runs({30}));
  EXPECT_EQ(pass.RegionOf("gather.padding").z, Runs({30, -2}));
  EXPECT_THAT(InputNames(*rebuilt, "conv"), ElementsAre("gather.padding"));
  const Layer& conv = rebuilt->LayerByName("conv");
  // The weights' input depth follows the layout the convolution now reads. It grows from 30 to 32
  // although the number of output channels, 8, does not change.
  EXPECT_THAT(rebuilt->store()->FindArray(conv.parameter_key())->dims(),
              ElementsAre(8, 1, 1, 32));
}

// A layer whose z its consumers cannot all read (unaligned, or in groups)
// gets one padding layer after it that every consumer reads.
TEST(ActivationPaddingTest, OnePaddingLayerAfterAnOutputSeveralConsumersRead) {
  {
    // Rows of 12 channels, padded to 16, joined into one z of 24.
    auto graph = BuildGraph(
        {Input("in", ZRegion(1, 2, Runs({12}))),
         model::MakeReshapeLayer("reshape", 1, 1, 1, 24, "in"),
         Convolution("c1", "reshape", 8), Convolution("c2", "reshape", 8)});
    for (const char* conv : {"c1", "c2"}) {
      StoreWeights(*graph, conv, CountingArray(0, {8, 1, 1, 24}),
                   std::vector<int32_t>(8, 0));
    }
    ActivationPadding pass(*graph, &WideTile(), false);
    auto rebuilt = RunPhase(pass);
    // Each row of 12 is padded to 16, and the reshape joins the rows without moving memory. The
    // gap after the first row ends up in the middle of the joined z: 32 positions for 24 channels.
    EXPECT_EQ(pass.RegionOf("reshape").z, Runs({12, -4}, 2));
    // The shared layer closes the gap. The resulting 24 channels are a multiple of 8, so no
    // padding is needed at the end.
    EXPECT_EQ(pass.RegionOf("reshape.padding").z, Runs({24}));
    EXPECT_THAT(InputNames(*rebuilt, "c1"), ElementsAre("reshape.padding"));
    EXPECT_THAT(InputNames(*rebuilt, "c2"), ElementsAre("reshape.padding"));
  }
  {
    // 30 gathered channels, padded to 32.
    LayerProto gather = model::MakeSliceLayer("gather", model::DIMENSION_MODE_Z,
                                              0, 1, "indices");
    gather.add_input_layers("table");
    gather.mutable_gather()->set_axis(0);
    *gather.mutable_output_type() = U8();
    auto graph = BuildGraph({Input("indices", ZRegion(1, 1, Runs({30})),
                                   model::MakeTensorTypeForDataType(2, 0, 1.0)),
                             Input("table", ZRegion(1, 5, Runs({1}))), gather,
                             Convolution("c1", "gather", 8),
                             Convolution("c2", "gather", 8)});
    for (const char* conv : {"c1", "c2"}) {
      StoreWeights(*graph, conv, CountingArray(0, {8, 1, 1, 30}),
                   std::vector<int32_t>(8, 0));
    }
    ActivationPadding pass(*graph, &EmbeddedTile(), false);
    auto rebuilt = RunPhase(pass);
    EXPECT_EQ(pass.RegionOf("gather.padding").z, Runs({30, -2}));
    // Both readers name the same layer. A second padding layer for c2 would have to carry another
    // name, as the two transposes of one producer show with their numbered suffix.
    EXPECT_THAT(InputNames(*rebuilt, "c1"), ElementsAre("gather.padding"));
    EXPECT_THAT(InputNames(*rebuilt, "c2"), ElementsAre("gather.padding"));
  }
}

// The input's own layout is its valid channels padded to the alignment.
TEST(ActivationPaddingTest, InputBehindAGroupedLayoutIsPaddedToTheAlignment) {
  struct Case {
    int group;
    model::IndexRange input;
    model::IndexRange grouped;
  };
  // With groups of 12, the 24 channels are already a multiple of 8 and the input has no padding.
  // With groups of 10, the 20 channels are padded to 24. In both cases the grouped layout takes 32
  // positions, because each group is padded to 16 on its own.
  for (const Case& c : {Case{12, Runs({24}), Runs({12, -4}, 2)},
                        Case{10, Runs({20, -4}), Runs({10, -6}, 2)}}) {
    SCOPED_TRACE(c.group);
    auto graph =
        BuildGraph({Input("in", ZRegion(1, 1, Runs({2 * c.group}))),
                    model::MakeReshapeLayer("reshape", 1, 1, 2, c.group, "in"),
                    model::MakeOutputLayerFromExtents("out", 1, 1, 2, c.group,
                                                      "reshape")});
    ActivationPadding pass(*graph, &WideTile(), false);
    auto rebuilt = RunPhase(pass);
    EXPECT_EQ(pass.RegionOf("in").z, c.input);
    const model::InternalPaddingLayerParameters& padding =
        rebuilt->LayerByName("in.padding").layer_proto().internal_padding();
    // The padding layer's input region must equal the layout its producer writes, and its output
    // region the layout its reader expects. If the first were wrong, it would pick up elements
    // from the wrong positions.
    EXPECT_EQ(RegionOfProto(padding.input_region()).z, c.input);
    EXPECT_EQ(RegionOfProto(padding.output_region()).z, c.grouped);
  }
}

TEST(ActivationPaddingTest, InputWritesAPlainLayoutForFragmentedConsumers) {
  auto graph = BuildGraph(
      {Input("in", ZRegion(1, 1, Runs({24}))),
       model::MakeReshapeLayer("reshape", 1, 1, 2, 12, "in"),
       model::MakeOutputLayerFromExtents("out", 1, 1, 2, 12, "reshape")});
  ActivationPadding pass(*graph, &WideTile(), false);
  auto rebuilt = RunPhase(pass);
  EXPECT_EQ(pass.RegionOf("in").z, Runs({24}));
  // The padding layer's layout is recorded twice, as a Region in the pass and as the output region
  // in the layer's parameters. Both are checked here, since they have to agree.
  EXPECT_EQ(pass.RegionOf("in.padding").z, Runs({12, -4}, 2));
  const model::InternalPaddingLayerParameters& padding =
      rebuilt->LayerByName("in.padding").layer_proto().internal_padding();
  EXPECT_EQ(RegionOfProto(padding.input_region()).z, Runs({24}));
  EXPECT_EQ(RegionOfProto(padding.output_region()).z, Runs({12, -4}, 2));
  EXPECT_THAT(InputNames(*rebuilt, "reshape"), ElementsAre("in.padding"));
}

TEST(ActivationPaddingTest, SliceReadingPastItsProducerExtendsTheProducer) {
  auto graph = BuildGraph(
      {Input("in", ZRegion(1, 1, Runs({10}))), ZSlice("slice", "in", 6, 4)});
  ActivationPadding pass(*graph, &EmbeddedTile(), false);
  pass.SetRegion("in", ZRegion(1, 1, Runs({10})));
  // The slice covers elements 6 to 9, and element 6 is the third in the group that starts at 4.
  // Its layout of 8 positions therefore spans positions 4 to 11 of the producer, two more than the
  // 10 it has.
  pass.SetRegion("slice", ZRegion(1, 1, Runs({-2, 4, -2})));
  pass.FixOutputRegion("slice");
  // A padding layer lengthens the producer's output to 12 positions, so the slice can read its
  // last group in full.
  EXPECT_EQ(pass.RegionOf("in.padding").z, Runs({10, -2}));
  EXPECT_THAT(pass.LayerProtoOf("slice").input_layers(),
              ElementsAre("in.padding"));
  EXPECT_EQ(
      RegionOfProto(
          pass.LayerProtoOf("in.padding").internal_padding().output_region())
          .z,
      Runs({10, -2}));
}

// A consumer that reads z in groups of 12 gave the slice padded groups; a
// slice along y or x copies its producer's dense z, and a padding layer
// after it writes the groups.
TEST(ActivationPaddingTest, RowOrColumnSliceWritesItsProducersZ) {
  struct Case {
    model::DimensionMode mode;
    int y;
    int x;
  };
  for (const Case& c : {Case{model::DIMENSION_MODE_Y, 3, 1},
                        Case{model::DIMENSION_MODE_X, 1, 3}}) {
    SCOPED_TRACE(c.mode);
    auto graph =
        BuildGraph({Input("in", ZRegion(c.y, c.x, Runs({24}))),
                    model::MakeSliceLayer("slice", c.mode, 1, 2, "in"),
                    model::MakeReshapeLayer("reshape", 1, 1, 4, 12, "slice")});
    ActivationPadding pass(*graph, &WideTile(), false);
    // The slice takes 2 of the 3 rows or columns, so the sliced axis has size 2 afterwards and the
    // other one stays 1.
    const int y = c.y == 1 ? 1 : 2;
    const int x = c.x == 1 ? 1 : 2;
    pass.SetRegion("in", ZRegion(c.y, c.x, Runs({24})));
    // Plants the layout that a reader with groups of 12 would have asked for. A row or column
    // slice cannot produce it from dense input, which is what FixOutputRegion has to settle.
    pass.SetRegion("slice", ZRegion(y, x, Runs({12, -4}, 2)));
    pass.FixOutputRegion("slice");
    // The slice's Region goes back to the producer's dense z, while rows and columns keep their
    // sliced sizes.
    EXPECT_EQ(pass.RegionOf("slice"), ZRegion(y, x, Runs({24})));
    EXPECT_THAT(pass.LayerProtoOf("reshape").input_layers(),
                ElementsAre("slice.padding"));
    EXPECT_EQ(pass.RegionOf("slice.padding"), ZRegion(y, x, Runs({12, -4}, 2)));
    // The slice still reads its producer directly, which shows that the new layer was put behind
    // it and not in front.
    EXPECT_THAT(pass.LayerProtoOf("slice").input_layers(), ElementsAre("in"));
  }
}

TEST(ActivationPaddingTest, VectorReadsBothInputsWithoutPadding) {
  auto graph = BuildGraph({Input("a", ZRegion(1, 1, Runs({24}))),
                           Input("b", ZRegion(1, 1, Runs({24}))),
                           model::MakeVectorLayerForActivationKind(
                               "vec", U8(), model::VectorLayerParameters::ADD,
                               model::NONE, {"a", "b"})});
  ActivationPadding pass(*graph, &EmbeddedTile(), false);
  // Both inputs hold 24 valid channels, but this one spreads them over 32 positions with a gap
  // after every third element. An elementwise operation pairs positions, so the two layouts have
  // to match before they are added.
  pass.SetRegion("a", ZRegion(1, 1, Runs({3, -1}, 8)));
  pass.SetRegion("b", ZRegion(1, 1, Runs({24})));
  pass.FixInputRegions("vec");
  // Only the input with gaps gets a layer in front. The other is already dense and is read as it
  // is.
  EXPECT_THAT(pass.LayerProtoOf("vec").input_layers(),
              ElementsAre("a.padding", "b"));
  const model::InternalPaddingLayerParameters& padding =
      pass.LayerProtoOf("a.padding").internal_padding();
  EXPECT_EQ(RegionOfProto(padding.output_region()).z, Runs({24}));
  EXPECT_EQ(padding.padding_type(), model::PADDING_TYPE_ANY);
}

// What each kind needs of its inputs' layouts: the padding layers put in
// front of it, each with the Region it writes and its padding type.
TEST(ActivationPaddingTest, ReadersGetThePaddingLayersTheirKindNeeds) {
  using Concat = model::ConcatenationLayerParameters;
  struct Padding {
    std::string name;
    Region output;
    model::InternalPaddingType type;
  };
  struct Case {
    std::string label;
    std::vector<LayerProto> layers;
    // Layouts recorded before the step under test. A layer that is not listed keeps the Region the
    // pass already holds for it.
    std::vector<std::pair<std::string, Region>> regions;
    std::string reader;
    std::vector<std::string> inputs;
    // Details of the padding layers expected in front of the reader. Where the list is empty, the
    // check of the input names is what shows that none was added.
    std::vector<Padding> paddings;
  };
  LayerProto multinomial;
  multinomial.set_name("draw");
  multinomial.add_input_layers("a");
  multinomial.add_input_layers("b");
  multinomial.mutable_multinomial()->set_z_out_dim(8);
  *multinomial.mutable_output_type() = U8();
  // The shape most inputs have in the graph. A case may then record a layout with another number
  // of valid channels, such as 6 in {3, -1, 3}, because the step under test works from the
  // recorded Regions.
  const Region plain = ZRegion(2, 2, Runs({8}));
  model::TensorTypeProto random_numbers = U8();
  random_numbers.set_data_type(model::UFIXED_INT16);
  // A gap inside z is closed by a dense copy, and padded columns are dropped for a convolution. A
  // softmax keeps its trailing padding but reads it through a layer of type NONE with the same
  // layout on both sides. Joins along x tolerate unequal widths but not unequal z layouts: of {6,
  // -2} and {8}, the first is made dense. A reshape into a row may keep padded columns, while
  // padded channels are removed.
  const std::vector<Case> cases = {
      {"an aligned reader of a z it cannot read aligned",
       {Input("in", plain), Convolution("conv", "in", 8)},
       {{"in", ZRegion(2, 2, Runs({3, -1, 3}))}},
       "conv",
       {"in.padding"},
       {{"in.padding", ZRegion(2, 2, Runs({6})), model::PADDING_TYPE_ANY}}},
      {"a convolution over padded columns",
       {Input("in", plain), Convolution("conv", "in", 8)},
       {{"in", MakeRegion(Runs({1}), Runs({2}), Runs({3, -1}), Runs({8}))}},
       "conv",
       {"in.padding"},
       {{"in.padding", MakeRegion(Runs({1}), Runs({2}), Runs({3}), Runs({8})),
         model::PADDING_TYPE_ANY}}},
      {"a softmax over an aligned z with trailing padding",
       {Input("in", plain), model::MakeClassifierLayer(
                                "softmax", U8(), model::SOFTMAX, "in", 1.0f)},
       {{"in", ZRegion(2, 2, Runs({6, -2}))}},
       "softmax",
       {"in.padding"},
       {{"in.padding", ZRegion(2, 2, Runs({6, -2})),
         model::PADDING_TYPE_NONE}}},
      {"a multinomial keeps its first input's padding, not its second's",
       {Input("a", plain), Input("b", plain, random_numbers), multinomial},
       {{"a", ZRegion(2, 2, Runs({6, -2}))},
        {"b", ZRegion(2, 2, Runs({5, -3}))}},
       "draw",
       {"a.padding", "b.padding"},
       {{"a.padding", ZRegion(2, 2, Runs({6, -2})), model::PADDING_TYPE_NONE},
        {"b.padding", ZRegion(2, 2, Runs({5})), model::PADDING_TYPE_ANY}}},
      {"a join along x of unequal widths and unequal z layouts",
       {Input("a", plain), Input("b", ZRegion(2, 3, Runs({8}))),
        model::MakeConcatenationLayer("join", Concat::X, {"a", "b"})},
       {{"a", ZRegion(2, 2, Runs({6, -2}))}, {"b", ZRegion(2, 3, Runs({8}))}},
       "join",
       {"a.padding", "b"},
       {{"a.padding", ZRegion(2, 2, Runs({6})), model::PADDING_TYPE_ANY}}},
      {"a join along x of unequal widths and one z layout",
       {Input("a", plain), Input("b", ZRegion(2, 3, Runs({8}))),
        model::MakeConcatenationLayer("join", Concat::X, {"a", "b"})},
       {{"a", ZRegion(2, 2, Runs({6, -2}))},
        {"b", ZRegion(2, 3, Runs({6, -2}))}},
       "join",
       {"a", "b"},
       {}},
      {"a vector over two differently padded inputs",
       {Input("a", ZRegion(1, 1, Runs({32}))),
        Input("b", ZRegion(1, 1, Runs({32}))),
        model::MakeVectorLayerForActivationKind(
            "vec", U8(), model::VectorLayerParameters::ADD, model::NONE,
            {"a", "b"})},
       {{"a", ZRegion(1, 1, Runs({3, -1}, 8))},
        {"b", ZRegion(1, 1, Runs({6, -2}, 4))}},
       "vec",
       {"a.padding", "b.padding"},
       {{"a.padding", ZRegion(1, 1, Runs({24})), model::PADDING_TYPE_ANY},
        {"b.padding", ZRegion(1, 1, Runs({24})), model::PADDING_TYPE_ANY}}},
      {"a reshape of padded columns into a row",
       {Input("in", ZRegion(2, 3, Runs({6}))),
        model::MakeReshapeLayerFromExtents("row", 1, 6, 6, "in")},
       {{"in", MakeRegion(Runs({1}), Runs({2}), Runs({3, -1}), Runs({6}))}},
       "row",
       {"in.padding"},
       {{"in.padding",
         MakeRegion(Runs({1}), Runs({2}), Runs({3, -1}), Runs({6})),
         model::PADDING_TYPE_ANY}}},
      {"a reshape of padded columns and channels into a row",
       {Input("in", ZRegion(2, 3, Runs({5}))),
        model::MakeReshapeLayerFromExtents("row", 1, 6, 5, "in")},
       {{"in", MakeRegion(Runs({1}), Runs({2}), Runs({3, -1}), Runs({5, -1}))}},
       "row",
       {"in.padding"},
       {{"in.padding",
         MakeRegion(Runs({1}), Runs({2}), Runs({3, -1}), Runs({5})),
         model::PADDING_TYPE_ANY}}},
      {"an update that starts with padding",
       {Input("operand", plain), Input("update", plain),
        Input("index", ZRegion(1, 1, Runs({1}))),
        model::MakeDynamicUpdateSliceLayer("put", model::DIMENSION_MODE_Y,
                                           "operand", "update", "index",
                                           model::PRIMARY_LOCATION)},
       {{"update", ZRegion(2, 2, Runs({-2, 6}))}},
       "put",
       {"operand", "update.padding", "index"},
       {{"update.padding", ZRegion(2, 2, Runs({6})), model::PADDING_TYPE_ANY}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto graph = BuildGraph(c.layers);
    ActivationPadding pass(*graph, &WideTile(), false);
    for (const auto& [name, region] : c.regions) pass.SetRegion(name, region);
    // Just the reader's inputs are settled. Run is not called, so the layouts planted above are
    // not recomputed first.
    pass.FixInputRegions(c.reader);
    // The names also tell which inputs were left alone: an unchanged name means the reader still
    // takes its producer directly.
    EXPECT_THAT(pass.LayerProtoOf(c.reader).input_layers(),
                ElementsAreArray(c.inputs));
    for (const Padding& padding : c.paddings) {
      SCOPED_TRACE(padding.name);
      const model::InternalPaddingLayerParameters& parameters =
          pass.LayerProtoOf(padding.name).internal_padding();
      EXPECT_EQ(RegionOfProto(parameters.output_region()), padding.output)
          << model::RegionToString(RegionOfProto(parameters.output_region()));
      EXPECT_EQ(parameters.padding_type(), padding.type);
    }
  }
}

TEST(ActivationPaddingTest, TransposeAlwaysReadsThroughAPaddingLayer) {
  const std::vector<int> swap_y_x = {4, 2, 3, 1};
  {
    // Two readers of one producer: two padding layers, named apart.
    auto graph = BuildGraph({Input("in", ZRegion(2, 3, Runs({8}))),
                             model::MakeTransposeLayer("t1", swap_y_x, "in"),
                             model::MakeTransposeLayer("t2", swap_y_x, "in")});
    ActivationPadding pass(*graph, &EmbeddedTile(), false);
    auto rebuilt = RunPhase(pass);
    EXPECT_THAT(InputNames(*rebuilt, "t1"), ElementsAre("in.padding"));
    // The second transpose gets a layer of its own with a number added to the name. Transposes do
    // not share a padding layer here, unlike the convolutions that read one unaligned output.
    EXPECT_THAT(InputNames(*rebuilt, "t2"), ElementsAre("in.padding.0"));
    const model::InternalPaddingLayerParameters& padding =
        rebuilt->LayerByName("in.padding").layer_proto().internal_padding();
    // The layer changes nothing in the layout. It is there because the transpose has to read
    // through a padding layer, even when its input is dense and aligned.
    EXPECT_EQ(RegionOfProto(padding.input_region()),
              RegionOfProto(padding.output_region()));
  }
  {
    // A fragmented z is made dense by one layer and read through another.
    auto graph = BuildGraph({Input("in", ZRegion(2, 3, Runs({8}))),
                             model::MakeTransposeLayer("t", swap_y_x, "in")});
    ActivationPadding pass(*graph, &EmbeddedTile(), false);
    pass.SetRegion("in", ZRegion(2, 3, Runs({3, -1}, 2)));
    pass.FixInputRegions("t");
    // The doubled suffix shows the order of the two layers. The first closes the gaps, turning {3,
    // -1} twice into 6 dense channels, and the second is the one the transpose reads through.
    EXPECT_THAT(pass.LayerProtoOf("t").input_layers(),
                ElementsAre("in.padding.padding"));
    EXPECT_EQ(pass.RegionOf("in.padding").z, Runs({6}));
    EXPECT_THAT(pass.LayerProtoOf("in.padding.padding").input_layers(),
                ElementsAre("in.padding"));
  }
}

TEST(ActivationPaddingTest, TransposeWritesThePaddedLayoutItsReaderNeeds) {
  // x and z swapped: the three columns become channels that a convolution
  // reads padded to 4, and the padding layer in front writes that layout
  // before the swap, padding x.
  auto graph = BuildGraph({Input("in", ZRegion(2, 3, Runs({4}))),
                           model::MakeTransposeLayer("t", {4, 3, 1, 2}, "in"),
                           Convolution("conv", "t", 4)});
  StoreWeights(*graph, "conv", CountingArray(0, {4, 1, 1, 3}),
               std::vector<int32_t>(4, 0));
  ActivationPadding pass(*graph, &EmbeddedTile(), false);
  auto rebuilt = RunPhase(pass);
  EXPECT_EQ(pass.RegionOf("t").z, Runs({3, -1}));
  // The filler is added along x before the swap: 3 columns and 1 filler column become 3 channels
  // and 1 filler channel in the transposed output. The input's own 4 channels are aligned already
  // and stay as they are.
  EXPECT_EQ(pass.RegionOf("in.padding").x, Runs({3, -1}));
  EXPECT_EQ(pass.RegionOf("in.padding").z, Runs({4}));
}

// A product of a value by its own transpose pads the right operand's rows
// to the alignment, its output channels; the left operand keeps its layout.
TEST(ActivationPaddingTest, AProductOfAValueByItselfPadsOnlyItsRightOperand) {
  LayerProto product;
  product.set_name("product");
  product.add_input_layers("a");
  product.add_input_layers("a");
  product.mutable_matrix_multiply()->set_transpose_rhs(true);
  *product.mutable_output_type() = U8();
  auto graph = BuildGraph({Input("a", ZRegion(1, 1, Runs({8}))), product});
  ActivationPadding pass(*graph, &EmbeddedTile(), false);
  pass.FixInputRegions("product");
  // Both operands name the same layer, so the rewrite has to go by operand position. Replacing the
  // input by name would have padded the left operand as well.
  EXPECT_THAT(pass.LayerProtoOf("product").input_layers(),
              ElementsAre("a", "a.padding"));
  // With the right side transposed, its x becomes the output's channels. The single row is
  // therefore padded to a group of 4.
  EXPECT_EQ(
      RegionOfProto(
          pass.LayerProtoOf("a.padding").internal_padding().output_region())
          .x,
      Runs({1, -3}));
}

// Contracted ranges that start with padding or have gaps (a z slice inside
// an aligned group, a join): the left operand is read dense and aligned,
// the right one in the same layout of the contracted elements; right
// columns with gaps, the output's channels, are read dense. A right operand
// re-laid out in z and padded in rows goes through two padding layers, z
// first.
TEST(ActivationPaddingTest, MatrixMultiplyContractsFragmentedRangesDense) {
  struct Case {
    std::string name;
    // Decides which axis of the right operand meets the left operand's z: x when it is not
    // transposed, z when it is. The remaining axis becomes the output's channels, so both axes may
    // need padding.
    bool transposed;
    Region left;
    Region right;
    std::vector<std::string> inputs;
    Region read_left;  // Unset: read as it is.
    Region read_right;
  };
  // y 1, x `x`, z `z`.
  auto region = [](const model::IndexRange& x, const model::IndexRange& z) {
    Region r = ZRegion(1, 1, z);
    r.x = x;
    return r;
  };
  // In the first case 7 contracted elements sit behind 2 filler positions. The left operand is
  // rewritten as {7, -1}, and the right operand's 7 rows get the same layout so that the pairs
  // still line up. In the second, the contracted z of both operands becomes {6, -2}, and the right
  // operand's 5 rows, the output channels, become {5, -3}.
  const std::vector<Case> cases = {
      {"left z slice, right rows",
       false,
       region(Runs({1}), Runs({-2, 7, -3})),
       region(Runs({7}), Runs({5})),
       {"a.padding", "b.padding"},
       region(Runs({1}), Runs({7, -1})),
       region(Runs({7, -1}), Runs({5}))},
      {"left join, right transposed",
       true,
       region(Runs({1}), Runs({3, -1}, 2)),
       region(Runs({5}), Runs({6})),
       {"a.padding", "b.padding.padding"},
       region(Runs({1}), Runs({6, -2})),
       region(Runs({5, -3}), Runs({6, -2}))},
      {"right transposed join",
       true,
       region(Runs({1}), Runs({6, -2})),
       region(Runs({4}), Runs({3, -1}, 2)),
       {"a", "b.padding"},
       Region(),
       region(Runs({4}), Runs({6, -2}))},
      {"right columns joined",
       false,
       region(Runs({1}), Runs({8})),
       region(Runs({8}), Runs({3, -1}, 2)),
       {"a", "b.padding"},
       Region(),
       region(Runs({8}), Runs({6, -2}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayerProto product;
    product.set_name("product");
    product.add_input_layers("a");
    product.add_input_layers("b");
    product.mutable_matrix_multiply()->set_transpose_rhs(c.transposed);
    *product.mutable_output_type() = U8();
    // The graph is built from the dense form of each operand. The fragmented layouts are recorded
    // on the pass afterwards, as if an earlier slice or join had produced them.
    auto graph = BuildGraph({Input("a", DenseForm(c.left)),
                             Input("b", DenseForm(c.right)), product});
    ActivationPadding pass(*graph, &EmbeddedTile(), false);
    pass.SetRegion("a", c.left);
    pass.SetRegion("b", c.right);
    pass.FixInputRegions("product");
    EXPECT_THAT(pass.LayerProtoOf("product").input_layers(),
                ElementsAreArray(c.inputs));
    // A default Region is not valid, so this skips the cases in which the left operand is read as
    // it is and has no padding layer to look up.
    if (model::RegionIsValid(c.read_left)) {
      EXPECT_EQ(RegionOfProto(pass.LayerProtoOf("a.padding")
                                  .internal_padding()
                                  .output_region()),
                c.read_left);
    }
    // The second input name is the layer the product itself reads. When two padding layers are
    // chained, this is the last one, which holds both changes.
    EXPECT_EQ(
        RegionOfProto(
            pass.LayerProtoOf(c.inputs[1]).internal_padding().output_region()),
        c.read_right);
    // The first layer of the chain changes z alone. For 5 rows of 6 channels it writes {6, -2}
    // along z and leaves the rows at 5; the second layer then pads the rows to 8.
    if (c.inputs[1] == "b.padding.padding") {
      Region z_only = c.right;
      z_only.z = c.read_right.z;
      EXPECT_EQ(RegionOfProto(pass.LayerProtoOf("b.padding")
                                  .internal_padding()
                                  .output_region()),
                z_only);
    }
  }
}

TEST(ActivationPaddingTest, OutputDropsTrailingRowsWithASlice) {
  auto graph =
      BuildGraph({Input("p", ZRegion(7, 1, Runs({8}))),
                  model::MakeOutputLayerFromExtents("out", 1, 5, 1, 8, "p")});
  ActivationPadding pass(*graph, &EmbeddedTile(), false);
  pass.SetRegion("p",
                 MakeRegion(Runs({1}), Runs({5, -2}), Runs({1}), Runs({8})));
  pass.FixInputRegions("out");
  // Surplus rows are cut off by a slice named after its axis, not by a padding layer. It keeps
  // rows 0 to 4 and leaves out the 2 padding rows.
  EXPECT_THAT(pass.LayerProtoOf("out").input_layers(),
              ElementsAre("p.slice_y"));
  const model::SliceLayerParameters& slice =
      pass.LayerProtoOf("p.slice_y").slice();
  EXPECT_EQ(slice.mode(), model::DIMENSION_MODE_Y);
  EXPECT_EQ(slice.in_start(), 0);
  EXPECT_EQ(slice.in_size(), 5);
}

// Columns kept off the origin are sliced from where they are.
TEST(ActivationPaddingTest, OutputSliceStartsAtTheFirstKeptColumn) {
  auto graph =
      BuildGraph({Input("p", ZRegion(1, 6, Runs({8}))),
                  model::MakeOutputLayerFromExtents("out", 1, 1, 3, 8, "p")});
  ActivationPadding pass(*graph, &EmbeddedTile(), false);
  model::IndexRange columns = Runs({3, -1});
  // The shift puts the 3 valid columns at 2 to 4 and the padding column at 5. A slice that started
  // at 0 would hand the output two columns that hold none of its data.
  model::RangeShift(&columns, 2);
  pass.SetRegion("p", MakeRegion(Runs({1}), Runs({1}), columns, Runs({8})));
  pass.FixInputRegions("out");
  EXPECT_THAT(pass.LayerProtoOf("out").input_layers(),
              ElementsAre("p.slice_x"));
  const model::SliceLayerParameters& slice =
      pass.LayerProtoOf("p.slice_x").slice();
  EXPECT_EQ(slice.mode(), model::DIMENSION_MODE_X);
  EXPECT_EQ(slice.in_start(), 2);
  EXPECT_EQ(slice.in_size(), 3);
}

TEST(ActivationPaddingTest, PaddingSensitiveLayersGetTheValueTheyIgnore) {
  using Reduction = model::ReductionLayerParameters;
  const Region padded_z = ZRegion(2, 1, Runs({6, -2}));
  // Rows 4 and 5 are padding while all 8 channels are valid. This separates the layers that care
  // about padding on any axis from those that care about z.
  const Region padded_y =
      MakeRegion(Runs({1}), Runs({4, -2}), Runs({1}), Runs({8}));
  struct Case {
    LayerProto layer;
    Region input;
    // None: left alone.
    std::optional<model::InternalPaddingType> type;
  };
  auto reduction = [](Reduction::ReductionOperation op,
                      Reduction::ReductionDimension dimension) {
    return model::MakeReductionLayer("sensitive", U8(), op, model::NONE,
                                     {dimension}, "p");
  };
  auto rescaling = [](int activation) {
    return model::MakeRescalingLayerWithActivation(
        "sensitive", {1.0f}, model::MakeActivation(activation), U8(), "p");
  };
  // Each value leaves the result unchanged: the lowest cannot win a maximum, the highest cannot
  // win a minimum, and zero adds nothing to a sum or a norm. For reciprocals the highest value
  // gives the smallest result, where zero has no finite one. A maximum over y never mixes padding
  // channels with valid ones, so it needs no guard.
  const std::vector<Case> cases = {
      {reduction(Reduction::MAX, Reduction::Z), padded_z,
       model::PADDING_TYPE_LOWEST},
      {reduction(Reduction::SUM, Reduction::Z), padded_z,
       model::PADDING_TYPE_ZERO},
      {reduction(Reduction::MIN, Reduction::Z), padded_z,
       model::PADDING_TYPE_HIGHEST},
      {reduction(Reduction::MEAN, Reduction::Z), padded_z,
       model::PADDING_TYPE_ZERO},
      {reduction(Reduction::MAX, Reduction::Y), padded_z, std::nullopt},
      {model::MakeL2NormalizationLayer("sensitive", U8(), "p"), padded_z,
       model::PADDING_TYPE_ZERO},
      {rescaling(model::RECIPROCAL_SQRT), padded_y,
       model::PADDING_TYPE_HIGHEST},
      {rescaling(model::RECIPROCAL), padded_y, model::PADDING_TYPE_HIGHEST},
      {rescaling(model::RELU), padded_y, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layer.DebugString());
    auto graph = BuildGraph({Input("p", ZRegion(4, 1, Runs({8})))});
    ActivationPadding pass(*graph, &EmbeddedTile(), false);
    // The layer under test is added to the pass and not to the graph, so the same one-input graph
    // serves all cases.
    pass.InsertLayerAfter(c.layer, "p");
    pass.SetRegion("p", c.input);
    ASSERT_TRUE(pass.GuardPaddingSensitiveLayers().ok());
    const auto& inputs = pass.LayerProtoOf("sensitive").input_layers();
    if (!c.type.has_value()) {
      EXPECT_THAT(inputs, ElementsAre("p"));
      continue;
    }
    // An ASSERT, because the lines below look up the padding layer by this name.
    ASSERT_THAT(inputs, ElementsAre("p.padding"));
    const model::InternalPaddingLayerParameters& padding =
        pass.LayerProtoOf("p.padding").internal_padding();
    EXPECT_EQ(padding.padding_type(), *c.type);
    // The padding layer drops the z padding; its own alignment may add
    // some again.
    Region dense_z = c.input;
    model::RangeRemovePadding(&dense_z.z);
    // For the z cases {6, -2} shrinks to 6. For the row cases the Region stays as it was, since z
    // has no padding; the 2 padding rows remain and are the positions that need the chosen value.
    EXPECT_EQ(RegionOfProto(padding.output_region()), dense_z);
  }
}

// A join of 5 and 7 channels lays z out as 5 valid, 3 padding, 7 valid and
// 1 padding; an L2 normalization passes that layout on, so it reads it with
// its padding zeroed: dense z padded again would hold 12 elements, not 16.
TEST(ActivationPaddingTest, L2NormalizationKeepsTheFragmentedLayoutOfAJoin) {
  using Concat = model::ConcatenationLayerParameters;
  auto graph =
      BuildGraph({Input("a", ZRegion(1, 1, Runs({5}))),
                  Input("b", ZRegion(1, 1, Runs({7}))),
                  model::MakeConcatenationLayer("join", Concat::Z, {"a", "b"}),
                  model::MakeL2NormalizationLayer("norm", U8(), "join"),
                  model::MakeOutputLayer("out", 12, "norm")});
  ActivationPadding pass(*graph, &EmbeddedTile(), false);
  auto rebuilt = RunPhase(pass);
  ASSERT_NE(rebuilt, nullptr);
  const Region joined = pass.RegionOf("join");
  // 5 channels are padded to 8 and 7 to 8, so the join holds 12 valid channels in 16 positions,
  // with a gap after the fifth.
  ASSERT_EQ(joined.z, Runs({5, -3, 7, -1}));
  EXPECT_THAT(InputNames(*rebuilt, "norm"), ElementsAre("join.padding"));
  EXPECT_EQ(pass.RegionOf("norm"), joined);
  const model::InternalPaddingLayerParameters& padding =
      rebuilt->LayerByName("join.padding").layer_proto().internal_padding();
  EXPECT_EQ(padding.padding_type(), model::PADDING_TYPE_ZERO);
  // Input and output regions are the same, so the layer moves nothing and just writes zeros into
  // the 4 padding positions. Those would otherwise count towards the norm.
  EXPECT_EQ(RegionOfProto(padding.input_region()), joined);
  EXPECT_EQ(RegionOfProto(padding.output_region()), joined);
}

TEST(ActivationPaddingTest, AnExistingPaddingLayerTakesTheSensitiveType) {
  const Region input = ZRegion(1, 1, Runs({6, -2}));
  auto graph =
      BuildGraph({Input("p", ZRegion(1, 1, Runs({8}))),
                  model::MakeInternalPaddingLayer(
                      "own", input, input, model::PADDING_TYPE_NONE, "p"),
                  model::MakeL2NormalizationLayer("norm", U8(), "own")});
  ActivationPadding pass(*graph, &EmbeddedTile(), false);
  pass.SetRegion("own", input);
  ASSERT_TRUE(pass.GuardPaddingSensitiveLayers().ok());
  // No layer was added. The normalization is the only reader of the existing padding layer, so
  // changing its type in place affects nobody else.
  EXPECT_THAT(pass.order(), ElementsAre("p", "own", "norm"));
  EXPECT_EQ(pass.LayerProtoOf("own").internal_padding().padding_type(),
            model::PADDING_TYPE_ZERO);
}

// A padding layer that also feeds another reader keeps its type; the
// sensitive layer gets one of its own.
TEST(ActivationPaddingTest, ASharedPaddingLayerKeepsItsType) {
  const Region input = ZRegion(1, 1, Runs({6, -2}));
  auto graph =
      BuildGraph({Input("p", ZRegion(1, 1, Runs({8}))),
                  model::MakeInternalPaddingLayer(
                      "own", input, input, model::PADDING_TYPE_NONE, "p"),
                  model::MakeL2NormalizationLayer("norm", U8(), "own"),
                  model::MakeOutputLayer("out", 6, "own")});
  ActivationPadding pass(*graph, &EmbeddedTile(), false);
  pass.SetRegion("own", input);
  ASSERT_TRUE(pass.GuardPaddingSensitiveLayers().ok());
  // Changing the type here would also change what the output layer reads. The shared layer is left
  // as it was, and a second padding layer behind it supplies the zeros to the normalization alone.
  EXPECT_EQ(pass.LayerProtoOf("own").internal_padding().padding_type(),
            model::PADDING_TYPE_NONE);
  EXPECT_THAT(pass.LayerProtoOf("norm").input_layers(),
              ElementsAre("own.padding"));
  EXPECT_EQ(pass.LayerProtoOf("own.padding").internal_padding().padding_type(),
            model::PADDING_TYPE_ZERO);
}

// For some layers the pass has no padding value or layout to offer, so Run has to return an error
// instead of producing a graph that computes on filler channels.
TEST(ActivationPaddingTest, PaddingTheBackEndCannotComputeOnIsAnError) {
  // Each layer reads the padded output of a 30-channel convolution.
  LayerProto reciprocal = model::MakeRescalingLayerWithActivation(
      "rescale", {1.0f}, model::MakeActivation(model::NONE), U8(), "conv");
  // The reciprocal is set through the activation function field after the layer was built with no
  // activation. The reciprocal rescalings that get a guard layer pass it to the builder instead.
  reciprocal.set_actv_function(model::RECIPROCAL_SQRT);
  LayerProto convolution_3d;
  convolution_3d.set_name("conv3d");
  convolution_3d.add_input_layers("conv");
  convolution_3d.mutable_convolution_3d()->set_z_out_dim(8);
  LayerProto indexed =
      model::MakeSliceLayer("indexed", model::DIMENSION_MODE_Y, 0, 1, "conv");
  indexed.mutable_indexed_slice()->set_mode(model::DIMENSION_MODE_Y);
  indexed.mutable_indexed_slice()->set_in_size(1);
  for (const LayerProto& layer : {reciprocal, convolution_3d, indexed}) {
    SCOPED_TRACE(layer.name());
    auto graph = BuildGraph(
        {Input("in", ZRegion(2, 2, Runs({8}))), Convolution("conv", "in", 30)});
    ActivationPadding pass(*graph, &EmbeddedTile(), false);
    pass.InsertLayerAfter(layer, "conv");
    // Records an unset Region for the inserted layer, so Run starts without a layout for it.
    pass.SetRegion(layer.name(), Region());
    const absl::Status status = pass.Run();
    EXPECT_EQ(status.code(), absl::StatusCode::kUnimplemented);
    // The message has to name the layer, so that a failure in a large graph can be traced to its
    // cause.
    EXPECT_THAT(status.message(), ::testing::HasSubstr(layer.name()));
  }
}

TEST(ActivationPaddingTest, BroadcastAlongZWritesDenseChannels) {
  // A one-channel convolution is padded to 4 channels; broadcast to 4 they
  // are all data.
  auto graph = BuildGraph(
      {Input("in", ZRegion(2, 2, Runs({8}))), Convolution("conv", "in", 1),
       model::MakeBroadcastLayer("wide", {model::DimensionKind(4)}, 1, 2, 2, 4,
                                 "conv"),
       Input("other", ZRegion(2, 2, Runs({4}))),
       model::MakeVectorLayerForActivationKind(
           "sum", U8(), model::VectorLayerParameters::ADD, model::NONE,
           {"wide", "other"})});
  StoreWeights(*graph, "conv", CountingArray(0, {1, 1, 1, 8}), {0});
  ActivationPadding pass(*graph, &EmbeddedTile(), false);
  auto rebuilt = RunPhase(pass);
  EXPECT_EQ(pass.RegionOf("conv").z, Runs({1, -3}));
  // If the broadcast took over its input's {1, -3}, three of its four channels would count as
  // padding. They are copies of the one valid channel, so the whole z has to be marked valid.
  EXPECT_EQ(pass.RegionOf("wide").z, Runs({4}));
  // Both operands are dense with 4 channels, so the sum reads them directly and no padding layer
  // is needed.
  EXPECT_THAT(InputNames(*rebuilt, "sum"), ElementsAre("wide", "other"));
}

// Which readers take their inputs z-aligned, by kind, parameters, the
// broadcast option and the tile's narrow-to-narrow variant.
TEST(ActivationPaddingTest, WhichReadersNeedAlignedZInput) {
  using Reduction = model::ReductionLayerParameters;
  const LayerProto scalar = model::MakeScalarOpLayer(
      "scalar", U8(), model::ScalarOpLayerParameters::ADD, std::nullopt,
      {"in", "in"});
  // Whether an output layer wants aligned input depends on what it reads, so the two output layers
  // are taken from a real graph, one behind a scalar operation and one behind a convolution.
  auto graph = BuildGraph(
      {Input("in", ZRegion(2, 2, Runs({8}))), scalar,
       model::MakeOutputLayerFromExtents("scalar_out", 1, 2, 2, 8, "scalar"),
       Convolution("conv", "in", 8),
       model::MakeOutputLayerFromExtents("conv_out", 1, 2, 2, 8, "conv")});
  // A copy of the shared configuration, changed for one case. The passes below receive its
  // address, so it has to live until the loop is done.
  TileArrayConfig narrow_to_narrow = EmbeddedTile();
  narrow_to_narrow.set_narrow_to_narrow_variant(true);
  const LayerProto over_z = model::MakeReductionLayer(
      "r", U8(), Reduction::SUM, model::NONE, {Reduction::Z}, "in");
  const LayerProto over_y = model::MakeReductionLayer(
      "r", U8(), Reduction::SUM, model::NONE, {Reduction::Y}, "in");
  // Broadcast dimension lists number batch 1, y 2, x 3 and z 4.
  const LayerProto along_z = model::MakeBroadcastLayerUnitBatch(
      "b", {model::DimensionKind(4)}, 2, 2, 8, "in");
  const LayerProto along_y = model::MakeBroadcastLayerUnitBatch(
      "b", {model::DimensionKind(2)}, 4, 2, 8, "in");
  const LayerProto padding = model::MakeInternalPaddingLayer4(
      "p", ZRegion(2, 2, Runs({8})), ZRegion(2, 2, Runs({8})), "in");
  struct Case {
    const char* what;
    LayerProto layer;
    bool broadcast_flag;
    const TileArrayConfig* tile;
    bool expected;
  };
  // Some layers appear twice to isolate one condition. The broadcast along z changes from false to
  // true with the option, and the internal padding layer changes from true to false with the other
  // tile.
  const Case cases[] = {
      {"reduction over z", over_z, false, &EmbeddedTile(), true},
      {"reduction over y", over_y, false, &EmbeddedTile(), false},
      {"broadcast along z", along_z, false, &EmbeddedTile(), false},
      {"broadcast along z with the option", along_z, true, &EmbeddedTile(),
       true},
      {"broadcast along y", along_y, false, &EmbeddedTile(), true},
      {"space to depth", model::MakeSpaceToDepthLayer("s", 2, "in"), false,
       &EmbeddedTile(), false},
      {"internal padding", padding, false, &EmbeddedTile(), true},
      {"internal padding, narrow-to-narrow tile", padding, false,
       &narrow_to_narrow, false},
      {"output of a scalar op", graph->LayerByName("scalar_out").layer_proto(),
       false, &EmbeddedTile(), false},
      {"output of a convolution", graph->LayerByName("conv_out").layer_proto(),
       false, &EmbeddedTile(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new pass for each case, since the tile and the broadcast option are fixed when it is
    // constructed.
    ActivationPadding pass(*graph, c.tile, c.broadcast_flag);
    EXPECT_EQ(pass.RequiresAlignedZInput(c.layer), c.expected);
  }
}

// Outputs nobody reads are padded to the alignment only when the layer
// itself writes z: convolutions, z slices and reductions over z.
TEST(ActivationPaddingTest, WhichOutputsNeedZAlignmentOfTheirOwn) {
  using Reduction = model::ReductionLayerParameters;
  auto graph = BuildGraph(
      {Input("in", ZRegion(2, 2, Runs({8}))), Convolution("conv", "in", 8),
       ZSlice("z_slice", "in", 0, 4),
       model::MakeSliceLayer("y_slice", model::DIMENSION_MODE_Y, 0, 1, "in"),
       model::MakeReductionLayer("over_z", U8(), Reduction::SUM, model::NONE,
                                 {Reduction::Z}, "in"),
       model::MakeReductionLayer("over_y", U8(), Reduction::SUM, model::NONE,
                                 {Reduction::Y}, "in")});
  ActivationPadding pass(*graph, &EmbeddedTile(), false);
  EXPECT_TRUE(pass.OutputNeedsZAlignment("conv"));
  EXPECT_TRUE(pass.OutputNeedsZAlignment("z_slice"));
  // A row slice takes whole channels from its input and a reduction over rows combines values
  // within one channel. Their z layout comes from the producer, in contrast to the slice and the
  // reduction over z.
  EXPECT_FALSE(pass.OutputNeedsZAlignment("y_slice"));
  EXPECT_TRUE(pass.OutputNeedsZAlignment("over_z"));
  EXPECT_FALSE(pass.OutputNeedsZAlignment("over_y"));
}

// The last sweep writes the padded z size into the parameters of each layer
// that sizes its own output.
TEST(ActivationPaddingTest, LayersTakeThePaddedSizeOfTheirRegion) {
  using Reduction = model::ReductionLayerParameters;
  const Region plain = ZRegion(2, 2, Runs({8}));
  const LayerProto input = Input("in", plain);
  // An input with 6 channels, for the cases whose layer has the same z as its input. The Region
  // planted on the layer then pads these 6 to 8.
  const LayerProto narrow = Input("in", ZRegion(2, 2, Runs({6})));
  LayerProto reverse;
  reverse.set_name("l");
  reverse.add_input_layers("in");
  reverse.mutable_reverse()->add_dimensions(model::DimensionKind(2));
  *reverse.mutable_reverse()->mutable_padded_shape() =
      model::RegionToProto(ZRegion(2, 2, Runs({6})));
  LayerProto multinomial;
  multinomial.set_name("l");
  multinomial.add_input_layers("in");
  multinomial.add_input_layers("random");
  multinomial.mutable_multinomial()->set_z_out_dim(6);
  *multinomial.mutable_output_type() = U8();
  model::TensorTypeProto random_numbers = U8();
  random_numbers.set_data_type(model::UFIXED_INT16);
  model::TensorTransformProto duplicate;
  *duplicate.mutable_duplicate()->mutable_region() =
      model::RegionToProto(model::DenseRegion(1, 2, 2, 6));
  struct Case {
    const char* what;
    std::vector<LayerProto> layers;
    Region region;
    // Reads back the size from the parameter field that belongs to the layer's kind, as each kind
    // stores it in a different place.
    std::function<int64_t(const LayerProto&)> field;
    int64_t expected;
  };
  // Nearly every case plants 6 valid and 2 padding channels and expects the field to hold 8, the
  // size with padding. Two fields must not change: a row slice's size counts rows and stays 1, and
  // a reshape that leaves its depth open as -1 keeps it open.
  const Case cases[] = {
      {"reduction",
       {input, model::MakeReductionLayer("l", U8(), Reduction::SUM, model::NONE,
                                         {Reduction::Y}, "in")},
       ZRegion(1, 2, Runs({6, -2})),
       [](const LayerProto& l) { return l.reduction().z_out_dim(); },
       8},
      {"broadcast",
       {Input("in", ZRegion(1, 2, Runs({6}))),
        model::MakeBroadcastLayerUnitBatch("l", {model::DimensionKind(2)}, 4, 2,
                                           6, "in")},
       ZRegion(4, 2, Runs({6, -2})),
       [](const LayerProto& l) { return l.broadcast().z_out_dim(); },
       8},
      {"constant",
       {model::MakeConstantLayerFromExtents("l", U8(), 2, 2, 6)},
       ZRegion(2, 2, Runs({6, -2})),
       [](const LayerProto& l) { return l.constant().inferred_z_dim(); },
       8},
      {"fully connected",
       {input, model::MakeFullyConnectedLayerDefault("l", U8(), U8(),
                                                     model::NONE, 6, "in")},
       ZRegion(1, 1, Runs({6, -2})),
       [](const LayerProto& l) { return l.fully_connected().z_out_dim(); },
       8},
      {"transposed convolution",
       {input, model::MakeTransposedConvolutionLayerDefault(
                   "l", U8(), U8(), model::NONE, model::SAME, 4, 4, 6,
                   model::KernelAndStrides{2, 2, 2, 2}, "in")},
       ZRegion(4, 4, Runs({6, -2})),
       [](const LayerProto& l) {
         return l.transposed_convolution().z_out_dim();
       },
       8},
      {"multinomial",
       {input, Input("random", ZRegion(2, 2, Runs({6})), random_numbers),
        multinomial},
       ZRegion(2, 2, Runs({6, -2})),
       [](const LayerProto& l) { return l.multinomial().z_out_dim(); },
       8},
      {"reverse",
       {narrow, reverse},
       ZRegion(2, 2, Runs({6, -2})),
       [](const LayerProto& l) {
         return model::RangeSize(
             model::RegionFromProto(l.reverse().padded_shape()).z);
       },
       8},
      {"input shard",
       {narrow, model::MakeInputShardLayer("l", narrow, 0, 2, 0, 2)},
       ZRegion(2, 2, Runs({6, -2})),
       [](const LayerProto& l) { return l.input_shard().z_out_dim(); },
       8},
      {"z dynamic slice",
       {input, Input("begin", ZRegion(1, 1, Runs({1}))),
        model::MakeDynamicSliceLayer("l", model::DIMENSION_MODE_Z, 6, "in",
                                     "begin", model::PRIMARY_LOCATION)},
       ZRegion(2, 2, Runs({6, -2})),
       [](const LayerProto& l) { return l.dynamic_slice().slice_size(); },
       8},
      {"row dynamic slice keeps its size",
       {input, Input("begin", ZRegion(1, 1, Runs({1}))),
        model::MakeDynamicSliceLayer("l", model::DIMENSION_MODE_Y, 1, "in",
                                     "begin", model::PRIMARY_LOCATION)},
       ZRegion(1, 2, Runs({6, -2})),
       [](const LayerProto& l) { return l.dynamic_slice().slice_size(); },
       1},
      {"reshape with an open depth keeps it",
       {input, model::MakeReshapeLayer("l", 1, 4, 1, -1, "in")},
       ZRegion(4, 1, Runs({6, -2})),
       [](const LayerProto& l) { return l.reshape().z_out_dim(); },
       -1},
      {"duplicate movement",
       {Input("in", ZRegion(1, 1, Runs({6}))),
        model::MakeTensorMovementLayer("l", {duplicate}, "in")},
       ZRegion(2, 2, Runs({6, -2})),
       [](const LayerProto& l) {
         return model::RangeSize(
             model::RegionFromProto(
                 l.tensor_movement().transforms(0).duplicate().region())
                 .z);
       },
       8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto graph = BuildGraph(c.layers);
    ActivationPadding pass(*graph, &EmbeddedTile(), false);
    for (const LayerProto& layer : c.layers) {
      // ApplyRegions is called without the sweeps that would work out the layouts, so each layer
      // is first given the output region it has in the built graph.
      pass.SetRegion(layer.name(),
                     model::RegionFromProto(model::RegionToProto(
                         graph->LayerByName(layer.name()).output_region())));
    }
    // Comes after the loop because the loop also sets the layer under test. In the other order the
    // padded Region would be overwritten by the plain one.
    pass.SetRegion("l", c.region);
    ASSERT_TRUE(pass.ApplyRegions().ok());
    EXPECT_EQ(c.field(pass.LayerProtoOf("l")), c.expected);
  }
}

TEST(ActivationPaddingTest, PaddedChannelsOfPerChannelAndDepthwiseWeights) {
  {
    // Six output channels padded to eight: the per-channel entries follow
    // their channels, the two padding channels take the first entry.
    model::TensorTypeProto per_channel = U8();
    // Removes whatever quantization the default type carries, so that the type ends up with
    // exactly one entry for each of the 6 channels.
    per_channel.clear_quantization();
    for (int i = 0; i < 6; ++i) {
      model::QuantizationProto* entry = per_channel.add_quantization();
      // The scales run from 0.5 to 5.5 and are all different, so an entry that landed on the wrong
      // channel would show up.
      entry->set_scale(0.5 + i);
      entry->set_zero_point(0);
    }
    LayerProto conv = Convolution("conv", "in", 6);
    *conv.mutable_parameter_type() = per_channel;
    auto graph = BuildGraph({Input("in", ZRegion(2, 2, Runs({8}))), conv,
                             model::MakeOutputLayer("out", 6, "conv")});
    StoreWeights(*graph, "conv", CountingArray(0, {6, 1, 1, 8}, 1),
                 {1, 2, 3, 4, 5, 6});
    ActivationPadding pass(*graph, &EmbeddedTile(), false);
    auto rebuilt = RunPhase(pass);
    const model::TensorTypeProto& type =
        rebuilt->LayerByName("conv").layer_proto().parameter_type();
    // An ASSERT, because the loop reads 8 entries and must not run past the end of a shorter list.
    ASSERT_EQ(type.quantization_size(), 8);
    for (int i = 0; i < 8; ++i) {
      // Channels 6 and 7 are filler and repeat the first scale, 0.5, so the entry count matches
      // the padded channel count.
      EXPECT_EQ(type.quantization(i).scale(), i < 6 ? 0.5 + i : 0.5) << i;
    }
  }
  {
    // A single value stands for every valid channel.
    auto graph = BuildGraph({Input("in", ZRegion(2, 2, Runs({8}))),
                             Convolution("conv", "in", 6),
                             model::MakeOutputLayer("out", 6, "conv")});
    StoreWeights(*graph, "conv", CountingArray(0, {6, 1, 1, 8}), {7});
    ActivationPadding pass(*graph, &EmbeddedTile(), false);
    auto rebuilt = RunPhase(pass);
    // The single 7 is first written out for the 6 valid channels and then followed by a zero for
    // each padding channel. Padding the list without expanding it would leave valid channels
    // without their value.
    EXPECT_THAT(*rebuilt->store()->FindValueList(
                    rebuilt->LayerByName("conv").int_values_key()),
                ElementsAre(7, 7, 7, 7, 7, 7, 0, 0));
  }
  {
    // A depthwise layer's weights hold one element along z whatever the
    // padding of its input.
    auto graph = BuildGraph({Input("in", ZRegion(2, 2, Runs({6}))),
                             model::MakeDepthwiseConvolutionLayerDefault(
                                 "dw", U8(), U8(), model::NONE, model::VALID,
                                 model::KernelAndStrides{1, 1, 1, 1}, 1, "in"),
                             Convolution("conv", "dw", 4)});
    StoreWeights(*graph, "dw", CountingArray(0, {6, 1, 1, 1}, 1),
                 {1, 2, 3, 4, 5, 6});
    StoreWeights(*graph, "conv", CountingArray(0, {4, 1, 1, 6}), {0});
    ActivationPadding pass(*graph, &EmbeddedTile(), false);
    auto rebuilt = RunPhase(pass);
    EXPECT_EQ(pass.RegionOf("dw").z, Runs({6, -2}));
    const Layer& dw = rebuilt->LayerByName("dw");
    const TypedArray& weights =
        *rebuilt->store()->FindArray(dw.parameter_key());
    // In these depthwise weights the first dimension runs over the channels. It grows from 6 to 8
    // with the layer's padded z, while the last dimension stays 1.
    EXPECT_THAT(weights.dims(), ElementsAre(8, 1, 1, 1));
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(weights.GetBits(i), i < 6 ? i + 1u : 0u) << i;
    }
    EXPECT_THAT(*rebuilt->store()->FindValueList(dw.int_values_key()),
                ElementsAre(1, 2, 3, 4, 5, 6, 0, 0));
  }
}

TEST(ActivationPaddingDeathTest, AnAlignedReaderOfAnUnalignedRegionIsFatal) {
  auto graph = BuildGraph(
      {Input("in", ZRegion(2, 2, Runs({8}))), Convolution("conv", "in", 4)});
  ActivationPadding pass(*graph, &EmbeddedTile(), false);
  // 3 channels are not a multiple of the tile's group of 4, so the convolution cannot read this
  // layout. No padding layer is put in between, because ComputeRegion is called directly instead
  // of Run.
  pass.SetRegion("in", ZRegion(2, 2, Runs({3})));
  // The statement runs in a child process, which has to exit with code 1 and print text that
  // matches the pattern. The test process itself carries on.
  EXPECT_EXIT(pass.ComputeRegion("conv"), ::testing::ExitedWithCode(1),
              "\"conv\" reads the unaligned");
}

TEST(ActivationPaddingDeathTest, FinalizeChecksEveryRecordedSize) {
  auto graph = BuildGraph({Input("in", ZRegion(2, 2, Runs({8}))),
                           model::MakeIdentityLayer("id", "in")});
  ActivationPadding pass(*graph, &EmbeddedTile(), false);
  ASSERT_TRUE(pass.Run().ok());
  // Records 12 channel positions for a layer that the finished run left with 8. It is set after
  // Run, so the layer parameters were not adapted to it and Finalize has to notice the mismatch.
  pass.SetRegion("id", ZRegion(2, 2, Runs({8, -4})));
  // The process has to exit here instead of returning a graph whose real sizes differ from the
  // recorded ones.
  EXPECT_EXIT(pass.Finalize(), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex
