/*
 * Drives CompileAndWriteOutputs inside a real forked child, with small functions in place of the
 * compile that fill the response in a chosen way. The fixture builds a request of filler models,
 * captures standard output across the fork and returns the parent's status. The child works on its
 * own copy of memory, so a test can judge a run only by that status, the printed text and the
 * files left in the scratch folder.
 */
#include "driver/compile_summary.h"

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "driver/forked_run.h"
#include "driver/supported_operations_url.h"
#include "driver/version.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/file_io.h"
#include "support/testing/scratch_dir.h"

namespace korvex::driver {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Printed by the parent, after the child's own lines, when the child failed without reporting why
// in full. The leading newline is a separate empty line, and the space before the last newline
// belongs to the text.
constexpr char kAbort[] = "\nInternal compiler error. Aborting! \n";

// Doubles of the front end's compile.
void FailWithMessage(const CompileRequest&, CompileResponse* response) {
  // CompileAndWriteOutputs takes every code but 1 as a failure, so 3 leads to the "Compilation
  // failed" line.
  response->mutable_status()->set_code(3);
  response->mutable_status()->set_message("Unrecognized chip type.");
}

// With the message left empty, the failure line falls back to "Internal error".
void FailWithoutMessage(const CompileRequest&, CompileResponse* response) {
  response->mutable_status()->set_code(3);
}

// SIGKILL cannot be caught, so the child ends here without a line of its own or an exit status,
// and the parent has to notice the signal.
void DieBySignal(const CompileRequest&, CompileResponse*) {
  std::raise(SIGKILL);
}

// Claims success but adds no compiled model. The count check then compares 0 with the number of
// paths and returns 1 without printing anything.
void ReturnTooFewModels(const CompileRequest&, CompileResponse* response) {
  response->mutable_status()->set_code(1);
}

// Model 0: three operations, two mapped in one subgraph. Model 1 (when
// there is one): one mapped operation.
void CompileWithStatistics(const CompileRequest& request,
                           CompileResponse* response) {
  CompileStats& stats = *response->mutable_stats();
  stats.set_total_time_ms(812);
  for (int i = 0; i < request.model_contents_size(); ++i) {
    // The prefix is nine bytes long, so a 1000-byte input gives a 1009-byte output and the two
    // size lines cannot be mixed up unnoticed.
    response->add_compiled_models(
        absl::StrCat("compiled:", request.model_contents(i)));
    ModelStats& model = *stats.add_model_stats();
    OperationLog& log = *model.mutable_operation_log();
    SubgraphStats& subgraph = *model.add_subgraphs();
    // Chosen to cover three units in the summary: 6000000 / 1048576 prints as 5.72MiB, 1024 as
    // 1.00KiB and 0 as 0.00B.
    subgraph.set_onchip_cache_used_bytes(6000000);
    subgraph.set_onchip_cache_remaining_bytes(1024);
    subgraph.set_offchip_streamed_bytes(0);
    // The outer key is the operator, the inner key its status and the value the number of
    // operations. Model 0 thus has operator 3 (CONV_2D) twice with status 1, which is mapped, and
    // operator 25 (SOFTMAX) once with status 10, which is not.
    if (i == 0) {
      (*(*log.mutable_operator_counts())[3].mutable_counts())[1] = 2;
      (*(*log.mutable_operator_counts())[25].mutable_counts())[10] = 1;
      // One code per operation, in agreement with the counts above: two of status 1 and one of
      // status 10.
      for (int code : {1, 1, 10}) log.add_node_codes(code);
    } else {
      (*(*log.mutable_operator_counts())[9].mutable_counts())[1] = 1;
      log.add_node_codes(1);
    }
  }
  response->mutable_status()->set_code(1);
}

// Each test gets a new fixture object, so a changed out_dir_ or an old printed_ does not carry
// over to the next test.
class CompileSummaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::korvex::testing::FreshTestDir();
    // The slash is needed: the tests form expected paths by plain concatenation, as in out_dir_ +
    // "net_korvex.tflite".
    out_dir_ = dir_.string() + "/";
  }

  // Runs the child's side in a forked child as the driver does; returns
  // the parent's status and keeps what was printed.
  int Run(std::vector<std::string> paths, DelegatedCompile compile,
          bool show_operations = false) {
    CompileRequest request;
    request.set_chip_type(1);
    for (size_t i = 0; i < paths.size(); ++i) {
      // Sizes grow by one byte per model (1000, 1001, ...), so each size line shows which model it
      // came from. The contents are made up here, not read from the paths.
      request.add_model_contents(std::string(1000 + i, 'm'));
    }
    CompileResponse response;
    ::testing::internal::CaptureStdout();
    // The capture redirects the descriptor that the child inherits, so printed_ gets the child's
    // lines followed by what the parent prints after waiting. What the child does to the response
    // never comes back to this process.
    const int status = RunInForkedChild([&] {
      return CompileAndWriteOutputs(request, response, paths, out_dir_,
                                    show_operations, compile);
    });
    printed_ = ::testing::internal::GetCapturedStdout();
    return status;
  }

  fs::path dir_;
  // The output folder handed to the next Run; a test may point it elsewhere first.
  std::string out_dir_;
  // Standard output of the latest Run only.
  std::string printed_;
};

