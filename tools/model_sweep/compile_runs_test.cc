#include "tools/model_sweep/compile_runs.h"

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/file_io.h"
#include "support/testing/scratch_dir.h"
#include "tflite/model_builder.h"
#include "tools/model_sweep/random_model.h"

namespace korvex::model_sweep {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// What compiling `model` into `dir` prints; the compile succeeds.
std::string CompileLog(const std::string& dir, const std::string& model) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int status =
      CompileReportingFailures({"korvex_compiler", "-o", dir, model});
  const std::string log = ::testing::internal::GetCapturedStdout() +
                          ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 0) << log;
  return log;
}

TEST(CompileRunsTest, RefusalCausesDropTheLayerName) {
  struct Case {
    std::string reason;
    std::string cause;
  };
  const Case cases[] = {
      {"Unsupported layer VECTOR: sm.compute.subtract_max. Refused by its "
       "generator; no caching entry.",
       "VECTOR: Refused by its generator; no caching entry."},
      // A name with a dot and a space in it.
      {"Unsupported layer FULLY_CONNECTED: fc 1.a. Refused by the relocation "
       "of its output; parameters cached, not in place.",
       "FULLY_CONNECTED: Refused by the relocation of its output; parameters "
       "cached, not in place."},
      {"No weights laid out for layer SFC: sfc_0.",
       "SFC: No weights laid out for layer"},
  };
  for (const Case& c : cases) EXPECT_EQ(RefusalCause(c.reason), c.cause);
}

// A compile that ends well can still have kept layers on the CPU: each one
// it reports counts, by kind and by cause, with the seeds that gave it.
TEST(CompileRunsTest, UncompiledPartitionsAreTalliedByKindAndCause) {
  const std::string vector =
      "sweep-uncompiled: Unsupported layer VECTOR: a. Refused by its "
      "generator; no caching entry.\n";
  const std::string convolution =
      "sweep-uncompiled: Unsupported layer CONVOLUTION: c. Refused by its "
      "generator; parameters cached, not in place.\n";
  const Outcome first =
      ClassifyCompile(0, "Korvex Compiler\n" + vector + convolution);
  EXPECT_EQ(first.kind, OutcomeKind::kCompiled);
  ASSERT_EQ(first.uncompiled_partitions.size(), 2u);
  EXPECT_THAT(first.uncompiled_partitions[0], HasSubstr("VECTOR: a."));
  EXPECT_TRUE(
      ClassifyCompile(0, "Korvex Compiler\n").uncompiled_partitions.empty());

  OutcomeTally tally(/*merge_numbers=*/false);
  tally.Add(7, first);
  tally.Add(9, ClassifyCompile(0, vector));
  tally.Add(11, ClassifyCompile(0, ""));
  EXPECT_EQ(tally.uncompiled_partitions(), 3);
  std::ostringstream printed;
  tally.Print(printed);
  EXPECT_THAT(printed.str(),
              HasSubstr("layers kept on the CPU for want of code "
                        "generation: 3 (in 2 models)\n1  CONVOLUTION\n2  "
                        "VECTOR\n2  uncompiled: VECTOR: Refused by its "
                        "generator; no caching entry.\n    seeds: 7 9\n"));
}

