#include "backend/backend_session.h"

#include <memory>
#include <vector>

#include "backend/testing/small_models.h"
#include "config/chip_config_loader.h"
#include "executable/package_generated.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex::backend {
namespace {

using ::korvex::testing::PassThroughModel;
using ::korvex::testing::WaitingModel;
using ::testing::ExitedWithCode;
using ::testing::IsEmpty;

CompilerOptions Options(bool caching) {
  CompilerOptions options;
  options.mutable_parameter_caching()->set_enabled(caching);
  return options;
}

TEST(BackendSessionTest, EmptyModelListCompilesNothing) {
  BackendSession session({}, kFirstGenerationChipKind, {});
  EXPECT_EQ(session.model_count(), 0);
  EXPECT_EQ(session.setup_duration(), absl::ZeroDuration());
  EXPECT_EQ(session.chip_config().chip_code_name(), "tessik");
}

TEST(BackendSessionTest, EveryModelGetsAnEmptyPackageWhileNothingIsWritten) {
  const std::unique_ptr<LayerGraph> a = WaitingModel("a");
  const std::unique_ptr<LayerGraph> b = WaitingModel("b");
  CompilerOptions options = Options(false);
  options.set_min_runtime_version(korvex::testing::kBatchedRuntimeVersion);
  BackendSession session({a.get(), b.get(), a.get()}, kFirstGenerationChipKind,
                         {options, options, options});
  ASSERT_EQ(session.model_count(), 3);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_THAT(session.package(i), IsEmpty());
    EXPECT_EQ(session.cache_bytes_used(i), 0);
    EXPECT_EQ(session.cache_bytes_left(i), 0);
    EXPECT_EQ(session.streamed_bytes(i), 0);
    EXPECT_THAT(session.program(i), IsEmpty());
    EXPECT_GE(session.build_duration(i), absl::ZeroDuration());
  }
}

TEST(BackendSessionTest, BackEndFailuresEndTheProcess) {
  const std::unique_ptr<LayerGraph> a = PassThroughModel("a");
  // No configuration of chip kind 3 is carried.
  EXPECT_EXIT(BackendSession({}, 3, {}), ExitedWithCode(1), "");
  EXPECT_EXIT(BackendSession({a.get()}, kFirstGenerationChipKind, {}),
              ExitedWithCode(1), "");
}

// A status the compile returns, caused by the user's model, ends the
// process with its reason as one line on standard error.
TEST(BackendSessionTest, CompileFailuresPrintTheirReason) {
  const std::unique_ptr<LayerGraph> batches = PassThroughModel("b", 2);
  CompilerOptions options = Options(false);
  options.set_prepare_regions_only(true);
  options.set_min_runtime_version(10);
  EXPECT_EXIT(
      BackendSession({batches.get()}, kFirstGenerationChipKind, {options}),
      ExitedWithCode(1),
      "Model has multiple batches, but minimum runtime version "
      "requirement is lower than runtime version with native batch "
      "support\\.");
  // Under version 11 the input carries its four ranges.
  options.set_min_runtime_version(11);
  BackendSession session({batches.get()}, kFirstGenerationChipKind, {options});
  EXPECT_FALSE(session.package(0).empty());
}

// While a layer waits for its generator the model gets no package, with or
// without caching; a caching model still reports the plan's figures.
TEST(BackendSessionTest, CachingModelWithoutCodeGetsNoPackage) {
  const std::unique_ptr<LayerGraph> a = WaitingModel("a");
  CompilerOptions options = Options(true);
  options.set_min_runtime_version(korvex::testing::kBatchedRuntimeVersion);
  BackendSession session({a.get()}, kFirstGenerationChipKind, {options});
  EXPECT_THAT(session.package(0), IsEmpty());
  EXPECT_EQ(session.cache_bytes_used(0), 0);
  EXPECT_GE(session.cache_bytes_left(0), 0);
  EXPECT_EQ(session.streamed_bytes(0), 0);
}

// A compiled model's package holds its main executable alone when no
// caching program was generated, though caching was asked for.
TEST(BackendSessionTest, PackageOfACompiledModelWithoutCachingProgram) {
  const std::unique_ptr<LayerGraph> model = PassThroughModel("m");
  CompilerOptions options = Options(true);
  options.set_prepare_regions_only(true);
  options.set_min_runtime_version(13);
  BackendSession session({model.get()}, kFirstGenerationChipKind, {options});
  const std::string& package = session.package(0);
  ASSERT_FALSE(package.empty());
  flatbuffers::Verifier verifier(
      reinterpret_cast<const uint8_t*>(package.data()), package.size());
  ASSERT_TRUE(executable::format::VerifyPackageBuffer(verifier));
  const auto& root = *executable::format::GetPackage(package.data());
  EXPECT_EQ(root.min_runtime_version(), 13);
  const auto& list = *flatbuffers::GetRoot<executable::format::ExecutableList>(
      root.serialized_executables()->data());
  EXPECT_EQ(list.executables()->size(), 1u);
}

}  // namespace
}  // namespace korvex::backend
