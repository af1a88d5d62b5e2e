/*
 * Drives CompileModels end to end on small models written to a scratch folder, then checks the
 * status, the printed text and the files left behind. Each test chooses the compile function: the
 * real front end, one that leaves a marker file, or one that crashes. Refusals that end the
 * process run inside death tests, while the other cases go through the fixture's Compile, which
 * stores standard output in `printed_`.
 */
#include "driver/compile_models.h"

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "absl/strings/str_cat.h"
#include "frontend/delegated_compile.h"
#include "frontend/model_interpreter.h"
#include "frontend/test_models.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/file_io.h"
#include "support/testing/scratch_dir.h"

namespace korvex::driver {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

class CompileModelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::korvex::testing::FreshTestDir();
    // The trailing slash matters because file names are appended to this string directly, as in
    // `out_dir_ + "net_korvex.tflite"`.
    out_dir_ = dir_.string() + "/";
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = out_dir_ + name;
    EXPECT_TRUE(WriteWholeFile(path, bytes).ok());
    return path;
  }
  int Compile(const std::vector<std::string>& paths, DelegatedCompile compile) {
    ::testing::internal::CaptureStdout();
    // GoogleTest captures at the file-descriptor level, so output from the forked child, which
    // inherits the descriptor, lands in `printed_` together with the parent's.
    const int status =
        CompileModels(paths, {}, out_dir_, 12, false, false, false, compile);
    printed_ = ::testing::internal::GetCapturedStdout();
    return status;
  }

  fs::path dir_;
  std::string out_dir_;
  std::string printed_;
};

TEST_F(CompileModelsTest, UnknownArchitectureIsCompiled) {
  const std::string path =
      Write("net.tflite", frontend::test_models::ConvNet(8, 8));
  // `show_operations` is false in Compile, yet the total of 3 operations is still expected in the
  // summary.
  ASSERT_EQ(Compile({path}, frontend::RunDelegatedCompile), 0) << printed_;
  EXPECT_THAT(printed_, HasSubstr("Model compiled successfully in "));
  EXPECT_THAT(printed_, HasSubstr("Total number of operations: 3\n"));
  const std::string output =
      ReadWholeFile(out_dir_ + "net_korvex.tflite").value();
  EXPECT_TRUE(frontend::BuildInterpreterForModelCheck(output).ok());
  EXPECT_TRUE(fs::exists(out_dir_ + "net_korvex.log"));
}

TEST_F(CompileModelsTest, RejectedModelsStopBeforeTheChild) {
  const std::string float_path = Write(
      "float.tflite", frontend::test_models::ConvNet(
                          8, 8, frontend::test_models::TensorType::FLOAT32));
  const std::string text_path = Write("notes.tflite", "just text\n");
  const std::string marker = out_dir_ + "child-ran";
  // The compile runs in a forked child, where a changed variable would be invisible to the test. A
  // file on disk outlives the process and shows whether the compile was reached.
  auto mark = [&](const CompileRequest& request, CompileResponse* response) {
    (void)WriteWholeFile(marker, "");
    frontend::RunDelegatedCompile(request, response);
  };
  // EXPECT_EXIT matches only standard error, hence the dup2 that sends standard output there too.
  // The pattern is anchored at both ends, which proves that `text_path` is not reported after the
  // first refusal and that no loader reason follows.
  EXPECT_EXIT(
      {
        dup2(fileno(stderr), fileno(stdout));
        CompileModels({float_path, text_path}, {}, out_dir_, 12, false, false,
                      false, mark);
      },
      ::testing::ExitedWithCode(1),
      absl::StrCat("^Invalid model: ", float_path, "\nModel not quantized\n$"));
  // A substring is enough here, since an unparsable model may be followed by the loader's own
  // reason.
  EXPECT_EXIT(
      {
        dup2(fileno(stderr), fileno(stdout));
        CompileModels({text_path}, {}, out_dir_, 12, false, false, false, mark);
      },
      ::testing::ExitedWithCode(1),
      HasSubstr("Invalid model: " + text_path + "\nModel could not be parsed"));
  const std::string compiled =
      Write("compiled.tflite", frontend::test_models::CompiledNet());
  EXPECT_EXIT(
      {
        dup2(fileno(stderr), fileno(stdout));
        CompileModels({compiled}, {}, out_dir_, 12, false, false, false, mark);
      },
      ::testing::ExitedWithCode(1),
      HasSubstr("Model already compiled for Korvex"));
  // Checked once after all three refusals, so a compile started by any of them would fail the
  // test.
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(CompileModelsTest, CrashingCompileEndsInTheParentsMessage) {
  const std::string path =
      Write("net.tflite", frontend::test_models::ConvNet(8, 8));
  // The signal kills only the child. The parent has to notice this, print its message and return a
  // non-zero status.
  auto crash = [](const CompileRequest&, CompileResponse*) {
    std::raise(SIGSEGV);
  };
  EXPECT_NE(Compile({path}, crash), 0);
  // Exact equality also shows that no part of a summary was printed before the crash.
  EXPECT_EQ(printed_, "\nInternal compiler error. Aborting! \n");
  EXPECT_FALSE(fs::exists(out_dir_ + "net_korvex.tflite"));
}

TEST_F(CompileModelsTest, CoCompiledModelsShareOneSummary) {
  const std::string a = Write("a.tflite", frontend::test_models::ConvNet(8, 8));
  fs::create_directories(dir_ / "other");
  // This input lies in a subfolder, but its outputs are expected directly in `out_dir_`:
  // other/b.tflite gives b_korvex.log there.
  const std::string b =
      Write("other/b.tflite", frontend::test_models::ConvChain(2));
  ASSERT_EQ(Compile({a, b}, frontend::RunDelegatedCompile), 0) << printed_;
  EXPECT_THAT(printed_, HasSubstr("\nModels compiled successfully in "));
  EXPECT_THAT(printed_, HasSubstr("Input model: " + a + "\n"));
  EXPECT_THAT(printed_, HasSubstr("Input model: " + b + "\n"));
  EXPECT_TRUE(fs::exists(out_dir_ + "a_korvex.tflite"));
  EXPECT_TRUE(fs::exists(out_dir_ + "b_korvex.log"));
  EXPECT_THAT(printed_, Not(HasSubstr("Aborting")));
}

}  // namespace
}  // namespace korvex::driver