// The compile itself says what it left on the CPU: an ADD of two images
// whose padded rows span more than the narrow-memory address field has no
// input road, one of half the width compiles.
TEST(CompileRunsTest, CompilesReportThePartitionsLeftOnTheCpu) {
  using tflite::Quantization;
  using tflite::schema::TensorType;
  const std::filesystem::path dir =
      korvex::testing::FreshTestDir("compile_runs");
  for (const int32_t columns : {1000, 500}) {
    SCOPED_TRACE(columns);
    const std::vector<int32_t> shape = {1, 46, columns, 5};
    tflite::ModelBuilder b;
    const int x = b.AddInput(TensorType::INT8, shape, "x",
                             Quantization::PerTensor(0.05f, -3));
    const int y = b.AddInput(TensorType::INT8, shape, "y",
                             Quantization::PerTensor(0.04f, 2));
    const int sum = b.AddTensor(TensorType::INT8, shape, "sum",
                                Quantization::PerTensor(0.05f, -3));
    b.AddAdd(x, y, sum);
    b.AddOutput(sum);
    const std::string model =
        (dir / ("add_" + std::to_string(columns) + ".tflite")).string();
    ASSERT_TRUE(WriteWholeFile(model, b.Build()).ok());
    const std::string log = CompileLog(dir.string(), model);
    const Outcome outcome = ClassifyCompile(0, log);
    EXPECT_EQ(outcome.kind, OutcomeKind::kCompiled);
    if (columns == 1000) {
      EXPECT_THAT(outcome.uncompiled_partitions,
                  ElementsAre("Unsupported layer INPUT: x. Refused by its "
                              "generator; no caching entry."));
    } else {
      EXPECT_THAT(outcome.uncompiled_partitions, ::testing::IsEmpty());
    }
  }
}

// Seeds of the first generator whose compiled programs once held a pair of
// accesses nothing ordered, in the prefix that still showed it: the
// compile reports none.
// 906218: a fully connected layer's gathered input relays its pieces
// through one two-row wide buffer, each piece's copy into it starting at
// its first row while the copies out of it count on from the piece before.
// Two sends into one receive queue, their lines free to interleave:
// 970055: the input's infeed to a tile, then a fully connected layer's
// input broadcast to it; 971033: a convolution's input infeed, then the
// same layer's output relocated into it over the ring; 970114: a fully
// connected layer's parameter infeed, then a relocation's send; 970806: a
// relay's infeed out of scalar memory, then a relocation's send; 970407:
// two relays of cached parameters, each pulling its rows to the scalar
// core from a tile of its own on one channel; 994567: a constant's one
// parameter row sent to four tile rows, whose three extra lines the sent
// count missed, so the closing token's reset of counter 5 waited for the
// infeeds three lines short; 997614: an input infeed whose tile starts
// its stream's counter ahead after the receives that wait on it had been
// handed on; 997234: a quantize's interleaved z passes relayed over the
// mesh (the checker once merged a pass's words into one range); 1122858:
// a fully connected layer's gathered input whose last short piece, copied
// into that wide buffer in one go without a queue's entries, overwrote the
// rows the copy out still read of the piece before. 1300311, 1300265,
// 1301254 and 1201154: softmaxes over several rows whose product with the
// broadcast reciprocals copied each pixel's exponentials with the next
// pixel's rows, the last pixel's past its buffer into the rows the product
// was writing. 1430386 and 1430899: the same copy of a z slice starting
// past the buffer's first row, whose shortened last block of rows ended
// that many rows too late. 1431751: a padding streamed as parameters,
// 76,580 rows on one infeed, then a softmax's send into the same receive
// queue: the token before the send waited for a count the 16-bit counter
// had wrapped past, which its first lap could meet. Of the widened
// generator: 5000005, fully connected rows whose input copy inside a
// tile's narrow memory read its one-hot parameters across the wide rows
// after the table, into the ring-refilled input buffer; 5001314, a fully
// connected layer over four batches whose input went to the other tiles
// a batch short, the halves' copy sized for one row of it; 5000298 (wider
// set), 5000344, 5000480 and 5000073, inputs of several batches copied
// within their tiles past 16 KB of narrow memory (the copies' wide streams
// once followed the narrow walk past their fields), streamed to tiles that
// drop what the tiles before them take (the drop's window counted bytes,
// its reads and the count's bump-up made the checker lose the order) or
// read by several tile rows in depth slices (the last slice's skip cut the
// others' bytes).
TEST(CompileRunsTest, SweepSeedsThatRacedCompileOrdered) {
  struct Case {
    uint64_t seed;
    int steps;
    bool more_operators;
    bool classic = true;
  };
  const std::filesystem::path dir =
      korvex::testing::FreshTestDir("compile_runs_ordered");
  for (const Case& c :
       {Case{906218, 6, true},          Case{970055, 5, false},
        Case{971033, 2, true},          Case{970114, 6, false},
        Case{970806, 4, false},         Case{970407, 6, false},
        Case{994567, 6, true},          Case{997614, 7, true},
        Case{997234, 3, true},          Case{1122858, 3, true},
        Case{1300311, 3, false},        Case{1300265, 2, false},
        Case{1301254, 2, true},         Case{1201154, 3, true},
        Case{1430386, 3, false},        Case{1430899, 3, false},
        Case{1431751, 7, true},         Case{5000005, 3, false, false},
        Case{5001314, 2, false, false}, Case{5000298, 1, true, false},
        Case{5000344, 2, false, false}, Case{5000480, 1, false, false},
        Case{5000073, 1, false, false}}) {
    SCOPED_TRACE(c.seed);
    const RandomModel generated =
        GenerateRandomModel(c.seed, {.stop_after = c.steps,
                                     .more_operators = c.more_operators,
                                     .classic = c.classic});
    // A directory each: the compile checks every model in its output
    // directory.
    const std::filesystem::path out = dir / std::to_string(c.seed);
    std::filesystem::create_directories(out);
    const std::string model = (out / "seed.tflite").string();
    ASSERT_TRUE(WriteWholeFile(model, generated.bytes).ok());
    const std::string log = CompileLog(out.string(), model);
    EXPECT_EQ(ClassifyCompile(0, log).kind, OutcomeKind::kCompiled) << log;
    EXPECT_THAT(log, Not(HasSubstr("unordered"))) << log;
  }
}

