/*
 * Checks the convolution layers through graphs of one input and one convolution: operation counts,
 * text, padding, output range and the numbers that end up in the evaluator. Convolution makes a 1
 * x 1 layer that the tests adjust, and Build adds a matching input and returns the graph. The
 * graph owns the layers, so tests that keep a reference to a layer or its evaluator keep the graph
 * in a variable too.
 */
#include "model/layers/convolution_layer.h"

#include <limits>
#include <memory>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/build/model_builder.h"
#include "model/graph/layer_graph.h"
#include "model/testing/layer_protos.h"

namespace korvex {
namespace {

using ::korvex::testing::AddQuantization;
using ::korvex::testing::MakeInputLayer;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::MatchesRegex;

// Marks a side of a range that nothing bounds.
constexpr float kInf = std::numeric_limits<float>::infinity();

// A 1x1 convolution from 2 to 2 channels with per-channel weight scales.
model::LayerProto Convolution(int output_type) {
  model::LayerProto layer;
  layer.set_name("conv");
  layer.add_input_layers("in");
  layer.set_kernel_y_dim(1);
  layer.set_kernel_x_dim(1);
  layer.set_y_stride(1);
  layer.set_x_stride(1);
  model::ConvolutionLayerParameters* parameters = layer.mutable_convolution();
  parameters->set_z_out_dim(2);
  // Selects the "no activation" case explicitly. Leaving the message without a case is an error,
  // as BrokenContracts shows.
  parameters->mutable_flexible_activation_function()->mutable_none();
  parameters->mutable_window()->set_padding(model::VALID);
  // One record for each of the two output channels. The scales differ, so a swapped or shared
  // scale would show in the multipliers.
  AddQuantization(layer.mutable_parameter_type(), 0.5, 0);
  AddQuantization(layer.mutable_parameter_type(), 0.25, 0);
  layer.mutable_output_type()->set_data_type(
      static_cast<model::DataType>(output_type));
  return layer;
}

std::unique_ptr<LayerGraph> Build(const model::LayerProto& layer,
                                  int input_type = 0, int y = 3, int x = 3,
                                  int z = 2) {
  model::LayerProto input = MakeInputLayer("in", y, x, z, input_type);
  // Types below 3 get a scale of 0.5. A float input such as type 5 gets no record, and the output
  // stage then uses an input scale of 1.
  if (input_type < 3) AddQuantization(input.mutable_output_type(), 0.5, 0);
  ModelBuilder builder;
  builder.AddLayer(input);
  builder.AddLayer(layer);
  return BuildLayerGraph(builder);
}

TEST(ConvolutionLayerTest, CountsTextAndRange) {
  model::LayerProto layer = Convolution(0);
  AddQuantization(layer.mutable_output_type(), 0.5, 128);
  auto graph = Build(layer);
  const Layer& conv = graph->LayerByName("conv");
  // 3 x 3 x 1 x 2 outputs, 2 input channels, a 1 x 1 kernel.
  EXPECT_EQ(conv.mac_count(), 36);
  // 3 x 4 x 1 x 2 outputs over 3 input channels.
  EXPECT_EQ(Build(layer, 0, 3, 4, 3)->LayerByName("conv").mac_count(), 72);
  // The ends come from the values 0 and 255: (0 - 128) * 0.5 = -64 and (255 - 128) * 0.5 = 63.5.
  EXPECT_EQ(conv.OutputRange(), std::make_pair(-64.0f, 63.5f));
  EXPECT_THAT(conv.ParametersToString(),
              MatchesRegex("parameter_type: 0, in: .*, kernel_y_dim: 1, "
                           "kernel_x_dim: 1, y_stride: 1, x_stride: 1, "
                           "y_dilation_rate: 1, x_dilation_rate: 1, padding: "
                           "1, Padding: .*, flexible_activation_function: "
                           "None"));
  // A 3 x 3 SAME window pads one row and column on each side.
  model::LayerProto same = layer;
  same.set_kernel_y_dim(3);
  same.set_kernel_x_dim(3);
  same.mutable_convolution()->mutable_window()->set_padding(model::SAME);
  // Copied by value, because the temporary graph is destroyed at the end of this statement.
  const model::WindowPadding padding =
      Build(same)->LayerByName("conv").padding();
  EXPECT_EQ(padding.pad_before_y, 1);
  EXPECT_EQ(padding.pad_after_x, 1);
  const RescaleEvaluator& stage = conv.evaluator().rescale();
  // The index tells which evaluator alternative was built. The ones checked in these tests are 0
  // and 2 for a clamp with output types 0 and 2, 6 for a function with type 0, and 14 for a float
  // source with type 2.
  EXPECT_EQ(conv.evaluator().index(), 0);
  // Channel scale x input scale / output scale.
  EXPECT_THAT(stage.multipliers_a, ElementsAre(0.5f, 0.25f));
  // The lower bound is held in output steps without the zero point: -64 / 0.5 = -128.
  EXPECT_EQ(stage.low, -128.0f);
  EXPECT_TRUE(stage.bias.is_reader());
}

TEST(ConvolutionLayerTest, ClampAndWideOutputs) {
  // Only the minimum is set. It raises the lower bound from -64 to 0, which stays 0 after division
  // by the output scale.
  model::LayerProto clamp = Convolution(0);
  AddQuantization(clamp.mutable_output_type(), 0.5, 128);
  clamp.mutable_convolution()
      ->mutable_flexible_activation_function()
      ->mutable_clamp()
      ->set_clamp_min(0.0f);
  auto clamped = Build(clamp);
  EXPECT_EQ(clamped->LayerByName("conv").evaluator().rescale().low, 0.0f);

  // A 32-bit output keeps input x channel scale and is unbounded.
  auto wide = Build(Convolution(2));
  const LayerEvaluator& stage = wide->LayerByName("conv").evaluator();
  EXPECT_EQ(stage.index(), 2);
  // 0.5 * 0.5 and 0.25 * 0.5, without a division by an output scale.
  EXPECT_THAT(stage.rescale().multipliers_a, ElementsAre(0.25f, 0.125f));
  EXPECT_EQ(stage.rescale().high, kInf);
  // Asking for the int32_t alternative also checks that the offset is held as an integer.
  EXPECT_EQ(std::get<int32_t>(stage.rescale().offset), 0);

  // A scale on the 32-bit output changes neither the multipliers nor,
  // through its inverse, anything else of the rescale record.
  model::LayerProto scaled_wide = Convolution(2);
  // If this scale were applied, the multipliers would double to 0.5 and 0.25.
  AddQuantization(scaled_wide.mutable_output_type(), 0.5, 0);
  EXPECT_THAT(Build(scaled_wide)
                  ->LayerByName("conv")
                  .evaluator()
                  .rescale()
                  .multipliers_a,
              ElementsAre(0.25f, 0.125f));

  // The same layer over a float input takes the float-source alternative.
  auto floats = Build(Convolution(2), /*input_type=*/5);
  EXPECT_EQ(floats->LayerByName("conv").evaluator().index(), 14);
}

TEST(ConvolutionLayerTest, TableFunctionActivation) {
  model::LayerProto layer = Convolution(0);
  AddQuantization(layer.mutable_output_type(), 0.5, 128);
  layer.mutable_convolution()
      ->mutable_flexible_activation_function()
      ->mutable_sin();
  auto graph = Build(layer);
  const LayerEvaluator& stage = graph->LayerByName("conv").evaluator();
  EXPECT_EQ(stage.index(), 6);
  // Input scale times channel scale only. The output scale goes into the polynomial, so it is
  // missing here although the output has 8 bits.
  EXPECT_THAT(stage.function().multipliers_a, ElementsAre(0.25f, 0.125f));
  EXPECT_FALSE(stage.function().polynomial.pieces.empty());
  EXPECT_TRUE(stage.function().bias.is_reader());

  // A function divides by the output scale for a 32-bit output too.
  model::LayerProto wide = layer;
  // The copy keeps the output record with scale 0.5, so equal coefficients below mean that the
  // scale was applied for both types. The clamp path differs, as it ignores the output scale for a
  // 32-bit output.
  wide.mutable_output_type()->set_data_type(model::SFIXED_INT32);
  auto wide_graph = Build(wide);
  const FunctionEvaluator& wide_stage =
      wide_graph->LayerByName("conv").evaluator().function();
  // An ASSERT, since the first piece of both lists is read next.
  ASSERT_EQ(wide_stage.polynomial.pieces.size(),
            stage.function().polynomial.pieces.size());
  EXPECT_EQ(wide_stage.polynomial.pieces[0].coefficients,
            stage.function().polynomial.pieces[0].coefficients);
}

TEST(ConvolutionLayerTest, OutputRangeCases) {
  struct Case {
    const char* name;
    // A negative number stands for an entry whose value count is 0, which is different from having
    // no entry at all.
    int64_t values;  // 0: no output quantization entry.
    bool clamp_max;
    std::pair<float, float> range;
  };
  // Without an entry or a value count only the clamp bounds the range. In the last case both
  // apply: the lower end is -64 from the quantization, and the upper end is the smaller of 63.5
  // and 6.
  const Case cases[] = {
      {"no entry", 0, false, {-kInf, kInf}},
      {"no entry, clamped above", 0, true, {-kInf, 6.0f}},
      {"no value count", -1, false, {-kInf, kInf}},
      {"8-bit, clamped above", 256, true, {-64.0f, 6.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::LayerProto layer = Convolution(0);
    if (c.values != 0) {
      AddQuantization(layer.mutable_output_type(), 0.5, 128,
                      c.values < 0 ? 0 : c.values);
    }
    if (c.clamp_max) {
      // The minimum is left unset, so the clamp does not touch the lower end.
      layer.mutable_convolution()
          ->mutable_flexible_activation_function()
          ->mutable_clamp()
          ->set_clamp_max(6.0f);
    }
    EXPECT_EQ(Build(layer)->LayerByName("conv").OutputRange(), c.range);
  }
}

TEST(ConvolutionLayerDeathTest, BrokenContracts) {
  model::LayerProto two_inputs = Convolution(0);
  // Names the same input a second time, which still counts as two inputs.
  two_inputs.add_input_layers("in");
  EXPECT_EXIT(Build(two_inputs), ExitedWithCode(1), "");
  // One output value leaves no room between the bounds.
  model::LayerProto single_value = Convolution(0);
  // With a single value both ends of the range fall on the same number, so low is not below high.
  AddQuantization(single_value.mutable_output_type(), 0.5, 0, 1);
  EXPECT_EXIT(Build(single_value), ExitedWithCode(1), "empty output range");
  model::LayerProto no_case = Convolution(0);
  no_case.mutable_convolution()->clear_flexible_activation_function();
  EXPECT_EXIT(Build(no_case), ExitedWithCode(1), "");
}

TEST(Convolution3dLayerTest, CountsAndText) {
  model::LayerProto layer;
  layer.set_name("conv");
  layer.add_input_layers("in");
  layer.set_kernel_w_dim(1);
  layer.set_kernel_y_dim(1);
  layer.set_kernel_x_dim(1);
  layer.set_w_stride(1);
  layer.set_y_stride(1);
  layer.set_x_stride(1);
  layer.mutable_convolution_3d()->set_z_out_dim(2);
  // Only the depth rate is set, so the text shows that the three rates are not mixed up. With a
  // kernel depth of 1 the dilation does not widen the window.
  layer.mutable_convolution_3d()->mutable_window()->set_w_dilation_rate(3);
  auto graph = Build(layer);
  const Layer& conv = graph->LayerByName("conv");
  EXPECT_EQ(conv.mac_count(), 36);

  // 3 x 4 x 1 x 2 outputs, 3 input channels, a 2 x 1 x 1 kernel.
  model::LayerProto deep = layer;
  deep.set_kernel_w_dim(2);
  // Back to 1, because a rate of 3 would stretch the kernel of depth 2 over 1 + (2 - 1) * 3 = 4
  // positions and change the padding checked below.
  deep.mutable_convolution_3d()->mutable_window()->set_w_dilation_rate(1);
  deep.mutable_convolution_3d()->mutable_window()->set_padding(model::SAME);
  auto deep_graph = Build(deep, 0, 3, 4, 3);
  EXPECT_EQ(deep_graph->LayerByName("conv").mac_count(), 144);
  // A SAME window of 2 over the depth pads one after it.
  EXPECT_EQ(deep_graph->LayerByName("conv").padding().pad_after_depth, 1);
  EXPECT_THAT(conv.ParametersToString(),
              MatchesRegex("output_type: 0, parameter_type: 0, in: .*, "
                           "kernel_w_dim: 1, kernel_y_dim: 1, kernel_x_dim: "
                           "1, w_stride: 1, y_stride: 1, x_stride: 1, "
                           "w_dilation_rate: 3, y_dilation_rate: 1, "
                           "x_dilation_rate: 1, padding: 1, Padding: .*"));
}

}  // namespace
}  // namespace korvex
