// Long generated chains of fully connected layers, plain and with skip
// connections, of convolutions and depthwise convolutions ending in a fully
// connected layer, and of convolutions whose weights outgrow the parameter
// cache, compiled by the korvex_compiler program: every layer of the chain
// lands in one custom operator whose package verifies and whose ring
// receives take the lines sent to them.

#include "tflite/testing/layer_chain_models.h"

#include <cstdint>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "tests/compiler_test.h"
#include "tests/output_packages.h"
#include "tests/package_waits.h"
#include "tests/run_program.h"
#include "tflite/testing/reference_models.h"

namespace korvex {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using LayerChainModelsTest = ::korvex::testing::CompilerTest;

std::string MappedRow(const std::string& op, int count) {
  return absl::StrFormat("\n%-30s %-10d %s\n", op, count, "Mapped to Korvex");
}

// Every wait of the package's executables is met by the signals that come
// before it.
void ExpectWaitsMet(const ::korvex::testing::CheckedPackage& package) {
  const ChipConfig chip = isa::testing::FirstGenerationChip();
  for (const ::korvex::testing::CheckedExecutable& executable :
       package.executables) {
    for (const program::UnsatisfiedWait& wait :
         ::korvex::testing::OpenWaitsOfExecutable(executable, chip)) {
      ADD_FAILURE() << executable.executable_type << ": "
                    << program::UnsatisfiedWaitToString(wait);
    }
    ::korvex::testing::ExpectExecutableOrdered(executable, chip);
  }
}

// Every receive of the package's executables takes off the ring the lines
// sent to its tile on its channel.
void ExpectRingLinesTaken(const ::korvex::testing::CheckedPackage& package) {
  const ChipConfig chip = isa::testing::FirstGenerationChip();
  for (const ::korvex::testing::CheckedExecutable& executable :
       package.executables) {
    for (const program::RingMismatch& mismatch :
         ::korvex::testing::RingMismatchesOfExecutable(executable, chip)) {
      ADD_FAILURE() << executable.executable_type << ": "
                    << program::RingMismatchToString(mismatch);
    }
  }
}

TEST_F(LayerChainModelsTest, ChainsCompileIntoOneVerifiedPackage) {
  const struct {
    std::string stem;
    std::string bytes;
    int fully_connected;
    int adds;
  } chains[] = {
      {"fc_chain", tflite::FullyConnectedChainModel(40), 40, 0},
      {"skip_chain", tflite::SkipConnectionChainModel(40), 30, 10},
  };
  for (const auto& chain : chains) {
    SCOPED_TRACE(chain.stem);
    const std::string path = WriteModel(chain.stem + ".tflite", chain.bytes);
    const ::korvex::testing::RunResult run = Compile({"-s", "-o", out_, path});
    ASSERT_EQ(run.exit_status, 0) << run.standard_output << run.standard_error;
    EXPECT_EQ(run.standard_error, "");
    EXPECT_THAT(run.standard_output,
                HasSubstr("\nNumber of Korvex subgraphs: 1\n"));
    EXPECT_THAT(run.standard_output,
                HasSubstr(MappedRow("FULLY_CONNECTED", chain.fully_connected)));
    if (chain.adds > 0) {
      EXPECT_THAT(run.standard_output, HasSubstr(MappedRow("ADD", chain.adds)));
    }
    const absl::StatusOr<::korvex::testing::OutputModelPackages> output =
        CheckedOutput(chain.stem);
    ASSERT_TRUE(output.ok()) << output.status();
    EXPECT_EQ(output->cpu_operators, 0);
    ASSERT_EQ(output->packages.size(), 1u);
    // The chains' weights fit the cache: a main executable that reads it
    // and the caching executable that fills it, nothing streamed.
    ASSERT_EQ(output->packages[0].executables.size(), 2u);
    EXPECT_EQ(output->packages[0].executables[0].executable_type, 2);
    EXPECT_EQ(output->packages[0].executables[0].parameter_bytes, 0);
    EXPECT_EQ(output->packages[0].executables[1].executable_type, 1);
    EXPECT_GT(output->packages[0].executables[1].parameter_bytes, 0);
    EXPECT_THAT(run.standard_output,
                HasSubstr("\nOff-chip memory used for streaming uncached "
                          "model parameters: 0.00B\n"));
    ExpectRingLinesTaken(output->packages[0]);
  }
}

// 98 convolutions and depthwise convolutions, each with its own weights,
// the flattening and the closing fully connected layer: one package
// carrying every layer's parameters, no wait left open, the same bytes on a
// second run.
TEST_F(LayerChainModelsTest, ConvolutionChainCompilesWholeAndRepeats) {
  const std::string path =
      WriteModel("conv_chain.tflite", tflite::testing::ConvolutionChain(100));
  const absl::StatusOr<std::vector<::korvex::testing::CompiledRun>> runs =
      CompileTwice("conv_chain", {"-s", "-o", out_, path});
  ASSERT_TRUE(runs.ok()) << runs.status();
  for (const ::korvex::testing::CompiledRun& compiled : *runs) {
    const ::korvex::testing::RunResult& run = compiled.run;
    EXPECT_THAT(run.standard_output,
                HasSubstr("\nNumber of Korvex subgraphs: 1\n"));
    EXPECT_THAT(run.standard_output, HasSubstr(MappedRow("CONV_2D", 49)));
    EXPECT_THAT(run.standard_output,
                HasSubstr(MappedRow("DEPTHWISE_CONV_2D", 49)));
    EXPECT_THAT(run.standard_output, HasSubstr(MappedRow("RESHAPE", 1)));
    EXPECT_THAT(run.standard_output,
                HasSubstr(MappedRow("FULLY_CONNECTED", 1)));
    const ::korvex::testing::OutputModelPackages& output = compiled.output;
    EXPECT_EQ(output.cpu_operators, 0);
    ASSERT_EQ(output.packages.size(), 1u);
    // The weights are cached where they fit (a caching executable beside
    // the main one) and streamed otherwise; together the executables carry
    // at least the 16x1024 fully connected weights and the 48 16-channel
    // convolutions' 16x3x3x16 weights.
    const std::vector<::korvex::testing::CheckedExecutable>& executables =
        output.packages[0].executables;
    ASSERT_GE(executables.size(), 1u);
    ASSERT_LE(executables.size(), 2u);
    EXPECT_GT(executables[0].instructions, 0);
    int64_t parameter_bytes = 0;
    for (const ::korvex::testing::CheckedExecutable& executable : executables) {
      parameter_bytes += executable.parameter_bytes;
    }
    EXPECT_GT(parameter_bytes, 16 * 1024 + 48 * 2304);
    ExpectWaitsMet(output.packages[0]);
    ExpectRingLinesTaken(output.packages[0]);
  }
}

// A fully connected chain longer than the tile caching in place holds keeps
// the rows on other tiles, which send them over the ring. Each chain still
// maps whole into one package, all its weights cached; its executables
// verify, leave no wait open, take off the ring the lines sent to them, and
// come out the same twice but for the caching token. One test per length, so
// that they run side by side (a Debug build takes about 17 s a compile of the
// 3,200-layer chain).
class FullyConnectedChainsTest : public ::korvex::testing::CompilerTest {
 protected:
  void ExpectChainMapsWhole(int layers);
};

void FullyConnectedChainsTest::ExpectChainMapsWhole(int layers) {
  const ChipConfig chip = isa::testing::FirstGenerationChip();
  const std::string stem = absl::StrCat("fc_chain_", layers);
  const std::string path =
      WriteModel(stem + ".tflite", tflite::FullyConnectedChainModel(layers));
  const absl::StatusOr<std::vector<::korvex::testing::CompiledRun>> runs =
      CompileTwice(stem, {"-s", "-o", out_, path});
  ASSERT_TRUE(runs.ok()) << runs.status();
  const ::korvex::testing::CompiledRun& first = runs->front();
  EXPECT_THAT(first.run.standard_output,
              HasSubstr("\nOff-chip memory used for streaming uncached "
                        "model parameters: 0.00B\n"
                        "Number of Korvex subgraphs: 1\n"));
  EXPECT_THAT(first.run.standard_output,
              HasSubstr(MappedRow("FULLY_CONNECTED", layers)));
  EXPECT_EQ(first.output.cpu_operators, 0);
  ASSERT_EQ(first.output.packages.size(), 1u);
  const std::vector<::korvex::testing::CheckedExecutable>& executables =
      first.output.packages[0].executables;
  ASSERT_EQ(executables.size(), 2u);
  for (const ::korvex::testing::CheckedExecutable& executable : executables) {
    SCOPED_TRACE(executable.executable_type);
    for (const program::UnsatisfiedWait& wait :
         ::korvex::testing::OpenWaitsOfExecutable(executable, chip)) {
      ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
    }
    ::korvex::testing::ExpectExecutableOrdered(executable, chip);
  }
  ExpectRingLinesTaken(first.output.packages[0]);
}

TEST_F(FullyConnectedChainsTest, FiveHundredLayersBeyondTheCacheInPlace) {
  ExpectChainMapsWhole(500);
}

TEST_F(FullyConnectedChainsTest, EightHundredLayersBeyondTheCacheInPlace) {
  ExpectChainMapsWhole(800);
}

TEST_F(FullyConnectedChainsTest, ThirtyTwoHundredLayersBeyondTheCacheInPlace) {
  ExpectChainMapsWhole(3200);
}

// Convolution chains whose weights outgrow the on-chip parameter cache:
// what the cache holds is cached, the rest streamed from off-chip memory by
// the main executable. Each chain still maps whole into one package whose
// executables verify, leave no wait open and come out the same twice but
// for the caching token. One test per chain, so that they run side by side
// (a Debug build takes about 12 s and 18 s a compile).
class StreamedChainsTest : public ::korvex::testing::CompilerTest {
 protected:
  struct Chain {
    std::string stem;
    std::string bytes;
    // Operator kind and count, as the operation table lists them.
    std::vector<std::pair<std::string, int>> mapped;
    // The weight bytes of all its layers.
    int64_t weight_bytes;
  };
  void ExpectChainMapsWhole(const Chain& chain);
};

void StreamedChainsTest::ExpectChainMapsWhole(const Chain& chain) {
  const ChipConfig chip = isa::testing::FirstGenerationChip();
  const std::string path = WriteModel(chain.stem + ".tflite", chain.bytes);
  const absl::StatusOr<std::vector<::korvex::testing::CompiledRun>> runs =
      CompileTwice(chain.stem, {"-s", "-o", out_, path});
  ASSERT_TRUE(runs.ok()) << runs.status();
  const ::korvex::testing::CompiledRun& first = runs->front();
  const std::string& summary = first.run.standard_output;
  EXPECT_THAT(summary, HasSubstr("\nNumber of Korvex subgraphs: 1\n"));
  EXPECT_THAT(summary,
              Not(HasSubstr("\nOff-chip memory used for streaming uncached "
                            "model parameters: 0.00B\n")));
  for (const auto& [op, count] : chain.mapped) {
    EXPECT_THAT(summary, HasSubstr(MappedRow(op, count)));
  }
  EXPECT_EQ(first.output.cpu_operators, 0);
  ASSERT_EQ(first.output.packages.size(), 1u);
  const std::vector<::korvex::testing::CheckedExecutable>& executables =
      first.output.packages[0].executables;
  // The main executable streams the weights the caching executable cannot
  // put into the cache; between them they carry every layer's weights.
  ASSERT_EQ(executables.size(), 2u);
  EXPECT_EQ(executables[0].executable_type, 2);
  EXPECT_GT(executables[0].parameter_bytes, 0);
  EXPECT_EQ(executables[1].executable_type, 1);
  EXPECT_GT(executables[1].parameter_bytes, 0);
  EXPECT_GE(executables[0].parameter_bytes + executables[1].parameter_bytes,
            chain.weight_bytes);
  for (const ::korvex::testing::CheckedExecutable& executable : executables) {
    SCOPED_TRACE(executable.executable_type);
    for (const program::UnsatisfiedWait& wait :
         ::korvex::testing::OpenWaitsOfExecutable(executable, chip)) {
      ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
    }
    ::korvex::testing::ExpectExecutableOrdered(executable, chip);
  }
}

// 500 3x3 convolutions of 32 channels on 32x32 images: 4.6 MB of weights.
TEST_F(StreamedChainsTest, ConvolutionChainStreamsWhatTheCacheCannotHold) {
  ExpectChainMapsWhole({"conv3x3_chain_500",
                        tflite::ConvolutionChainModel(500),
                        {{"CONV_2D", 500}},
                        500 * 32 * 3 * 3 * 32});
}

// 360 depthwise and pointwise pairs of 128 channels on 8x8 images: 6.3 MB
// of weights.
TEST_F(StreamedChainsTest, SeparableChainStreamsWhatTheCacheCannotHold) {
  ExpectChainMapsWhole({"separable_chain_360",
                        tflite::DepthwiseSeparableChainModel(360),
                        {{"DEPTHWISE_CONV_2D", 360}, {"CONV_2D", 360}},
                        360 * (3 * 3 * 128 + 128 * 128)});
}

}  // namespace
}  // namespace korvex
