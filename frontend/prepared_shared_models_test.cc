// The code-generation context of the real compile over the layer graphs the
// front end makes of the real models beside the checkout: every partition's
// compilation builds one and says so, and the regions-only mode prepares
// each model's first program (the address registers and records of its
// inputs and outputs and of its two regions), which verifies and encodes.

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_split.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/core/testing/program_encoding.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "support/check.h"
#include "support/logging.h"
#include "support/testing/shared_files.h"

namespace korvex::frontend {
namespace {

using ::testing::SizeIs;

using Compiled = test_graphs::CompiledPartition;

// Every partition of the stem through the real compile up to its
// code-generation context.
std::vector<Compiled> CompileShared(const std::string& stem,
                                    const ChipConfig& config,
                                    const CompilerOptions& options) {
  return test_graphs::CompileSharedPartitions(stem + ".tflite", config,
                                              options);
}

constexpr const char* kInt8Models[] = {
    "kws_dscnn_int8",  "hello_world_int8",    "micro_speech_int8",
    "anomaly_fc_int8", "anomaly_fc_float_io", "add_int8"};

TEST(PreparedSharedModelsTest, EveryPartitionBuildsItsContextAndSaysSo) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  for (const char* stem : kInt8Models) {
    SetVerboseLevel(1);
    ::testing::internal::CaptureStderr();
    const std::vector<Compiled> compiled = CompileShared(stem, config, options);
    const std::string log = ::testing::internal::GetCapturedStderr();
    SetVerboseLevel(0);
    int lines = 0;
    for (absl::string_view line : absl::StrSplit(log, '\n')) {
      if (absl::StrContains(line, ": code generator built for 16 tiles")) {
        ++lines;
      }
    }
    EXPECT_EQ(lines, static_cast<int>(compiled.size())) << stem;
    for (const Compiled& one : compiled) {
      const codegen::ModelCodeGenerator* context =
          one.compilation->code_generator();
      ASSERT_NE(context, nullptr) << stem;
      EXPECT_EQ(&context->compile_target(), one.compilation->compile_state());
    }
  }
}

// The regions of every model, their addresses read from scalar memory so
// that every input and output keeps a record per thread.
TEST(PreparedSharedModelsTest, RegionsOfEveryModelVerifyAndEncode) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const ChipConfig config = isa::testing::FirstGenerationChip();
  CompilerOptions options = DefaultCompilerOptionsForChip(config);
  options.set_prepare_regions_only(true);
  options.set_hib_mode(HIB_MODE_1);
  struct Expected {
    const char* stem;
    size_t inputs;
    size_t outputs;
  };
  for (const Expected& e :
       {Expected{"kws_dscnn_int8", 1, 1}, Expected{"hello_world_int8", 1, 1},
        Expected{"micro_speech_int8", 1, 1}, Expected{"anomaly_fc_int8", 1, 1},
        Expected{"anomaly_fc_float_io", 1, 1}, Expected{"add_int8", 2, 1}}) {
    for (const Compiled& one : CompileShared(e.stem, config, options)) {
      ASSERT_TRUE(one.compilation->PrepareRegions().ok()) << e.stem;
      codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
      EXPECT_THAT(context.input_registers(), SizeIs(e.inputs)) << e.stem;
      EXPECT_THAT(context.output_registers(), SizeIs(e.outputs)) << e.stem;
      EXPECT_THAT(context.input_records(), SizeIs(e.inputs)) << e.stem;
      EXPECT_THAT(context.output_records(), SizeIs(e.outputs)) << e.stem;
      for (const codegen::ModelIoRecord& record : context.input_records()) {
        EXPECT_GT(record.byte_size, 0) << e.stem << " " << record.name;
        EXPECT_TRUE(record.buffer.has_address()) << e.stem;
      }
      EXPECT_TRUE(context.parameter_region().has_value()) << e.stem;
      EXPECT_TRUE(context.scratch_region().has_value()) << e.stem;
      EXPECT_EQ(context.slice_layouts().size(), e.outputs) << e.stem;
      ASSERT_EQ(context.programs().size(), 1u) << e.stem;
      const absl::Status encoded =
          codegen::testing::EncodePrograms(config, context.programs());
      EXPECT_TRUE(encoded.ok()) << e.stem << ": " << encoded;
    }
  }
}

}  // namespace
}  // namespace korvex::frontend
