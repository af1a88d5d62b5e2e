// Several models given to one korvex_compiler run share the on-chip
// parameter cache, each compiled for its share of it; every model must map
// the operators it maps when compiled alone, and report its own figures,
// also when two of them are the same model.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "tests/compiler_test.h"
#include "tests/package_waits.h"
#include "tests/run_program.h"
#include "tflite/testing/reference_models.h"

namespace korvex {
namespace {

using ::korvex::testing::RunResult;

// One model of a run: the lines the summary prints for it, and its
// operation log's table.
struct ModelReport {
  std::string mapping;  // subgraphs and operators, on the chip and on the CPU
  std::string memory;   // the cache and streaming figures
  std::string log_table;
};

class CoCompiledModelsTest : public ::korvex::testing::CompilerTest {
 protected:
  struct Model {
    std::string stem;
    std::string bytes;
  };

  // The reports of `models` compiled in one run, in model order.
  std::vector<ModelReport> CompileTogether(const std::vector<Model>& models) {
    std::vector<std::string> args = {"-o", out_};
    for (const Model& model : models) {
      args.push_back(WriteModel(model.stem + ".tflite", model.bytes));
    }
    const RunResult run = Compile(args);
    EXPECT_EQ(run.exit_status, 0) << run.standard_output << run.standard_error;
    EXPECT_EQ(run.standard_error, "");
    std::vector<ModelReport> reports;
    for (size_t i = 0; i < models.size(); ++i) {
      reports.push_back(
          ReportOf(run.standard_output, args[i + 2], models[i].stem));
      ExpectWaitsMetAndRingLinesTaken(models[i].stem);
    }
    return reports;
  }

  // Every executable of the model's packages leaves no wait open, and its
  // receives take off the ring the lines sent to them: the streamed rows
  // of a model planned after others as much as the cached ones.
  void ExpectWaitsMetAndRingLinesTaken(const std::string& stem) const {
    SCOPED_TRACE(stem);
    const absl::StatusOr<::korvex::testing::OutputModelPackages> output =
        CheckedOutput(stem);
    ASSERT_TRUE(output.ok()) << output.status();
    const ChipConfig chip = isa::testing::FirstGenerationChip();
    for (const ::korvex::testing::CheckedPackage& package : output->packages) {
      for (const ::korvex::testing::CheckedExecutable& executable :
           package.executables) {
        SCOPED_TRACE(executable.executable_type);
        for (const program::UnsatisfiedWait& wait :
             ::korvex::testing::OpenWaitsOfExecutable(executable, chip)) {
          ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
        }
        ::korvex::testing::ExpectExecutableOrdered(executable, chip);
        for (const program::RingMismatch& mismatch :
             ::korvex::testing::RingMismatchesOfExecutable(executable, chip)) {
          ADD_FAILURE() << program::RingMismatchToString(mismatch);
        }
      }
    }
  }

  ModelReport ReportOf(const std::string& output, const std::string& path,
                       const std::string& stem) {
    ModelReport report;
    const std::string start = absl::StrCat("Input model: ", path, "\n");
    const size_t at = output.find(start);
    EXPECT_NE(at, std::string::npos) << stem;
    if (at == std::string::npos) return report;
    const size_t end = output.find("\nInput model: ", at + start.size());
    for (absl::string_view line : absl::StrSplit(
             output.substr(at, end == std::string::npos ? end : end - at),
             '\n')) {
      if (absl::StartsWith(line, "On-chip") ||
          absl::StartsWith(line, "Off-chip")) {
        absl::StrAppend(&report.memory, line, "\n");
      } else if (absl::StartsWith(line, "Number of") ||
                 absl::StartsWith(line, "Total number")) {
        absl::StrAppend(&report.mapping, line, "\n");
      }
    }
    const std::string log =
        ReadWholeFile(out_ + stem + "_korvex.log").value_or("");
    const size_t table = log.find("\nOperator ");
    EXPECT_NE(table, std::string::npos) << stem;
    if (table != std::string::npos) report.log_table = log.substr(table);
    return report;
  }

  // Each model of `models` maps in one run what it maps alone; with
  // `first_as_alone`, the first one (planned first, with the same cache
  // rows as alone) also reports the figures it reports alone.
  void ExpectEachMapsAsAlone(const std::vector<Model>& models,
                             bool first_as_alone) {
    for (const Model& model : models) {
      if (alone_.count(model.bytes) > 0) continue;
      alone_[model.bytes] = CompileTogether({model}).front();
      EXPECT_NE(alone_[model.bytes].mapping, "") << model.stem;
    }
    const std::vector<ModelReport> together = CompileTogether(models);
    for (size_t i = 0; i < models.size(); ++i) {
      SCOPED_TRACE(models[i].stem);
      const ModelReport& own = alone_[models[i].bytes];
      EXPECT_EQ(together[i].mapping, own.mapping);
      EXPECT_EQ(together[i].log_table, own.log_table);
      if (i == 0 && first_as_alone) {
        EXPECT_EQ(together[i].memory, own.memory);
      }
    }
  }

  static std::vector<Model> Copies(const std::string& bytes, int count) {
    std::vector<Model> copies;
    for (int i = 1; i <= count; ++i) {
      copies.push_back({absl::StrCat("mobilenet_v2_", i), bytes});
    }
    return copies;
  }

