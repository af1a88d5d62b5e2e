#include "backend/compiler.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "backend/testing/small_models.h"
#include "config/chip_config_loader.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/logging.h"

namespace korvex::backend {
namespace {

using ::korvex::testing::PassThroughModel;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// What the builder doubles were asked, and how they answer.
struct Script {
  std::vector<std::string> calls;
  std::vector<const executable::ParameterCachingInfo*> plans;
  std::map<std::string, CachingRange> ranges;
  std::set<std::string> failing_builds;
  std::set<std::string> failing_entries;
  std::set<std::string> failing_ranges;
  int builders_made = 0;
};

class ScriptedBuilder : public ExecutableBuilder {
 public:
  ScriptedBuilder(const ChipConfig& config, const LayerGraph* model,
                  const CompilerOptions& options, Script* script)
      : ExecutableBuilder(config, model, options),
        script_(script),
        target_(model->layers(), config, &this->options()) {}

  absl::StatusOr<ModelCompileEntry> ParameterCachingEntry() override {
    script_->calls.push_back("entry " + name());
    if (script_->failing_entries.count(name()) > 0) {
      return absl::InvalidArgumentError("no entry of " + name());
    }
    return ModelCompileEntry(&options(), &model(), &target_, model().layers());
  }
  absl::StatusOr<CachingRange> ParameterCachingAddressRange() override {
    script_->calls.push_back("range " + name());
    if (script_->failing_ranges.count(name()) > 0) {
      return absl::InvalidArgumentError("no range of " + name());
    }
    return script_->ranges.at(name());
  }
  absl::StatusOr<std::vector<ExecutableStatisticsProto>> Build(
      const executable::ParameterCachingInfo* caching_plan) override {
    script_->calls.push_back("build " + name());
    script_->plans.push_back(caching_plan);
    if (script_->failing_builds.count(name()) > 0) {
      return absl::InternalError("build of " + name() + " failed");
    }
    ExecutableStatisticsProto statistics;
    statistics.set_model_name(name());
    return std::vector<ExecutableStatisticsProto>{statistics};
  }

 private:
  const std::string& name() const { return model().model().name(); }

  Script* script_;
  const tiles::ModelCompileState target_;
};

class CompilerTest : public ::testing::Test {
 protected:
  CompilerTest() {
    for (const char* name : {"m0", "m1", "m2"}) {
      owned_.push_back(PassThroughModel(name));
    }
  }

  Compiler ScriptedCompiler() {
    return Compiler([this](const ChipConfig& config, const LayerGraph* model,
                           const CompilerOptions& options) {
      ++script_.builders_made;
      return std::make_unique<ScriptedBuilder>(config, model, options,
                                               &script_);
    });
  }
  const LayerGraph* model(int i) const { return owned_[i].get(); }
  std::vector<CompilerOptions> Options(std::vector<bool> caching) {
    std::vector<CompilerOptions> options(caching.size());
    for (size_t i = 0; i < caching.size(); ++i) {
      options[i].mutable_parameter_caching()->set_enabled(caching[i]);
    }
    return options;
  }

