#include "mlir/layer/options/debug_file_names.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/file_io.h"
#include "support/testing/scratch_dir.h"

namespace mlir::veltran_layer {
namespace {

using ::testing::ElementsAre;

TEST(DebugOutputFileNamesTest, ElevenSuffixesInOrder) {
  const DebugOutputFiles files = DebugOutputFileNames("/nonexistent/b");
  EXPECT_EQ(files.base_name, "/nonexistent/b");
  EXPECT_THAT(DebugOutputPaths(files),
              ElementsAre("/nonexistent/b-executable.bin",
                          "/nonexistent/b-instructions.txt",
                          "/nonexistent/b-instructions-debug.txt",
                          "/nonexistent/b-parameter-caching-instructions.txt",
                          "/nonexistent/b-parameter-caching-instructions-"
                          "debug.txt",
                          "/nonexistent/b-chips-debug.txt",
                          "/nonexistent/b-test-input.bin",
                          "/nonexistent/b-expected-output.bin",
                          "/nonexistent/b-generated-output.bin",
                          "/nonexistent/b-instructions.bin",
                          "/nonexistent/b-parameter-caching-instructions.bin"));
  EXPECT_EQ(files.reserved, 0u);
  // Missing inputs read as empty, without an error.
  EXPECT_EQ(files.test_input_contents, "");
  EXPECT_EQ(files.expected_output_contents, "");
}

TEST(DebugOutputFileNamesTest, ReadsBothInputsWhenMade) {
  const std::string base = (korvex::testing::FreshTestDir() / "net").string();
  const std::string input("in\0put", 6);
  ASSERT_TRUE(korvex::WriteWholeFile(base + "-test-input.bin", input).ok());
  ASSERT_TRUE(
      korvex::WriteWholeFile(base + "-expected-output.bin", "expected").ok());
  const DebugOutputFiles files = DebugOutputFileNames(base);
  EXPECT_EQ(files.test_input_contents, input);
  EXPECT_EQ(files.expected_output_contents, "expected");
}

TEST(DebugOutputFileNamesTest, NonRegularInputsReadAsEmptyAtOnce) {
  const std::filesystem::path dir = korvex::testing::FreshTestDir();
  const std::string base = (dir / "net").string();
  // Nobody writes into this FIFO: opening it to read would wait forever.
  ASSERT_EQ(mkfifo((base + "-test-input.bin").c_str(), 0600), 0);
  std::filesystem::create_directory(base + "-expected-output.bin");
  const auto start = std::chrono::steady_clock::now();
  const DebugOutputFiles files = DebugOutputFileNames(base);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(files.test_input_contents, "");
  EXPECT_EQ(files.expected_output_contents, "");
  EXPECT_EQ(ReadFileToString("/dev/zero"), "");
}

TEST(DebugFileNamesTest, BaseNameLowersOnlyAsciiLettersOfTheModel) {
  MlirCompileOptions options;
  options.set_prefix("/out/");
  options.set_model_name("MyNet");
  EXPECT_EQ(DebugOutputFileNames(DebugBaseName(options)).chips_debug,
            "/out/mynet-chips-debug.txt");
  EXPECT_EQ(LayerNameMappingsFileName(options),
            "/out/MyNet-layer_name_mappings.pbtxt");
  EXPECT_EQ(StatisticsFileName(options), "/out/mynet-statistics.textproto");

  options.set_prefix("/Pre/");
  options.set_model_name("N\xc3\x84T_1");  // "NÄT_1"
  EXPECT_EQ(DebugBaseName(options), "/Pre/n\xc3\x84t_1");
  options.clear_prefix();
  EXPECT_EQ(LayerNameMappingsFileName(options),
            "N\xc3\x84T_1-layer_name_mappings.pbtxt");
}

}  // namespace
}  // namespace mlir::veltran_layer
