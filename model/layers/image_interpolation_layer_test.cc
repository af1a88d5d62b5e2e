#include "model/layers/image_interpolation_layer.h"

#include <memory>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/build/model_builder.h"
#include "model/graph/layer_graph.h"
#include "model/testing/layer_protos.h"

namespace korvex {
namespace {

using ::testing::ExitedWithCode;
using Parameters = model::ImageInterpolationLayerParameters;

TEST(InterpolationStepTest, Examples) {
  struct Case {
    const char* what;
    int f;
    InterpolationAxis axis;
    uint32_t index;
    InterpolationStep expected;
  };
  const Case cases[] = {
      {"exact halving",
       7,
       {10, 5, Parameters::TENSORFLOW_DEFAULT},
       3,
       {6, 0, 256, 0}},
      {"halving, balanced",
       7,
       {10, 5, Parameters::BALANCED_ENDPOINTS},
       3,
       {6, 64, 256, 0}},
      {"align corners",
       7,
       {5, 9, Parameters::TENSORFLOW_ALIGN_CORNERS},
       8,
       {4, 0, 64, 64}},
      {"16-bit ratio 1.5",
       16,
       {3, 2, Parameters::TENSORFLOW_DEFAULT},
       1,
       {1, 0x8000, 98304, 0x8000}},
      // The step saturates; the position advances by the exact ratio.
      {"saturated step",
       7,
       {40, 5, Parameters::TENSORFLOW_DEFAULT},
       1,
       {8, 0, 0x3ff, 0x7f}},
      {"custom",
       7,
       {8, 8, Parameters::CUSTOM, 64, 200, 7},
       2,
       {3, 80, 200, 72}},
      // A single output in align-corners mode uses e = 0: ratio = in.
      {"align corners, one output",
       7,
       {3, 1, Parameters::TENSORFLOW_ALIGN_CORNERS},
       1,
       {3, 0, 384, 0}},
      // A 7-bit step keeps the low 16 bits of a custom stride.
      {"custom, wide stride",
       7,
       {8, 8, Parameters::CUSTOM, 0, 0x12345, 7},
       1,
       {0x246, 0x45, 0x2345, 0x45}},
      // Align corners never halves exactly: ratio 9 / 4.
      {"align corners, in twice out",
       7,
       {10, 5, Parameters::TENSORFLOW_ALIGN_CORNERS},
       1,
       {2, 32, 288, 32}},
      // Balanced endpoints start ratio - 1 = 1 in: ratio 10 / 5.
      {"balanced, downsampling",
       7,
       {9, 4, Parameters::BALANCED_ENDPOINTS},
       1,
       {3, 0, 256, 0}},
      // The position advances by the double ratio 144 / 67 (2.14925...,
      // 140853 in 16 fraction bits); the step takes its float, 140854.
      {"double ratio",
       16,
       {144, 67, Parameters::TENSORFLOW_DEFAULT},
       1,
       {2, 140853 - 131072, 140854, 140854 - 131072}},
      {"half-pixel centers",
       16,
       {4, 8, Parameters::HALF_PIXEL_CENTERS},
       2,
       {1, 0x1c72, 0x8e39, 0x8e39}},
  };
  for (const Case& c : cases) {
    const InterpolationStep step =
        ComputeInterpolationStep(c.f, c.axis, c.index);
    EXPECT_EQ(step.integer, c.expected.integer) << c.what;
    EXPECT_EQ(step.fraction, c.expected.fraction) << c.what;
    EXPECT_EQ(step.step, c.expected.step) << c.what;
    EXPECT_EQ(step.step_register, c.expected.step_register) << c.what;
  }
}

// One integer bit holds steps below two source positions; 16 fraction
// bits and 16 integer bits hold any step.
TEST(InterpolationStepTest, StepsThatFitTheFixedPointFields) {
  struct Case {
    const char* what;
    int f;
    int integer_bits;
    InterpolationAxis axis;
    bool fits;
  };
  const Case cases[] = {
      {"halving", 7, 1, {8, 4, Parameters::TENSORFLOW_DEFAULT}, false},
      {"aligned corners, step 2",
       7,
       1,
       {9, 5, Parameters::TENSORFLOW_ALIGN_CORNERS},
       false},
      {"rounded up to 2",
       7,
       1,
       {511, 256, Parameters::TENSORFLOW_DEFAULT},
       false},
      {"shrinking by 1.8", 7, 1, {9, 5, Parameters::TENSORFLOW_DEFAULT}, true},
      {"growing", 7, 1, {4, 8, Parameters::TENSORFLOW_ALIGN_CORNERS}, true},
      {"halving, wide fields",
       16,
       16,
       {8, 4, Parameters::TENSORFLOW_DEFAULT},
       true},
      {"custom", 7, 1, {8, 8, Parameters::CUSTOM, 64, 200, 7}, false},
      {"no fraction bits", 0, 1, {4, 8, Parameters::TENSORFLOW_DEFAULT}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InterpolationStepFits(c.f, c.integer_bits, c.axis), c.fits)
        << c.what;
  }
}

TEST(InterpolationStepTest, Packing) {
  const InterpolationStep step{6, 64, 256, 3};
  EXPECT_EQ(PackInterpolationStep7(step),
            6u | (uint64_t{64} << 32) | (uint64_t{256} << 48));
  const auto [first, second] = PackInterpolationStep16(step);
  EXPECT_EQ(first, 6u | (uint64_t{64} << 32));
  EXPECT_EQ(second, 256u | (uint64_t{3} << 32));
}

TEST(InterpolationStepDeathTest, BrokenContracts) {
  EXPECT_EXIT(
      ComputeInterpolationStep(7, {4, 8, Parameters::BALANCED_ENDPOINTS}, 0),
      ExitedWithCode(1), "");
  // A position beyond 16 integer bits.
  EXPECT_EXIT(ComputeInterpolationStep(
                  7, {200000, 3, Parameters::TENSORFLOW_DEFAULT}, 0),
              ExitedWithCode(1), "");
  EXPECT_EXIT(
      ComputeInterpolationStep(8, {4, 2, Parameters::TENSORFLOW_DEFAULT}, 0),
      ExitedWithCode(1), "");
}

model::LayerProto Interpolation(int mode) {
  model::LayerProto layer;
  layer.set_name("resize");
  layer.add_input_layers("in");
  model::ImageInterpolationLayerParameters* p =
      layer.mutable_image_interpolation();
  p->set_mode(static_cast<Parameters::InterpolationMode>(mode));
  p->set_y_out_dim(4);
  p->set_x_out_dim(4);
  return layer;
}

TEST(ImageInterpolationLayerTest, CountsTextAndSteps) {
  const auto build = [](int mode) {
    ModelBuilder builder;
    builder.AddLayer(testing::MakeInputLayer("in", 4, 4, 8));
    builder.AddLayer(Interpolation(mode));
    return BuildLayerGraph(builder);
  };
  EXPECT_EQ(build(Parameters::LINEAR)->LayerByName("resize").mac_count(), 256);
  auto bilinear = build(Parameters::BILINEAR);
  const auto& layer = static_cast<const ImageInterpolationLayer&>(
      bilinear->LayerByName("resize"));
  EXPECT_EQ(layer.mac_count(), 512);
  EXPECT_EQ(
      build(Parameters::NEAREST_NEIGHBOR)->LayerByName("resize").mac_count(),
      0);
  EXPECT_THAT(
      layer.ParametersToString(),
      ::testing::StartsWith("mode: 2, stride_mode: 0, data_type: 0, in: "));
  // 4 to 4 along y: ratio 1, no fraction bits in the step register.
  const auto [word, step_register] = layer.InterpolationStep7(false, 3);
  EXPECT_EQ(word, 3u | (uint64_t{128} << 48));
  EXPECT_EQ(step_register, 0);
}

}  // namespace
}  // namespace korvex