TEST_F(CompileSummaryTest, FailuresEndInTheParentsMessage) {
  // An exit status of 1 comes back as the raw wait status, 256 on Linux, so these checks ask only
  // for a nonzero value.
  EXPECT_NE(Run({"m.tflite"}, FailWithMessage), 0);
  EXPECT_EQ(
      printed_,
      absl::StrCat("Compilation failed: Unrecognized chip type.\n", kAbort));
  EXPECT_NE(Run({"m.tflite"}, FailWithoutMessage), 0);
  EXPECT_EQ(printed_,
            absl::StrCat("Compilation failed: Internal error\n", kAbort));
  EXPECT_NE(Run({"m.tflite"}, DieBySignal), 0);
  // The line naming the signal goes to standard error, which is not captured here.
  EXPECT_EQ(printed_, kAbort);
  EXPECT_NE(Run({"m.tflite"}, ReturnTooFewModels), 0);
  EXPECT_EQ(printed_, kAbort);
  // All four runs end before WriteOutputs, so none may leave a file behind.
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(CompileSummaryTest, PartlyMappedModelsPrintTheSummaryAndWriteOutputs) {
  ASSERT_EQ(Run({"in/net.tflite", "other/small.tflite"}, CompileWithStatistics),
            0);
  // The input's folder is dropped and its base name kept: in/net.tflite becomes net_korvex.tflite
  // in the output folder.
  const std::string net = out_dir_ + "net_korvex.tflite";
  const std::string small = out_dir_ + "small_korvex.tflite";
  // Compared as a whole, so order and blank lines count too. Only the first model, with 2 of 3
  // operations mapped, gets the paragraph about the CPU; the second has 1 of 1.
  EXPECT_EQ(
      printed_,
      absl::StrCat(
          "\nModels compiled successfully in 812 ms.\n",
          "\nInput model: in/net.tflite\n", "Input size: 1000.00B\n",
          "Output model: ", net, "\n", "Output size: 1009.00B\n",
          "On-chip memory used for caching model parameters: 5.72MiB\n",
          "On-chip memory remaining for caching model parameters: 1.00KiB\n",
          "Off-chip memory used for streaming uncached model parameters: "
          "0.00B\n",
          "Number of Korvex subgraphs: 1\n", "Total number of operations: 3\n",
          "Operation log: ", out_dir_, "net_korvex.log\n",
          "\nModel successfully compiled but not all operations are "
          "supported by the Korvex. A percentage of the model will instead "
          "run on the CPU, which is slower. If possible, consider updating "
          "your model to use only operations supported by the Korvex. For "
          "details, visit ",
          kSupportedOperationsUrl, ".\n",
          "Number of operations that will run on Korvex: 2\n",
          "Number of operations that will run on CPU: 1\n",
          "See the operation log file for individual operation details.\n",
          "\nInput model: other/small.tflite\n", "Input size: 1001.00B\n",
          "Output model: ", small, "\n", "Output size: 1010.00B\n",
          "On-chip memory used for caching model parameters: 5.72MiB\n",
          "On-chip memory remaining for caching model parameters: 1.00KiB\n",
          "Off-chip memory used for streaming uncached model parameters: "
          "0.00B\n",
          "Number of Korvex subgraphs: 1\n", "Total number of operations: 1\n",
          "Operation log: ", out_dir_, "small_korvex.log\n",
          "See the operation log file for individual operation details.\n"));
  EXPECT_EQ(ReadWholeFile(net).value(),
            absl::StrCat("compiled:", std::string(1000, 'm')));
  // The log holds the operation table even though this run did not ask to show it.
  EXPECT_EQ(
      ReadWholeFile(out_dir_ + "net_korvex.log").value(),
      absl::StrCat(
          VersionBanner(), "\nInput: in/net.tflite\nOutput: ", net, "\n\n",
          "Operator                       Count      Status\n\n",
          "CONV_2D                        2          Mapped to Korvex\n",
          "SOFTMAX                        1          Operation is otherwise "
          "supported, but not mapped due to some unspecified limitation\n"));
  EXPECT_TRUE(fs::exists(out_dir_ + "small_korvex.log"));
}

TEST_F(CompileSummaryTest, FullyMappedModelWithOperationTable) {
  // The one model gets the second model's statistics shape: all mapped.
  auto one_mapped = [](const CompileRequest& request,
                       CompileResponse* response) {
    // A second model is added to a copy of the request, because CompileWithStatistics gives the
    // all-mapped statistics only to index 1.
    CompileRequest two = request;
    two.add_model_contents("x");
    CompileWithStatistics(two, response);
    // Index 0 goes from both lists, so the all-mapped entry moves to 0 in each and one compiled
    // model remains for the one path.
    response->mutable_compiled_models()->DeleteSubrange(0, 1);
    response->mutable_stats()->mutable_model_stats()->DeleteSubrange(0, 1);
  };
  ASSERT_EQ(Run({"m"}, one_mapped, /*show_operations=*/true), 0);
  EXPECT_THAT(printed_,
              HasSubstr("\nModel compiled successfully in 812 ms.\n"));
  EXPECT_THAT(printed_, Not(HasSubstr("not all operations")));
  EXPECT_THAT(printed_, Not(HasSubstr("will run on")));
  // With show_operations the table follows the log path after an empty line, in place of the hint
  // to see the log file.
  EXPECT_THAT(printed_,
              HasSubstr("Operation log: " + out_dir_ +
                        "m_korvex.log\n\n"
                        "Operator                       Count      Status\n\n"
                        "FULLY_CONNECTED                1          Mapped to "
                        "Korvex\n"));
  EXPECT_THAT(printed_, Not(HasSubstr("See the operation log file")));
}

TEST_F(CompileSummaryTest, AnUnwritableOutputIsReportedAsNoInternalError) {
  out_dir_ = dir_.string() + "/missing/";
  // Exactly 1, not a raw wait status: the child ends with kChildFailureReported, which the parent
  // turns into 1 without adding the abort text.
  EXPECT_EQ(Run({"m.tflite"}, CompileWithStatistics), 1);
  EXPECT_EQ(printed_, absl::StrCat("Error opening file for writing: ", out_dir_,
                                   "m_korvex.tflite\n"));
}

}  // namespace
}  // namespace korvex::driver
