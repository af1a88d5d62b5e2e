/*
 * Checks the parameter builders by comparing the raw bits of whole arrays and lists with expected
 * values, mostly written out by hand. Small helpers build types, ranges with trailing padding and
 * flat element lists. Fatal preconditions are checked with EXPECT_EXIT, which runs the statement
 * in a child process and expects exit code 1, so the test itself goes on afterwards. The largest
 * case computes its expected array with index arithmetic of its own, separate from the byte
 * offsets used by the code under test.
 */
#include "model/build/parameter_arrays.h"

#include <cmath>
#include <limits>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/shapes/index_range.h"
#include "model/testing/layer_protos.h"

namespace korvex {
namespace {

using ::korvex::testing::AddQuantization;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;

// Gives bit patterns in row-major order, not numbers, so floating-point arrays are compared by
// their encoding.
std::vector<uint32_t> Elements(const TypedArray& array) {
  std::vector<uint32_t> elements;
  for (int32_t i = 0; i < array.size(); ++i) {
    elements.push_back(array.GetBits(i));
  }
  return elements;
}

model::TensorTypeProto TypeOf(int data_type) {
  model::TensorTypeProto type;
  type.set_data_type(static_cast<model::DataType>(data_type));
  return type;
}

// `valid` valid elements followed by `padding` padding elements.
model::IndexRange PaddedRange(int valid, int padding) {
  model::IndexRange range;
  model::RangeAppend(&range, false, valid);
  model::RangeAppend(&range, true, padding);
  return range;
}

TEST(IdentityWeightsTest, DiagonalOfOnes) {
  EXPECT_THAT(Elements(MakeIdentityWeightArray(TypeOf(4), 3)),
              ElementsAre(0x3C00, 0, 0, 0, 0x3C00, 0, 0, 0, 0x3C00));
  EXPECT_THAT(Elements(MakeIdentityWeightArray(TypeOf(3), 2)),
              ElementsAre(0x3F80, 0, 0, 0x3F80));
  // With unit scale and zero point 0, quantized one is the byte 1 and quantized zero is the byte
  // 0.
  const TypedArray bytes = MakeIdentityWeightArray(TypeOf(0), 2);
  EXPECT_EQ(bytes.type(), 0);
  EXPECT_THAT(Elements(bytes), ElementsAre(1, 0, 0, 1));
  EXPECT_EXIT(MakeIdentityWeightArray(TypeOf(5), 2), ExitedWithCode(1), "");
}

TEST(IdentityWeightsTest, IdentityConvolution) {
  model::TensorTypeProto activation = TypeOf(0);
  // A scale and zero point other than 1 and 0 show which type went where: the output type must
  // keep 7, while the parameter type must have scale 1.
  AddQuantization(&activation, 0.5, 7);
  const auto [layer, weights] =
      MakeIdentityConvolution("id", "in", activation, 4);
  EXPECT_EQ(layer.name(), "id");
  EXPECT_THAT(layer.input_layers(), ElementsAre("in"));
  EXPECT_EQ(layer.convolution().z_out_dim(), 4);
  EXPECT_EQ(layer.convolution().window().padding(), 2);
  EXPECT_EQ(layer.convolution().flexible_activation_function().function_case(),
            1);
  EXPECT_EQ(layer.parameter_type().quantization(0).scale(), 1.0);
  EXPECT_EQ(layer.output_type().quantization(0).zero_point(), 7);
  // Four channels give a 4 x 1 x 1 x 4 array, output channels first and input channels last.
  EXPECT_THAT(weights.dims(), ElementsAre(4, 1, 1, 4));
  EXPECT_EQ(layer.kernel_y_dim(), 1);
  EXPECT_EQ(layer.kernel_x_dim(), 1);
  EXPECT_EQ(layer.y_stride(), 1);
  EXPECT_EQ(layer.x_stride(), 1);

  // Float activations keep their own type for the weights.
  const auto [half_layer, half_weights] =
      MakeIdentityConvolution("h", "in", TypeOf(4), 2);
  EXPECT_EQ(half_layer.parameter_type().data_type(), 4);
  EXPECT_EQ(half_weights.type(), 4);
}

TEST(IdentityWeightsTest, WeightTypeOfEachActivationType) {
  // Type 1 also maps to 0, so 16-bit activations still get 8-bit identity weights.
  for (int type : {0, 1, 2, 8, 9}) EXPECT_EQ(IdentityWeightDataType(type), 0);
  EXPECT_EQ(IdentityWeightDataType(3), 3);
  EXPECT_EQ(IdentityWeightDataType(4), 4);
  EXPECT_EXIT(IdentityWeightDataType(5), ExitedWithCode(1), "");
}

TEST(IdentityWeightsTest, UnitScaleTypes) {
  for (int type : {0, 1}) {
    const model::TensorTypeProto unit = MakeUnitScaleTensorType(type);
    EXPECT_EQ(unit.data_type(), type);
    ASSERT_EQ(unit.quantization_size(), 1);
    EXPECT_EQ(unit.quantization(0).scale(), 1.0);
    EXPECT_EQ(unit.quantization(0).zero_point(), 0);
  }
  // Types other than 0 and 1 take the default type, which for type 4 has no quantization entries.
  EXPECT_EQ(MakeUnitScaleTensorType(4).quantization_size(), 0);
}

TEST(QuantizationEntriesTest, CopiesOrDefaultsToTheSymmetricRange) {
  model::TensorTypeProto type = TypeOf(0);
  AddQuantization(&type, 0.5, 3);
  AddQuantization(&type, 0.25, 4);
  const auto entries = QuantizationEntriesOf(type);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].zero_point(), 4);
  // Without entries: the range [-1, 1], so the zero point sits mid-scale.
  const auto defaults = QuantizationEntriesOf(TypeOf(0));
  ASSERT_EQ(defaults.size(), 1u);
  // The range from -1 to 1 is 2 wide and has 255 steps between 8-bit codes. Its exact middle is
  // 127.5, so the zero point may be 127 or 128, which the tolerance of 1 allows.
  EXPECT_NEAR(defaults[0].scale(), 2.0 / 255, 1e-6);
  EXPECT_NEAR(defaults[0].zero_point(), 128, 1);

