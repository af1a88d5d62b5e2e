// A constant tensor that a model also lists among its subgraph's inputs:
// the runtime reads whatever the tensor holds when it runs, its buffer's
// bytes or what the application fed it, so the compile takes it for the
// run-time input the graph declares.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "tests/compiler_test.h"
#include "tflite/builtin_names.h"
#include "tflite/model_builder.h"
#include "tflite/schema_generated.h"

namespace korvex {
namespace {

using ::korvex::testing::RunResult;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using tflite::schema::BuiltinOperator;

class ConstantsListedAsInputsTest : public ::korvex::testing::CompilerTest {};

TEST_F(ConstantsListedAsInputsTest, CompileWithTheirReadersOnTheCpu) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  struct Case {
    std::string name;
    std::string model;
    BuiltinOperator op;  // the first such operator reads the constant
    int input;           // at this input
    std::string status;  // the reader's status in the log
  };
  const std::string kNotConstant =
      "Filter, bias, or other param is not constant at compile-time";
  const std::vector<Case> cases = {
      {"int32_bias", "kws_dscnn_int8", BuiltinOperator::CONV_2D, 2,
       kNotConstant},
      {"int8_filter", "kws_dscnn_int8", BuiltinOperator::CONV_2D, 1,
       kNotConstant},
      {"int8_weights", "hello_world_int8", BuiltinOperator::FULLY_CONNECTED, 1,
       kNotConstant},
      // A shape fed at run time is 32-bit data.
      {"reshape_shape", "micro_speech_int8", BuiltinOperator::RESHAPE, 1,
       "Operation is working on an unsupported data type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    absl::StatusOr<std::string> bytes = ReadWholeFile(
        ::korvex::testing::SharedDir() + "/models/" + c.model + ".tflite");
    ASSERT_TRUE(bytes.ok()) << bytes.status();
    std::unique_ptr<tflite::schema::ModelT> model(
        tflite::schema::GetModel(bytes->data())->UnPack());
    auto& subgraph = *model->subgraphs[0];
    int constant = -1;
    for (const auto& op : subgraph.operators) {
      const auto& code = *model->operator_codes[op->opcode_index];
      if (std::max<int>(static_cast<int>(code.builtin_code),
                        code.deprecated_builtin_code) ==
          static_cast<int>(c.op)) {
        constant = op->inputs[c.input];
        break;
      }
    }
    ASSERT_GE(constant, 0);
    const std::vector<uint8_t> values =
        model->buffers[subgraph.tensors[constant]->buffer]->data;
    ASSERT_FALSE(values.empty());
    subgraph.inputs.push_back(constant);
    const std::string path =
        WriteModel(c.name + ".tflite", tflite::PackModel(*model));
    const std::string out = out_ + c.name + "/";
    std::filesystem::create_directory(out);
    const RunResult run = Compile({"-s", "-o", out, path});
    EXPECT_EQ(run.exit_status, 0) << run.standard_output << run.standard_error;
    EXPECT_EQ(run.standard_error, "");
    EXPECT_THAT(run.standard_output, Not(HasSubstr("Internal")));
    // Its reader runs on the CPU.
    EXPECT_THAT(run.standard_output,
                MatchesRegex("(.|\n)*\n" +
                             std::string(tflite::BuiltinOperatorName(
                                 static_cast<int32_t>(c.op))) +
                             " +1 +" + c.status + "\n(.|\n)*"));
    std::set<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
      entries.insert(entry.path().filename().string());
    }
    EXPECT_EQ(entries, (std::set<std::string>{c.name + "_korvex.tflite",
                                              c.name + "_korvex.log"}));
    // The written model still lists the tensor as an input holding its
    // bytes until it is fed.
    absl::StatusOr<std::string> written =
        ReadWholeFile(out + c.name + "_korvex.tflite");
    ASSERT_TRUE(written.ok()) << written.status();
    std::unique_ptr<tflite::schema::ModelT> output(
        tflite::schema::GetModel(written->data())->UnPack());
    const auto& main = *output->subgraphs[0];
    bool kept = false;
    for (int input : main.inputs) {
      kept |= output->buffers[main.tensors[input]->buffer]->data == values;
    }
    EXPECT_TRUE(kept);
  }
}

}  // namespace
}  // namespace korvex
