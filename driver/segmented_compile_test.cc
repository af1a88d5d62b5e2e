/*
 * Tests of the segment advice and of whole segmented runs on a three-convolution model in a fresh
 * directory. The fixture writes the model and sets the options, each test adjusts those options
 * and calls Run, and the checks look at the exit status, the captured output and the files left
 * behind. Passing a different compile function to Run makes a chosen segment fail.
 */
#include "driver/segmented_compile.h"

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

// The cases follow the formula: 2 * 10000000 / 4 = 5000000 is under 6291456, while 2 * 20000000 /
// 3 = 13333333 is over it and gives no advice. For 1000 bytes, 1000 / 6291456 rounds down to 0,
// and adding 1 gives 1.
TEST(SegmentSizeAdviceTest, RecommendsFewerSegmentsForSmallModels) {
  EXPECT_EQ(SegmentSizeAdvice(10000000, 4),
            "Warning: For the given model, you're creating more segmentsthan "
            "is necessary, which can increase inference latency.We instead "
            "recommend num_segments = 2");
  EXPECT_EQ(SegmentSizeAdvice(20000000, 3), "");
  EXPECT_THAT(SegmentSizeAdvice(1000, 2), HasSubstr("num_segments = 1"));
  // Exactly 6 MiB per segment, counted twice, is enough.
  EXPECT_EQ(SegmentSizeAdvice(6291456, 2), "");
  // One byte less than the line before: 2 * 6291455 / 2 falls just short of the threshold.
  EXPECT_THAT(SegmentSizeAdvice(6291455, 2), HasSubstr("num_segments = 1"));
}

class SegmentedCompileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::korvex::testing::FreshTestDir();
    fs::create_directories(dir_ / "out");
    // The trailing slash is needed because file names are appended to out_dir directly.
    options_.out_dir = (dir_ / "out").string() + "/";
    options_.model_paths = {(dir_ / "net.tflite").string()};
    EXPECT_TRUE(WriteWholeFile(options_.model_paths[0],
                               frontend::test_models::ConvChain(3))
                    .ok());
  }
  // Captures both streams around the call. Each run replaces `printed_` and `errors_`, so they
  // hold the output of the latest run only.
  int Run(DelegatedCompile compile) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int status = RunSegmentedCompile(options_, compile);
    printed_ = ::testing::internal::GetCapturedStdout();
    errors_ = ::testing::internal::GetCapturedStderr();
    return status;
  }
  // The common stem of a segment's files, without an extension, so that tests can append
  // ".tflite", "_korvex.tflite" or "_korvex.log".
  std::string Segment(int j, int n) {
    return absl::StrCat(options_.out_dir, "net_segment_", j, "_of_", n);
  }

  fs::path dir_;
  CommandLineOptions options_;
  std::string printed_;
  std::string errors_;
};

TEST_F(SegmentedCompileTest, WritesAndCompilesEverySegment) {
  options_.num_segments = 3;
  ASSERT_EQ(Run(frontend::RunDelegatedCompile), 0) << printed_ << errors_;
  for (int j = 0; j < 3; ++j) {
    const std::string segment =
        ReadWholeFile(Segment(j, 3) + ".tflite").value();
    absl::StatusOr<frontend::LoadedModel> loaded =
        frontend::BuildInterpreterForModelCheck(segment);
    ASSERT_TRUE(loaded.ok()) << loaded.status();
    // Three operators in three segments leave exactly one in each.
    EXPECT_EQ(loaded->interpreter->execution_plan().size(), 1u);
    EXPECT_TRUE(fs::exists(Segment(j, 3) + "_korvex.tflite"));
    EXPECT_TRUE(fs::exists(Segment(j, 3) + "_korvex.log"));
    EXPECT_THAT(printed_,
                HasSubstr("Input model: " + Segment(j, 3) + ".tflite"));
  }
  // A tiny model: the advice goes to standard error, the run goes on.
  EXPECT_EQ(errors_,
            "Warning: For the given model, you're creating more segmentsthan "
            "is necessary, which can increase inference latency.We instead "
            "recommend num_segments = 1\n");
}

TEST_F(SegmentedCompileTest, StopsAtTheFirstFailingSegment) {
  options_.num_segments = 3;
  // Fails once segment 1 has been written, that is from segment 1 on.
  const std::string second = Segment(1, 3) + ".tflite";
  // The file on disk tells the segments apart. While segment 0 compiles, segment 1 has not been
  // written and the real compile runs. Segment 1 is written just before its own compile, so that
  // call finds the file and answers with code 3.
  auto fail_from_second = [&](const CompileRequest& request,
                              CompileResponse* response) {
    if (fs::exists(second)) {
      response->mutable_status()->set_code(3);
      return;
    }
    frontend::RunDelegatedCompile(request, response);
  };
  EXPECT_EQ(Run(fail_from_second), 1);
  EXPECT_TRUE(fs::exists(Segment(0, 3) + "_korvex.tflite"));
  // The failing segment keeps its input file but gets no compiled model, and segment 2 is never
  // written.
  EXPECT_TRUE(fs::exists(second));
  EXPECT_FALSE(fs::exists(Segment(1, 3) + "_korvex.tflite"));
  EXPECT_FALSE(fs::exists(Segment(2, 3) + ".tflite"));
  EXPECT_THAT(printed_, HasSubstr("Compilation failed: Internal error\n"));
}

// The steps share one set of options, and each undoes the previous fault before adding its own.
// Otherwise the earlier check would answer first.
TEST_F(SegmentedCompileTest, RefusedRequests) {
  options_.num_segments = 2;
  options_.model_paths.push_back("/nonexistent/second.tflite");
  EXPECT_EQ(Run(frontend::RunDelegatedCompile), 1);
  EXPECT_EQ(errors_,
            "Only one input model is supported if num_segments > 1.\n");
  // Empty because the options are refused before the version is printed.
  EXPECT_EQ(printed_, "");

  options_.model_paths.pop_back();
  options_.intermediate_tensors = {{"conv1"}};
  EXPECT_EQ(Run(frontend::RunDelegatedCompile), 1);
  EXPECT_EQ(errors_,
            "intermediate_tensors must be empty if num_segments > 1.\n");

  // More segments than operators.
  options_.intermediate_tensors.clear();
  // The model has three operators, so four segments cannot each get one.
  options_.num_segments = 4;
  EXPECT_EQ(Run(frontend::RunDelegatedCompile), 1);
  // A substring match, as the advice for this tiny model is printed to standard error first.
  EXPECT_THAT(errors_, HasSubstr("Cannot split "));
  EXPECT_FALSE(fs::exists(Segment(0, 4) + ".tflite"));

  // Bytes that are no model are refused before anything reads them.
  ASSERT_TRUE(WriteWholeFile(options_.model_paths[0], "not a model").ok());
  // Back to a count that three operators could satisfy, so that the file contents are the reason
  // for the refusal.
  options_.num_segments = 2;
  EXPECT_EQ(Run(frontend::RunDelegatedCompile), 1);
  EXPECT_THAT(errors_, HasSubstr("Cannot split "));
}

}  // namespace
}  // namespace korvex::driver
