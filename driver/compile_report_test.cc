/*
 * Checks the report code from the inside out: the code-to-status mapping, the status texts, the
 * conversion of statistics and the final text. The conversion tests share TwoModelStats, which
 * holds one model with overlapping codes and two subgraphs and one model with nothing in it. The
 * formatting tests fill a report by hand, so they do not depend on the conversion.
 */
#include "driver/compile_report.h"

#include <climits>
#include <string>

#include "absl/strings/str_cat.h"
#include "driver/version.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex::driver {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// Both ends of a range are inclusive. Neighbouring rows pin the edges around exceptions: 600 to
// 700 expects 4, 701 alone expects 17, and 702 to 899 expects 4 again.
TEST(SupportCodeToOperationStatusTest, CoversTheWholeTable) {
  const struct {
    int32_t first;
    int32_t last;
    OperationStatus status;
  } kRanges[] = {
      {INT_MIN, INT_MIN, 0},
      {-1000, -1, 0},
      {0, 0, 0},
      {1, 1, 1},
      {2, 2, 2},
      {3, 3, 3},
      {4, 4, 5},
      {5, 5, 6},
      {6, 6, 7},
      {7, 7, 8},
      {8, 8, 9},
      {9, 9, 10},
      {10, 12, 4},
      {14, 15, 4},
      {16, 16, 18},
      {18, 18, 21},
      {100, 100, 11},
      {101, 199, 0},
      {200, 201, 4},
      {202, 399, 12},
      {400, 400, 4},
      {401, 499, 14},
      {500, 500, 13},
      {501, 599, 14},
      {600, 700, 4},
      {701, 701, 17},
      {702, 899, 4},
      {900, 900, 4},
      {901, 1099, 20},
      {1100, 1100, 4},
      {1101, 5000, 0},
      {INT_MAX, INT_MAX, 0},
  };
  for (const auto& range : kRanges) {
    // The counter is 64 bits wide because the last row ends at INT_MAX. A 32-bit counter would
    // overflow on the final increment instead of passing `range.last`.
    for (int64_t code = range.first; code <= range.last; ++code) {
      ASSERT_EQ(SupportCodeToOperationStatus(static_cast<int32_t>(code)),
                range.status)
          << "support code " << code;
    }
  }
}

TEST(OperationStatusNameTest, NamesKnownStatusesOnly) {
  EXPECT_EQ(OperationStatusName(1), "Mapped to Korvex");
  EXPECT_EQ(OperationStatusName(12), "Max 16000 elements supported");
  EXPECT_EQ(OperationStatusName(21),
            "Operation is malformed (TfLite model is not correct)");
  // Tells the two kinds of status without a description apart: 15 is listed with an empty text,
  // while 0, 22 and -1 fall through to "Internal error".
  EXPECT_EQ(OperationStatusName(15), "");
  EXPECT_EQ(OperationStatusName(0), "Internal error");
  EXPECT_EQ(OperationStatusName(22), "Internal error");
  EXPECT_EQ(OperationStatusName(-1), "Internal error");
}

// The values are picked so that wrong ways of combining them show. Codes 10 and 200 must merge,
// and the two subgraphs differ in every memory figure.
CompileStats TwoModelStats() {
  CompileStats stats;
  stats.set_build_label("label");
  ModelStats& first = *stats.add_model_stats();
  OperationLog& log = *first.mutable_operation_log();
  // Codes 10 and 200 both mean status 4.
  auto& conv = *(*log.mutable_operator_counts())[3].mutable_counts();
  conv[10] = 2;
  conv[200] = 3;
  conv[1] = 4;
  for (int code : {1, 10, 200, 16}) log.add_node_codes(code);
  SubgraphStats& a = *first.add_subgraphs();
  a.add_node_indices(0);
  a.add_node_indices(2);
  a.set_onchip_cache_remaining_bytes(7000);
  a.set_onchip_cache_used_bytes(1000);
  a.set_offchip_streamed_bytes(10);
  SubgraphStats& b = *first.add_subgraphs();
  b.add_node_indices(5);
  // Far from the first subgraph's 7000, so taking the sum, the minimum or the last value would all
  // miss the expected result.
  b.set_onchip_cache_remaining_bytes(1);
  b.set_onchip_cache_used_bytes(2500);
  b.set_offchip_streamed_bytes(20);
  stats.add_model_stats();  // Nothing mapped, no log.
  return stats;
}

