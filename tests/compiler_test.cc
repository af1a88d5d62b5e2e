/*
 * Drives the compiler program from a per-test scratch folder and reads back what it wrote. SetUp
 * must run first, since it sets the two paths the other methods build on. Models go into the
 * scratch folder itself and results into its "out" subfolder, so a listing of the results does not
 * include the inputs. Problems surface either as test expectations or, in CompileTwice, as a
 * returned status.
 */
#include "tests/compiler_test.h"

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "isa/testing/first_generation.h"
#include "support/file_io.h"
#include "support/testing/scratch_dir.h"

namespace korvex::testing {

void CompilerTest::SetUp() {
  dir_ = FreshTestDir("korvex_end_to_end");
  std::filesystem::create_directories(dir_ / "out");
  // The trailing slash matters: file names are appended directly, so stem "a" gives
  // "out/a_korvex.log".
  out_ = (dir_ / "out").string() + "/";
}

RunResult CompilerTest::Compile(const std::vector<std::string>& args,
                                const RunOptions& options) {
  return RunProgram(KORVEX_COMPILER_PROGRAM, args, dir_, options);
}

std::string CompilerTest::WriteModel(const std::string& name,
                                     const std::string& bytes) {
  const std::string path = (dir_ / name).string();
  // A failed write marks the test failed but still returns the path, as gtest's fatal assertions
  // need a void function.
  EXPECT_TRUE(WriteWholeFile(path, bytes).ok());
  return path;
}

RunResult CompilerTest::CompileWithSummary(const std::string& stem,
                                           const std::string& bytes) {
  const RunResult run =
      Compile({"-s", "-o", out_, WriteModel(stem + ".tflite", bytes)});
  EXPECT_EQ(run.exit_status, 0) << run.standard_output << run.standard_error;
  EXPECT_EQ(run.standard_error, "");
  return run;
}

std::set<std::string> CompilerTest::OutputEntries() const {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "out")) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

absl::StatusOr<OutputModelPackages> CompilerTest::CheckedOutput(
    const std::string& stem) const {
  // An unreadable file reaches the checker as empty bytes instead of returning the read error.
  return CheckOutputModelPackages(
      ReadWholeFile(out_ + stem + "_korvex.tflite").value_or(""),
      isa::testing::FirstGenerationChip());
}

absl::StatusOr<std::vector<CompiledRun>> CompilerTest::CompileTwice(
    const std::string& stem, const std::vector<std::string>& args) {
  std::vector<CompiledRun> runs;
  for (int run_index = 0; run_index < 2; ++run_index) {
    CompiledRun compiled;
    compiled.run = Compile(args);
    const std::string which = absl::StrCat("run ", run_index, ": ");
    if (compiled.run.exit_status != 0) {
      return absl::InternalError(absl::StrCat(
          which, "exit status ", compiled.run.exit_status, "\n",
          compiled.run.standard_output, compiled.run.standard_error));
    }
    if (!compiled.run.standard_error.empty()) {
      return absl::InternalError(
          absl::StrCat(which, "standard error: ", compiled.run.standard_error));
    }
    // Read inside the loop because both runs use the same arguments and output names, so the
    // second may overwrite the first's files.
    absl::StatusOr<OutputModelPackages> output = CheckedOutput(stem);
    if (!output.ok()) {
      return absl::InternalError(
          absl::StrCat(which, output.status().ToString()));
    }
    compiled.output = *std::move(output);
    compiled.log = ReadWholeFile(out_ + stem + "_korvex.log").value_or("");
    runs.push_back(std::move(compiled));
  }
  // Both entries exist here, since a failed run returns early.
  if (runs[1].output.masked_model != runs[0].output.masked_model) {
    return absl::InternalError("the second run's output model differs");
  }
  return runs;
}

}  // namespace korvex::testing
