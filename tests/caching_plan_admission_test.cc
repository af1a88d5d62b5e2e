// The caching plan against the layer generators: whatever entry the plan
// of the models compiled together gives a layer, that layer's generator
// admits it, so no model is refused for its plan. Checked where model code
// generation checks it, before any code is generated.

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "backend/compiler.h"
#include "backend/executable_builder.h"
#include "backend/model_compilation_stages.h"
#include "codegen/model/layer_generator_table.h"
#include "codegen/model/model_code_generation.h"
#include "config/chip_config_loader.h"
#include "driver/compile_request.h"
#include "frontend/test_graphs.h"
#include "gtest/gtest.h"
#include "model/schema/layer_type.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "tflite/testing/layer_chain_models.h"
#include "tflite/testing/quantized_net.h"
#include "tflite/testing/reference_models.h"
#include "transform/model_transformer.h"

namespace korvex {
namespace {

// The int8 models of the shared folder, in file order.
const char* const kSharedInt8Models[] = {
    "add_int8",         "anomaly_fc_float_io",
    "anomaly_fc_int8",  "foreign_custom_op_int8",
    "hello_world_int8", "kws_dscnn_int8",
    "micro_speech_int8"};

// Every partition of every model, transformed as the front end does, and
// planned together by the back end; each model's "code generation" only
// asks the generator table what model code generation asks first.
class PlannedModels {
 public:
  explicit PlannedModels(const std::vector<std::string>& models) {
    const CompilerOptions options =
        driver::CommandLineCompilerOptions(13, false);
    EXPECT_TRUE(options.parameter_caching().enabled());
    std::vector<const LayerGraph*> graphs;
    for (const std::string& bytes : models) {
      frontend::test_graphs::Translation& translation =
          translations_.emplace_back(frontend::test_graphs::TranslateAll(
              bytes, frontend::test_graphs::CommandLineSettings(),
              /*converter_pipeline=*/true));
      for (const auto& partition : translation.graphs) {
        graphs_.push_back(ModelTransformer(&config_, options)
                              .Transform(*partition, partition->model().name())
                              .value());
        graphs.push_back(graphs_.back().get());
      }
    }
    backend::Compiler compiler([this](const ChipConfig& config,
                                      const LayerGraph* model,
                                      const CompilerOptions& model_options) {
      backend::ModelCompilationStages stages =
          backend::BuiltModelCompilationStages();
      stages.generate_model_code =
          [this](backend::ModelCompilation& compilation,
                 const executable::ParameterCachingInfo* plan) {
            codegen::ModelCodeGenerator& context =
                *compilation.code_generator();
            EXPECT_NE(plan, nullptr);
            context.set_parameter_caching_info(plan);
            if (const Layer* layer = codegen::FirstUnsupportedLayer(
                    codegen::BuiltLayerGenerators(), context)) {
              refusals_.push_back(absl::StrCat(
                  compilation.model().model().name(), ": ",
                  LayerTypeToString(layer->kind()), " ", layer->name(),
                  plan != nullptr && plan->FindLayer(*layer).ok()
                      ? " (cached)"
                      : " (uncached)"));
            }
            return absl::OkStatus();
          };
      return std::make_unique<backend::ExecutableBuilder>(
          config, model, model_options, std::move(stages));
    });
    // A model with nothing the accelerator takes has no partition.
    if (graphs.empty()) return;
    const std::vector<CompilerOptions> all(graphs.size(), options);
    const absl::Status status = compiler.Compile(config_, all, graphs, nullptr);
    EXPECT_TRUE(status.ok()) << status;
  }

  // One line per partition refused before its code, naming the layer.
  const std::vector<std::string>& refusals() const { return refusals_; }

 private:
  const ChipConfig config_ = LoadChipConfig(kFirstGenerationChipKind);
  std::vector<frontend::test_graphs::Translation> translations_;
  std::vector<std::unique_ptr<LayerGraph>> graphs_;
  std::vector<std::string> refusals_;
};

using tflite::testing::QuantizedNet;
using Activation = QuantizedNet::Activation;
using tflite::schema::Padding;

// `layers` 3x3 convolutions of `channels` channels on a `side` x `side`
// image: loaded once, their parameters exceed one load, so the plan may cut
// their rows anywhere.
std::string WideConvolutions(int side, int channels, int layers) {
  QuantizedNet net;
  int x = net.Input({1, side, side, channels});
  for (int i = 0; i < layers; ++i) {
    x = net.Conv2D(x, channels, 3, 1, Padding::SAME, Activation::RELU,
                   absl::StrCat("conv", i));
  }
  net.Output(x);
  return net.Build();
}

// 16 -> 10 and a SOFTMAX, whose exponential's rescaling has parameters.
std::string SoftmaxClassifier() {
  QuantizedNet net;
  const int x =
      net.FullyConnected(net.Input({1, 16}), 10, Activation::NONE, "logits");
  net.Output(net.Softmax(x, "softmax"));
  return net.Build();
}

struct PlanCase {
  std::string name;
  std::vector<std::string> models;
};

void ExpectNoRefusal(const std::vector<PlanCase>& cases) {
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    const PlannedModels planned(c.models);
    for (const std::string& refusal : planned.refusals()) {
      ADD_FAILURE() << refusal;
    }
  }
}

// Where the plan would give layers rows their generators do not read: the
// fully connected chains fill tile [0][0]'s rows from layer 402 on, a
// second MobileNet v2 finds no rows left for its last layer on the tiles
// that compute it, nor do the layers of a small classifier after the
// 500-layer chain on their own tile, and wide convolutions on small images
// are cut inside a block.
TEST(CachingPlanAdmissionTest, BuiltModelsAloneAndTogether) {
  const std::string mobilenet = tflite::testing::MobileNetV2();
  const std::string chain500 = tflite::FullyConnectedChainModel(500);
  ExpectNoRefusal({
      {"mobilenet", {mobilenet}},
      {"mobilenet x2", {mobilenet, mobilenet}},
      {"mobilenet x3", {mobilenet, mobilenet, mobilenet}},
      {"fully connected 500", {chain500}},
      {"fully connected 800", {tflite::FullyConnectedChainModel(800)}},
      {"fully connected 500, then softmax", {chain500, SoftmaxClassifier()}},
      {"convolutions 4x4x256", {WideConvolutions(4, 256, 3)}},
      {"convolutions 2x2x512", {WideConvolutions(2, 512, 3)}},
  });
}

// Each alone, all together, and all with MobileNet v2 planned before and
// after them.
TEST(CachingPlanAdmissionTest, SharedModelsAloneAndTogether) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const std::string mobilenet = tflite::testing::MobileNetV2();
  std::vector<PlanCase> cases;
  std::vector<std::string> shared;
  for (const char* stem : kSharedInt8Models) {
    shared.push_back(
        ReadWholeFile(testing::SharedDir() + "/models/" + stem + ".tflite")
            .value());
    cases.push_back({stem, {shared.back()}});
  }
  cases.push_back({"shared int8", shared});
  std::vector<std::string> after = {mobilenet};
  after.insert(after.end(), shared.begin(), shared.end());
  cases.push_back({"mobilenet, then shared int8", after});
  std::vector<std::string> before = shared;
  before.push_back(mobilenet);
  cases.push_back({"shared int8, then mobilenet", before});
  ExpectNoRefusal(cases);
}

}  // namespace
}  // namespace korvex
