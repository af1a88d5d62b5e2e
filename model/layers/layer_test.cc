/*
 * Checks the layer base class and the free functions around it: alignment, store keys, shapes,
 * quantization records, output ranges, padding and predicates over layer protos. Tests that need
 * little more than a layer's own message build GenericLayer directly on a shared ParameterStore
 * and link inputs with AddInput. Tests of state derived from neighbours, such as accumulator
 * scales or padding, build a whole graph with GraphOf. Broken input is expected to end the process
 * with exit code 1, except where a status is returned; EXPECT_EXIT runs such a statement in a
 * child process, so the parent's objects stay as they were.
 */
#include "model/layers/layer.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/graph/layer_graph.h"
#include "model/layers/generic_layer.h"
#include "model/layers/kind_support.h"
#include "model/layers/layer_predicates.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_net.h"
#include "model/testing/layer_protos.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using ::korvex::testing::AddQuantization;
using ::korvex::testing::GraphOf;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;
using ::testing::ExitedWithCode;
using ::testing::IsEmpty;
using ::testing::Pair;

// Stands for a side of an output range that neither the activation nor the fixed-point values
// bound.
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Starts from a misaligned case and removes one condition at a time, restoring the earlier ones,
// so that each false answer has a single cause.
TEST(LayerTest, OutputRowMisalignment) {
  ChipConfig config;
  config.set_chip_variant(CHIP_VARIANT_7);
  // 128 bits make a transfer 16 bytes wide.
  config.mutable_interconnect()->set_data_width_bits(128);
  // Two images of 2 x 3 x 4 bytes: 24 is no multiple of 16.
  model::LayerProto input = MakeInputLayer("in", 2, 3, 4);
  ::korvex::testing::FillRegion(input.mutable_input()->mutable_shape(), 2, 2, 3,
                                4);
  EXPECT_TRUE(IsOutputRowMisaligned(input, config));
  ::korvex::testing::FillRegion(input.mutable_input()->mutable_shape(), 1, 2, 3,
                                4);
  // With a single image nothing follows the odd 24 bytes, so the same row size is no misalignment.
  EXPECT_FALSE(IsOutputRowMisaligned(input, config));
  ::korvex::testing::FillRegion(input.mutable_input()->mutable_shape(), 2, 2, 2,
                                4);
  EXPECT_FALSE(IsOutputRowMisaligned(input, config));  // 16 bytes.
  ::korvex::testing::FillRegion(input.mutable_input()->mutable_shape(), 2, 2, 3,
                                4);
  // The shape is back to two images of 24 bytes, so the false answer comes from the missing chip
  // variant alone.
  config.clear_chip_variant();
  EXPECT_FALSE(IsOutputRowMisaligned(input, config));
  // A constant of several batches, on any variant, unless the host is
  // reached directly.
  model::LayerProto constant = MakeLayer("c", layer_kind::kConstant);
  constant.mutable_constant()->set_batch_dim(2);
  EXPECT_TRUE(IsOutputRowMisaligned(constant, config));
  config.mutable_interconnect()->set_mesh_enabled(true);
  EXPECT_FALSE(IsOutputRowMisaligned(constant, config));
  constant.mutable_constant()->set_batch_dim(1);
  // The mesh has to be off again, or it would explain the false answer in place of the batch of 1.
  config.mutable_interconnect()->set_mesh_enabled(false);
  EXPECT_FALSE(IsOutputRowMisaligned(constant, config));
  // A host transfer width of no whole byte is a broken configuration.
  config.set_chip_variant(CHIP_VARIANT_7);
  // 12 bits are one and a half bytes. The variant and the two-image shape are those of the first
  // check, so the width is what stops the process.
  config.mutable_interconnect()->set_data_width_bits(12);
  EXPECT_EXIT(IsOutputRowMisaligned(input, config), ExitedWithCode(1),
              "host transfer width is no whole byte");
}

