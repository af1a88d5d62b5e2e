#include "executable/layer_parameter_writer.h"

#include <cstring>
#include <memory>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/graph/parameter_store.h"
#include "model/layers/concatenation_and_constant_layers.h"
#include "model/layers/generic_layer.h"
#include "model/shapes/index_range.h"
#include "model/shapes/typed_array.h"
#include "model/testing/layer_protos.h"

namespace korvex::executable {
namespace {

namespace k = layer_kind;
using ::korvex::isa::testing::FirstGenerationChip;
using ::korvex::testing::AddQuantization;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;
using ::testing::ElementsAreArray;
using ::testing::ExitedWithCode;

using Bytes = std::vector<uint8_t>;

void Word(uint32_t word, Bytes& out) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<uint8_t>(word >> (8 * i)));
}

void Float(float value, Bytes& out) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  Word(bits, out);
}

void Zeros(int count, Bytes& out) { out.insert(out.end(), count, 0); }

// z_out output channels in blocks of `per_block`, rows of `valid` data
// bytes and `padding` zero bytes.
tiles::PackedParameterLayout Layout(int32_t z_out, int32_t per_block,
                                    int32_t valid, int32_t padding = 0,
                                    bool cell_group = false) {
  tiles::PackedParameterLayout layout;
  layout.z_out_block.z_out_elements = per_block;
  layout.z_out_block.prolog_rows = 1;
  layout.z_out_block.parameter_rows = 1;
  layout.z_out_block.row_region.y = model::DenseRange(1);
  layout.z_out_block.row_region.x = model::DenseRange(valid);
  if (padding > 0)
    model::RangeAppend(&layout.z_out_block.row_region.x, true, padding);
  layout.shape = model::DenseRegion(z_out, 1, 1, 8);
  layout.cell_group = cell_group;
  return layout;
}

const LayerParameterWriter& Writer() {
  static const LayerParameterWriter* const writer =
      new LayerParameterWriter(FirstGenerationChip());
  return *writer;
}

// A FULLY_CONNECTED layer of 10 channels in blocks of 8 with one bias per
// channel, one output scale and one parameter zero point: no scale or
// zero-point rows, and channels 10 to 15 of the second block get bias 0.
TEST(PackedParameterWriterTest, FullyConnectedBlocks) {
  LayerChannelValues values;
  values.z_out = 10;
  values.output_scales = {0.5f};
  for (int32_t c = 0; c < 10; ++c) values.int32_values.push_back(100 + c);
  values.zero_points = {3};
  const WeightBlocks blocks = {Bytes(5, 0xAA), Bytes(3, 0xBB)};
  Bytes out;
  Writer().WritePackedParameters(values, Layout(10, 8, 32), blocks, out);

  Bytes expected;
  for (int32_t c = 0; c < 8; ++c) Word(100 + c, expected);
  expected.insert(expected.end(), 5, 0xAA);
  Word(108, expected);
  Word(109, expected);
  Zeros(6 * 4, expected);
  expected.insert(expected.end(), 3, 0xBB);
  EXPECT_THAT(out, ElementsAreArray(expected));

  // A single bias writes no bias row.
  values.int32_values = {7};
  out.clear();
  Writer().WritePackedParameters(values, Layout(10, 8, 32), blocks, out);
  EXPECT_EQ(out.size(), 5u + 3u);
}

// One scale for every channel; channels past the output get 1.0.
TEST(PackedParameterWriterTest, ScaleRowWithRowPadding) {
  LayerChannelValues values;
  values.z_out = 3;
  values.output_scales = {0.25f};
  values.scale_row = true;
  Bytes out;
  Writer().WritePackedParameterBlock(values, Layout(3, 4, 16, 4), {Bytes{0x11}},
                                     0, 4, 0, /*with_prolog=*/true, out);
  Bytes expected;
  for (int i = 0; i < 3; ++i) Float(0.25f, expected);
  expected.insert(expected.end(), {0x00, 0x00, 0x80, 0x3F});  // 1.0
  Zeros(4, expected);  // the row's padding
  expected.push_back(0x11);
  EXPECT_THAT(out, ElementsAreArray(expected));
}

// Cell groups of two: each pair of channels fills the words of a group,
// and the zero-point row repeats every channel's word per cell.
TEST(PackedParameterWriterTest, CellGroupsSpreadPairsOfChannels) {
  ChipConfig chip = FirstGenerationChip();
  chip.mutable_tile_config()->set_cells_per_group(2);
  const LayerParameterWriter writer(chip);
  LayerChannelValues values;
  values.z_out = 2;
  values.output_scales = {0.5f, 2.0f};
  values.scale_row = true;
  values.zero_points = {0x1234, 0x00FF};
  Bytes out;
  writer.WritePackedParameterBlock(values, Layout(2, 2, 16, 0, true), {Bytes{}},
                                   0, 2, 0, /*with_prolog=*/true, out);
  Bytes expected;
  Float(0.5f, expected);
  Float(2.0f, expected);
  Zeros(8, expected);
  for (uint32_t zero_point : {0x1234u, 0x1234u, 0x00FFu, 0x00FFu}) {
    Word(zero_point, expected);
  }
  EXPECT_THAT(out, ElementsAreArray(expected));
}

// An SFC layer of four channels in blocks of two over two layouts: each
// block's bias row comes once, before the first layout's weights, and the
// second layout adds its weight block only.
TEST(PackedParameterWriterTest, SfcLayoutsShareOneBiasRowPerBlock) {
  // One output scale for every channel: no scale row.
  class OneScaleSfc : public GenericLayer {
   public:
    using GenericLayer::GenericLayer;
    LayerEvaluator MakeEvaluator() const override {
      RescaleEvaluator stage;
      stage.multipliers_a = {1.0f};
      return LayerEvaluator(false, 2, stage);
    }
  };
  auto store = std::make_shared<ParameterStore>();
  model::LayerProto proto = MakeLayer("sfc", k::kSfc, {}, 2);
  AddQuantization(proto.mutable_output_type(), 0.5, 0);
  AddQuantization(proto.mutable_parameter_type(), 0.25, 0);
  model::LayerProto in = MakeInputLayer("in", 1, 1, 4);
  AddQuantization(in.mutable_output_type(), 0.5, 0);
  GenericLayer input(in, store);
  input.set_output_region(model::DenseRegion(1, 1, 1, 4));
  OneScaleSfc sfc(proto, store);
  sfc.AddInput(&input);
  sfc.set_output_region(model::DenseRegion(1, 1, 1, 4));
  sfc.EnsureEvaluator();
  store->InsertValueList(sfc.int_values_key(), {100, 101, 102, 103});
  const std::vector<tiles::PackedParameterLayout> layouts = {Layout(4, 2, 8),
                                                             Layout(4, 2, 8)};
  const std::vector<WeightBlocks> blocks = {{Bytes{0xA0}, Bytes{0xA1}},
                                            {Bytes{0xB0}, Bytes{0xB1}}};
  Bytes out;
  Writer().WriteSfcParameters(sfc, layouts, blocks, out);
  Bytes expected;
  Word(100, expected);
  Word(101, expected);
  expected.insert(expected.end(), {0xA0, 0xB0});
  Word(102, expected);
  Word(103, expected);
  expected.insert(expected.end(), {0xA1, 0xB1});
  EXPECT_THAT(out, ElementsAreArray(expected));
}

TEST(PackedParameterWriterDeathTest, BrokenInputsAreFatal) {
  LayerChannelValues values;
  values.z_out = 4;
  values.output_scales = {1.0f, 2.0f};  // neither one nor one per channel
  values.scale_row = true;
  Bytes out;
  EXPECT_EXIT(Writer().WriteOutputScaleWord(values, 3, out), ExitedWithCode(1),
              "");
  values.output_scales = {1.0f};
  EXPECT_EXIT(Writer().WritePackedParameterBlock(values, Layout(4, 4, 16), {},
                                                 0, 4, 0, true, out),
              ExitedWithCode(1), "");
}

TEST(DepthwiseParameterWriterTest, OneMultiplierFillsSlotsThenZeros) {
  LayerChannelValues values;
  values.z_out = 8;
  for (int32_t c = 0; c < 8; ++c) values.output_scales.push_back(c + 1.0f);
  values.scale_row = true;
  values.zero_points = {9};
  Bytes out;
  Writer().WriteDepthwiseParameters(values, /*depth_multiplier=*/1,
                                    /*input_depth=*/8, Layout(8, 16, 64),
                                    {Bytes{0x77}}, out);
  Bytes expected;
  for (int32_t c = 0; c < 8; ++c) Float(c + 1.0f, expected);
  Zeros(8 * 4, expected);
  expected.push_back(0x77);
  EXPECT_THAT(out, ElementsAreArray(expected));
}