TEST(FillModelReportTest, ConvertsCodesAndSumsMemoryFigures) {
  const ModelCompileReport report = FillModelReport(TwoModelStats(), 0).value();
  EXPECT_EQ(report.build_label(), "label");
  EXPECT_EQ(report.subgraph_count(), 2);
  // The node codes 1, 10, 200 and 16 become 1, 4, 4 and 18. Equal statuses are kept as separate
  // entries here, while the counts below merge them.
  EXPECT_THAT(report.operation_statuses(), ElementsAre(1, 4, 4, 18));
  ASSERT_EQ(report.operator_counts().count(3), 1u);
  // Status 4 collects 2 from code 10 and 3 from code 200, and status 1 keeps its 4.
  EXPECT_THAT(report.operator_counts().at(3).counts(),
              UnorderedElementsAre(Pair(1, 4), Pair(4, 5)));
  ASSERT_EQ(report.subgraphs_size(), 2);
  EXPECT_THAT(report.subgraphs(0).node_indices(), ElementsAre(0, 2));
  EXPECT_THAT(report.subgraphs(1).node_indices(), ElementsAre(5));
  EXPECT_EQ(report.onchip_cache_remaining_bytes(), 7000u);
  EXPECT_EQ(report.onchip_cache_used_bytes(), 3500u);
  EXPECT_EQ(report.offchip_streamed_bytes(), 30u);
}

TEST(FillModelReportTest, ModelWithoutSubgraphsReportsZeros) {
  // Index 1 has an entry in the statistics, though an empty one, so this succeeds with zeros and
  // is not the error case tested next.
  const ModelCompileReport report = FillModelReport(TwoModelStats(), 1).value();
  EXPECT_EQ(report.subgraph_count(), 0);
  EXPECT_EQ(report.subgraphs_size(), 0);
  EXPECT_EQ(report.onchip_cache_remaining_bytes(), 0u);
  EXPECT_EQ(report.onchip_cache_used_bytes(), 0u);
  EXPECT_EQ(report.offchip_streamed_bytes(), 0u);
  EXPECT_TRUE(report.operation_statuses().empty());
}

TEST(FillModelReportTest, IndexWithoutStatisticsIsAnError) {
  // Index 2 is one past the last of two models. The following lines try empty statistics and a
  // negative index.
  EXPECT_FALSE(FillModelReport(TwoModelStats(), 2).ok());
  EXPECT_FALSE(FillModelReport(CompileStats(), 0).ok());
  EXPECT_FALSE(FillModelReport(TwoModelStats(), -1).ok());
}

// Written out in full instead of being built with the same format string, so a changed column
// width makes the tests fail.
constexpr char kHeader[] =
    "Operator                       Count      Status\n\n";

TEST(FormatOperationTableTest, EmptyReportIsTheHeaderOnly) {
  EXPECT_EQ(FormatOperationTable(ModelCompileReport()), kHeader);
}

TEST(FormatOperationTableTest, RowsByOperatorThenStatus) {
  ModelCompileReport report;
  // Filled out of order, with operator 9 before 3 and status 4 before 1, so the expected rows
  // depend on sorting at both levels. Operator 200 has no name and covers the blank first column.
  auto& counts = *report.mutable_operator_counts();
  (*counts[9].mutable_counts())[4] = 2;
  (*counts[9].mutable_counts())[1] = 12;
  (*counts[3].mutable_counts())[1] = 1;
  (*counts[200].mutable_counts())[3] = 1;
  EXPECT_EQ(
      FormatOperationTable(report),
      absl::StrCat(
          kHeader,
          "CONV_2D                        1          Mapped to Korvex\n",
          "FULLY_CONNECTED                12         Mapped to Korvex\n",
          "FULLY_CONNECTED                2          Operation is otherwise "
          "supported, but not mapped due to some unspecified limitation\n",
          std::string(30, ' '), " 1          Operation not supported\n"));
}

TEST(WriteLogHeaderTest, BannerPathsAndTable) {
  ModelCompileReport report;
  (*(*report.mutable_operator_counts())[0].mutable_counts())[1] = 1;
  // The expected text fixes the blank line after the output path and shows that both paths are
  // printed exactly as given.
  EXPECT_EQ(
      WriteLogHeader(report, "in/m.tflite", "out/m_korvex.tflite"),
      absl::StrCat(
          VersionBanner(), "\nInput: in/m.tflite\n",
          "Output: out/m_korvex.tflite\n\n", kHeader,
          "ADD                            1          Mapped to Korvex\n"));
}

}  // namespace
}  // namespace korvex::driver