TEST(LayerTest, ConstructionTakesTwoConsecutiveKeys) {
  auto store = std::make_shared<ParameterStore>();
  // Seven keys drawn under another name move the counter to 7. The layer then gets 7 and 8 and
  // leaves the counter at 9, which shows that numbering runs across the store and not per name.
  for (int i = 0; i < 7; ++i) store->NewKey("x");
  GenericLayer layer(MakeLayer("conv", k::kConvolution), store);
  EXPECT_EQ(layer.parameter_key(), "conv::7");
  EXPECT_EQ(layer.int_values_key(), "conv::8");
  EXPECT_EQ(store->key_counter(), 9);
  // The second key is registered with an empty list at construction. ASSERT stops the test on
  // null, because the next line dereferences the result.
  ASSERT_NE(store->FindValueList("conv::8"), nullptr);
  EXPECT_THAT(*store->FindValueList("conv::8"), IsEmpty());
  EXPECT_EQ(layer.parameter_owner(), &layer);
  EXPECT_FALSE(layer.HasParameterArrays());
  EXPECT_EQ(layer.ParameterStoreEntryValue(), 0);
}

TEST(LayerTest, CopiesItsMessageUnlessBorrowing) {
  auto store = std::make_shared<ParameterStore>();
  const model::LayerProto proto = MakeLayer("conv", k::kConvolution);
  const GenericLayer copied(proto, store);
  // Addresses are compared, not contents: a copy would be equal in content either way.
  EXPECT_NE(&copied.layer_proto(), &proto);
  EXPECT_EQ(copied.name(), "conv");
  {
    // Borrowing holds while this guard lives. A layer built under it refers to `proto` itself, so
    // `proto` has to outlive that layer.
    const BorrowedLayerProtos borrowed;
    const GenericLayer referring(proto, store);
    EXPECT_EQ(&referring.layer_proto(), &proto);
  }
  EXPECT_FALSE(BorrowedLayerProtos::active());
  // The end of the guard's scope restores copying for layers built afterwards.
  const GenericLayer copied_again(proto, store);
  EXPECT_NE(&copied_again.layer_proto(), &proto);
}

TEST(LayerDeathTest, ConstructionChecks) {
  auto store = std::make_shared<ParameterStore>();
  model::LayerProto conv = MakeLayer("conv", k::kConvolution);
  // A convolution with its default activation constructs without trouble in the tests above, so
  // the exit comes from the value 6. A pooling layer is built with the same value in the
  // OutputRange test.
  conv.set_actv_function(model::LayerActivationFunction(6));
  EXPECT_EXIT(GenericLayer(conv, store), ExitedWithCode(1), "");
  EXPECT_EXIT(GenericLayer(MakeLayer("r", k::kReshape), nullptr),
              ExitedWithCode(1), "");
}

TEST(LayerTest, SourcesAnswerInputShapeWithTheirOwnRegion) {
  auto store = std::make_shared<ParameterStore>();
  GenericLayer input(MakeInputLayer("in", 3, 4, 5), store);
  // No input is linked, yet every index gets an answer: a source does not use the index to look up
  // an input, so 7 is as good as 0.
  for (int i : {0, 1, 7}) {
    EXPECT_EQ(RangeSize(input.InputShape(i).z), 5);
    EXPECT_EQ(RangeSize(input.InputShape(i).y), 3);
  }
}

TEST(LayerTest, InputDataTypeByIndex) {
  auto store = std::make_shared<ParameterStore>();
  GenericLayer half(MakeLayer("half", k::kReshape, {}, 1), store);
  GenericLayer wide(MakeLayer("wide", k::kReshape, {}, 5), store);
  GenericLayer vector(MakeLayer("add", k::kVector, {"half", "wide"}, 0), store);
  // The links are added in the order of the names in the message, so index 0 finds type 1 and
  // index 1 type 5. Index 2 is past the last input and fatal.
  vector.AddInput(&half);
  vector.AddInput(&wide);
  EXPECT_EQ(InputDataType(vector, 0), 1);
  EXPECT_EQ(InputDataType(vector, 1), 5);
  EXPECT_EXIT(InputDataType(vector, 2), ExitedWithCode(1), "");

  // A source reads its own type whatever its inputs.
  GenericLayer constant(MakeLayer("c", k::kConstant, {}, 3), store);
  // The linked input has type 5, so an answer of 3 can only be the constant's own type.
  constant.AddInput(&wide);
  EXPECT_EQ(InputDataType(constant, 0), 3);

  // An identity SCALAR_OP without an immediate is no source.
  GenericLayer identity(MakeLayer("id", k::kScalarOp, {"half"}, 0), store);
  identity.AddInput(&half);
  EXPECT_EQ(InputDataType(identity, 0), 1);

  // A layer of type 8 can be built; what is fatal is reading that type as another layer's input
  // type.
  GenericLayer odd(MakeLayer("odd", k::kReshape, {}, 8), store);
  GenericLayer reader(MakeLayer("r", k::kReshape, {"odd"}), store);
  reader.AddInput(&odd);
  EXPECT_EXIT(InputDataType(reader, 0), ExitedWithCode(1), "");
}

TEST(LayerTest, BaseOutputShapeFollowsTheKindsShapeRule) {
  auto store = std::make_shared<ParameterStore>();
  GenericLayer input(MakeInputLayer("in", 2, 3, 4), store);
  model::LayerProto proto = MakeLayer("r", k::kReshape, {"in"});
  proto.mutable_reshape()->set_batch_out_dim(1);
  proto.mutable_reshape()->set_y_out_dim(1);
  // The -1 is worked out from the remaining dimensions: 2 x 3 x 4 = 24 input values over 1 x 1 x 4
  // leave x = 6.
  proto.mutable_reshape()->set_x_out_dim(-1);
  proto.mutable_reshape()->set_z_out_dim(4);
  GenericLayer reshape(proto, store);
  // The input's shape comes first because the reshape derives its own from it.
  input.UpdateOutputShape();
  reshape.AddInput(&input);
  reshape.UpdateOutputShape();
  EXPECT_EQ(RangeSize(reshape.output_region().y), 1);
  EXPECT_EQ(RangeSize(reshape.output_region().x), 6);
}

// The range is in real values. It is the span of the fixed-point values, cut by the activation's
// own bounds.
TEST(LayerTest, OutputRange) {
  struct Case {
    int activation;  // 0: leave the field unset.
    bool quantized;
    int zero_point;
    double scale;
    std::pair<float, float> expected;
  };
  // With 256 values the ends are (0 - zero point) x scale and (255 - zero point) x scale. Zero
  // point 128 and scale 0.5 give -64 and 63.5; zero point 0 and scale 1/255 give 0 and 1. In the
  // last row activation 6 raises the low end from -64 to 0 and leaves the high end alone.
  const Case cases[] = {
      {7, false, 0, 0, {0.0f, 6.0f}},
      {0, false, 0, 0, {-kInfinity, kInfinity}},
      {0, true, 128, 0.5, {-64.0f, 63.5f}},
      {0, true, 0, 1.0 / 255, {0.0f, 1.0f}},
      {6, true, 128, 0.5, {0.0f, 63.5f}},
  };
  auto store = std::make_shared<ParameterStore>();
  for (const Case& c : cases) {
    model::LayerProto proto = MakeLayer("p", k::kPooling);
    if (c.activation != 0) {
      proto.set_actv_function(model::LayerActivationFunction(c.activation));
    }
    if (c.quantized) {
      AddQuantization(proto.mutable_output_type(), c.scale, c.zero_point);
    }
    GenericLayer layer(proto, store);
    EXPECT_EQ(layer.OutputRange(), c.expected) << c.activation;
  }
  // An entry without fixed-point values leaves the range open.
  model::LayerProto open = MakeLayer("p", k::kPooling);
  AddQuantization(open.mutable_output_type(), 0.5, 3, /*values=*/0);
  EXPECT_EQ(GenericLayer(open, store).OutputRange(),
            std::make_pair(-kInfinity, kInfinity));
  model::LayerProto tanh = MakeLayer("t", k::kPooling);
  // For activation 8 the query ends the process and does not fall back to an open range.
  tanh.set_actv_function(model::LayerActivationFunction(8));
  EXPECT_EXIT(GenericLayer(tanh, store).OutputRange(), ExitedWithCode(1), "");
}

TEST(LayerTest, OutputQuantizationDefaults) {
  // Without a record the defaults are zero point 0 and scale 1, with a value count that depends on
  // the type: 2^32 for type 2 and 0 for type 5. The shift is done in int64_t because 1 << 32 does
  // not fit an int.
  EXPECT_EQ(OutputQuantization(MakeLayer("a", k::kReshape, {}, 2)),
            (QuantizationParams{0, 1.0f, int64_t{1} << 32}));
  EXPECT_EQ(OutputQuantization(MakeLayer("a", k::kReshape, {}, 5)),
            (QuantizationParams{0, 1.0f, 0}));
  model::LayerProto quantized = MakeLayer("a", k::kReshape);
  // The zero point loses its upper bits when read: 0x10080 comes back as 0x80, which is 128.
  AddQuantization(quantized.mutable_output_type(), 0.5, 0x10080);
  EXPECT_EQ(OutputQuantization(quantized),
            (QuantizationParams{0x80, 0.5f, 256}));
  // Type 4 does not go together with a quantization record, so reading one is fatal.
  model::LayerProto half = MakeLayer("h", k::kReshape, {}, 4);
  AddQuantization(half.mutable_output_type(), 0.5, 0);
  EXPECT_EXIT(OutputQuantization(half), ExitedWithCode(1), "");
}

