#include "tests/compiler_test.h"

#include "isa/testing/first_generation.h"
#include "support/file_io.h"
#include "support/testing/scratch_dir.h"

namespace korvex::testing {

void CompilerTest::SetUp() {
  dir_ = FreshTestDir("korvex_end_to_end");
  std::filesystem::create_directories(dir_ / "out");
  out_ = (dir_ / "out").string() + "/";
}

RunResult CompilerTest::Compile(const std::vector<std::string>& args,
                                const RunOptions& options) {
  return RunProgram(KORVEX_COMPILER_PROGRAM, args, dir_, options);
}

std::string CompilerTest::WriteModel(const std::string& name,
                                     const std::string& bytes) {
  const std::string path = (dir_ / name).string();
  EXPECT_TRUE(WriteWholeFile(path, bytes).ok());
  return path;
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
  return CheckOutputModelPackages(
      ReadWholeFile(out_ + stem + "_korvex.tflite").value_or(""),
      isa::testing::FirstGenerationChip());
}

}  // namespace korvex::testing
