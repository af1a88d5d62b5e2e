/*
 * Builds requests with BuildCompileRequest from real files in a scratch folder and reads every
 * input back through the message's fields; a path that cannot be read is expected to end the
 * process, so that case runs as a death test.
 */
#include "driver/compile_request.h"

#include <filesystem>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/testing/scratch_dir.h"
#include "support/file_io.h"

namespace korvex::driver {
namespace {

using ::testing::ElementsAre;

TEST(CompileRequestTest, CarriesOptionsModelsAndPerModelSpecs) {
  const std::string dir = ::korvex::testing::FreshTestDir().string();
  ASSERT_TRUE(WriteWholeFile(dir + "/a.tflite", "first").ok());
  // An empty file still counts as a model: its contents arrive as "" in second place, so contents
  // and specs keep the same indexes.
  ASSERT_TRUE(WriteWholeFile(dir + "/b.tflite", "").ok());
  const CompileRequest request = BuildCompileRequest(
      {dir + "/a.tflite", dir + "/b.tflite"}, {{"x", "y"}, {"z"}}, 11,
      /*allocator_switch=*/false, /*enable_multiple_subgraphs=*/true);
  EXPECT_EQ(request.chip_type(), 1);
  EXPECT_THAT(request.model_contents(), ElementsAre("first", ""));
  ASSERT_EQ(request.model_specs_size(), 2);
  EXPECT_THAT(request.model_specs(0).intermediate_tensors(),
              ElementsAre("x", "y"));
  EXPECT_THAT(request.model_specs(1).intermediate_tensors(), ElementsAre("z"));
  EXPECT_TRUE(request.model_specs(1).enable_multiple_subgraphs());
  EXPECT_FALSE(request.model_specs(0).has_chip_config());

  const CompilerOptions& options = request.compiler_options();
  EXPECT_TRUE(options.parameter_caching().enabled());
  EXPECT_EQ(options.memory_allocator().time_limit_ms(), 300000);
  EXPECT_EQ(options.memory_allocator().second_time_limit_ms(), 200);
  // An unset field also reads as false, so only the presence check shows that false was set
  // explicitly.
  EXPECT_TRUE(options.memory_allocator().has_second_allocator_first());
  EXPECT_FALSE(options.memory_allocator().second_allocator_first());
  EXPECT_EQ(options.min_runtime_version(), 11);
  EXPECT_TRUE(options.has_embed_compiled_model_info());
  EXPECT_FALSE(options.embed_compiled_model_info());
  EXPECT_TRUE(options.extension().enabled());
}

TEST(CompileRequestTest, UnreadableModelEndsTheProcess) {
  // The empty pattern accepts whatever is printed on standard error; only exit status 1 is pinned.
  EXPECT_EXIT(
      BuildCompileRequest({"/nonexistent/m.tflite"}, {}, 12, false, false),
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::driver
