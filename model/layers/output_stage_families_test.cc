// The output stages of pooling, reduction and rescaling layers.

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/layers/pooling_output_stage.h"
#include "model/layers/reduction_output_stage.h"
#include "model/layers/rescaling_output_stage.h"

namespace korvex {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr float kInf = std::numeric_limits<float>::infinity();

// The constant coefficient is 0 and the linear one is 1, so after scaling the second coefficient
// is the applied scale itself. The domain is present, which lets the same polynomial serve mode 0
// as well.
model::PiecewisePolynomial TanhLike() {
  model::PiecewisePolynomial polynomial;
  polynomial.pieces.push_back({-4.0f, 4.0f, {0.0f, 1.0f}});
  polynomial.degree = 1;
  polynomial.covered_range = std::make_pair(-4.0f, 4.0f);
  return polynomial;
}

// The bounds are captured by copy, so the reader stays valid after this function returns.
OutputRangeReader Range(float low, float high) {
  return [=] { return std::make_pair(low, high); };
}

// ---- Pooling.

PoolingOutputStageInputs MaxPooling(int32_t output_type) {
  // A valid baseline that tests alter one field at a time. The scales give a multiplier of 0.5 /
  // 0.25 = 2, and the top of the range gives 63.75 / 0.25 = 255.
  PoolingOutputStageInputs in;
  in.mode = 1;
  in.activation = 1;
  in.input_data_type = 0;
  in.output_data_type = output_type;
  in.input_records = {{128, 0.5f}};
  in.output_record = {0, 0.25f};
  in.output_range = Range(0.0f, 63.75f);
  return in;
}

TEST(PoolingOutputStageTest, MaxSubtractsInputZeroPointAndClamps) {
  const LayerEvaluator eight_bit = MakePoolingOutputStage(MaxPooling(0));
  EXPECT_EQ(eight_bit.index(), 0);
  const RescaleEvaluator& record = eight_bit.rescale();
  // The bias is the negated input zero point, so adding it to the accumulated value removes the
  // 128.
  EXPECT_THAT(record.bias.Values(), ElementsAre(-128));
  EXPECT_THAT(record.multipliers_a, ElementsAre(2.0f));
  EXPECT_THAT(record.multipliers_b, ElementsAre(2.0f));
  EXPECT_EQ(record.low, 0.0f);
  EXPECT_EQ(record.high, 255.0f);
  EXPECT_EQ(std::get<uint16_t>(record.offset), 0);

  // A 32-bit output keeps the input scale and the unscaled range.
  const LayerEvaluator wide = MakePoolingOutputStage(MaxPooling(2));
  // The index is the bare data type, 2. The multiplier stays at 0.5 and the bound at 63.75 because
  // the 0.25 output scale is not used here.
  EXPECT_EQ(wide.index(), 2);
  EXPECT_THAT(wide.rescale().multipliers_a, ElementsAre(0.5f));
  EXPECT_EQ(wide.rescale().high, 63.75f);
  EXPECT_EQ(std::get<int32_t>(wide.rescale().offset), 0);

  // Only the mode changes. The input record still has zero point 128, yet mode 3 must leave it out
  // of the bias.
  PoolingOutputStageInputs sum = MaxPooling(0);
  sum.mode = 3;
  EXPECT_THAT(MakePoolingOutputStage(sum).rescale().bias.Values(), IsEmpty());

  PoolingOutputStageInputs float_source = MaxPooling(5);
  float_source.float_source = true;
  float_source.input_data_type = 3;
  const LayerEvaluator floats = MakePoolingOutputStage(float_source);
  // A float source adds 12 to the output type 5. Its input type 3 also means that no zero point is
  // subtracted, even though the record still carries 128.
  EXPECT_EQ(floats.index(), 17);
  EXPECT_THAT(floats.rescale().bias.Values(), IsEmpty());
}

// Only integer inputs (8, 16 and 32 bits) carry a zero point to subtract.
TEST(PoolingOutputStageTest, MaxBiasFollowsTheInputType) {
  // Type 0 is covered by the test above. The lists are compared whole, so the empty row checks
  // that the bias has no entry at all and not merely a zero.
  const std::pair<int32_t, std::vector<int64_t>> cases[] = {
      {1, {-128}}, {2, {-128}}, {3, {}}};
  for (const auto& [input_type, bias] : cases) {
    PoolingOutputStageInputs in = MaxPooling(0);
    in.input_data_type = input_type;
    EXPECT_EQ(MakePoolingOutputStage(in).rescale().bias.Values(), bias)
        << input_type;
  }
}

TEST(PoolingOutputStageTest, MaxWithSplineActivation) {
  PoolingOutputStageInputs in = MaxPooling(0);
  in.activation = 8;
  in.activation_function = true;
  in.output_range = nullptr;  // Not read on this branch.
  in.spline = [] { return TanhLike(); };
  const LayerEvaluator evaluator = MakePoolingOutputStage(in);
  // The index is 6 for a function record plus output type 0. The output scale moves into the
  // polynomial, so the multiplier stays at the input scale 0.5 and the linear coefficient becomes
  // 1 x 4.
  EXPECT_EQ(evaluator.index(), 6);
  const FunctionEvaluator& record = evaluator.function();
  EXPECT_EQ(record.mode, 0);
  EXPECT_THAT(record.multipliers_a, ElementsAre(0.5f));
  EXPECT_THAT(record.polynomial.pieces[0].coefficients,
              ElementsAre(0.0f, 4.0f));
  EXPECT_THAT(record.bias.Values(), ElementsAre(-128));

  // Unlike the rescale record, a 32-bit output still scales the function.
  in.output_data_type = 2;
  const LayerEvaluator wide = MakePoolingOutputStage(in);
  // Index 8 is 6 for the function record plus type 2.
  EXPECT_EQ(wide.index(), 8);
  EXPECT_THAT(wide.function().polynomial.pieces[0].coefficients,
              ElementsAre(0.0f, 4.0f));
}

TEST(PoolingOutputStageTest, AverageDividesByCommonMultiple) {
  PoolingOutputStageInputs in;
  in.mode = 2;
  in.activation = 2;
  in.common_multiple = 36;
  in.input_records = {{0, 0.5f}};
  in.output_record = {9, 0.25f};
  const LayerEvaluator evaluator = MakePoolingOutputStage(in);
  EXPECT_EQ(evaluator.index(), 0);
  // This works out to about 0.0556. The matcher compares floats exactly, so the grouping counts:
  // the scales are divided first and the common multiple last.
  const float expected = (0.5f / 0.25f) / 36.0f;
  EXPECT_THAT(evaluator.rescale().multipliers_a, ElementsAre(expected));
  EXPECT_THAT(evaluator.rescale().multipliers_b, ElementsAre(expected));
  // No range reader is set in this test, and the bounds must come out infinite without one.
  EXPECT_EQ(evaluator.rescale().low, -kInf);
  EXPECT_EQ(evaluator.rescale().high, kInf);
  EXPECT_EQ(std::get<uint16_t>(evaluator.rescale().offset), 9);

  // A 32-bit output divides by the output scale too; a float source moves
  // to its own side.
  in.output_data_type = 2;
  in.float_source = true;
  const LayerEvaluator wide = MakePoolingOutputStage(in);
  // Index 14 is 12 for the float source plus output type 2. The multiplier is the same as for 8
  // bits, unlike in max pooling, where a 32-bit output leaves the output scale out.
  EXPECT_EQ(wide.index(), 14);
  EXPECT_THAT(wide.rescale().multipliers_a, ElementsAre(expected));
  EXPECT_EQ(std::get<int32_t>(wide.rescale().offset), 0);
}

TEST(PoolingOutputStageTest, ArgmaxStaysOnIntegerSide) {
  PoolingOutputStageInputs in;
  in.mode = 4;
  in.activation = 1;
  in.float_source = true;
  in.input_data_type = 3;
  in.output_data_type = 1;
  const LayerEvaluator evaluator = MakePoolingOutputStage(in);
  // The input is a float source, which would add 12 in the other modes, but here the index must be
  // the bare output type 1. Mode 5 follows the same rule.
  EXPECT_EQ(evaluator.index(), 1);
  EXPECT_THAT(evaluator.rescale().multipliers_a, ElementsAre(1.0f));
  in.mode = 5;
  const LayerEvaluator mode_five = MakePoolingOutputStage(in);
  EXPECT_EQ(mode_five.index(), 1);
  EXPECT_EQ(mode_five.rescale().low, -kInf);
}

// Each case is meant to break one rule, so the settings around it are kept valid or repaired
// before the next case. Otherwise an earlier check could end the process and the test would pass
// for the wrong reason.
TEST(PoolingOutputStageDeathTest, BrokenContracts) {
  PoolingOutputStageInputs average;
  average.mode = 2;
  average.activation = 1;  // Not LINEAR.
  average.common_multiple = 1;
  average.input_records = {{0, 1.0f}};
  EXPECT_EXIT(MakePoolingOutputStage(average), testing::ExitedWithCode(1), "");
  // The activation is repaired first, so the exit now comes from the activation function, which
  // average pooling does not accept.
  average.activation = 2;
  average.activation_function = true;
  EXPECT_EXIT(MakePoolingOutputStage(average), testing::ExitedWithCode(1), "");

  PoolingOutputStageInputs argmax;
  argmax.mode = 4;
  // The two argmax cases break the output record one half at a time: first the scale is 0.5 with
  // zero point 0, then the zero point is 1 with scale 1.
  argmax.output_record = {0, 0.5f};
  EXPECT_EXIT(MakePoolingOutputStage(argmax), testing::ExitedWithCode(1), "");
  argmax.output_record = {1, 1.0f};
  EXPECT_EXIT(MakePoolingOutputStage(argmax), testing::ExitedWithCode(1), "");
  // The baseline builds with one input record, so the second record alone causes the exit.
  PoolingOutputStageInputs two_inputs = MaxPooling(0);
  two_inputs.input_records.push_back({0, 1.0f});
  EXPECT_EXIT(MakePoolingOutputStage(two_inputs), testing::ExitedWithCode(1),
              "");

  PoolingOutputStageInputs nan_scale = MaxPooling(0);
  nan_scale.output_record.scale = std::nanf("");
  EXPECT_EXIT(MakePoolingOutputStage(nan_scale), testing::ExitedWithCode(1),
              "");
  PoolingOutputStageInputs failing_spline = MaxPooling(0);
  failing_spline.activation_function = true;
  // The lambda returns a plain status, which converts to the reader's StatusOr result. The failure
  // must end the process, not yield a record.
  failing_spline.spline = [] { return absl::InternalError("no spline"); };
  EXPECT_EXIT(MakePoolingOutputStage(failing_spline),
              testing::ExitedWithCode(1), "");
  // Output types run from 0 to 5, so 6 is the first value past the end.
  EXPECT_EXIT(MakePoolingOutputStage(MaxPooling(6)), testing::ExitedWithCode(1),
              "");
}

// ---- Reduction.

ReductionOutputStageInputs Reduction(int32_t op) {
  // A valid baseline whose scales give 0.5 / 0.25 = 2 before any division by an element count. The
  // sizes 4, 4 and 8 give distinct counts for y with x (16) and for z alone (8).
  ReductionOutputStageInputs in;
  in.op = op;
  in.input_records = {{10, 0.5f}};
  in.output_record = {3, 0.25f};
  in.input_y = 4;
  in.input_x = 4;
  in.input_z = 8;
  return in;
}

TEST(ReductionOutputStageTest, MaxIsUnclampedWithZeroPointBias) {
  const LayerEvaluator evaluator = MakeReductionOutputStage(Reduction(1));
  EXPECT_EQ(evaluator.index(), 0);
  const RescaleEvaluator& record = evaluator.rescale();
  // The input zero point 10 is removed through the bias, while the output zero point 3 goes into
  // the offset. No range is supplied, so both bounds stay infinite.
  EXPECT_THAT(record.bias.Values(), ElementsAre(-10));
  EXPECT_THAT(record.multipliers_a, ElementsAre(2.0f));
  EXPECT_EQ(record.low, -kInf);
  EXPECT_EQ(record.high, kInf);
  EXPECT_EQ(std::get<uint16_t>(record.offset), 3);
}

// Integer inputs up to 32 bits subtract their zero point; a float source
// takes its own side with no bias.
TEST(ReductionOutputStageTest, MaxBiasAndSideFollowTheInput) {
  struct Case {
    int32_t input_type;
    bool float_source;
    int index;
    std::vector<int64_t> bias;
  };
  // The input records are the same in all rows, with zero point 10. The last row shows that the
  // input type and the float source, not the record, decide whether it is subtracted, and its
  // index is 12 plus output type 0.
  const Case cases[] = {
      {1, false, 0, {-10}}, {2, false, 0, {-10}}, {3, true, 12, {}}};
  for (const Case& c : cases) {
    ReductionOutputStageInputs in = Reduction(1);
    in.input_data_type = c.input_type;
    in.float_source = c.float_source;
    const LayerEvaluator evaluator = MakeReductionOutputStage(in);
    EXPECT_EQ(evaluator.index(), c.index) << c.input_type;
    EXPECT_EQ(evaluator.rescale().bias.Values(), c.bias) << c.input_type;
  }
}

TEST(ReductionOutputStageTest, MeanCountsReducedElements) {
  struct Case {
    bool y, x, z;
    float multiplier;
  };
  // The base multiplier 2 is divided by the product of the reduced sizes: 2 / 16 = 0.125 and 2 / 8
  // = 0.25. An axis that is not reduced counts as one, so the middle row keeps 2.
  const Case cases[] = {
      {true, true, false, 0.125f},  // 16 elements.
      {false, false, false, 2.0f},  // Batch only: one element.
      {false, false, true, 0.25f},  // 8 elements.
  };
  for (const Case& c : cases) {
    ReductionOutputStageInputs in = Reduction(3);
    in.reduces_y = c.y;
    in.reduces_x = c.x;
    in.reduces_z = c.z;
    const LayerEvaluator evaluator = MakeReductionOutputStage(in);
    EXPECT_THAT(evaluator.rescale().multipliers_a, ElementsAre(c.multiplier));
    // Unlike the maximum, the mean carries no bias here, although the input zero point is 10.
    EXPECT_THAT(evaluator.rescale().bias.Values(), IsEmpty());
    EXPECT_EQ(evaluator.rescale().high, kInf);
    EXPECT_EQ(std::get<uint16_t>(evaluator.rescale().offset), 3);
  }
  ReductionOutputStageInputs float_source = Reduction(3);
  float_source.float_source = true;
  float_source.output_data_type = 1;
  // Index 13 is 12 for the float source plus output type 1.
  EXPECT_EQ(MakeReductionOutputStage(float_source).index(), 13);
}

TEST(ReductionOutputStageTest, MeanWithSplineActivation) {
  ReductionOutputStageInputs in = Reduction(3);
  in.reduces_y = in.reduces_x = true;
  in.activation = 8;
  in.activation_is_spline = true;
  in.function_mode = 2;
  in.spline = [] { return TanhLike(); };
  in.output_data_type = 4;
  const LayerEvaluator evaluator = MakeReductionOutputStage(in);
  // Index 10 is 6 for the function record plus output type 4.
  EXPECT_EQ(evaluator.index(), 10);
  // The element count goes into the multiplier, 0.5 / 16 = 0.03125, and the output scale does not.
  // That scale appears in the polynomial instead, where the linear coefficient becomes 4.
  EXPECT_THAT(evaluator.function().multipliers_a, ElementsAre(0.03125f));
  EXPECT_EQ(evaluator.function().mode, 2);
  EXPECT_THAT(evaluator.function().polynomial.pieces[0].coefficients,
              ElementsAre(0.0f, 4.0f));
}

TEST(ReductionOutputStageTest, MeanKeepsClampActivation) {
  ReductionOutputStageInputs in = Reduction(3);
  in.activation = 6;  // RELU.
  in.output_range = Range(0.0f, 63.0f);
  const LayerEvaluator evaluator = MakeReductionOutputStage(in);
  const RescaleEvaluator& record = evaluator.rescale();
  EXPECT_EQ(record.low, 0.0f);
  // The range is taken to output units, so 63 / 0.25 = 252.
  EXPECT_EQ(record.high, 252.0f);
}

TEST(ReductionOutputStageDeathTest, BrokenContracts) {
  // These output types are rejected for the maximum. Types 2 and 5 are valid in other families, so
  // the limit belongs to this stage, while 6 is out of range everywhere.
  for (int32_t type : {2, 5, 6}) {
    ReductionOutputStageInputs in = Reduction(1);
    in.output_data_type = type;
    EXPECT_EXIT(MakeReductionOutputStage(in), testing::ExitedWithCode(1), "");
  }
  // Operations 1 and 3 are the ones built in the tests above, and their neighbours must be
  // refused.
  for (int32_t op : {0, 2, 4}) {
    EXPECT_EXIT(MakeReductionOutputStage(Reduction(op)),
                testing::ExitedWithCode(1), "");
  }
  // The mean accepts this activation in the test above, but the maximum does not.
  ReductionOutputStageInputs relu_max = Reduction(1);
  relu_max.activation = 6;
  EXPECT_EXIT(MakeReductionOutputStage(relu_max), testing::ExitedWithCode(1),
              "");
  // Both accepted operations need exactly one input record, so each is tried with a second one.
  for (int32_t op : {1, 3}) {
    ReductionOutputStageInputs two_inputs = Reduction(op);
    two_inputs.input_records.push_back({0, 1.0f});
    EXPECT_EXIT(MakeReductionOutputStage(two_inputs),
                testing::ExitedWithCode(1), "")
        << op;
  }
}

// ---- Rescaling.

TEST(RescalingScaleListTest, PadsAndCollapses) {
  constexpr float kMax = std::numeric_limits<float>::max();
  struct Case {
    std::vector<float> listed;
    int32_t padding;
    int32_t z_size;
    std::vector<float> expected;
  };
  // Padding 1 fills with the largest float, 2 with its negative, 3 with zero, and 0 adds nothing,
  // so {1, 2} stays shorter than z size 4. Filling comes before collapsing: an empty list with
  // padding 1 becomes three equal entries and then one. A list longer than the z size is not cut.
  const Case cases[] = {
      {{1, 2}, 3, 4, {1, 2, 0, 0}}, {{}, 1, 3, {kMax}},
      {{1}, 2, 2, {1, -kMax}},      {{3, 3, 3}, 0, 3, {3}},
      {{3, 3, 4}, 0, 3, {3, 3, 4}}, {{1, 2}, 0, 4, {1, 2}},
      {{1, 2, 3}, 3, 2, {1, 2, 3}}, {{}, 0, 4, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RescalingScaleList(c.listed, c.padding, c.z_size), c.expected);
  }
  // Not-a-number entries never count as equal.
  EXPECT_EQ(RescalingScaleList({std::nanf(""), std::nanf("")}, 0, 2).size(),
            2u);
}

// A valid baseline for the rescaling tests. Padding 3 extends the scales {1, 2} with zeros to the
// z size 4, giving {1, 2, 0, 0}.
RescalingOutputStageInputs Rescaling(int32_t output_type) {
  RescalingOutputStageInputs in;
  in.listed_scales = {1.0f, 2.0f};
  in.scales_padding = 3;
  in.output_z_size = 4;
  in.output_data_type = output_type;
  in.input_records = {{0, 0.5f}};
  in.output_record = {5, 0.25f};
  in.combine_scales = [](const std::vector<float>& extra) {
    return CombinedScaleLists{0, extra, {}};
  };
  in.output_range = Range(-1.0f, 2.0f);
  return in;
}

TEST(RescalingOutputStageTest, RescaleRecord) {
  const LayerEvaluator evaluator = MakeRescalingOutputStage(Rescaling(0));
  EXPECT_EQ(evaluator.index(), 0);
  const RescaleEvaluator& record = evaluator.rescale();
  // Each scale is multiplied by 0.5 x 4, so 1 and 2 become 2 and 4 and the padded zeros stay zero.
  // The bounds take only the factor 4, which turns [-1, 2] into [-4, 8].
  EXPECT_THAT(record.multipliers_a, ElementsAre(2.0f, 4.0f, 0.0f, 0.0f));
  EXPECT_THAT(record.multipliers_b, ElementsAre(2.0f));
  EXPECT_EQ(record.low, -4.0f);
  EXPECT_EQ(record.high, 8.0f);
  EXPECT_EQ(std::get<uint16_t>(record.offset), 5);

  const LayerEvaluator half = MakeRescalingOutputStage(Rescaling(4));
  EXPECT_EQ(half.index(), 4);
  // The half-precision form holds zero here, although the output record's zero point is 5.
  EXPECT_EQ(std::get<model::HalfParts>(half.rescale().offset).exponent, 0);

  // Without exactly one input record the input scale is 1.
  RescalingOutputStageInputs two_inputs = Rescaling(0);
  // The first record's scale 0.5 is no longer used, so scale 1 gives 1 x 1 x 4 = 4.
  two_inputs.input_records.push_back({0, 0.125f});
  EXPECT_THAT(MakeRescalingOutputStage(two_inputs).rescale().multipliers_a,
              ElementsAre(4.0f, 8.0f, 0.0f, 0.0f));
}

TEST(RescalingOutputStageTest, BiasesAreReadWhenAsked) {
  std::vector<int32_t> stored;
  RescalingOutputStageInputs in = Rescaling(0);
  in.bias = BiasSource::FromReader([&stored] { return stored; });
  const LayerEvaluator evaluator = MakeRescalingOutputStage(in);
  // The list was empty when the stage was built, so seeing {7, 8} proves that the reader was
  // carried into the record and not called early. It refers to `stored`, which must outlive the
  // evaluator.
  stored = {7, 8};
  EXPECT_THAT(evaluator.rescale().bias.Values(), ElementsAre(7, 8));
}

TEST(RescalingOutputStageTest, FunctionRecordAndLoadExponent) {
  RescalingOutputStageInputs in = Rescaling(1);
  in.activation_function = true;
  in.function_mode = 1;
  in.spline = [] { return TanhLike(); };
  // The function branch must not call this reader, since calling an empty std::function throws.
  in.output_range = nullptr;
  const LayerEvaluator function = MakeRescalingOutputStage(in);
  // Index 7 is 6 for the function record plus output type 1.
  EXPECT_EQ(function.index(), 7);
  EXPECT_EQ(function.function().mode, 1);
  EXPECT_THAT(function.function().multipliers_a,
              ElementsAre(0.5f, 1.0f, 0.0f, 0.0f));
  // The polynomial carries the output scale; the offset is the zero point.
  EXPECT_THAT(function.function().polynomial.pieces[0].coefficients,
              ElementsAre(0.0f, 4.0f));
  EXPECT_EQ(std::get<uint16_t>(function.function().offset), 5);

  RescalingOutputStageInputs load = Rescaling(0);
  load.load_exponent = true;
  // Both zero points are accepted with scale 1. The index is 12 for output type 0, so loading an
  // exponent moves the stage to the float side.
  for (uint16_t zero_point : {127, 0}) {
    load.input_records = {{zero_point, 1.0f}};
    EXPECT_EQ(MakeRescalingOutputStage(load).index(), 12) << zero_point;
  }
}

TEST(RescalingOutputStageDeathTest, BrokenContracts) {
  // Output type 2 is refused here, although pooling accepts it.
  EXPECT_EXIT(MakeRescalingOutputStage(Rescaling(2)),
              testing::ExitedWithCode(1), "");
  RescalingOutputStageInputs load = Rescaling(0);
  load.load_exponent = true;
  // Each input breaks one half of the rule: 128 is not an accepted zero point, and 0.5 is not the
  // required scale.
  for (StageQuantization input :
       {StageQuantization{128, 1.0f}, StageQuantization{127, 0.5f}}) {
    load.input_records = {input};
    EXPECT_EXIT(MakeRescalingOutputStage(load), testing::ExitedWithCode(1), "")
        << input.zero_point;
  }
  RescalingOutputStageInputs parameters = Rescaling(0);
  // The baseline builds without this count, so the count alone causes the exit.
  parameters.parameter_record_count = 1;
  EXPECT_EXIT(MakeRescalingOutputStage(parameters), testing::ExitedWithCode(1),
              "");
  RescalingOutputStageInputs function = Rescaling(0);
  function.activation_function = true;
  function.spline = [] { return TanhLike(); };
  // The rescale path accepts two input records and takes 1 as the input scale, but the function
  // path must refuse them. The spline carries a domain, so a missing one cannot be the cause of
  // the exit.
  function.input_records.push_back({0, 1.0f});
  EXPECT_EXIT(MakeRescalingOutputStage(function), testing::ExitedWithCode(1),
              "");
}

}  // namespace
}  // namespace korvex