  // By the model's bytes: what each model reports compiled alone.
  std::map<std::string, ModelReport> alone_;

  static Model Shared(const std::string& stem) {
    return {stem, ReadWholeFile(::korvex::testing::SharedDir() + "/models/" +
                                stem + ".tflite")
                      .value()};
  }
};

// Copies of one model are compiled one by one into the cache: the first
// has the rows it has alone, the later ones stream what no longer fits,
// and each gets the package and the figures made for it.
TEST_F(CoCompiledModelsTest, CopiesOfOneModel) {
  const std::string mobilenet = tflite::testing::MobileNetV2();
  for (int count : {2, 3}) {
    SCOPED_TRACE(count);
    ExpectEachMapsAsAlone(Copies(mobilenet, count), /*first_as_alone=*/true);
  }
}

// A size as the summary prints it, in bytes, and how far its rounding to
// a hundredth of its unit may have moved it.
struct PrintedSize {
  double bytes = 0;
  double rounding = 0;
};

PrintedSize PrintedSizeAfter(absl::string_view memory,
                             absl::string_view label) {
  const size_t at = memory.find(label);
  if (at == absl::string_view::npos) {
    ADD_FAILURE() << "no \"" << label << "\" in " << memory;
    return {};
  }
  absl::string_view size = memory.substr(at + label.size());
  size = size.substr(0, size.find('\n'));
  double unit = 1;
  if (absl::ConsumeSuffix(&size, "KiB")) {
    unit = 1024.0;
  } else if (absl::ConsumeSuffix(&size, "MiB")) {
    unit = 1024.0 * 1024.0;
  } else {
    absl::ConsumeSuffix(&size, "B");
  }
  double value = 0;
  EXPECT_TRUE(absl::SimpleAtod(size, &value)) << size;
  return {value * unit, 0.005 * unit};
}

// The three memory figures of one model's summary.
struct MemoryFigures {
  PrintedSize cached;
  PrintedSize remaining;
  PrintedSize streamed;
};

MemoryFigures FiguresOf(const ModelReport& report) {
  return {
      PrintedSizeAfter(report.memory,
                       "On-chip memory used for caching model parameters: "),
      PrintedSizeAfter(report.memory,
                       "On-chip memory remaining for caching model "
                       "parameters: "),
      PrintedSizeAfter(report.memory,
                       "Off-chip memory used for streaming uncached model "
                       "parameters: ")};
}

// Eight copies fill the cache one after the other: each reports the rows
// the plan gave it and what the plan left after it, so the cache used so
// far and the cache left add up to the whole cache; a copy that gets no
// rows leaves the cache as the copy before it left it and streams all its
// parameters, as every such copy does.
TEST_F(CoCompiledModelsTest, EachOfEightCopiesReportsItsShareOfThePlan) {
  const std::string mobilenet = tflite::testing::MobileNetV2();
  const MemoryFigures alone =
      FiguresOf(CompileTogether(Copies(mobilenet, 1))[0]);
  const std::vector<ModelReport> reports =
      CompileTogether(Copies(mobilenet, 8));
  ASSERT_EQ(reports.size(), 8u);
  PrintedSize used_so_far;
  PrintedSize left_before = {alone.cached.bytes + alone.remaining.bytes,
                             alone.cached.rounding + alone.remaining.rounding};
  const PrintedSize cache = left_before;
  std::vector<double> streamed_without_cache;
  for (size_t i = 0; i < reports.size(); ++i) {
    SCOPED_TRACE(i + 1);
    const MemoryFigures figures = FiguresOf(reports[i]);
    used_so_far.bytes += figures.cached.bytes;
    used_so_far.rounding += figures.cached.rounding;
    EXPECT_NEAR(
        used_so_far.bytes + figures.remaining.bytes, cache.bytes,
        used_so_far.rounding + figures.remaining.rounding + cache.rounding);
    if (figures.cached.bytes == 0) {
      EXPECT_NEAR(figures.remaining.bytes, left_before.bytes,
                  figures.remaining.rounding + left_before.rounding);
      EXPECT_GT(figures.streamed.bytes, 0);
      streamed_without_cache.push_back(figures.streamed.bytes);
    }
    left_before = figures.remaining;
  }
  ASSERT_FALSE(streamed_without_cache.empty());
  for (double streamed : streamed_without_cache) {
    EXPECT_EQ(streamed, streamed_without_cache.front());
  }
}

// A model planned after MobileNet v2 finds most of the cache taken, and
// all the int8 models of the shared folder share it.
TEST_F(CoCompiledModelsTest, SharedModels) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const Model mobilenet = {"mobilenet_v2", tflite::testing::MobileNetV2()};
  const Model anomaly = Shared("anomaly_fc_int8");
  ExpectEachMapsAsAlone({mobilenet, anomaly}, /*first_as_alone=*/false);
  ExpectEachMapsAsAlone({anomaly, mobilenet}, /*first_as_alone=*/false);
  std::vector<Model> shared;
  for (const char* stem : {"add_int8", "anomaly_fc_float_io", "anomaly_fc_int8",
                           "foreign_custom_op_int8", "hello_world_int8",
                           "kws_dscnn_int8", "micro_speech_int8"}) {
    shared.push_back(Shared(stem));
  }
  ExpectEachMapsAsAlone(shared, /*first_as_alone=*/false);
}

}  // namespace
}  // namespace korvex
