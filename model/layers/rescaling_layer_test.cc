#include "model/layers/rescaling_layer.h"

#include <limits>
#include <memory>
#include <vector>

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

constexpr float kMax = std::numeric_limits<float>::max();

model::LayerProto Rescaling(const std::vector<float>& scales) {
  model::LayerProto layer;
  layer.set_name("rescale");
  layer.add_input_layers("in");
  model::RescalingLayerParameters* parameters = layer.mutable_rescaling();
  for (float scale : scales) {
    parameters->add_output_activation_per_z_out_scales(scale);
  }
  parameters->mutable_activation_function()->mutable_none();
  AddQuantization(layer.mutable_output_type(), 0.5, 128);
  return layer;
}

std::unique_ptr<LayerGraph> Build(const model::LayerProto& rescaling,
                                  double input_scale = 0.5,
                                  int input_zero_point = 128) {
  model::LayerProto input = MakeInputLayer("in", 2, 2, 4);
  AddQuantization(input.mutable_output_type(), input_scale, input_zero_point);
  ModelBuilder builder;
  builder.AddLayer(input);
  builder.AddLayer(rescaling);
  return BuildLayerGraph(builder);
}

const RescalingLayer& RescalingIn(const LayerGraph& graph) {
  return static_cast<const RescalingLayer&>(graph.LayerByName("rescale"));
}

TEST(RescalingLayerTest, PaddingScale) {
  const auto padding = [](std::vector<float> scales, int method) {
    model::LayerProto layer = Rescaling(scales);
    if (method >= 0) {
      layer.mutable_rescaling()->set_per_z_out_scales_padding(
          static_cast<model::RescalingLayerParameters_ScalesPaddingMethod>(
              method));
    }
    return layer;
  };
  struct Case {
    std::vector<float> scales;
    int method;  // -1: absent.
    int index;
    std::optional<float> expected;  // None: not found.
  };
  const Case cases[] = {
      {{2, 3}, -1, 1, 3.0f},
      {{2, 3}, -1, 2, std::nullopt},
      {{2}, 0, 5, 2.0f},
      {{2}, -1, 1, std::nullopt},
      {{2, 3}, 0, 2, std::nullopt},
      {{}, 0, 0, std::nullopt},
      {{2}, 1, 3, kMax},
      {{2}, 2, 3, -kMax},
      {{2}, 3, 3, 0.0f},
  };
  for (const Case& c : cases) {
    auto graph = Build(padding(c.scales, c.method));
    const absl::StatusOr<float> scale =
        RescalingIn(*graph).PaddingScale(c.index);
    if (c.expected.has_value()) {
      ASSERT_TRUE(scale.ok());
      EXPECT_EQ(*scale, *c.expected);
    } else {
      EXPECT_EQ(scale.status().code(), absl::StatusCode::kNotFound);
      EXPECT_EQ(scale.status().message(),
                "Cannot find scale definition for padding in a rescaling "
                "layer.");
    }
  }
}

TEST(RescalingLayerTest, IdentityAndNoOp) {
  EXPECT_TRUE(RescalingIn(*Build(Rescaling({}))).IsNoOp());
  EXPECT_TRUE(RescalingIn(*Build(Rescaling({1, 1, 1}))).IsIdentityScaling());
  EXPECT_FALSE(RescalingIn(*Build(Rescaling({1, 1, 2}))).IsIdentityScaling());
  EXPECT_FALSE(
      RescalingIn(*Build(Rescaling({std::nanf("")}))).IsIdentityScaling());
  EXPECT_FALSE(RescalingIn(*Build(Rescaling({}), 0.25)).IsIdentityScaling());
  // Another zero point, or another number of values, requantizes.
  EXPECT_FALSE(
      RescalingIn(*Build(Rescaling({}), 0.5, 127)).IsIdentityScaling());
  model::LayerProto wider = Rescaling({});
  wider.mutable_output_type()->clear_quantization();
  AddQuantization(wider.mutable_output_type(), 0.5, 128, 65536);
  EXPECT_FALSE(RescalingIn(*Build(wider)).IsIdentityScaling());

  model::LayerProto exponent = Rescaling({});
  exponent.mutable_rescaling()->set_preprocessing_function(
      model::RescalingLayerParameters::EXTRACT_EXPONENT);
  EXPECT_FALSE(RescalingIn(*Build(exponent)).IsIdentityScaling());

  model::LayerProto identity = Rescaling({});
  identity.mutable_rescaling()->set_preprocessing_function(
      model::RescalingLayerParameters::IDENTITY);
  EXPECT_TRUE(RescalingIn(*Build(identity)).IsIdentityScaling());

  model::LayerProto clamp = Rescaling({});
  clamp.mutable_rescaling()->mutable_activation_function()->mutable_clamp();
  EXPECT_TRUE(RescalingIn(*Build(clamp)).IsIdentityScaling());
  EXPECT_FALSE(RescalingIn(*Build(clamp)).IsNoOp());

  auto graph = Build(Rescaling({}));
  const RescalingLayer& layer = RescalingIn(*graph);
  layer.parameter_store()->InsertValueList(layer.int_values_key(), {5});
  EXPECT_FALSE(layer.IsIdentityScaling());
  EXPECT_THAT(layer.ParametersToString(),
              ::testing::EndsWith(", #biases: 1, preprocessing_function: 0, "
                                  "#per-z-out-scales: 0, "
                                  "flexible_activation_function: None"));
}

TEST(RescalingLayerTest, OutputStageReadsBiasesLate) {
  auto graph = Build(Rescaling({1, 2, 3, 4}));
  const RescalingLayer& layer = RescalingIn(*graph);
  const LayerEvaluator& stage = layer.evaluator();
  EXPECT_EQ(stage.index(), 0);
  EXPECT_THAT(stage.rescale().multipliers_a, ElementsAre(1, 2, 3, 4));
  // The output range (-64, 63.5) in output units.
  EXPECT_EQ(stage.rescale().low, -128.0f);
  EXPECT_EQ(stage.rescale().high, 127.0f);
  EXPECT_EQ(std::get<uint16_t>(stage.rescale().offset), 128);
  layer.parameter_store()->InsertValueList(layer.int_values_key(), {1, 2});
  EXPECT_THAT(stage.rescale().bias.Values(), ElementsAre(1, 2));
}

TEST(RescalingLayerTest, LoadExponentReadsAFloatSource) {
  model::LayerProto load = Rescaling({});
  load.mutable_rescaling()->set_preprocessing_function(
      model::RescalingLayerParameters::LOAD_EXPONENT);
  // An 8-bit input still takes the float-source side.
  EXPECT_EQ(Build(load, 1.0, 127)->LayerByName("rescale").evaluator().index(),
            12);
}

TEST(RescalingLayerDeathTest, BrokenContracts) {
  model::LayerProto two_inputs = Rescaling({});
  two_inputs.add_input_layers("in");
  EXPECT_EXIT(Build(two_inputs), ExitedWithCode(1), "");
  model::LayerProto no_activation = Rescaling({});
  no_activation.mutable_rescaling()->clear_activation_function();
  EXPECT_EXIT(Build(no_activation), ExitedWithCode(1), "");
  model::LayerProto wide = Rescaling({});
  wide.mutable_output_type()->set_data_type(model::DataType(2));
  EXPECT_EXIT(Build(wide), ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex
