// Selection and translation of the real models beside the checkout.

#include <string>
#include <vector>

#include "config/chip_config_loader.h"
#include "frontend/op_support_code.h"
#include "frontend/test_graphs.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"

namespace korvex::frontend {
namespace {

namespace code = support_code;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::string SharedModel(const std::string& stem) {
  return ReadWholeFile(testing::SharedDir() + "/models/" + stem + ".tflite")
      .value();
}

// The settings the command line gives every model.
ModelCompileSpec CommandLineSettings() {
  ModelCompileSpec model_spec = test_graphs::DirectSettings();
  *model_spec.mutable_chip_config() = LoadChipConfig(kFirstGenerationChipKind);
  return model_spec;
}

struct Expected {
  std::string stem;
  int nodes;
};

TEST(SharedModelsTest, Int8ModelsAreTakenWholeAsOnePartition) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  for (const Expected& model :
       {Expected{"hello_world_int8", 3}, Expected{"micro_speech_int8", 4},
        Expected{"add_int8", 1}, Expected{"kws_dscnn_int8", 13},
        Expected{"anomaly_fc_int8", 10}}) {
    const std::string bytes = SharedModel(model.stem);
    const test_graphs::Selection selection =
        test_graphs::Select(bytes, CommandLineSettings());
    EXPECT_EQ(selection.selected.size(), static_cast<size_t>(model.nodes))
        << model.stem;
    EXPECT_THAT(selection.log.node_codes(), Each(code::kSupported))
        << model.stem;
    EXPECT_EQ(selection.log.node_trace(), std::string(model.nodes, 'o'))
        << model.stem;

    // The partition's layer model builds, with the model's inputs and
    // outputs.
    const test_graphs::Translation translation =
        test_graphs::TranslateAll(bytes, CommandLineSettings());
    ASSERT_EQ(translation.graphs.size(), 1u) << model.stem;
    const LayerGraph& graph = *translation.graphs[0];
    const tflite::Interpreter& interpreter = *translation.loaded->interpreter;
    std::vector<std::string> inputs, outputs;
    for (int t : interpreter.inputs()) {
      inputs.push_back(translation.loaded->interpreter->tensor(t)->name);
    }
    for (int t : interpreter.outputs()) {
      outputs.push_back(translation.loaded->interpreter->tensor(t)->name);
    }
    EXPECT_THAT(graph.model().input_layer_names(), ElementsAreArray(inputs))
        << model.stem;
    EXPECT_THAT(graph.model().output_layer_names(), ElementsAreArray(outputs))
        << model.stem;
    for (const std::string& output : outputs) {
      EXPECT_EQ(graph.LayerByName(output).layer_proto().host_data_type(),
                model::SFIXED_INT8)
          << model.stem;
    }
  }
}

TEST(SharedModelsTest, FloatFacingAndForeignOperatorsStayOnTheCpu) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const test_graphs::Selection float_io = test_graphs::Select(
      SharedModel("anomaly_fc_float_io"), CommandLineSettings());
  std::vector<int32_t> codes = {code::kQuantizeTypes};
  codes.insert(codes.end(), 10, code::kSupported);
  codes.push_back(code::kUnsupportedDataType);
  EXPECT_THAT(float_io.log.node_codes(), ElementsAreArray(codes));
  EXPECT_EQ(float_io.log.node_trace(), "x" + std::string(10, 'o') + "f");
  EXPECT_EQ(test_graphs::TranslateAll(SharedModel("anomaly_fc_float_io"),
                                      CommandLineSettings())
                .graphs.size(),
            1u);

  const test_graphs::Selection foreign = test_graphs::Select(
      SharedModel("foreign_custom_op_int8"), CommandLineSettings());
  EXPECT_THAT(foreign.log.node_codes(),
              ElementsAre(code::kOperationNotSupported));
  EXPECT_EQ(foreign.log.node_trace(), "x");
}

}  // namespace
}  // namespace korvex::frontend
