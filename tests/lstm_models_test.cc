// Models with one LSTM node compiled by the korvex_compiler program. The
// shared models hold no LSTM, so the models are built here and written to
// the test's folder.

#include <string>

#include "absl/strings/str_format.h"
#include "frontend/lstm_test_models.h"
#include "frontend/model_interpreter.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "support/file_io.h"
#include "tests/compiler_test.h"
#include "tests/output_packages.h"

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
    // The partition compiles into one custom operator; otherwise the node
    // is reported as taken but not mapped and stays on the CPU.
    bool compiles;
  } models[] = {
      {"basic_lstm", frontend::lstm_test_models::BasicLstm().Build(), true},
      {"full_lstm", frontend::lstm_test_models::FullLstm().Build(), true},
      {"full_lstm_layer_norm", normalised.Build(), true},
  };
  // Both passes translate the node (the second finds the first one's
  // partition by its hash).
  const auto row = [](const std::string& status) {
    return absl::StrFormat("\n%-30s %-10d %s\n", "LSTM", 1, status);
  };
  for (const auto& model : models) {
    SCOPED_TRACE(model.stem);
    const std::string path = WriteModel(model.stem + ".tflite", model.bytes);
    const ::korvex::testing::RunResult run = Compile({"-o", out_, path});
    ASSERT_EQ(run.exit_status, 0) << run.standard_output << run.standard_error;
    EXPECT_THAT(run.standard_output,
                HasSubstr("\nModel compiled successfully"));
    const std::string log =
        ReadWholeFile(out_ + model.stem + "_korvex.log").value_or("");
    EXPECT_THAT(
        log, HasSubstr(row(model.compiles ? "Mapped to Korvex"
                                          : "Operation is otherwise supported, "
                                            "but not mapped due to some "
                                            "unspecified limitation")));
    const absl::StatusOr<std::string> output =
        ReadWholeFile(out_ + model.stem + "_korvex.tflite");
    ASSERT_TRUE(output.ok()) << output.status();
    EXPECT_TRUE(frontend::BuildInterpreterForModelCheck(*output).ok());
    if (!model.compiles) continue;
    const absl::StatusOr<::korvex::testing::OutputModelPackages> packages =
        ::korvex::testing::CheckOutputModelPackages(
            *output, isa::testing::FirstGenerationChip());
    ASSERT_TRUE(packages.ok()) << packages.status();
    EXPECT_EQ(packages->packages.size(), 1u);
    EXPECT_EQ(packages->cpu_operators, 0);
  }
}

}  // namespace
}  // namespace korvex