  EXPECT_EXIT(QuantizationEntriesOf(TypeOf(4)), ExitedWithCode(1), "");
  model::TensorTypeProto no_zero_point = TypeOf(0);
  // The scale is set but the zero point is not, so the entry is rejected for the missing field
  // instead of being read as zero.
  no_zero_point.add_quantization()->set_scale(1.0);
  EXPECT_EXIT(QuantizationEntriesOf(no_zero_point), ExitedWithCode(1), "");
}

TEST(RoundHalfEvenTest, PolicyZero) {
  struct Case {
    double x;
    int32_t expected;
  };
  // The ties 2.5 and 3.5 round in opposite directions, to 2 and 4, which tells half-to-even from
  // half-up. The two values of size 1e9 saturate at bounds that are not symmetric.
  const Case cases[] = {{2.5, 2},   {3.5, 4},         {-0.5, 0},
                        {-2.5, -2}, {1e9, 65535},     {-1e9, -65536},
                        {1.4, 1},   {std::nan(""), 0}};
  for (const Case& c : cases) EXPECT_EQ(RoundHalfEvenToInt(0, c.x), c.expected);
  EXPECT_EQ(RoundHalfEvenToInt(2, 2.5), 2);
  // The same input that saturates under policy 0 is fatal under policy 2.
  EXPECT_EXIT(RoundHalfEvenToInt(2, 1e9), ExitedWithCode(1), "");
  // The value is in range, so the unknown policy is the only cause of the exit.
  EXPECT_EXIT(RoundHalfEvenToInt(1, 0.0), ExitedWithCode(1), "");
}

