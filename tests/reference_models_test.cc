// Whole networks of the size users compile, built in code: each must go
// through every stage and come out as accelerator packages that verify.

#include "tflite/testing/reference_models.h"

#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "program/wait_checker.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "tests/compiler_test.h"
#include "tests/output_packages.h"
#include "tests/package_waits.h"

namespace korvex {
namespace {

using ::korvex::testing::RunResult;
using ::testing::HasSubstr;

class ReferenceModelsTest : public ::korvex::testing::CompilerTest {};

// MobileNet v2 maps whole into one custom operator. Its widest depthwise
// convolutions (960 channels) have parameters larger than wide memory
// (2160 rows of 2080) and take them one block of channels at a time; its
// last convolution's output is gathered on one tile (62720 bytes of narrow
// memory) for the average pooling.
TEST_F(ReferenceModelsTest, MobileNetV2CompilesIntoOnePackage) {
  const std::string path =
      WriteModel("mobilenet_v2.tflite", tflite::testing::MobileNetV2());
  const RunResult run = Compile({"-o", out_, path});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(run.standard_error, "");
  // Caching is on and every weight fits the cache: the main executable
  // (type 2) reads them there, the caching executable (type 1) with the
  // same token fills it, nothing is streamed.
  EXPECT_THAT(run.standard_output,
              HasSubstr("On-chip memory used for caching model parameters: "
                        "3.89MiB\n"
                        "On-chip memory remaining for caching model "
                        "parameters: 3.00MiB\n"
                        "Off-chip memory used for streaming uncached model "
                        "parameters: 0.00B\n"
                        "Number of Korvex subgraphs: 1\n"
                        "Total number of operations: 69\n"));

  const absl::StatusOr<testing::OutputModelPackages> output =
      CheckedOutput("mobilenet_v2");
  ASSERT_TRUE(output.ok()) << output.status();
  EXPECT_EQ(output->cpu_operators, 0);
  ASSERT_EQ(output->packages.size(), 1u);
  const std::vector<testing::CheckedExecutable>& executables =
      output->packages[0].executables;
  ASSERT_EQ(executables.size(), 2u);
  EXPECT_EQ(executables[0].executable_type, 2);
  EXPECT_GT(executables[0].instructions, 0);
  EXPECT_EQ(executables[0].parameter_bytes, 0);
  EXPECT_EQ(executables[1].executable_type, 1);
  EXPECT_NE(executables[1].parameter_caching_token, 0u);
  EXPECT_EQ(executables[1].parameter_caching_token,
            executables[0].parameter_caching_token);
  EXPECT_GT(executables[1].parameter_bytes, 0);
  // Neither leaves a wait open, and each receive takes off the ring the
  // lines sent to its tile on its channel.
  const ChipConfig chip = isa::testing::FirstGenerationChip();
  for (const testing::CheckedExecutable& executable : executables) {
    SCOPED_TRACE(executable.executable_type);
    for (const program::UnsatisfiedWait& wait :
         testing::OpenWaitsOfExecutable(executable, chip)) {
      ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
    }
    testing::ExpectExecutableOrdered(executable, chip);
    for (const program::RingMismatch& mismatch :
         testing::RingMismatchesOfExecutable(executable, chip)) {
      ADD_FAILURE() << program::RingMismatchToString(mismatch);
    }
  }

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

// ResNet-8 maps every one of its 16 operators into one custom operator,
// its average pooling over 160 channels (two blocks of 64 cells and a
// short one) among them; both executables verify, leave no wait open and
// read nothing before it is written.
TEST_F(ReferenceModelsTest, ResNet8MapsEveryOperator) {
  const std::string path =
      WriteModel("resnet8.tflite", tflite::testing::ResNet8());
  const RunResult run = Compile({"-o", out_, path});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(run.standard_error, "");
  EXPECT_THAT(run.standard_output,
              HasSubstr("Total number of operations: 16\n"));
  const absl::StatusOr<testing::OutputModelPackages> output =
      CheckedOutput("resnet8");
  ASSERT_TRUE(output.ok()) << output.status();
  EXPECT_EQ(output->cpu_operators, 0);
  ASSERT_EQ(output->packages.size(), 1u);
  const ChipConfig chip = isa::testing::FirstGenerationChip();
  for (const testing::CheckedExecutable& executable :
       output->packages[0].executables) {
    SCOPED_TRACE(executable.executable_type);
    for (const program::UnsatisfiedWait& wait :
         testing::OpenWaitsOfExecutable(executable, chip)) {
      ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
    }
    testing::ExpectExecutableOrdered(executable, chip);
  }
  const std::string log =
      ReadWholeFile(out_ + "resnet8_korvex.log").value_or("");
  for (const char* line : {
           "ADD                            3          Mapped to Korvex\n",
           "AVERAGE_POOL_2D                1          Mapped to Korvex\n",
           "CONV_2D                        9          Mapped to Korvex\n",
           "FULLY_CONNECTED                1          Mapped to Korvex\n",
           "RESHAPE                        1          Mapped to Korvex\n",
           "SOFTMAX                        1          Mapped to Korvex\n",
       }) {
    EXPECT_THAT(log, HasSubstr(line));
  }
}

// Compiled together, the models share one caching plan: MobileNet v2,
// planned first, fills the top tiles' cache, so most of anomaly_fc_int8's
// fully connected layers are cached on other tiles and sent over the ring.
// Each model still maps what it maps alone (its operation log is the
// same), and every executable of both packages leaves no wait open,
// orders its accesses and takes off the ring what is sent over it: the
// fully connected receives take each z-out block's rows once, as the
// caching tiles send them.
TEST_F(ReferenceModelsTest, MobileNetV2BeforeAFullyConnectedModelMapsAsAlone) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const std::string shared =
      testing::SharedDir() + "/models/anomaly_fc_int8.tflite";
  const absl::StatusOr<std::string> anomaly = ReadWholeFile(shared);
  if (!anomaly.ok()) GTEST_SKIP() << shared << " is absent.";
  const std::vector<std::string> stems = {"mobilenet_v2", "anomaly_fc_int8"};
  const std::vector<std::string> paths = {
      WriteModel("mobilenet_v2.tflite", tflite::testing::MobileNetV2()),
      WriteModel("anomaly_fc_int8.tflite", *anomaly)};
  const ChipConfig chip = isa::testing::FirstGenerationChip();

  struct Mapped {
    std::string log;
    int cpu_operators = 0;
    size_t packages = 0;
  };
  const auto mapped = [&](const std::string& stem) {
    Mapped result;
    result.log = ReadWholeFile(out_ + stem + "_korvex.log").value_or("");
    const absl::StatusOr<testing::OutputModelPackages> output =
        CheckedOutput(stem);
    EXPECT_TRUE(output.ok()) << output.status();
    if (!output.ok()) return result;
    result.cpu_operators = output->cpu_operators;
    result.packages = output->packages.size();
    testing::ExpectOutputSound(*output, chip, stem);
    return result;
  };

  std::vector<Mapped> alone;
  for (size_t i = 0; i < stems.size(); ++i) {
    const RunResult run = Compile({"-o", out_, paths[i]});
    ASSERT_EQ(run.exit_status, 0) << run.standard_error;
    alone.push_back(mapped(stems[i]));
    EXPECT_EQ(alone.back().packages, 1u) << stems[i];
  }
  const RunResult run = Compile({"-o", out_, paths[0], paths[1]});
  ASSERT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(run.standard_error, "");
  for (size_t i = 0; i < stems.size(); ++i) {
    SCOPED_TRACE(stems[i]);
    const Mapped together = mapped(stems[i]);
    EXPECT_EQ(together.log, alone[i].log);
    EXPECT_EQ(together.cpu_operators, alone[i].cpu_operators);
    EXPECT_EQ(together.packages, alone[i].packages);
  }
}

}  // namespace
}  // namespace korvex
