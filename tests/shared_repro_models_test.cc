// Small valid int8 models written by a random-model generator of another
// team (the shared reproducers folder), each of a form that once ended in an
// internal error, a compile of minutes or a program with unordered
// accesses. Each must compile, leaving at most some operators on the CPU
// with their status, into packages whose every access is ordered and whose
// every wait is released.

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "config/chip_config.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "tests/compiler_test.h"
#include "tests/package_waits.h"

namespace korvex {
namespace {

using ::korvex::testing::RunResult;
using ::testing::HasSubstr;
using ::testing::Not;

struct Reproducer {
  std::string stem;
  // Extra command-line options, such as -a.
  std::vector<std::string> options = {};
};

class SharedReproModelsTest : public ::korvex::testing::CompilerTest {};

TEST_F(SharedReproModelsTest, EachCompilesOrderedOrKeepsItsOperatorsOnTheCpu) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const std::vector<Reproducer> reproducers = {
      {"prelu_1op"},        {"reshape_4_to_2x1x2x1"},
      {"tconv_k1_s2_SAME"}, {"tconv_k1_s2_VALID"},
      {"tconv_k4_s2_c512"}, {"l2norm_batch3"},
      {"mean_batch125"},    {"r2601002"},
      {"r2601155"},         {"r2601221"},
      {"r2601020"},         {"r2601037"},
      {"r2601084"},         {"r2601203"},
      {"r2602136"},         {"r2601026"},
      {"g2600076"},         {"too_large_with_a", {"-a"}},
      {"too_large_with_a"},
  };
  const ChipConfig& chip = isa::testing::FirstGenerationChip();
  for (const Reproducer& reproducer : reproducers) {
    SCOPED_TRACE(reproducer.stem);
    const std::string path = absl::StrCat(
        ::korvex::testing::SharedDir(), "/repro/", reproducer.stem, ".tflite");
    const absl::StatusOr<std::string> model = ReadWholeFile(path);
    ASSERT_TRUE(model.ok()) << model.status();
    std::vector<std::string> args = reproducer.options;
    args.insert(args.end(),
                {"-o", out_, WriteModel(reproducer.stem + ".tflite", *model)});
    const RunResult run = Compile(args);
    ASSERT_EQ(run.exit_status, 0) << run.standard_output << run.standard_error;
    EXPECT_THAT(run.standard_output, HasSubstr("compiled successfully"));
    EXPECT_EQ(run.standard_error, "");
    const absl::StatusOr<testing::OutputModelPackages> output =
        CheckedOutput(reproducer.stem);
    ASSERT_TRUE(output.ok()) << output.status();
    testing::ExpectOutputSound(*output, chip, reproducer.stem);
  }
}

}  // namespace
}  // namespace korvex