// The texts are compared whole, so the fifteen decimals and the runs of spaces between the
// sections are part of the format.
TEST(LayerTest, QuantizationTexts) {
  model::LayerProto in = MakeInputLayer("in", 1, 1, 4);
  AddQuantization(in.mutable_output_type(), 0.5, 128);
  model::LayerProto fc = MakeLayer("fc", k::kFullyConnected, {"in"});
  AddQuantization(fc.mutable_parameter_type(), 0.25, 0);
  AddQuantization(fc.mutable_output_type(), 1.0, 0);
  auto graph = GraphOf({in, fc});
  EXPECT_EQ(graph->LayerByName("fc").QuantizationToString(),
            "fc: input[0]: scale: 0.500000000000000, zero point: 128, "
            "num_fxp_values: 256,   parameter[0]: scale: 0.250000000000000, "
            "zero point: 0, num_fxp_values: 256,   output: scale: "
            "1.000000000000000, zero point: 0, num_fxp_values: 256");
  // A layer with neither inputs nor parameters still prints the spacing of those empty sections,
  // hence the wide gap before "output".
  EXPECT_EQ(graph->LayerByName("in").QuantizationToString(),
            "in:     output: scale: 0.500000000000000, zero point: 128, "
            "num_fxp_values: 256");
  // One parameter record serves all channels of the accumulator.
  const Layer& layer = graph->LayerByName("fc");
  ASSERT_EQ(layer.accumulator_quantization().size(), 4u);
  // An accumulator step is the input step times the parameter step: 0.5 x 0.25 = 0.125, also for
  // the last channel.
  EXPECT_EQ(layer.accumulator_quantization()[3].scale, 0.125f);
}

// A fully connected layer of four output channels: parameter entries must be
// one or one per channel, and no scale that the accumulator multiplies may
// be zero.
TEST(LayerDeathTest, ParameterAndAccumulatorQuantizationChecks) {
  struct Case {
    double input_scale;
    std::vector<double> parameter_scales;
    bool fatal;
  };
  // One record per channel passes; three records for four channels do not. In the last two rows
  // one factor of the accumulator scale is 0, first the input's, then the parameter's.
  const Case cases[] = {
      {0.5, {0.25, 0.25, 0.25, 0.25}, false},
      {0.5, {0.25, 0.25, 0.25}, true},
      {0.0, {0.25}, true},
      {0.5, {0.0}, true},
  };
  for (const Case& c : cases) {
    model::LayerProto in = MakeInputLayer("in", 1, 1, 4);
    AddQuantization(in.mutable_output_type(), c.input_scale, 128);
    model::LayerProto fc = MakeLayer("fc", k::kFullyConnected, {"in"});
    for (double scale : c.parameter_scales) {
      AddQuantization(fc.mutable_parameter_type(), scale, 0);
    }
    AddQuantization(fc.mutable_output_type(), 1.0, 0);
    if (c.fatal) {
      // The process ends while the graph is being built, so no layer is ever looked up in these
      // cases.
      EXPECT_EXIT(GraphOf({in, fc}), ExitedWithCode(1), "")
          << c.input_scale << " " << c.parameter_scales.size();
    } else {
      EXPECT_EQ(GraphOf({in, fc})
                    ->LayerByName("fc")
                    .accumulator_quantization()[3]
                    .scale,
                0.125f);
    }
  }
}

