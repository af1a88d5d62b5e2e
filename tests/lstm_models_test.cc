// Models with one LSTM node compiled by the korvex_compiler program. The
// shared models hold no LSTM, so the models are built here and written to
// the test's folder.

#include <string>

#include "absl/strings/str_format.h"
#include "frontend/lstm_test_models.h"
#include "frontend/model_interpreter.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/file_io.h"
#include "tests/compiler_test.h"

namespace korvex {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class LstmModelsTest : public ::korvex::testing::CompilerTest {};

TEST_F(LstmModelsTest, BasicAndFullKernelsCompile) {
  frontend::lstm_test_models::FullLstm normalised;
  normalised.layer_norm = true;
  const struct {
    std::string stem;
    std::string bytes;
  } models[] = {
      {"basic_lstm", frontend::lstm_test_models::BasicLstm().Build()},
      {"full_lstm", frontend::lstm_test_models::FullLstm().Build()},
      {"full_lstm_layer_norm", normalised.Build()},
  };
  // Both passes translate the node (the second finds the first one's
  // partition by its hash); until partitions compile, the node is reported
  // as taken but not mapped and stays on the CPU.
  const std::string not_mapped = absl::StrFormat(
      "\n%-30s %-10d %s\n", "LSTM", 1,
      "Operation is otherwise supported, but not mapped due to some "
      "unspecified limitation");
  for (const auto& model : models) {
    SCOPED_TRACE(model.stem);
    const std::string path = WriteModel(model.stem + ".tflite", model.bytes);
    const ::korvex::testing::RunResult run = Compile({"-o", out_, path});
    ASSERT_EQ(run.exit_status, 0) << run.standard_output << run.standard_error;
    EXPECT_THAT(run.standard_output,
                HasSubstr("\nModel compiled successfully"));
    const std::string log =
        ReadWholeFile(out_ + model.stem + "_korvex.log").value_or("");
    EXPECT_THAT(log, HasSubstr(not_mapped));
    const absl::StatusOr<std::string> output =
        ReadWholeFile(out_ + model.stem + "_korvex.tflite");
    ASSERT_TRUE(output.ok()) << output.status();
    EXPECT_TRUE(frontend::BuildInterpreterForModelCheck(*output).ok());
  }
}

}  // namespace
}  // namespace korvex