  const ChipConfig config_ = LoadChipConfig(kFirstGenerationChipKind);
  std::vector<std::unique_ptr<LayerGraph>> owned_;
  Script script_;
};

TEST_F(CompilerTest, CompilesOnce) {
  Compiler compiler = ScriptedCompiler();
  const std::vector<const LayerGraph*> models = {model(0)};
  ASSERT_TRUE(
      compiler.Compile(config_, Options({false}), models, nullptr).ok());
  EXPECT_EQ(compiler.Compile(config_, Options({false}), models, nullptr),
            absl::InternalError("Compile() must not be called more than once"));
}

TEST_F(CompilerTest, RefusedArguments) {
  struct Case {
    std::vector<const LayerGraph*> models;
    int option_count;
    std::string message;
    // Whether a second Compile may still run.
    bool may_retry;
  };
  const Case cases[] = {
      {{}, 0, "No model is specified", true},
      {{model(0), model(1)},
       1,
       "Length of models and compiler_options do not match",
       true},
      {{nullptr, model(1)}, 2, "Model at index 0 is nullptr", true},
      {{model(0), model(1), nullptr}, 3, "Model at index 2 is nullptr", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    script_ = Script();
    Compiler compiler = ScriptedCompiler();
    const std::vector<CompilerOptions> options(c.option_count);
    EXPECT_EQ(compiler.Compile(config_, options, c.models, nullptr),
              absl::InvalidArgumentError(c.message));
    // Nothing was built and no plan was made.
    EXPECT_THAT(script_.calls, IsEmpty());
    EXPECT_EQ(compiler.caching_info(), nullptr);
    const std::vector<const LayerGraph*> one = {model(0)};
    EXPECT_EQ(compiler.Compile(config_, Options({false}), one, nullptr).ok(),
              c.may_retry);
  }
}

TEST_F(CompilerTest, NullModelKeepsTheBuildersMadeBeforeIt) {
  Compiler compiler = ScriptedCompiler();
  const std::vector<const LayerGraph*> models = {model(0), model(1), nullptr};
  ASSERT_FALSE(
      compiler.Compile(config_, Options({true, true, true}), models, nullptr)
          .ok());
  EXPECT_TRUE(compiler.GetCompiledModel(model(0)).ok());
  EXPECT_TRUE(compiler.GetCompiledModel(model(1)).ok());
  EXPECT_THAT(script_.calls, IsEmpty());
}

TEST_F(CompilerTest, WithoutCachingNoPlanAndEveryBuildGetsNone) {
  Compiler compiler = ScriptedCompiler();
  CompileStatisticsProto statistics;
  const std::vector<const LayerGraph*> models = {model(0), model(1)};
  ASSERT_TRUE(
      compiler.Compile(config_, Options({false, false}), models, &statistics)
          .ok());
  EXPECT_THAT(script_.calls, ElementsAre("build m0", "build m1"));
  EXPECT_THAT(script_.plans, ElementsAre(nullptr, nullptr));
  EXPECT_EQ(compiler.caching_info(), nullptr);
  EXPECT_GE(compiler.setup_duration(), absl::ZeroDuration());
  EXPECT_THAT(compiler.build_durations(),
              UnorderedElementsAre(Pair(model(0), ::testing::_),
                                   Pair(model(1), ::testing::_)));
  ASSERT_EQ(statistics.executables_size(), 2);
  EXPECT_EQ(statistics.executables(0).model_name(), "m0");
  EXPECT_EQ(statistics.executables(1).model_name(), "m1");
}

TEST_F(CompilerTest, CachingModelsAreAskedInOrderBeforeAnyBuild) {
  script_.ranges = {{"m0", {0, 9}}, {"m2", {3, 12}}};
  Compiler compiler = ScriptedCompiler();
  const std::vector<const LayerGraph*> models = {model(0), model(1), model(2)};
  SetVerboseLevel(1);
  ::testing::internal::CaptureStderr();
  const absl::Status status =
      compiler.Compile(config_, Options({true, false, true}), models, nullptr);
  const std::string log = ::testing::internal::GetCapturedStderr();
  SetVerboseLevel(0);
  EXPECT_THAT(script_.calls,
              ElementsAre("entry m0", "range m0", "entry m2", "range m2",
                          "build m0", "build m1", "build m2"));
  EXPECT_THAT(log, HasSubstr("Memory address range available for caching: "
                             "[3, 9]\n"));
  // One plan over the intersected range, handed to the builds of the
  // models planned together and to no other.
  ASSERT_TRUE(status.ok()) << status;
  ASSERT_NE(compiler.caching_info(), nullptr);
  EXPECT_EQ(compiler.caching_info()->capacity_rows(), 16 * 7);
  EXPECT_THAT(script_.plans, ElementsAre(compiler.caching_info(), nullptr,
                                         compiler.caching_info()));
}

// A caching model without its entry or its range stops the compile before
// any plan or build, naming the model.
TEST_F(CompilerTest, FailingCachingQueriesStopTheCompile) {
  const std::vector<const LayerGraph*> models = {model(0), model(1), model(2)};
  for (const bool entry : {true, false}) {
    SCOPED_TRACE(entry ? "entry" : "range");
    script_ = Script();
    script_.ranges = {{"m0", {0, 9}}, {"m1", {0, 9}}};
    (entry ? script_.failing_entries : script_.failing_ranges) = {"m1"};
    Compiler compiler = ScriptedCompiler();
    const absl::Status status = compiler.Compile(
        config_, Options({true, true, false}), models, nullptr);
    EXPECT_EQ(status.message(), entry ? "no entry of m1" : "no range of m1");
    EXPECT_EQ(FailedModelIndex(status), 1);
    EXPECT_EQ(script_.calls.back(), entry ? "entry m1" : "range m1");
    EXPECT_EQ(compiler.caching_info(), nullptr);
  }
}

TEST_F(CompilerTest, FailingSecondBuildStopsTheCompile) {
  script_.failing_builds = {"m1"};
  Compiler compiler = ScriptedCompiler();
  CompileStatisticsProto statistics;
  const std::vector<const LayerGraph*> models = {model(0), model(1), model(2)};
  const absl::Status status = compiler.Compile(
      config_, Options({false, false, false}), models, &statistics);
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(status.message(), "build of m1 failed");
  EXPECT_EQ(FailedModelIndex(status), 1);
  EXPECT_THAT(script_.calls, ElementsAre("build m0", "build m1"));
  EXPECT_THAT(compiler.build_durations(),
              ElementsAre(Pair(model(0), ::testing::_)));
  ASSERT_EQ(statistics.executables_size(), 1);
  EXPECT_EQ(statistics.executables(0).model_name(), "m0");
}

TEST_F(CompilerTest, RepeatedModelIsBuiltOncePerOccurrence) {
  Compiler compiler = ScriptedCompiler();
  CompileStatisticsProto statistics;
  const std::vector<const LayerGraph*> models = {model(0), model(1), model(0)};
  ASSERT_TRUE(
      compiler
          .Compile(config_, Options({false, false, false}), models, &statistics)
          .ok());
  EXPECT_EQ(script_.builders_made, 3);
  EXPECT_THAT(script_.calls, ElementsAre("build m0", "build m1", "build m0"));
  EXPECT_EQ(compiler.build_durations().size(), 2u);
  EXPECT_EQ(statistics.executables_size(), 3);
}

TEST_F(CompilerTest, UnknownModelIsNotCompiled) {
  Compiler compiler = ScriptedCompiler();
  const std::vector<const LayerGraph*> models = {model(0)};
  ASSERT_TRUE(
      compiler.Compile(config_, Options({false}), models, nullptr).ok());
  EXPECT_EQ(compiler.GetCompiledModel(model(2)).status(),
            absl::InvalidArgumentError("Model m2 is not compiled"));
}

TEST_F(CompilerTest, LayerPathBuildersCompileEachModelAndWriteNoStatistics) {
  Compiler compiler;
  CompileStatisticsProto statistics;
  const std::vector<const LayerGraph*> models = {model(0), model(1)};
  ASSERT_TRUE(
      compiler.Compile(config_, Options({false, false}), models, &statistics)
          .ok());
  EXPECT_EQ(statistics.executables_size(), 0);
  for (const LayerGraph* compiled : models) {
    absl::StatusOr<ExecutableBuilder*> builder =
        compiler.GetCompiledModel(compiled);
    ASSERT_TRUE(builder.ok());
    EXPECT_NE((*builder)->compilation(), nullptr);
  }

  // With caching the models are planned together: both builds see one plan
  // and its token, and the caching model records its figures.
  Compiler caching;
  const absl::Status status =
      caching.Compile(config_, Options({true, false}), models, nullptr);
  ASSERT_TRUE(status.ok()) << status;
  ASSERT_NE(caching.caching_info(), nullptr);
  ExecutableBuilder& planned = **caching.GetCompiledModel(model(0));
  EXPECT_EQ(planned.caching_token(),
            caching.caching_info()->parameter_caching_token());
  EXPECT_EQ(planned.cache_figures().cached_bytes, 0);
  EXPECT_EQ(planned.cache_figures().remaining_bytes,
            (*caching.caching_info()->FindModel(*model(0)))->remaining_bytes);
  EXPECT_EQ((**caching.GetCompiledModel(model(1))).caching_token(), 0u);
}

TEST(IntersectCachingRangesTest, KeepsTheCommonRowsEvenWhenNoneAre) {
  struct Case {
    std::vector<CachingRange> ranges;
    CachingRange expected;
  };
  const Case cases[] = {
      {{{0, 9}, {3, 12}}, {3, 9}},
      {{{0, 2}, {5, 9}}, {5, 2}},
      // An empty range narrows on like any other, its ends kept.
      {{{0, 2}, {5, 9}, {1, 8}}, {5, 2}},
      {{{4, 7}}, {4, 7}},
  };
  for (const Case& c : cases) {
    const CachingRange result = IntersectCachingRanges(c.ranges);
    EXPECT_EQ(result.first, c.expected.first);
    EXPECT_EQ(result.last, c.expected.last);
  }
}

}  // namespace
}  // namespace korvex::backend
