// Activation padding and its postpass over the layer models the front end
// makes of the real models beside the checkout: which layers get z
// padding, and that no padding layer is left for the movement generator.

#include <string>
#include <vector>

#include "config/chip_config_loader.h"
#include "frontend/test_graphs.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/layers/layer_kinds.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "transform/padding/activation_padding.h"
#include "transform/padding/activation_padding_postpass.h"

namespace korvex::frontend {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

std::string SharedModel(const std::string& stem) {
  return ReadWholeFile(testing::SharedDir() + "/models/" + stem + ".tflite")
      .value();
}

ModelCompileSpec CommandLineSettings() {
  ModelCompileSpec model_spec = test_graphs::DirectSettings();
  *model_spec.mutable_chip_config() = LoadChipConfig(kFirstGenerationChipKind);
  return model_spec;
}

struct Expected {
  std::string stem;
  // Layers whose output Region holds z padding after activation padding,
  // as their position in the padded model.
  std::vector<int> z_padded;
};

TEST(ActivationPaddingModelsTest, SharedModelsArePaddedAndRewritten) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const ModelCompileSpec model_spec = CommandLineSettings();
  const TileArrayConfig& tile = model_spec.chip_config().tile_config();
  // hello_world: the one-channel input and the last layer's one output;
  // micro_speech: the flat input regrouped one channel per 4 for the
  // reshape, its reader and the depthwise convolution and reshape after it;
  // add: both one-channel inputs and the sum; kws_dscnn: the input;
  // anomaly_fc: nothing (every depth a multiple of 4).
  for (const Expected& model :
       {Expected{"hello_world_int8", {0, 3}},
        Expected{"micro_speech_int8", {1, 2, 3, 4}},
        Expected{"add_int8", {0, 1, 2}}, Expected{"kws_dscnn_int8", {0}},
        Expected{"anomaly_fc_int8", {}}}) {
    SCOPED_TRACE(model.stem);
    test_graphs::Translation translation =
        test_graphs::TranslateAll(SharedModel(model.stem), model_spec);
    ASSERT_EQ(translation.graphs.size(), 1u);
    ActivationPadding padding(*translation.graphs[0], &tile, false);
    ASSERT_TRUE(padding.Run().ok());
    std::unique_ptr<LayerGraph> padded = padding.Finalize();
    std::vector<int> z_padded;
    for (size_t i = 0; i < padded->layers().size(); ++i) {
      const std::string& name = padded->layers()[i]->name();
      if (model::RangeHasPadding(padding.RegionOf(name).z)) {
        z_padded.push_back(static_cast<int>(i));
      }
    }
    EXPECT_THAT(z_padded, ElementsAreArray(model.z_padded));

    ActivationPaddingPostpass postpass(*padded, &tile, false);
    ASSERT_TRUE(postpass.Run().ok());
    std::unique_ptr<LayerGraph> rewritten = postpass.Finalize();
    EXPECT_THAT(rewritten->LayersOfType(layer_kind::kInternalPadding),
                IsEmpty());
    EXPECT_THAT(
        rewritten->model().output_layer_names(),
        ElementsAreArray(translation.graphs[0]->model().output_layer_names()));
  }
}

TEST(ActivationPaddingModelsTest, HelloWorldLastLayerGetsZeroPaddingChannels) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const ModelCompileSpec model_spec = CommandLineSettings();
  test_graphs::Translation translation =
      test_graphs::TranslateAll(SharedModel("hello_world_int8"), model_spec);
  ASSERT_EQ(translation.graphs.size(), 1u);
  ActivationPadding padding(*translation.graphs[0],
                            &model_spec.chip_config().tile_config(), false);
  ASSERT_TRUE(padding.Run().ok());
  std::unique_ptr<LayerGraph> padded = padding.Finalize();
  const Layer& last = *padded->layers().back();
  ASSERT_EQ(last.kind(), layer_kind::kFullyConnected);
  EXPECT_EQ(last.layer_proto().fully_connected().z_out_dim(), 4);
  const TypedArray& weights = *padded->store()->FindArray(last.parameter_key());
  ASSERT_THAT(weights.dims(), ElementsAre(4, 1, 1, 16));
  const int32_t zero_point =
      last.layer_proto().parameter_type().quantization(0).zero_point();
  for (int n = 16; n < 64; ++n) {
    EXPECT_EQ(weights.GetBits(n), static_cast<uint32_t>(zero_point)) << n;
  }
  const std::vector<int32_t>& values =
      *padded->store()->FindValueList(last.int_values_key());
  ASSERT_EQ(values.size(), 4u);
  EXPECT_THAT(std::vector<int32_t>(values.begin() + 1, values.end()),
              ElementsAre(0, 0, 0));
}

}  // namespace
}  // namespace korvex::frontend