// Multiplier 2, blocks of 8 outputs over 10 inputs: 4 inputs per block,
// three blocks based at channels 0, 8 and 16 (channels 20 on past the
// bias list are 0).
TEST(DepthwiseParameterWriterTest, TwoMultipliersPadTheInputDepth) {
  LayerChannelValues values;
  values.z_out = 20;
  values.output_scales = {1.0f};
  for (int32_t c = 0; c < 20; ++c) values.int32_values.push_back(c);
  const WeightBlocks blocks = {Bytes{0xA0}, Bytes{0xA1}, Bytes{0xA2}};
  Bytes out;
  Writer().WriteDepthwiseParameters(values, 2, 10, Layout(20, 8, 32), blocks,
                                    out);
  Bytes expected;
  for (int32_t b = 0; b < 3; ++b) {
    for (int32_t c = 8 * b; c < 8 * b + 8; ++c) Word(c < 20 ? c : 0, expected);
    expected.push_back(static_cast<uint8_t>(0xA0 + b));
  }
  EXPECT_THAT(out, ElementsAreArray(expected));
  EXPECT_EXIT(Writer().WriteDepthwiseParameters(values, 3, 10,
                                                Layout(20, 8, 32), blocks, out),
              ExitedWithCode(1), "");
}

TEST(RescalingParameterWriterTest, OneScaleInEveryValidSlot) {
  LayerChannelValues values;
  values.z_out = 6;
  values.output_scales = {0.5f};
  values.scale_row = true;
  values.int32_values = {1, 2, 3, 4, 5, 6};
  Bytes out;
  // Rows of 3 valid and 1 padding slots, two blocks of 3 channels.
  Writer().WriteRescalingParameters(values, Layout(6, 3, 12, 4), out);
  Bytes expected;
  for (int32_t block = 0; block < 2; ++block) {
    for (int s = 0; s < 3; ++s) Float(0.5f, expected);
    Zeros(4, expected);
    for (int s = 0; s < 3; ++s) Word(3 * block + s + 1, expected);
    Zeros(4, expected);
  }
  EXPECT_THAT(out, ElementsAreArray(expected));
  values.output_scales = {0.5f, 1.0f};  // neither one nor one per channel
  EXPECT_EXIT(
      Writer().WriteRescalingParameters(values, Layout(6, 3, 12, 4), out),
      ExitedWithCode(1), "");
}

// Five channels with a scale and a value each, in two blocks of three:
// the sixth slot, past both lists, gets scale 0 and value 0, so the
// channel that does not exist computes nothing.
// A row of 3 valid words and 1 of padding: each block takes the next 3
// channels, and the padding word is 0.
TEST(RescalingParameterWriterTest, BlocksTakeTheValidWordsOfTheirRow) {
  LayerChannelValues values;
  values.z_out = 6;
  values.output_scales = {0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f};
  values.scale_row = true;
  Bytes out;
  Writer().WriteRescalingParameters(values, Layout(6, 3, 12, 4), out);
  Bytes expected;
  for (int32_t block = 0; block < 2; ++block) {
    for (int s = 0; s < 3; ++s)
      Float(values.output_scales[3 * block + s], expected);
    Zeros(4, expected);
  }
  EXPECT_THAT(out, ElementsAreArray(expected));
}

// Zero points past the output's channels are 0.
TEST(PackedParameterWriterTest, ZeroPointsPastTheOutputAreZero) {
  const LayerParameterWriter writer(FirstGenerationChip());
  LayerChannelValues values;
  values.z_out = 1;
  values.zero_points = {0x11, 0x22};
  Bytes out;
  writer.WritePackedParameterBlock(values, Layout(1, 2, 8), {Bytes{}}, 0, 2, 0,
                                   /*with_prolog=*/true, out);
  Bytes expected;
  Word(0x11, expected);
  Word(0, expected);
  EXPECT_THAT(out, ElementsAreArray(expected));
}

TEST(RescalingParameterWriterTest, ChannelsPastTheListsGetZero) {
  LayerChannelValues values;
  values.z_out = 5;
  values.output_scales = {0.5f, 1.5f, 2.5f, 3.5f, 4.5f};
  values.scale_row = true;
  values.int32_values = {1, 2, 3, 4, 5};
  Bytes out;
  Writer().WriteRescalingParameters(values, Layout(5, 3, 12), out);
  Bytes expected;
  for (int32_t block = 0; block < 2; ++block) {
    for (int s = 0; s < 3; ++s) {
      const int c = 3 * block + s;
      Float(c < 5 ? values.output_scales[c] : 0.0f, expected);
    }
    for (int s = 0; s < 3; ++s) {
      const int c = 3 * block + s;
      Word(c < 5 ? c + 1 : 0, expected);
    }
  }
  EXPECT_THAT(out, ElementsAreArray(expected));
}

