// Runs korvex_compiler with too little memory, under an address-space
// limit: at start-up, in the middle of a compile and while reading a model
// of the largest size it reads. Each run ends with status 1 and one line on
// standard error that says memory ran out and in which stage, never by a
// signal, and writes nothing.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/testing/sanitizers.h"
#include "tests/compiler_test.h"
#include "tflite/flatbuffer_model.h"
#include "tflite/testing/reference_models.h"

namespace korvex {
namespace {

using ::korvex::testing::RunOptions;
using ::korvex::testing::RunResult;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

constexpr char kInternalError[] = "\nInternal compiler error. Aborting! \n";

// The line for a stage matching `stage` (a regular expression) under a
// limit of `kib` KiB.
std::string OutOfMemoryLine(const std::string& stage, uint64_t kib) {
  return absl::StrCat("Out of memory in ", stage,
                      "\\. The address space is limited to ", kib,
                      " KiB \\(ulimit -v\\)\\.\n");
}

class MemoryLimitTest : public ::korvex::testing::CompilerTest {
 protected:
  void SetUp() override {
    if (::korvex::testing::kAddressSanitizer) {
      GTEST_SKIP() << "The sanitizers reserve more address space than any "
                      "limit here leaves.";
    }
    CompilerTest::SetUp();
  }

  RunResult CompileUnder(uint64_t kib, const std::vector<std::string>& args) {
    RunOptions options;
    options.address_space_limit = kib * 1024;
    return Compile(args, options);
  }
};

TEST_F(MemoryLimitTest, TooLittleToStartSaysSo) {
  // Below some limit the kernel cannot even map the program, and ends it by
  // SIGSEGV; a little above, the dynamic loader says it cannot map a
  // library; above that, the libraries' first allocations fail, until the
  // program starts. Once the loader runs, no limit ends it by a signal.
  bool loaded = false;
  bool refused = false;
  bool started = false;
  for (uint64_t kib = 20000; kib <= 200000 && !started; kib += 5000) {
    const RunResult run = CompileUnder(kib, {"-v"});
    if (!loaded && run.signal != 0) continue;
    loaded = true;
    ASSERT_EQ(run.signal, 0) << kib << " KiB";
    if (run.exit_status == 127) {
      EXPECT_FALSE(refused) << kib;
      EXPECT_THAT(run.standard_error,
                  HasSubstr("error while loading shared libraries"));
    } else if (run.exit_status == 0) {
      EXPECT_THAT(run.standard_output, StartsWith("Korvex Compiler version"));
      started = true;
    } else {
      EXPECT_EQ(run.exit_status, 1) << kib;
      EXPECT_THAT(run.standard_error,
                  MatchesRegex(OutOfMemoryLine("start-up", kib)));
      EXPECT_THAT(run.standard_output, IsEmpty());
      refused = true;
    }
  }
  EXPECT_TRUE(refused);
  EXPECT_TRUE(started);
}

TEST_F(MemoryLimitTest, ACompileThatRunsOutSaysInWhichStage) {
  const std::string model =
      WriteModel("mobilenet_v2.tflite", tflite::testing::MobileNetV2());
  // Limits from where memory runs out before the compile, or in it, to
  // where the compile finishes.
  bool ran_out_in_the_compile = false;
  bool finished = false;
  for (uint64_t kib = 75000; kib <= 500000 && !finished; kib += 25000) {
    const RunResult run = CompileUnder(kib, {"-o", out_, model});
    ASSERT_EQ(run.signal, 0) << kib << " KiB: " << run.standard_error;
    if (run.exit_status == 0) {
      finished = true;
      continue;
    }
    EXPECT_EQ(run.exit_status, 1) << kib;
    EXPECT_THAT(run.standard_error, MatchesRegex(OutOfMemoryLine(".+", kib)))
        << kib;
    EXPECT_THAT(run.standard_output, Not(HasSubstr("compiled successfully")));
    EXPECT_THAT(OutputEntries(), IsEmpty()) << kib;
    // In the forked compile, which the parent reports as it reports any
    // failed compile.
    if (absl::EndsWith(run.standard_output, kInternalError)) {
      ran_out_in_the_compile = true;
    }
  }
  EXPECT_TRUE(ran_out_in_the_compile);
  EXPECT_TRUE(finished);
}

TEST_F(MemoryLimitTest, AModelOfTheLargestSizeReadIsRead) {
  // Sparse files, of 4 GiB less one byte and of 4 GiB: the first is read
  // (and, with 1 GiB of address space, runs out of memory doing so), the
  // second is refused unread.
  const struct {
    uint64_t bytes;
    bool read;
  } kCases[] = {{(uint64_t{4} << 30) - 1, true}, {uint64_t{4} << 30, false}};
  constexpr uint64_t kLimitKib = 1 << 20;
  for (const auto& c : kCases) {
    const std::string path = (dir_ / "huge.tflite").string();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(c.bytes)), 0);
    close(fd);
    const RunResult run = CompileUnder(kLimitKib, {"-o", out_, path});
    ASSERT_EQ(run.signal, 0) << c.bytes;
    EXPECT_EQ(run.exit_status, 1) << c.bytes;
    if (c.read) {
      EXPECT_THAT(run.standard_error,
                  MatchesRegex(OutOfMemoryLine("model reading", kLimitKib)));
      EXPECT_THAT(run.standard_output, Not(HasSubstr("Error reading file")));
    } else {
      EXPECT_THAT(run.standard_output,
                  EndsWith("\nError reading file: " + path + "\n"));
      EXPECT_EQ(run.standard_error,
                absl::StrCat("Cannot read ", path, ": its ", c.bytes,
                             " bytes are more than the ",
                             tflite::kMaxModelFileBytes, " it may have.\n"));
    }
    EXPECT_THAT(OutputEntries(), IsEmpty()) << c.bytes;
  }
}

}  // namespace
}  // namespace korvex
