// Activation padding and its postpass over the layer models that the front
// end and the transformer's phases before them make of the real models
// beside the checkout: which layers get z padding, and that no padding
// layer is left for the movement generator.

#include <memory>
#include <string>
#include <vector>

#include "config/chip_config_loader.h"
#include "config/default_compiler_options.h"
#include "frontend/test_graphs.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/layers/layer_kinds.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "transform/model_transformer.h"
#include "transform/padding/activation_padding.h"
#include "transform/padding/activation_padding_postpass.h"
#include "transform/transformer_phases.h"

namespace korvex::frontend {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class ActivationPaddingModelsTest : public ::testing::Test {
 protected:
  // The partition of the model as the model fitter leaves it: translated
  // and taken through the phases before activation padding.
  std::unique_ptr<LayerGraph> FittedModel(const std::string& stem) {
    ModelCompileSpec model_spec = test_graphs::DirectSettings();
    *model_spec.mutable_chip_config() = chip_;
    const test_graphs::Translation translation = test_graphs::TranslateAll(
        ReadWholeFile(testing::SharedDir() + "/models/" + stem + ".tflite")
            .value(),
        model_spec, /*converter_pipeline=*/true);
    if (translation.graphs.size() != 1) return nullptr;
    std::vector<TransformerPhase> phases = StandardTransformerPhases();
    phases.resize(8);
    const ModelTransformer transformer(
        &chip_, DefaultCompilerOptionsForChip(chip_), phases);
    absl::StatusOr<std::unique_ptr<LayerGraph>> fitted =
        transformer.Transform(*translation.graphs[0], stem);
    return fitted.ok() ? *std::move(fitted) : nullptr;
  }

  const TileArrayConfig& tile() const { return chip_.tile_config(); }

  ChipConfig chip_ = LoadChipConfig(kFirstGenerationChipKind);
};

struct Expected {
  std::string stem;
  // Layers whose output Region holds z padding after activation padding,
  // by their position in the padded model.
  std::vector<int> z_padded;
};

TEST_F(ActivationPaddingModelsTest, SharedModelsArePaddedAndRewritten) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  // hello_world: the one-channel input and the last fully connected layer's
  // one output; micro_speech: the identity convolution that regroups the
  // flat input one element per 4 channels, the reshape that reads it, and
  // the softmax's two reductions over its 4 channels and the reciprocal of
  // the sum (one value each); add: both one-channel inputs and their sum;
  // kws_dscnn: the one-channel input and the softmax's reductions and
  // reciprocal; anomaly_fc: nothing, every depth is a multiple of 4.
  for (const Expected& model :
       {Expected{"hello_world_int8", {0, 3}},
        Expected{"micro_speech_int8", {2, 3, 7, 11, 12}},
        Expected{"add_int8", {0, 1, 2}},
        Expected{"kws_dscnn_int8", {0, 12, 16, 17}},
        Expected{"anomaly_fc_int8", {}}}) {
    SCOPED_TRACE(model.stem);
    const std::unique_ptr<LayerGraph> fitted = FittedModel(model.stem);
    ASSERT_NE(fitted, nullptr);
    ActivationPadding padding(*fitted, &tile(), false);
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

    ActivationPaddingPostpass postpass(*padded, &tile(), false);
    ASSERT_TRUE(postpass.Run().ok());
    const std::unique_ptr<LayerGraph> rewritten = postpass.Finalize();
    EXPECT_THAT(rewritten->LayersOfType(layer_kind::kInternalPadding),
                IsEmpty());
    EXPECT_THAT(rewritten->model().output_layer_names(),
                ElementsAreArray(fitted->model().output_layer_names()));
  }
}

TEST_F(ActivationPaddingModelsTest, HelloWorldLastLayerGetsZeroWeights) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const std::unique_ptr<LayerGraph> fitted = FittedModel("hello_world_int8");
  ASSERT_NE(fitted, nullptr);
  ActivationPadding padding(*fitted, &tile(), false);
  ASSERT_TRUE(padding.Run().ok());
  const std::unique_ptr<LayerGraph> padded = padding.Finalize();
  const Layer& last = *padded->layers().at(3);
  ASSERT_EQ(last.kind(), layer_kind::kFullyConnected);
  EXPECT_EQ(last.layer_proto().fully_connected().z_out_dim(), 4);
  // The padding channels hold the weights' zero point: real zeros.
  const TypedArray& weights = *padded->store()->FindArray(last.parameter_key());
  ASSERT_THAT(weights.dims(), ElementsAre(4, 1, 1, 16));
  const auto zero = static_cast<uint32_t>(
      last.layer_proto().parameter_type().quantization(0).zero_point());
  for (int n = 16; n < 64; ++n) EXPECT_EQ(weights.GetBits(n), zero) << n;
  const std::vector<int32_t>& values =
      *padded->store()->FindValueList(last.int_values_key());
  ASSERT_EQ(values.size(), 4u);
  EXPECT_THAT(std::vector<int32_t>(values.begin() + 1, values.end()),
              ElementsAre(0, 0, 0));
}

}  // namespace
}  // namespace korvex::frontend