TEST(LayerTest, PerChannelMarker) {
  for (bool differ : {false, true}) {
    model::LayerProto in = MakeInputLayer("in", 1, 1, 4);
    AddQuantization(in.mutable_output_type(), 0.5, 128);
    model::LayerProto fc = MakeLayer("fc", k::kFullyConnected, {"in"});
    // Both runs add four records, so their number cannot explain the marker. The odd scale sits in
    // the last one, which a comparison that stopped early would miss.
    for (int c = 0; c < 4; ++c) {
      AddQuantization(fc.mutable_parameter_type(),
                      differ && c == 3 ? 0.5 : 0.25, 0);
    }
    auto graph = GraphOf({in, fc});
    const std::string text = graph->LayerByName("fc").QuantizationToString();
    EXPECT_EQ(text.find("[per channel scale]") != std::string::npos, differ);
    // Every record is listed whether or not the records differ.
    EXPECT_NE(text.find("parameter[3]"), std::string::npos);
  }
  // Records differing in their zero point alone are per channel too.
  model::LayerProto in = MakeInputLayer("in", 1, 1, 4);
  AddQuantization(in.mutable_output_type(), 0.5, 128);
  model::LayerProto fc = MakeLayer("fc", k::kFullyConnected, {"in"});
  for (int c = 0; c < 4; ++c) {
    AddQuantization(fc.mutable_parameter_type(), 0.25, c == 3 ? 1 : 0);
  }
  EXPECT_NE(GraphOf({in, fc})->LayerByName("fc").QuantizationToString().find(
                "[per channel scale]"),
            std::string::npos);
}

TEST(LayerTest, SelectTakesTheCommonRecordOfItsDataInputs) {
  model::LayerProto condition = MakeInputLayer("cond");
  // The condition's record differs from the data inputs' on purpose. If it took part, the three
  // inputs would have no common record.
  AddQuantization(condition.mutable_output_type(), 1.0, 0);
  model::LayerProto a = MakeInputLayer("a");
  AddQuantization(a.mutable_output_type(), 0.5, 3);
  model::LayerProto b = MakeInputLayer("b");
  AddQuantization(b.mutable_output_type(), 0.5, 3);
  auto graph = GraphOf(
      {condition, a, b, MakeLayer("s", k::kSelect, {"cond", "a", "b"})});
  EXPECT_EQ(graph->LayerByName("s").output_quantization(),
            (QuantizationParams{3, 0.5f, 256}));

  // The fields follow each other without a separator, and a scale of 1.0 prints as a bare 1.
  EXPECT_EQ(QuantizationRecordText(QuantizationParams{3, 0.5f, 256}),
            "[zp=3scale=0.5fxp_pts=256]");
  EXPECT_EQ(QuantizationRecordText(QuantizationParams{0, 1.0f, 256}),
            "[zp=0scale=1fxp_pts=256]");
}

// The copy takes over its input's shape. The blank after out_data_type and the trailing separator
// belong to the expected text.
TEST(LayerTest, SummaryText) {
  auto graph = GraphOf({MakeInputLayer("in", 2, 2, 3),
                        MakeLayer("copy", k::kArgumentCopy, {"in"})});
  EXPECT_EQ(graph->LayerByName("copy").ToString(),
            "name: copy, type: ARGUMENT_COPY, actv_function: 1, in: "
            "[1][2][2][3]  out: [1][2][2][3], out_data_type: , "
            "input_layers: {in}, ");
}

// Both layouts hold the same 256 values: 4 x 4 x 16 as the source lays them out, 16 x 16 x 1 as
// the output declares them. WrittenRegion answers in the source's layout, MapSourceToOutputLayout
// in the output's.
TEST(LayerTest, WrittenRegionOfAnOutputWithItsOwnLayout) {
  model::LayerProto out = MakeLayer("out", k::kOutput, {"in"});
  korvex::testing::FillRegion(out.mutable_output()->mutable_output_region(), 1,
                              16, 16, 1);
  auto graph = GraphOf({MakeInputLayer("in", 4, 4, 16), out});
  const Layer& layer = graph->LayerByName("out");
  EXPECT_TRUE(layer.ChangesLayout());
  const model::DenseRegion written = layer.WrittenRegion();
  EXPECT_EQ(RangeSize(written.y), 4);
  EXPECT_EQ(RangeSize(written.x), 4);
  EXPECT_EQ(RangeSize(written.z), 16);
  EXPECT_EQ(RangeSize(layer.MapSourceToOutputLayout().y), 16);

  // An output without a region of its own keeps the source's layout.
  auto plain = GraphOf(
      {MakeInputLayer("in", 4, 4, 16), MakeLayer("out", k::kOutput, {"in"})});
  EXPECT_FALSE(plain->LayerByName("out").ChangesLayout());
}

TEST(LayerTest, UpdatePaddingKeepsItsValueOnFailure) {
  model::LayerProto conv = MakeLayer("conv", k::kConvolution, {"in"});
  // A 3 x 3 kernel over a 5 x 5 input needs 3 - 1 = 2 extra rows and columns to keep its size, one
  // on each side.
  conv.set_kernel_y_dim(3);
  conv.set_kernel_x_dim(3);
  conv.mutable_convolution()->mutable_window()->set_padding(
      model::PaddingType(2));
  auto graph = GraphOf({MakeInputLayer("in", 5, 5, 1), conv});
  Layer& layer = graph->LayerByName("conv");
  ASSERT_TRUE(layer.UpdatePadding().ok());
  EXPECT_EQ(layer.padding().pad_before_y, 1);
  EXPECT_EQ(layer.padding().pad_after_x, 1);

  // UpdatePadding reads the message again on each call, so an edit made after the graph was built
  // takes effect. A stride of 0 is reported as a status and does not end the process; the padding
  // from the earlier call must survive it.
  layer.mutable_layer_proto().set_y_stride(0);
  EXPECT_FALSE(layer.UpdatePadding().ok());
  EXPECT_EQ(layer.padding().pad_before_y, 1);
}

TEST(LayerTest, KindNames) {
  EXPECT_EQ(LayerTypeToString(221), "ARGUMENT_COPY");
  EXPECT_EQ(LayerTypeToString(126), "SFC");
  EXPECT_EQ(LayerTypeToString(135), "CONVOLUTION_3D");
  // A number without a kind is fatal and gets no placeholder name; 107 shows that this also holds
  // for gaps between known kinds.
  EXPECT_EXIT(LayerTypeToString(0), ExitedWithCode(1), "");
  EXPECT_EXIT(LayerTypeToString(107), ExitedWithCode(1), "");
}

TEST(LayerPredicatesTest, SplineActivationAndLevels) {
  model::LayerProto transposed = MakeLayer("t", k::kConvolution);
  // The activation sits in the transposed convolution's own message here, while the pooling case
  // below sets the plain actv_function field. The predicate has to look in both places.
  transposed.mutable_transposed_convolution()
      ->mutable_flexible_activation_function()
      ->mutable_tanh();
  EXPECT_TRUE(LayerProtoHasSplineActivation(transposed));
  model::LayerProto rescaling = MakeLayer("r", k::kRescaling);
  // A flexible activation that is present but set to none does not count as a spline.
  rescaling.mutable_rescaling()->mutable_activation_function()->mutable_none();
  EXPECT_FALSE(LayerProtoHasSplineActivation(rescaling));
  model::LayerProto pooling = MakeLayer("p", k::kPooling);
  pooling.set_actv_function(model::LayerActivationFunction(10));
  EXPECT_TRUE(LayerProtoHasSplineActivation(pooling));

  // Zero point 0 and scale 1 are not enough: the 16-bit case with 65536 values is refused, the
  // 8-bit one with 256 is accepted.
  EXPECT_FALSE(IsUnitQuantization(1, QuantizationParams{0, 1.0f, 65536}));
  EXPECT_TRUE(IsUnitQuantization(0, QuantizationParams{0, 1.0f, 256}));

  model::LayerProto reduction;
  reduction.mutable_reduction()->add_dimensions(
      model::ReductionLayerParameters::Z);
  // Z listed twice still gives level 1, so the level depends on which dimensions occur and not on
  // how many entries there are. Adding Y raises it to 4.
  reduction.mutable_reduction()->add_dimensions(
      model::ReductionLayerParameters::Z);
  EXPECT_EQ(LayerProtoKindLevel(reduction), 1);
  reduction.mutable_reduction()->add_dimensions(
      model::ReductionLayerParameters::Y);
  EXPECT_EQ(LayerProtoKindLevel(reduction), 4);
  model::LayerProto broadcast;
  // An empty dimension list gives level 1, the same as a list holding dimension 4 alone, however
  // often that is repeated.
  broadcast.mutable_broadcast();
  EXPECT_EQ(LayerProtoKindLevel(broadcast), 1);
  broadcast.mutable_broadcast()->add_dimensions(model::DimensionKind(4));
  broadcast.mutable_broadcast()->add_dimensions(model::DimensionKind(4));
  EXPECT_EQ(LayerProtoKindLevel(broadcast), 1);
  broadcast.mutable_broadcast()->add_dimensions(model::DimensionKind(1));
  EXPECT_EQ(LayerProtoKindLevel(broadcast), 4);
  EXPECT_EQ(LayerProtoKindLevel(MakeLayer("s", k::kSelect)), 0);
  EXPECT_EQ(LayerProtoKindLevel(MakeLayer("k", k::kClassifier)), 1);
  EXPECT_EQ(LayerProtoKindLevel(MakeLayer("v", k::kVector)), 0);
  EXPECT_EQ(LayerProtoKindLevel(MakeLayer("c", k::kConvolution)), 4);

  model::LayerProto padding;
  // The mutable accessor alone makes the message present with its default type, and that is enough
  // for a true answer. A layer without the message answers false, so false does not imply that the
  // flag is set.
  padding.mutable_internal_padding();
  EXPECT_TRUE(InternalPaddingFlagClear(padding));
  padding.mutable_internal_padding()->set_padding_type(
      model::InternalPaddingType(1));
  EXPECT_FALSE(InternalPaddingFlagClear(padding));
  EXPECT_FALSE(InternalPaddingFlagClear(MakeLayer("c", k::kConvolution)));

  model::FlexibleActivationFunctionProto clamp;
  clamp.mutable_clamp()->set_function_name("RELU6");
  EXPECT_EQ(FlexibleActivationToString(clamp), "Clamp:RELU6");
  // An activation message with no case chosen is fatal.
  EXPECT_EXIT(FlexibleActivationToString({}), ExitedWithCode(1), "");
}

