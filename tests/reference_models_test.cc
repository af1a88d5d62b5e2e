// Whole networks of the size users compile, built in code: each must go
// through every stage and come out as accelerator packages that verify.

#include "tflite/testing/reference_models.h"

#include <string>

#include "absl/status/statusor.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "support/file_io.h"
#include "tests/compiler_test.h"
#include "tests/output_packages.h"

namespace korvex {
namespace {

using ::korvex::testing::RunResult;
using ::testing::HasSubstr;

class ReferenceModelsTest : public ::korvex::testing::CompilerTest {};

// MobileNet v2 maps whole into one custom operator. Its widest depthwise
// convolutions (960 channels) have parameters larger than wide memory
// (2160 rows of 2080) and stream them one block of channels at a time; its
// last convolution's output is gathered on one tile (62720 bytes of narrow
// memory) for the average pooling.
TEST_F(ReferenceModelsTest, MobileNetV2CompilesIntoOnePackage) {
  const std::string path =
      WriteModel("mobilenet_v2.tflite", tflite::testing::MobileNetV2());
  const RunResult run = Compile({"-o", out_, path});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(run.standard_error, "");
  EXPECT_THAT(run.standard_output,
              HasSubstr("Number of Korvex subgraphs: 1\n"
                        "Total number of operations: 69\n"));

  const absl::StatusOr<testing::OutputModelPackages> output =
      testing::CheckOutputModelPackages(
          ReadWholeFile(out_ + "mobilenet_v2_korvex.tflite").value_or(""),
          isa::testing::FirstGenerationChip());
  ASSERT_TRUE(output.ok()) << output.status();
  EXPECT_EQ(output->cpu_operators, 0);
  ASSERT_EQ(output->packages.size(), 1u);
  ASSERT_FALSE(output->packages[0].executables.empty());
  EXPECT_GT(output->packages[0].executables[0].instructions, 0);
  EXPECT_GT(output->packages[0].executables[0].parameter_bytes, 0);

  const std::string log =
      ReadWholeFile(out_ + "mobilenet_v2_korvex.log").value_or("");
  for (const char* line : {
           "ADD                            10         Mapped to Korvex\n",
           "AVERAGE_POOL_2D                1          Mapped to Korvex\n",
           "CONV_2D                        35         Mapped to Korvex\n",
           "DEPTHWISE_CONV_2D              17         Mapped to Korvex\n",
           "FULLY_CONNECTED                1          Mapped to Korvex\n",
           "RESHAPE                        1          Mapped to Korvex\n",
           "PAD                            4          Mapped to Korvex\n",
       }) {
    EXPECT_THAT(log, HasSubstr(line));
  }
}

}  // namespace
}  // namespace korvex