TEST(RelayoutTest, PaddedOutputChannelHoldsItsZeroPoint) {
  TypedArray source(0, {2, 1, 1, 2});
  // The elements 10 to 13 differ from every zero point used below, so a padding value in the wrong
  // place shows up.
  for (int i = 0; i < 4; ++i) source.SetBits(i, 10 + i);
  model::Region destination = model::DenseRegion(1, 1, 1, 2);
  // Two valid output channels and one padding channel; the other dimensions match the source, so
  // only the batch grows.
  destination.batch = PaddedRange(2, 1);

  model::TensorTypeProto per_channel = TypeOf(0);
  // One entry for each of the three destination channels, the padding one included.
  for (int zero_point : {5, 6, 9})
    AddQuantization(&per_channel, 1.0, zero_point);
  // Channels 0 and 1 are first filled with 5 and 6 and then overwritten by the copy, so only the
  // padding channel's 9 remains visible.
  EXPECT_THAT(Elements(PadParameterArray(per_channel, source, destination)),
              ElementsAre(10, 11, 12, 13, 9, 9));

  model::TensorTypeProto single = TypeOf(0);
  AddQuantization(&single, 1.0, 5);
  EXPECT_THAT(Elements(PadParameterArray(single, source, destination)),
              ElementsAre(10, 11, 12, 13, 5, 5));

  // Float weights pad with 0.0.
  TypedArray half(4, {2, 1, 1, 2});
  // The source has no zero elements, so the two zeros at the end can only come from padding.
  for (int i = 0; i < 4; ++i) half.SetBits(i, 0x3C00);
  EXPECT_THAT(Elements(PadParameterArray(TypeOf(4), half, destination)),
              ElementsAre(0x3C00, 0x3C00, 0x3C00, 0x3C00, 0, 0));
  // Type 2 is rejected before the element size of the source is looked at.
  EXPECT_EXIT(PadParameterArray(TypeOf(2), source, destination),
              ExitedWithCode(1), "");
  // Two entries for three output channels.
  model::TensorTypeProto two = TypeOf(0);
  AddQuantization(&two, 1.0, 5);
  AddQuantization(&two, 1.0, 6);
  EXPECT_EXIT(PadParameterArray(two, source, destination), ExitedWithCode(1),
              "");
  // Three valid output channels where the source has two.
  model::Region wider = model::DenseRegion(3, 1, 1, 2);
  // The type has a single entry, which fits any channel count, so the exit comes from the valid
  // counts, 3 against 2.
  EXPECT_EXIT(PadParameterArray(single, source, wider), ExitedWithCode(1), "");
}

// Padding inside every dimension of 16-bit weights: each valid element
// lands where its dimension's valid positions put it, the rest holds the
// zero point.
TEST(RelayoutTest, PaddingInEveryDimensionKeepsEachElementsPlace) {
  TypedArray source(1, {2, 2, 3, 3});
  // The 36 elements get the distinct values 1000 to 1035, so a swapped pair is noticed and none
  // can be taken for the padding value 77.
  for (int i = 0; i < source.size(); ++i) source.SetBits(i, 1000 + i);
  // Per dimension: segments as (padding?, length).
  const std::vector<std::vector<std::pair<bool, int>>> layouts = {
      {{false, 1}, {true, 2}, {false, 1}},
      {{true, 1}, {false, 2}},
      {{false, 3}, {true, 1}},
      {{false, 1}, {true, 1}, {false, 2}, {true, 2}}};
  // Only a starting point: the loop below replaces each of the four ranges with an empty one
  // before appending its segments.
  model::Region destination = model::DenseRegion(1, 1, 1, 1);
  model::IndexRange* ranges[] = {&destination.batch, &destination.y,
                                 &destination.x, &destination.z};
  // The expected valid positions are worked out from the layouts alone: batch {0, 3}, y {1, 2}, x
  // {0, 1, 2} and z {0, 2, 3}, with total sizes 4, 3, 4 and 6.
  std::vector<std::vector<int>> valid(4);
  std::vector<int> sizes(4, 0);
  for (int d = 0; d < 4; ++d) {
    *ranges[d] = model::IndexRange();
    for (const auto& [padding, length] : layouts[d]) {
      model::RangeAppend(ranges[d], padding, length);
      for (int i = 0; i < length; ++i) {
        if (!padding) valid[d].push_back(sizes[d] + i);
      }
      sizes[d] += length;
    }
  }
  model::TensorTypeProto type = TypeOf(1);
  AddQuantization(&type, 1.0, 77);

  const TypedArray result = PadParameterArray(type, source, destination);

  ASSERT_THAT(result.dims(), ElementsAre(4, 3, 4, 6));
  // Starts with all 288 elements as padding; the loops then place the 36 valid ones, leaving 252
  // at 77.
  std::vector<uint32_t> expected(result.size(), 77);
  for (int b = 0; b < 2; ++b) {
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) {
        for (int z = 0; z < 3; ++z) {
          // For b = 1, y = 0, x = 0, z = 1 the target is ((3 * 3 + 1) * 4 + 0) * 6 + 2 = 242. The
          // source index is ((1 * 2 + 0) * 3 + 0) * 3 + 1 = 19, so the element there must be 1019.
          const int to =
              ((valid[0][b] * 3 + valid[1][y]) * 4 + valid[2][x]) * 6 +
              valid[3][z];
          expected[to] = 1000 + ((b * 2 + y) * 3 + x) * 3 + z;
        }
      }
    }
  }
  EXPECT_EQ(Elements(result), expected);
}

