#include "backend/executable_builder.h"

#include <memory>
#include <string>
#include <vector>

#include "backend/testing/small_models.h"
#include "config/chip_config_loader.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex::backend {
namespace {

using ::korvex::testing::PassThroughModel;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::IsEmpty;

class ExecutableBuilderTest : public ::testing::Test {
 protected:
  CompilerOptions Options(bool caching) {
    CompilerOptions options;
    options.mutable_parameter_caching()->set_enabled(caching);
    return options;
  }
  // A tensor-graph stage that counts its runs and fails while `fail` holds.
  ModelCompilationStages CountingStages() {
    ModelCompilationStages stages;
    stages.compile_tensor_graphs = [this](ModelCompilation&) {
      ++runs_;
      return fail_ ? absl::InternalError("no target") : absl::OkStatus();
    };
    return stages;
  }

  const ChipConfig config_ = LoadChipConfig(kFirstGenerationChipKind);
  const std::unique_ptr<LayerGraph> model_ = PassThroughModel("m");
  int runs_ = 0;
  bool fail_ = false;
};

TEST_F(ExecutableBuilderTest, FailedCompilationLeavesNoneAndIsRetried) {
  ExecutableBuilder builder(config_, model_.get(), Options(false),
                            CountingStages());
  fail_ = true;
  EXPECT_EQ(builder.EnsureModelCompilation(), absl::InternalError("no target"));
  EXPECT_EQ(builder.compilation(), nullptr);
  fail_ = false;
  EXPECT_TRUE(builder.EnsureModelCompilation().ok());
  ASSERT_NE(builder.compilation(), nullptr);
  EXPECT_EQ(&builder.compilation()->model(), model_.get());
  // Once made, the compilation is reused, never run again.
  EXPECT_TRUE(builder.EnsureModelCompilation().ok());
  EXPECT_EQ(runs_, 2);
}

TEST_F(ExecutableBuilderTest, CachingQueries) {
  struct Case {
    bool caching;
    bool fail_compilation;
    absl::StatusCode code;
    std::string message;
    bool compiled;
  };
  const Case cases[] = {
      // Disabled: refused before the model is compiled.
      {false, false, absl::StatusCode::kInternal,
       "Parameter caching is not enabled", false},
      // Enabled: the model is compiled, and its failure comes first.
      {true, true, absl::StatusCode::kInternal, "no target", false},
      // The plan's inputs are not built yet.
      {true, false, absl::StatusCode::kUnimplemented,
       "Parameter caching is not implemented yet.", true},
  };
  for (const Case& c : cases) {
    for (int query = 0; query < 2; ++query) {
      SCOPED_TRACE(::testing::Message() << c.message << " query " << query);
      ExecutableBuilder builder(config_, model_.get(), Options(c.caching),
                                CountingStages());
      fail_ = c.fail_compilation;
      const absl::Status status =
          query == 0 ? builder.ParameterCachingEntry().status()
                     : builder.ParameterCachingAddressRange().status();
      EXPECT_EQ(status, absl::Status(c.code, c.message));
      EXPECT_EQ(builder.compilation() != nullptr, c.compiled);
    }
  }
}

TEST_F(ExecutableBuilderTest, BuildCompilesTheModelAndWritesNothingYet) {
  ExecutableBuilder builder(config_, model_.get(), Options(false));
  auto statistics = builder.Build(nullptr);
  ASSERT_TRUE(statistics.ok()) << statistics.status();
  EXPECT_THAT(*statistics, IsEmpty());
  EXPECT_NE(builder.compilation(), nullptr);
  EXPECT_THAT(builder.executable_bytes(), IsEmpty());
  EXPECT_THAT(builder.caching_executable_bytes(), IsEmpty());
}

TEST_F(ExecutableBuilderTest, Option29PreparesTheRegionsInsteadOfTheCode) {
  for (const bool regions_only : {false, true}) {
    std::vector<std::string> calls;
    ModelCompilationStages stages;
    stages.generate_model_code =
        [&calls](ModelCompilation&, const executable::ParameterCachingInfo*) {
          calls.push_back("code");
          return absl::OkStatus();
        };
    stages.prepare_model_regions = [&calls](ModelCompilation&) {
      calls.push_back("regions");
      return absl::InternalError("Compiler internal error.");
    };
    CompilerOptions options = Options(false);
    options.set_prepare_regions_only(regions_only);
    ExecutableBuilder builder(config_, model_.get(), options, stages);
    const absl::Status status = builder.Build(nullptr).status();
    EXPECT_THAT(calls, ElementsAre(regions_only ? "regions" : "code"));
    EXPECT_EQ(status.ok(), !regions_only);
  }

  // The built stages: the context's first program holds the prologue and
  // the address loads of the model's input, output and regions.
  CompilerOptions options = Options(false);
  options.set_prepare_regions_only(true);
  ExecutableBuilder builder(config_, model_.get(), options);
  ASSERT_TRUE(builder.Build(nullptr).ok());
  codegen::ModelCodeGenerator& context =
      *builder.compilation()->code_generator();
  ASSERT_EQ(context.programs().size(), 1u);
  EXPECT_EQ(context.input_registers().count("in"), 1u);
  EXPECT_EQ(context.output_registers().count("out"), 1u);
  EXPECT_EQ(context.slice_layouts().count("out"), 1u);
  EXPECT_EQ(builder.compilation()->interim_code_summary().programs.size(), 0u);
}

TEST_F(ExecutableBuilderTest, NullModelIsFatal) {
  EXPECT_EXIT(ExecutableBuilder(config_, nullptr, Options(false)),
              ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::backend