// Seeds of the first generator whose compile once ended in an internal
// error: each compiles,
// keeping on the CPU what has no road. 1002335: the reshape behind a
// constant's requantization pads z from 145 to 580 elements in groups of
// one value; the constant, whose one-dimensional slice once read three wide
// rows of a stream that brings one, keeps its 145 values and a padding
// layer spreads them, so the whole graph maps. 1201057 (cut to a
// convolution and a strided slice): the slice's trim gives the convolution
// a negative left padding, and its kernel was then cut from before its
// first column. 1411408: a pooling of a padded pixel lies on a tile
// holding none of the pixel, whose buffer of it stops short of the padding
// the window reads: the pooling stays on the CPU.
// 5000339 of the widened generator: a product of 19740 channels on one
// tile, more than its partial-sum stream's loop counts, stays on the CPU.
TEST(CompileRunsTest, SweepSeedsThatFailedInternallyCompile) {
  struct Case {
    uint64_t seed;
    int steps;
    bool more_operators;
    std::vector<std::string> uncompiled;
    bool classic = true;
  };
  const std::filesystem::path dir =
      korvex::testing::FreshTestDir("compile_runs_internal");
  for (const Case& c :
       {Case{1002335, -1, true, {}}, Case{1201057, 2, true, {}},
        Case{1411408, -1, true, {}}, Case{1430722, 4, false, {}},
        Case{5000339,
             7,
             false,
             {"Unsupported layer VECTOR: t_18.2. Refused by its generator; no "
              "caching entry."},
             false}}) {
    SCOPED_TRACE(c.seed);
    const RandomModel generated =
        GenerateRandomModel(c.seed, {.stop_after = c.steps,
                                     .more_operators = c.more_operators,
                                     .classic = c.classic});
    const std::filesystem::path out = dir / std::to_string(c.seed);
    std::filesystem::create_directories(out);
    const std::string model = (out / "seed.tflite").string();
    ASSERT_TRUE(WriteWholeFile(model, generated.bytes).ok());
    const Outcome outcome = ClassifyCompile(0, CompileLog(out.string(), model));
    EXPECT_EQ(outcome.kind, OutcomeKind::kCompiled);
    EXPECT_EQ(outcome.uncompiled_partitions, c.uncompiled);
  }
}

}  // namespace
}  // namespace korvex::model_sweep