TEST(RelayoutTest, ChannelQuantizationFollowsTheChannels) {
  model::TensorTypeProto type = TypeOf(0);
  AddQuantization(&type, 0.5, 1);
  AddQuantization(&type, 0.25, 2);
  model::Region source = model::DenseRegion(2, 1, 1, 1);
  model::Region destination = model::DenseRegion(3, 1, 1, 1);
  destination.batch = model::IndexRange();
  // The padding comes first, so both valid channels shift by one and an entry left at its old
  // index would be noticed.
  model::RangeAppend(&destination.batch, true, 1);
  model::RangeAppend(&destination.batch, false, 2);
  RelayoutChannelQuantization(source, destination, &type);
  ASSERT_EQ(type.quantization_size(), 3);
  EXPECT_EQ(type.quantization(0).zero_point(), 1);  // A copy of entry 0.
  EXPECT_EQ(type.quantization(1).zero_point(), 1);
  EXPECT_EQ(type.quantization(2).zero_point(), 2);

  // A single entry serves every channel and stays as it is.
  model::TensorTypeProto single = TypeOf(0);
  AddQuantization(&single, 0.5, 1);
  RelayoutChannelQuantization(source, destination, &single);
  EXPECT_EQ(single.quantization_size(), 1);

  // Two valid source channels cannot fill three valid destination ones.
  model::TensorTypeProto two = TypeOf(0);
  AddQuantization(&two, 1.0, 1);
  AddQuantization(&two, 1.0, 2);
  // Source and destination have no equal number of valid channels here, and with two entries the
  // early return for single entries does not apply.
  EXPECT_EXIT(
      RelayoutChannelQuantization(source, model::DenseRegion(3, 1, 1, 1), &two),
      ExitedWithCode(1), "");
}

TEST(ExpandValuesTest, ValidValuesAndFill) {
  const model::IndexRange range = PaddedRange(2, 1);
  EXPECT_THAT(ExpandValuesOverRange({7}, range, -1), ElementsAre(7, 7, -1));
  // Two values for two valid positions are taken in order, and the padding position gets the fill.
  EXPECT_THAT(ExpandValuesOverRange({4, 5}, range, -1), ElementsAre(4, 5, -1));
  // A single value that equals the fill shrinks back to one entry.
  EXPECT_THAT(ExpandValuesOverRange({3}, range, 3), ElementsAre(3));
  // A full list keeps its length even when every entry equals the fill.
  EXPECT_THAT(ExpandValuesOverRange({3, 3}, range, 3), ElementsAre(3, 3, 3));
  // Three values equal the range's total size but not its two valid elements, and it is the valid
  // count that has to match.
  EXPECT_EXIT(ExpandValuesOverRange({1, 2, 3}, range, 0), ExitedWithCode(1),
              "");
  // A range with no padding is fatal even for a single value.
  EXPECT_EXIT(ExpandValuesOverRange({1}, PaddedRange(2, 0), 0),
              ExitedWithCode(1), "");
}

TEST(NeutralPadValueTest, Table) {
  struct Case {
    std::vector<int> activations;
    uint32_t float_value;
    uint32_t integer_value;
  };
  const Case cases[] = {
      {{4, 5}, 0x7F800000u, 0x7FFFFFFFu},
      {{9, 10}, 0xFF800000u, 0x80000000u},
      {{1, 2, 3, 6, 7, 8, 11, 12, 13, 14, 15}, 0x80000000u, 0u}};
  for (const Case& c : cases) {
    for (int activation : c.activations) {
      // Streaming the activation number names the failing entry, since many of them share one
      // expected value.
      EXPECT_EQ(ActivationNeutralPadValue(activation, true), c.float_value)
          << activation;
      EXPECT_EQ(ActivationNeutralPadValue(activation, false), c.integer_value)
          << activation;
    }
  }
  // 0 and 16 lie just outside the accepted values on either side.
  EXPECT_EXIT(ActivationNeutralPadValue(0, false), ExitedWithCode(1), "");
  EXPECT_EXIT(ActivationNeutralPadValue(16, false), ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex
