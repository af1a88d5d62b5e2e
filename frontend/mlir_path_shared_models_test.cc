// The shared models through the whole MLIR path of the front end (chip
// type 3, on the first-generation chip's configuration): every model is
// written whole and reloads, the nodes the path did not compile keep their
// operators, and every compiled partition carries "VTS0" graph bytes.

#include <flatbuffers/flexbuffers.h>

#include <string>
#include <vector>

#include "config/chip_config_loader.h"
#include "config/testing/third_chip_type_table.h"
#include "frontend/delegated_compile.h"
#include "frontend/model_interpreter.h"
#include "frontend/op_support_code.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "tflite/flatbuffer_model.h"

namespace korvex::frontend {
namespace {

// Both tests skip before they call this when there is no shared directory, because the result of
// the read is unwrapped here without a check.
std::string SharedModel(const std::string& stem) {
  return ReadWholeFile(testing::SharedDir() + "/models/" + stem + ".tflite")
      .value();
}

// Runs the delegated compile inside the test process on a request that holds one model and one
// default spec for it. The status inside the response is not looked at here, so each test asserts
// on it before it reads a compiled model.
CompileResponse CompileOnThirdChipType(const std::string& model) {
  CompileRequest request;
  request.set_chip_type(3);
  request.mutable_compiler_options()->set_min_runtime_version(13);
  request.add_model_contents(model);
  request.add_model_specs();
  DelegatedCompileSettings settings;
  // Chip configurations come from the test's own table instead of the default loader, which is
  // what ties chip type 3 to the configuration under test.
  settings.load_chip_config = [](int chip_kind) {
    return LoadChipConfigFromTable(testing::ThirdChipTypeTable(), chip_kind);
  };
  CompileResponse response;
  RunDelegatedCompileWithSettings(request, &response, settings);
  return response;
}

// What the tests compare of a node. The strings are copies, so a Node stays usable after the
// interpreter it was read from is gone.
struct Node {
  int32_t builtin_code = 0;
  std::string custom_name;
  std::string custom_data;
};

// Lists the nodes in execution order, which lets two models be compared position by position. A
// model that does not load records a test failure and gives an empty list, so callers go on to
// their own size checks.
std::vector<Node> NodesOf(const std::string& bytes) {
  absl::StatusOr<LoadedModel> loaded = BuildInterpreterForModelCheck(bytes);
  EXPECT_TRUE(loaded.ok()) << loaded.status();
  std::vector<Node> nodes;
  if (!loaded.ok()) return nodes;
  for (int index : loaded->interpreter->execution_plan()) {
    const auto& [node, registration] =
        *loaded->interpreter->node_and_registration(index);
    nodes.push_back({registration.builtin_code, registration.custom_name,
                     std::string(node.custom_initial_data.begin(),
                                 node.custom_initial_data.end())});
  }
  return nodes;
}

// The graph bytes a "korvex-custom-op" node carries.
std::string Payload(const Node& node) {
  // The custom data is a flexbuffer map with the graph bytes under key "4". The root of a
  // flexbuffer is found from its end, so the exact size has to be passed.
  const flexbuffers::Blob blob =
      flexbuffers::GetRoot(
          reinterpret_cast<const uint8_t*>(node.custom_data.data()),
          node.custom_data.size())
          .AsMap()["4"]
          .AsBlob();
  // The blob points into the node's custom_data, so the bytes are copied out.
  return std::string(reinterpret_cast<const char*>(blob.data()), blob.size());
}

TEST(MlirPathSharedModelsTest, ModelsAreWrittenWholeAndReload) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  // A true "compiles" demands at least one compiled partition. A false one demands nothing about
  // the count; the comparison of left and kept operators still applies.
  struct Case {
    const char* stem;
    bool compiles;
  };
  for (const auto& [stem, compiles] :
       {Case{"hello_world_int8", true}, Case{"micro_speech_int8", true},
        Case{"add_int8", true}, Case{"kws_dscnn_int8", true},
        Case{"anomaly_fc_int8", true}, Case{"anomaly_fc_float_io", false},
        Case{"foreign_custom_op_int8", false}}) {
    SCOPED_TRACE(stem);
    const std::string input = SharedModel(stem);
    const CompileResponse response = CompileOnThirdChipType(input);
    ASSERT_EQ(response.status().code(), 1) << response.status().message();
    ASSERT_EQ(response.compiled_models_size(), 1);
    const std::string& output = response.compiled_models(0);
    EXPECT_TRUE(tflite::FlatBufferModel::VerifyAndBuildFromBuffer(output).ok());

    // Nodes the path did not take are still there; those it took are in
    // the compiled partitions.
    const std::vector<Node> before = NodesOf(input);
    // The log has one code per node of the input model, in the order NodesOf lists them, so index
    // n means the same node in both. The size assertion has to come first, since the loop indexes
    // the log by the model's node count.
    const OperationLog& log = response.stats().model_stats(0).operation_log();
    ASSERT_EQ(log.node_codes_size(), static_cast<int>(before.size()));
    std::vector<int32_t> kept;
    for (size_t n = 0; n < before.size(); ++n) {
      if (log.node_codes(static_cast<int>(n)) != support_code::kSupported) {
        kept.push_back(before[n].builtin_code);
      }
    }
    std::vector<int32_t> left;
    int compiled = 0;
    for (const Node& node : NodesOf(output)) {
      if (node.custom_name == kKorvexCustomOpName) {
        // A FlatBuffer starts with a four-byte root offset and may carry a four-byte file
        // identifier after it, so the identifier is bytes 4 to 7 of the payload.
        EXPECT_EQ(Payload(node).substr(4, 4), "VTS0");
        ++compiled;
        continue;
      }
      left.push_back(node.builtin_code);
    }
    // Comparing the vectors checks order as well as number: two kept operators that changed places
    // would fail here.
    EXPECT_EQ(left, kept);
    // The int8 models' partitions compile whole.
    if (compiles) {
      EXPECT_GT(compiled, 0);
    }
  }
}

// The request must succeed even though no node is replaced. Equal node counts show that nothing
// was merged into a partition, and the custom data must match byte for byte.
TEST(MlirPathSharedModelsTest, ForeignCustomOperatorIsLeftUnchanged) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const std::string input = SharedModel("foreign_custom_op_int8");
  const CompileResponse response = CompileOnThirdChipType(input);
  ASSERT_EQ(response.status().code(), 1) << response.status().message();
  const std::vector<Node> before = NodesOf(input);
  const std::vector<Node> after = NodesOf(response.compiled_models(0));
  ASSERT_EQ(after.size(), before.size());
  for (size_t n = 0; n < before.size(); ++n) {
    EXPECT_EQ(after[n].builtin_code, before[n].builtin_code);
    EXPECT_EQ(after[n].custom_name, before[n].custom_name);
    EXPECT_EQ(after[n].custom_data, before[n].custom_data);
  }
}

}  // namespace
}  // namespace korvex::frontend