// A constant of its own shape 2x3x4x5 writes its stored elements in their
// order, also when its output region is padded for the tiles (z 5 -> 8).
TEST(ConstantParameterWriterTest, StoredOrderCutToItsOwnShape) {
  auto store = std::make_shared<ParameterStore>();
  model::LayerProto proto = MakeLayer("constant", k::kConstant);
  proto.mutable_parameter_type()->set_data_type(model::DataType(1));
  model::ConstantLayerParameters& shape = *proto.mutable_constant();
  shape.set_batch_dim(2);
  shape.set_y_dim(3);
  shape.set_x_dim(4);
  shape.set_z_dim(5);
  TypedArray values(1, {2, 3, 4, 5});
  for (int32_t i = 0; i < 120; ++i) values.SetBits(i, 0x0100 + i);
  store->InsertArray("constant", values);
  for (const int32_t z : {5, 8}) {
    SCOPED_TRACE(z);
    GenericLayer constant(proto, store);
    constant.set_parameter_key("constant");
    constant.set_output_region(model::DenseRegion(2, 3, 4, z));
    Bytes out;
    Writer().WriteConstantParameters(constant, out);
    ASSERT_EQ(out.size(), 240u);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0x01);
    EXPECT_EQ(out[238], 119);
    EXPECT_EQ(out[239], 0x01);
  }

  // A shape larger than the array reads past it.
  shape.set_batch_dim(3);
  GenericLayer larger(proto, store);
  larger.set_parameter_key("constant");
  Bytes out;
  EXPECT_EXIT(Writer().WriteConstantParameters(larger, out), ExitedWithCode(1),
              "");
}

// A 32-bit classifier of `classes` classes over an INTERNAL_PADDING of a
// FULLY_CONNECTED layer with three channels of different parameter scales
// and `bias` as its bias.
class ClassifierFixture {
 public:
  ClassifierFixture(int32_t classes, std::vector<int32_t> bias)
      : store_(std::make_shared<ParameterStore>()),
        input_(MakeInputLayer("in", 1, 1, 4), store_),
        fc_(FullyConnected(), store_),
        padding_(MakeLayer("pad", k::kInternalPadding, {"fc"}, 2), store_) {
    model::LayerProto proto = MakeLayer("classifier", k::kClassifier, {"pad"});
    proto.mutable_classifier()->set_op(model::SOFTMAX);
    classifier_ = std::make_unique<ClassifierLayer>(proto, store_);
    fc_.AddInput(&input_);
    padding_.AddInput(&fc_);
    classifier_->AddInput(&padding_);
    input_.set_output_region(model::DenseRegion(1, 1, 1, 4));
    fc_.set_output_region(model::DenseRegion(1, 1, 1, 3));
    padding_.set_output_region(model::DenseRegion(1, 1, 1, 3));
    classifier_->set_output_region(model::DenseRegion(1, 1, 1, classes));
    store_->InsertValueList(fc_.int_values_key(), std::move(bias));
    fc_.ComputeInputQuantization();
    fc_.ComputeParameterQuantization();
    classifier_->Prepare();
  }
  const Layer& classifier() const { return *classifier_; }

 private:
  static model::LayerProto FullyConnected() {
    model::LayerProto fc = MakeLayer("fc", k::kFullyConnected, {"in"}, 2);
    for (double scale : {0.5, 0.25, 0.125}) {
      AddQuantization(fc.mutable_parameter_type(), scale, 0);
    }
    return fc;
  }

  std::shared_ptr<ParameterStore> store_;
  GenericLayer input_;
  GenericLayer fc_;
  GenericLayer padding_;
  std::unique_ptr<ClassifierLayer> classifier_;
};

TEST(ClassifierParameterWriterTest, BiasBehindThePaddingThenScales) {
  ClassifierFixture fixture(3, {11, 22, 33});
  ASSERT_EQ(dynamic_cast<const ClassifierLayer&>(fixture.classifier())
                .classifier_inputs()
                .size(),
            3u);
  Bytes out;
  Writer().WriteClassifierParameters(fixture.classifier(), out);
  ASSERT_EQ(out.size(), 24u);
  Bytes bias;
  for (uint32_t value : {11u, 22u, 33u}) Word(value, bias);
  EXPECT_TRUE(std::equal(bias.begin(), bias.end(), out.begin()));
}

// Three scale records for four classes would be read past.
TEST(ClassifierParameterWriterDeathTest, TooFewScaleRecordsAreFatal) {
  ClassifierFixture fixture(4, {11, 22, 33, 44});
  Bytes out;
  EXPECT_EXIT(Writer().WriteClassifierParameters(fixture.classifier(), out),
              ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::executable
