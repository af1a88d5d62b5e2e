#ifndef KORVEX_TESTS_COMPILER_TEST_H_
#define KORVEX_TESTS_COMPILER_TEST_H_

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "gtest/gtest.h"
#include "tests/output_packages.h"
#include "tests/run_program.h"

namespace korvex::testing {

// One run of the compiler and what it wrote for its model.
struct CompiledRun {
  RunResult run;
  // The log `stem`_korvex.log (empty when it was not written).
  std::string log;
  // The output model `stem`_korvex.tflite, checked.
  OutputModelPackages output;
};

// A test that runs korvex_compiler in a fresh folder of its own, with an
// empty output folder "out" inside it.
class CompilerTest : public ::testing::Test {
 protected:
  void SetUp() override;

  RunResult Compile(const std::vector<std::string>& args,
                    const RunOptions& options = {});
  // Writes `bytes` into the test's folder; returns the path.
  std::string WriteModel(const std::string& name, const std::string& bytes);
  // Writes `bytes` as `stem`.tflite and compiles it with the summary
  // ("-s") into the output folder: the run must exit 0 with nothing on
  // standard error. The run.
  RunResult CompileWithSummary(const std::string& stem,
                               const std::string& bytes);
  // The names of the entries of the output folder.
  std::set<std::string> OutputEntries() const;
  // The output model `stem`_korvex.tflite of the output folder (empty when
  // it was not written), checked for the first-generation chip as
  // CheckOutputModelPackages does.
  absl::StatusOr<OutputModelPackages> CheckedOutput(
      const std::string& stem) const;
  // Runs the compiler twice with `args` on a model whose outputs are named
  // `stem`: each run must exit 0 with nothing on standard error and write
  // an output model that checks, and the second output model must be the
  // first but for the caching tokens. The two runs, or what went wrong
  // first.
  absl::StatusOr<std::vector<CompiledRun>> CompileTwice(
      const std::string& stem, const std::vector<std::string>& args);

  std::filesystem::path dir_;
  std::string out_;  // the output folder, ending in "/"
};

}  // namespace korvex::testing

#endif  // KORVEX_TESTS_COMPILER_TEST_H_