TEST(LayerPredicatesTest, SixteenBitOrFloatData) {
  // Takes the message by value, so the caller's layer stays unchanged and the edited copy is
  // returned.
  auto with_parameters = [](model::LayerProto layer, int data_type) {
    layer.mutable_parameter_type()->set_data_type(
        static_cast<model::DataType>(data_type));
    return layer;
  };
  testing::LayerNet net;
  net.Add(MakeInputLayer("in8"));
  net.Add(MakeInputLayer("in16", 1, 1, 1, /*data_type=*/1));
  net.Add(MakeInputLayer("float_in", 1, 1, 1, /*data_type=*/5));
  net.Add(with_parameters(MakeLayer("conv16", k::kConvolution, {"in8"}), 1));
  net.Add(with_parameters(MakeLayer("conv8", k::kConvolution, {"in8"}), 0));
  net.Add(MakeLayer("classifier", k::kClassifier, {"in8"}));
  net.Add(MakeLayer("scalar", k::kScalarOp, {"in16"}));
  net.Add(MakeLayer("reshape", k::kReshape, {"in16"}));
  net.Add(MakeLayer("vector", k::kVector, {"in16", "in8"}));
  // Both mixed orders are covered because one 16-bit operand is not enough for a matrix product;
  // both must be wide. For the VECTOR layer above one wide input is enough.
  net.Add(MakeLayer("matmul_mixed", k::kMatrixMultiply, {"in16", "in8"}));
  net.Add(MakeLayer("matmul16", k::kMatrixMultiply, {"in16", "in16"}));
  net.Add(
      MakeLayer("matmul_mixed_second", k::kMatrixMultiply, {"in8", "in16"}));
  // Linking comes after the last layer is added, since the answers depend on the types of linked
  // inputs.
  net.Link();
  struct Case {
    std::string layer;
    bool expected;
  };
  // conv16 has an 8-bit input, so its answer comes from the parameter type. The classifier is true
  // although its input is 8-bit.
  for (const Case& c : std::vector<Case>{{"conv16", true},
                                         {"conv8", false},
                                         {"classifier", true},
                                         // Control and scalar layers: never.
                                         {"scalar", false},
                                         // A float source: always.
                                         {"float_in", true},
                                         // Sources and data movement: never.
                                         {"in16", false},
                                         {"reshape", false},
                                         {"vector", true},
                                         {"matmul_mixed", false},
                                         {"matmul_mixed_second", false},
                                         {"matmul16", true}}) {
    EXPECT_EQ(Has16BitOrFloatData(net[c.layer]), c.expected) << c.layer;
  }
}

}  // namespace
}  // namespace korvex
