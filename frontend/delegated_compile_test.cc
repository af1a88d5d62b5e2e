#include "frontend/delegated_compile.h"

#include <string>

#include "frontend/model_interpreter.h"
#include "frontend/test_models.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex::frontend {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

CompileRequest Request(std::vector<std::string> models) {
  CompileRequest request;
  request.set_chip_type(1);
  for (std::string& model : models) {
    request.add_model_contents(std::move(model));
    request.add_model_specs();
  }
  return request;
}

TEST(RunDelegatedCompileTest, WritesEachModelBackWithNothingMapped) {
  const CompileRequest request =
      Request({test_models::ConvNet(8, 8), test_models::ConvNet(4, 4)});
  CompileResponse response;
  RunDelegatedCompile(request, &response);
  EXPECT_EQ(response.status().code(), 1);
  ASSERT_EQ(response.compiled_models_size(), 2);
  ASSERT_EQ(response.stats().model_stats_size(), 2);
  for (int i = 0; i < 2; ++i) {
    absl::StatusOr<LoadedModel> output =
        BuildInterpreterForModelCheck(response.compiled_models(i));
    ASSERT_TRUE(output.ok()) << output.status();
    EXPECT_EQ(output->interpreter->execution_plan().size(), 3u);
    const ModelStats& stats = response.stats().model_stats(i);
    EXPECT_NE(stats.model_fingerprint(), 0u);
    EXPECT_EQ(stats.subgraphs_size(), 0);
    EXPECT_THAT(stats.operation_log().node_codes(), ElementsAre(10, 10, 10));
    const auto& counts = stats.operation_log().operator_counts();
    EXPECT_THAT(counts.at(3).counts(), UnorderedElementsAre(Pair(10, 2)));
    EXPECT_THAT(counts.at(17).counts(), UnorderedElementsAre(Pair(10, 1)));
  }
}

TEST(RunDelegatedCompileTest, FailuresSetCodeThreeWithoutMessage) {
  CompileRequest bad_chip = Request({test_models::ConvNet(8, 8)});
  bad_chip.set_chip_type(0);
  CompileRequest bad_model = Request({"not a model"});
  // Settings for one model only, but two models.
  CompileRequest short_specs = Request({test_models::ConvNet(8, 8)});
  short_specs.add_model_contents(test_models::ConvNet(8, 8));
  for (const CompileRequest* request : {&bad_chip, &bad_model, &short_specs}) {
    CompileResponse response;
    RunDelegatedCompile(*request, &response);
    EXPECT_EQ(response.status().code(), 3);
    EXPECT_EQ(response.status().message(), "");
  }
}

TEST(ResolveModelCompileSpecTest, CopiesTheModelsSettingsWithTheChip) {
  CompileRequest request = Request({"a", "b"});
  request.mutable_model_specs(1)->add_intermediate_tensors("t");
  request.mutable_model_specs(1)->mutable_chip_config()->Clear();
  const ModelCompileSpec model_spec =
      ResolveModelCompileSpec(request, 1).value();
  EXPECT_THAT(model_spec.intermediate_tensors(), ElementsAre("t"));
  EXPECT_TRUE(model_spec.has_chip_config());
  EXPECT_GT(model_spec.chip_config().ByteSizeLong(), 0u);

  request.clear_model_specs();
  EXPECT_TRUE(ResolveModelCompileSpec(request, 1).ok());
}

TEST(ResolveModelCompileSpecTest, RejectsUnknownChipsAndMissingSettings) {
  CompileRequest request = Request({"a"});
  EXPECT_FALSE(ResolveModelCompileSpec(request, 1).ok());
  EXPECT_FALSE(ResolveModelCompileSpec(request, -1).ok());
  request.set_chip_type(4);
  EXPECT_EQ(ResolveModelCompileSpec(request, 0).status().message(),
            "Unrecognized chip type.");
}

TEST(RecordOperationStatusTest, CountsAndPadsNodeCodes) {
  OperationLog log;
  RecordOperationStatus(10, 3, &log, 2);
  RecordOperationStatus(200, 3, &log, 0);
  RecordOperationStatus(10, 3, &log, 4);
  EXPECT_THAT(log.node_codes(), ElementsAre(200, 0, 10, 0, 10));
  EXPECT_THAT(log.operator_counts().at(3).counts(),
              UnorderedElementsAre(Pair(10, 2), Pair(200, 1)));
}

}  // namespace
}  // namespace korvex::frontend
