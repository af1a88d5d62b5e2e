// Runs the korvex_compiler program on real and generated models and checks
// what a user sees: standard output and error, the exit status and the
// files written.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "config/chip_config_loader.h"
#include "driver/compile_request.h"
#include "frontend/compile_delegate.h"
#include "frontend/delegated_compile.h"
#include "frontend/model_interpreter.h"
#include "frontend/output_model.h"
#include "frontend/test_graphs.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/shapes/region.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "tests/compiler_test.h"
#include "tests/output_packages.h"
#include "tests/package_waits.h"
#include "tests/run_program.h"
#include "tflite/demo_model.h"
#include "tflite/model_builder.h"
#include "tflite/schema_generated.h"
#include "tflite/testing/quantized_net.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using ::korvex::testing::RunProgram;
using ::korvex::testing::RunResult;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

constexpr char kBanner[] = "Korvex Compiler version 15.0.";

class EndToEndTest : public ::korvex::testing::CompilerTest {
 protected:
  std::string DemoModel() {
    const std::string path = (dir_ / "demo.tflite").string();
    EXPECT_EQ(
        RunProgram(KORVEX_MAKE_DEMO_MODEL_PROGRAM, {path}, dir_).exit_status,
        0);
    return path;
  }
  // The output model reloads through the verified load.
  void ExpectLoadableOutput(const std::string& stem) {
    absl::StatusOr<std::string> bytes =
        ReadWholeFile(out_ + stem + "_korvex.tflite");
    ASSERT_TRUE(bytes.ok()) << bytes.status();
    EXPECT_TRUE(frontend::BuildInterpreterForModelCheck(*bytes).ok()) << stem;
  }
  // While no partition is compiled, the output model is the input model
  // written back through the TensorFlow Lite layer.
  void ExpectInputWrittenBack(const std::string& input,
                              const std::string& stem) {
    absl::StatusOr<std::string> input_bytes = ReadWholeFile(input);
    ASSERT_TRUE(input_bytes.ok()) << input_bytes.status();
    absl::StatusOr<frontend::LoadedModel> loaded =
        frontend::BuildInterpreterForModelCheck(*input_bytes);
    ASSERT_TRUE(loaded.ok()) << loaded.status();
    absl::StatusOr<std::string> expected =
        frontend::SerializeInterpreterModel(*loaded->interpreter);
    ASSERT_TRUE(expected.ok()) << expected.status();
    EXPECT_EQ(ReadWholeFile(out_ + stem + "_korvex.tflite").value_or(""),
              *expected)
        << stem;
  }
};

// The demo classifier compiles whole: its softmax over 10 classes adds
// rescalings whose scale rows are cached in place with the weights.
TEST_F(EndToEndTest, DemoModelPrintsTheSummaryAndWritesModelAndLog) {
  const std::string demo = DemoModel();
  const RunResult run = Compile({"-o", out_, demo});
  ASSERT_EQ(run.exit_status, 0) << run.standard_output << run.standard_error;
  EXPECT_EQ(run.standard_error, "");
  const std::vector<std::string> lines =
      absl::StrSplit(run.standard_output, '\n');
  ASSERT_GE(lines.size(), 16u) << run.standard_output;
  EXPECT_THAT(lines[0], StartsWith(kBanner));
  EXPECT_EQ(lines[1], "");
  EXPECT_THAT(lines[2], StartsWith("Model compiled successfully in "));
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "Input model: " + demo);
  EXPECT_THAT(lines[5], StartsWith("Input size: "));
  EXPECT_EQ(lines[6], "Output model: " + out_ + "demo_korvex.tflite");
  EXPECT_THAT(lines[7], StartsWith("Output size: "));
  EXPECT_EQ(lines[8],
            "On-chip memory used for caching model parameters: 8.00KiB");
  EXPECT_EQ(lines[9],
            "On-chip memory remaining for caching model parameters: 7.84MiB");
  EXPECT_EQ(lines[10],
            "Off-chip memory used for streaming uncached model parameters: "
            "0.00B");
  EXPECT_EQ(lines[11], "Number of Korvex subgraphs: 1");
  EXPECT_EQ(lines[12], "Total number of operations: 7");
  EXPECT_EQ(lines[13], "Operation log: " + out_ + "demo_korvex.log");
  EXPECT_EQ(lines[14],
            "See the operation log file for individual operation details.");
  ExpectLoadableOutput("demo");
  absl::StatusOr<testing::OutputModelPackages> output = CheckedOutput("demo");
  ASSERT_TRUE(output.ok()) << output.status();
  EXPECT_EQ(output->cpu_operators, 0);
  EXPECT_EQ(output->packages.size(), 1u);
  const std::string log = ReadWholeFile(out_ + "demo_korvex.log").value();
  EXPECT_THAT(log, StartsWith(kBanner));
  EXPECT_THAT(log, HasSubstr(absl::StrCat("\nInput: ", demo, "\nOutput: ", out_,
                                          "demo_korvex.tflite\n\nOperator ")));
  EXPECT_THAT(log, HasSubstr("\nCONV_2D                        2          "
                             "Mapped to Korvex"));
  EXPECT_THAT(log, HasSubstr("\nSOFTMAX                        1          "
                             "Mapped to Korvex"));
}

TEST_F(EndToEndTest, InputsAboveTheKnownArchitecturesLimitsStillCompile) {
  // The demo architecture with 64 x 64 images where it knows 32 x 32: every
  // feature map twice as large, the pool covering all of it.
  const std::string demo = tflite::BuildDemoImageClassifier();
  std::unique_ptr<tflite::schema::ModelT> model(
      tflite::schema::GetModel(demo.data())->UnPack());
  auto& subgraph = *model->subgraphs[0];
  subgraph.tensors[subgraph.inputs[0]]->shape = {1, 64, 64, 3};
  for (auto& tensor : subgraph.tensors) {
    if (tensor->name == "conv1" || tensor->name == "depthwise" ||
        tensor->name == "conv2") {
      tensor->shape[1] = tensor->shape[2] = 32;
    }
  }
  for (auto& op : subgraph.operators) {
    if (auto* pool = op->builtin_options.AsPool2DOptions()) {
      pool->filter_width = pool->filter_height = 32;
      pool->stride_w = pool->stride_h = 32;
    }
  }
  const std::string path = WriteModel("big.tflite", tflite::PackModel(*model));
  const RunResult run = Compile({"-o", out_, "-s", path});
  EXPECT_EQ(run.exit_status, 0) << run.standard_output;
  ExpectLoadableOutput("big");
  EXPECT_THAT(run.standard_output,
              HasSubstr("Operator                       Count      Status\n"));
}

TEST_F(EndToEndTest, RejectedAndMissingModels) {
  const std::string text = WriteModel("notes.tflite", "not a model\n");
  RunResult run = Compile({"-o", out_, text});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_THAT(run.standard_output, HasSubstr("\nInvalid model: " + text +
                                             "\nModel could not be parsed\n"));
  const std::string missing = (dir_ / "missing.tflite").string();
  run = Compile({"-o", out_, missing});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_THAT(run.standard_output,
              HasSubstr("Error opening file for reading: " + missing + "\n"));
  EXPECT_EQ(run.standard_error,
            "Cannot read " + missing +
                ": No such file or directory (while looking it up).\n");
  EXPECT_TRUE(fs::is_empty(dir_ / "out"));
}

// An output folder that does not exist is the user's mistake: one line
// naming the file that could not be written, exit status 1, no internal
// error and nothing written.
TEST_F(EndToEndTest, MissingOutputFolderIsRefusedBeforeTheCompile) {
  const std::string model = DemoModel();
  const std::string missing = (dir_ / "missing").string() + "/";
  const RunResult run = Compile({"-o", missing, model});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_THAT(run.standard_output,
              HasSubstr("\nError opening file for writing: " + missing +
                        "demo_korvex.tflite\n"));
  EXPECT_EQ(run.standard_error,
            "Cannot write " + missing +
                "demo_korvex.tflite: No such file or directory (while opening "
                "its folder).\n");
  EXPECT_THAT(run.standard_output, Not(HasSubstr("Internal compiler error")));
  EXPECT_THAT(run.standard_output, Not(HasSubstr("compiled successfully")));
  EXPECT_FALSE(fs::exists(missing));
}

// A folder that exists but takes no new file (here /proc, which refuses
// even root) is refused the same way, before the compile runs.
TEST_F(EndToEndTest, UnwritableOutputFolderIsRefusedBeforeTheCompile) {
  if (!fs::is_directory("/proc")) GTEST_SKIP() << "No /proc folder here.";
  const RunResult run = Compile({"-o", "/proc", DemoModel()});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_THAT(run.standard_output,
              HasSubstr("\nError opening file for writing: /proc/"
                        "demo_korvex.tflite\n"));
  EXPECT_THAT(run.standard_error,
              MatchesRegex("Cannot write /proc/demo_korvex\\.tflite: .+ "
                           "\\(while making a file in its folder\\)\\.\n"));
  EXPECT_THAT(run.standard_output, Not(HasSubstr("Internal compiler error")));
  EXPECT_THAT(run.standard_output, Not(HasSubstr("compiled successfully")));
}

TEST_F(EndToEndTest, OptionErrorsPrintUsage) {
  RunResult run = Compile({"-e", "m.tflite"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_THAT(run.standard_output, HasSubstr("\nUsage:\n"));
  EXPECT_THAT(run.standard_output, HasSubstr("\n\nInvalid option -e\n"));
  run = Compile({"--help"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_THAT(run.standard_output, StartsWith(kBanner));
  run = Compile({"-i", "a:b", "m.tflite"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.standard_error,
            "The number of lists given to intermediate_tensors doesn't match "
            "the number of input models.\n");
}

TEST_F(EndToEndTest, ATensorNameHoldingTheListSeparatorIsToldOfInTheRefusal) {
  // TensorFlow Lite names tensors like "StatefulPartitionedCall:0"; the
  // colon separates the models' lists, so -i cannot name them.
  tflite::ModelBuilder b;
  const int in = b.AddInput(tflite::schema::TensorType::INT8, {1, 4}, "in");
  const int out = b.AddTensor(tflite::schema::TensorType::INT8, {1, 4},
                              "StatefulPartitionedCall:0");
  b.AddCustomOperator("vendor-op", {in}, {out}, {});
  b.AddOutput(out);
  const std::string model = WriteModel("m.tflite", b.Build());
  const std::string other = WriteModel("other.tflite", b.Build());
  const std::string kNote =
      "The tensor StatefulPartitionedCall:0 of " + model +
      " holds ':', which separates the lists of intermediate_tensors: it "
      "cannot be named there.\n";
  // One model, two lists.
  RunResult run =
      Compile({"-o", out_, "-i", "StatefulPartitionedCall:0", model});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.standard_error,
            "The number of lists given to intermediate_tensors doesn't match "
            "the number of input models.\n" +
                kNote);
  // Two models, a list each, the first naming a tensor it lacks.
  run = Compile({"-o", out_, "-i", "StatefulPartitionedCall:0", model, other});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.standard_error,
            model +
                ": The intermediate tensor StatefulPartitionedCall is not in "
                "the input model.\n" +
                kNote);
  EXPECT_TRUE(fs::is_empty(out_));
}

TEST_F(EndToEndTest, SegmentedDemoModel) {
  const std::string demo = DemoModel();
  const RunResult run = Compile({"-n", "2", "--out_dir", out_ + "/", demo});
  ASSERT_EQ(run.exit_status, 0) << run.standard_output << run.standard_error;
  for (const char* stem : {"demo_segment_0_of_2", "demo_segment_1_of_2"}) {
    EXPECT_TRUE(fs::exists(out_ + stem + ".tflite")) << stem;
    ExpectLoadableOutput(stem);
    EXPECT_TRUE(fs::exists(out_ + stem + "_korvex.log")) << stem;
  }
  EXPECT_THAT(run.standard_error,
              StartsWith("Warning: For the given model, you're creating more "
                         "segmentsthan is necessary"));
}

constexpr char kNotMapped[] =
    "Operation is otherwise supported, but not mapped due to some "
    "unspecified limitation";

// One row of the operation table.
std::string Row(const std::string& op, int count, const std::string& status) {
  return absl::StrFormat("\n%-30s %-10d %s\n", op, count, status);
}

TEST_F(EndToEndTest, SharedModels) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const std::string models = testing::SharedDir() + "/models/";
  struct Expected {
    std::string stem;
    int operations;
    std::vector<std::string> rows;
  };
  // Every node the Korvex takes is reported as not mapped until its
  // partition compiles; the others keep their reasons. (The add, fully
  // connected, speech and keyword models compile:
  // WholePartitionsCompileIntoOneVerifiedPackage.)
  const std::vector<Expected> table = {
      {"foreign_custom_op_int8",
       1,
       {Row("CUSTOM", 1, "Operation not supported")}},
  };
  for (const Expected& model : table) {
    const std::string input = models + model.stem + ".tflite";
    const RunResult run = Compile({"-o", out_, input});
    EXPECT_EQ(run.exit_status, 0) << model.stem << "\n" << run.standard_output;
    EXPECT_THAT(run.standard_output,
                HasSubstr("\nModel compiled successfully in "));
    EXPECT_THAT(run.standard_output,
                HasSubstr("\nNumber of Korvex subgraphs: 0\n"));
    EXPECT_THAT(run.standard_output,
                HasSubstr(absl::StrCat(
                    "\nNumber of operations that will run on Korvex: 0\n"
                    "Number of operations that will run on CPU: ",
                    model.operations, "\n")));
    const std::string log =
        ReadWholeFile(out_ + model.stem + "_korvex.log").value_or("");
    for (const std::string& row : model.rows) {
      EXPECT_THAT(log, HasSubstr(row)) << model.stem;
    }
    ExpectLoadableOutput(model.stem);
    ExpectInputWrittenBack(input, model.stem);
  }
  for (const char* stem : {"hello_world_float", "conv_int16"}) {
    const std::string path = models + stem + ".tflite";
    const RunResult run = Compile({"-o", out_, path});
    EXPECT_EQ(run.exit_status, 1) << stem;
    EXPECT_THAT(run.standard_output, HasSubstr("\nInvalid model: " + path +
                                               "\nModel not quantized\n"));
    EXPECT_FALSE(fs::exists(out_ + stem + "_korvex.tflite")) << stem;
  }
}

// The compile child's run of the command line's request for one model,
// with its partitions converted through MLIR or directly.
CompileResponse CompileThroughRoad(const std::string& path, bool mlir) {
  const CompileRequest request =
      driver::BuildCompileRequest({path}, {}, 12, false, false);
  frontend::DelegatedCompileSettings settings;
  settings.convert_directly = !mlir;
  CompileResponse response;
  frontend::RunDelegatedCompileWithSettings(request, &response, settings);
  return response;
}

// An operation log as text: the node codes, the status letters and the
// count of each code per operator, in order.
std::string LogText(const OperationLog& log) {
  std::vector<std::string> counts;
  std::map<int32_t, std::map<int32_t, int32_t>> sorted;
  for (const auto& [op, entry] : log.operator_counts()) {
    for (const auto& [code, count] : entry.counts()) sorted[op][code] = count;
  }
  for (const auto& [op, codes] : sorted) {
    for (const auto& [code, count] : codes) {
      counts.push_back(absl::StrCat(op, ":", code, "x", count));
    }
  }
  return absl::StrCat(absl::StrJoin(log.node_codes(), ","), " ",
                      log.node_trace(), " ", absl::StrJoin(counts, " "));
}

// Each partition's input and output layers (name, shape and data types),
// as the road translates them from the model's selection.
std::vector<std::string> PartitionBoundaries(const std::string& bytes,
                                             const std::string& path,
                                             bool mlir) {
  const CompileRequest request =
      driver::BuildCompileRequest({path}, {}, 12, false, false);
  ModelCompileSpec spec = frontend::ResolveModelCompileSpec(request, 0).value();
  spec.set_use_direct_converter(!mlir);
  auto loaded = tflite::testing::Load(bytes);
  tflite::Subgraph& subgraph = loaded->interpreter->primary_subgraph();
  std::unique_ptr<frontend::GraphConverter> converter =
      frontend::MakeGraphConverter(spec, 12, nullptr);
  std::vector<int> positions;
  EXPECT_TRUE(converter->SelectNodes(subgraph.context(), &positions).ok());
  std::vector<int> nodes;
  for (int k : positions) nodes.push_back(subgraph.execution_plan()[k]);
  std::vector<std::string> described;
  for (const frontend::test_graphs::PartitionToExport& partition :
       frontend::test_graphs::PartitionsToExport(subgraph, nodes)) {
    absl::StatusOr<std::unique_ptr<LayerGraph>> graph = converter->Translate(
        subgraph.context(), partition.params, partition.runtime_inputs);
    if (!graph.ok()) {
      described.push_back(std::string(graph.status().message()));
      continue;
    }
    for (bool inputs : {true, false}) {
      const auto& names = inputs ? (*graph)->model().input_layer_names()
                                 : (*graph)->model().output_layer_names();
      for (const std::string& name : names) {
        // The layer's shape as the graph computes it, its element type and
        // the type it has at the partition's edge.
        const Layer& layer = (*graph)->LayerByName(name);
        described.push_back(
            absl::StrCat(inputs ? "in " : "out ", name, " ",
                         model::RegionShapeToString(layer.output_region()), " ",
                         layer.layer_proto().output_type().data_type(), " ",
                         layer.layer_proto().host_data_type()));
      }
    }
  }
  return described;
}

// Field 4 set (the direct translation) and clear (the MLIR conversion)
// must judge and map every shared model alike: the same operation log and
// summary counts, partitions with the same input and output layers, and
// on the MLIR road packages a runtime could load.
TEST_F(EndToEndTest, BothRoadsMapTheSharedModelsAlike) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const std::string models = testing::SharedDir() + "/models/";
  const ChipConfig chip = LoadChipConfig(kFirstGenerationChipKind);
  for (const char* stem : {"add_int8", "anomaly_fc_float_io", "anomaly_fc_int8",
                           "foreign_custom_op_int8", "hello_world_int8",
                           "kws_dscnn_int8", "micro_speech_int8"}) {
    SCOPED_TRACE(stem);
    const std::string path = models + stem + ".tflite";
    const std::string bytes = ReadWholeFile(path).value();
    const CompileResponse direct = CompileThroughRoad(path, false);
    const CompileResponse mlir = CompileThroughRoad(path, true);
    ASSERT_EQ(direct.status().code(), 1) << direct.status().message();
    ASSERT_EQ(mlir.status().code(), 1) << mlir.status().message();
    const ModelStats& d = direct.stats().model_stats(0);
    const ModelStats& m = mlir.stats().model_stats(0);
    EXPECT_EQ(LogText(m.operation_log()), LogText(d.operation_log()));
    EXPECT_EQ(m.subgraphs_size(), d.subgraphs_size());

    // micro_speech_int8's input comes in the shape of the reshape after it
    // on the MLIR road ([49, 40, 1] against [1, 1, 1960]): the difference
    // left to settle, shown here until it goes.
    const std::vector<std::string> direct_edges =
        PartitionBoundaries(bytes, path, false);
    const std::vector<std::string> mlir_edges =
        PartitionBoundaries(bytes, path, true);
    if (std::string(stem) == "micro_speech_int8") {
      EXPECT_NE(mlir_edges, direct_edges);
      ASSERT_EQ(mlir_edges.size(), direct_edges.size());
      EXPECT_EQ(
          std::vector<std::string>(mlir_edges.begin() + 1, mlir_edges.end()),
          std::vector<std::string>(direct_edges.begin() + 1,
                                   direct_edges.end()));
    } else {
      EXPECT_EQ(mlir_edges, direct_edges);
    }

    // Each MLIR-road package is a "VTN1" package whose executables and
    // instructions verify; the output model reloads.
    ASSERT_EQ(mlir.compiled_models_size(), 1);
    absl::StatusOr<testing::OutputModelPackages> packages =
        testing::CheckOutputModelPackages(mlir.compiled_models(0), chip);
    ASSERT_TRUE(packages.ok()) << packages.status();
    EXPECT_EQ(static_cast<int>(packages->packages.size()), m.subgraphs_size());
  }
  // The model check refuses these before any road is taken.
  for (const char* stem : {"hello_world_float", "conv_int16"}) {
    const std::string path = models + stem + ".tflite";
    const RunResult run = Compile({"-o", out_, path});
    EXPECT_EQ(run.exit_status, 1) << stem;
    EXPECT_THAT(run.standard_output, HasSubstr("\nModel not quantized\n"));
  }
}

// The models whose every layer in the partition has code: the partition
// becomes one custom operator whose package a runtime could load, and two
// runs agree.
TEST_F(EndToEndTest, WholePartitionsCompileIntoOneVerifiedPackage) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  constexpr char kMapped[] = "Mapped to Korvex";
  struct Expected {
    std::string stem;
    int operations;
    // Operators left on the CPU, outside the partition.
    int cpu_operators;
    // The summary's on-chip cache used and left by the plan (every weight
    // is cached, none streamed).
    std::string cached;
    std::string remaining;
    std::vector<std::string> rows;
  };
  const std::vector<Expected> table = {
      // An 8-bit add has no weights: nothing to cache, the whole cache left.
      {"add_int8", 1, 0, "0.00B", "8.10MiB", {Row("ADD", 1, kMapped)}},
      {"hello_world_int8",
       3,
       0,
       "3.00KiB",
       "7.86MiB",
       {Row("FULLY_CONNECTED", 3, kMapped)}},
      {"anomaly_fc_int8",
       10,
       0,
       "271.75KiB",
       "7.59MiB",
       {Row("FULLY_CONNECTED", 10, kMapped)}},
      {"kws_dscnn_int8",
       13,
       0,
       "46.00KiB",
       "7.72MiB",
       {Row("AVERAGE_POOL_2D", 1, kMapped), Row("CONV_2D", 5, kMapped),
        Row("DEPTHWISE_CONV_2D", 4, kMapped),
        Row("FULLY_CONNECTED", 1, kMapped), Row("RESHAPE", 1, kMapped),
        Row("SOFTMAX", 1, kMapped)}},
      // Its softmax decomposed: maximum, subtraction of the broadcast
      // maximum, exponential, sum, reciprocal root, broadcast product. The
      // reshape after its input merges into the input (the direct road
      // caches 271.50KiB).
      {"micro_speech_int8",
       4,
       0,
       "271.00KiB",
       "7.21MiB",
       {Row("DEPTHWISE_CONV_2D", 1, kMapped),
        Row("FULLY_CONNECTED", 1, kMapped), Row("RESHAPE", 1, kMapped),
        Row("SOFTMAX", 1, kMapped)}},
      // Its float input and output stay on the CPU around the partition.
      {"anomaly_fc_float_io",
       12,
       2,
       "271.75KiB",
       "7.59MiB",
       {Row("DEQUANTIZE", 1,
            "Operation is working on an unsupported data type"),
        Row("FULLY_CONNECTED", 10, kMapped), Row("QUANTIZE", 1, kNotMapped)}},
  };
  for (const Expected& e : table) {
    SCOPED_TRACE(e.stem);
    const std::string input =
        testing::SharedDir() + "/models/" + e.stem + ".tflite";
    const absl::StatusOr<std::vector<testing::CompiledRun>> runs =
        CompileTwice(e.stem, {"-s", "-o", out_, input});
    ASSERT_TRUE(runs.ok()) << runs.status();
    // Both runs write the same log.
    EXPECT_EQ((*runs)[1].log, (*runs)[0].log);
    for (const testing::CompiledRun& compiled : *runs) {
      const RunResult& run = compiled.run;
      const testing::OutputModelPackages& output = compiled.output;
      EXPECT_EQ(output.cpu_operators, e.cpu_operators);
      ASSERT_EQ(output.packages.size(), 1u);
      // Caching is on, so every executable carries the plan's token. A
      // partition with weights reads them from the cache (type 2) that its
      // caching executable (type 1) fills; one without stands alone
      // (type 0). No weight is streamed.
      const bool weighted = e.cached != "0.00B";
      const std::vector<testing::CheckedExecutable>& executables =
          output.packages[0].executables;
      ASSERT_EQ(executables.size(), weighted ? 2u : 1u);
      const testing::CheckedExecutable& main = executables[0];
      EXPECT_EQ(main.executable_type, weighted ? 2 : 0);
      EXPECT_NE(main.parameter_caching_token, 0u);
      EXPECT_EQ(main.parameter_bytes, 0);
      EXPECT_GT(main.instructions, 0);
      if (weighted) {
        EXPECT_EQ(executables[1].executable_type, 1);
        EXPECT_EQ(executables[1].parameter_caching_token,
                  main.parameter_caching_token);
        EXPECT_GT(executables[1].parameter_bytes, 0);
      }
      // Every executable's waits are met, its accesses ordered and its
      // ring receives take the lines sent to them.
      for (const testing::CheckedExecutable& executable : executables) {
        testing::ExpectExecutableSound(
            executable, isa::testing::FirstGenerationChip(),
            absl::StrCat(e.stem, " type ", executable.executable_type));
      }

      // The summary and the log tell what happened.
      EXPECT_THAT(run.standard_output,
                  HasSubstr(absl::StrCat(
                      "\nOn-chip memory used for caching model "
                      "parameters: ",
                      e.cached,
                      "\nOn-chip memory remaining for caching model "
                      "parameters: ",
                      e.remaining,
                      "\nOff-chip memory used for streaming uncached model "
                      "parameters: 0.00B\n"
                      "Number of Korvex subgraphs: 1\n"
                      "Total number of operations: ",
                      e.operations, "\n")));
      if (e.cpu_operators == 0) {
        EXPECT_THAT(
            run.standard_output,
            Not(HasSubstr("Number of operations that will run on CPU")));
      } else {
        EXPECT_THAT(run.standard_output,
                    HasSubstr(absl::StrCat(
                        "\nNumber of operations that will run on Korvex: ",
                        e.operations - e.cpu_operators,
                        "\nNumber of operations that will run on CPU: ",
                        e.cpu_operators, "\n")));
      }
      for (const std::string& row : e.rows) {
        EXPECT_THAT(compiled.log, HasSubstr(row));
        EXPECT_THAT(run.standard_output, HasSubstr(row));
      }
    }
  }
}

// Models built here whose every layer has code, each one custom operator
// whose package a runtime could load, two runs agreeing:
// - a softmax alone over int8 class scores: its decomposition (maximum,
//   the subtraction of the broadcast maximum, the exponential, the sum and
//   its reciprocal root, the product by the broadcast reciprocal); past 64
//   classes the maximum takes two stages; a class count that is no whole
//   number of lanes (10, 1001) adds rescalings whose scale rows are cached
//   in place (the package's caching executable loads them); at 8192
//   classes each tile's output lies past narrow byte 49151, which the ring
//   road reaches because its narrow streams count rows;
// - an addition of a convolution's output and a vector broadcast over its
//   rows and columns: the convolution's output reaches the addition through
//   the broadcast scratch.
TEST_F(EndToEndTest, BuiltModelsCompileIntoOneVerifiedPackage) {
  using Net = tflite::testing::QuantizedNet;
  struct Built {
    std::string name;
    std::string bytes;
    std::vector<std::string> rows;
    // Executables of the package: 2 when weights are cached (the main one
    // and the caching executable).
    size_t executables = 1;
  };
  std::vector<Built> models;
  for (int32_t classes : {12, 100, 1000, 10, 1001, 4096, 8192}) {
    Net net;
    net.Output(net.Softmax(net.Input({1, classes}), "softmax"));
    models.push_back({absl::StrCat("softmax_", classes),
                      net.Build(),
                      {Row("SOFTMAX", 1, "Mapped to Korvex")},
                      classes % 4 == 0 ? size_t{1} : size_t{2}});
  }
  {
    Net net;
    const int conv = net.Conv2D(net.Input({1, 49, 10, 1}), 8, 3, 2,
                                tflite::schema::Padding::SAME,
                                Net::Activation::RELU, "conv");
    net.Output(net.Add(conv, net.Input({1, 1, 1, 8}, "bias"),
                       Net::Activation::NONE, "sum"));
    models.push_back({"broadcast_add",
                      net.Build(),
                      {Row("ADD", 1, "Mapped to Korvex"),
                       Row("CONV_2D", 1, "Mapped to Korvex")},
                      2});
  }
  for (const Built& built : models) {
    SCOPED_TRACE(built.name);
    const std::string input = WriteModel(built.name + ".tflite", built.bytes);
    const absl::StatusOr<std::vector<testing::CompiledRun>> runs =
        CompileTwice(built.name, {"-s", "-o", out_, input});
    ASSERT_TRUE(runs.ok()) << runs.status();
    for (const testing::CompiledRun& compiled : *runs) {
      const testing::OutputModelPackages& output = compiled.output;
      EXPECT_EQ(output.cpu_operators, 0);
      ASSERT_EQ(output.packages.size(), 1u);
      ASSERT_EQ(output.packages[0].executables.size(), built.executables);
      EXPECT_GT(output.packages[0].executables[0].instructions, 0);
      for (const std::string& row : built.rows) {
        EXPECT_THAT(compiled.run.standard_output, HasSubstr(row));
      }
    }
  }
}

// A softmax over 5 classes at 3 x 3 positions subtracts each position's
// maximum, copied along the classes, with several positions a tile: the
// model compiles whole into one package.
TEST_F(EndToEndTest, SoftmaxesOverSeveralPositionsCompileWhole) {
  tflite::testing::QuantizedNet net;
  net.Output(net.Softmax(net.Input({1, 3, 3, 5}), "softmax"));
  const std::string input = WriteModel("softmax_3x3.tflite", net.Build());
  const RunResult run = Compile({"-s", "-o", out_, input});
  ASSERT_EQ(run.exit_status, 0) << run.standard_output;
  EXPECT_EQ(run.standard_error, "");
  absl::StatusOr<testing::OutputModelPackages> output =
      CheckedOutput("softmax_3x3");
  ASSERT_TRUE(output.ok()) << output.status();
  EXPECT_EQ(output->cpu_operators, 0);
  EXPECT_EQ(output->packages.size(), 1u);
}

// Models the built roads cannot take stay on the CPU and the compile
// succeeds: SQUARED_DIFFERENCE gets no layer from our translation.
TEST_F(EndToEndTest, ModelsOutsideTheBuiltRoadsStayOnTheCpu) {
  std::vector<std::pair<std::string, std::string>> models;
  {
    tflite::ModelBuilder b;
    const tflite::Quantization q = tflite::Quantization::PerTensor(0.05f, -3);
    const std::vector<int32_t> shape = {1, 4, 8, 16};
    const int first =
        b.AddInput(tflite::schema::TensorType::INT8, shape, "a", q);
    const int second =
        b.AddInput(tflite::schema::TensorType::INT8, shape, "c", q);
    const int difference =
        b.AddTensor(tflite::schema::TensorType::INT8, shape, "difference",
                    tflite::Quantization::PerTensor(0.01f, -128));
    tflite::schema::BuiltinOptionsUnion options;
    options.Set(tflite::schema::SquaredDifferenceOptionsT());
    b.AddOperator(tflite::schema::BuiltinOperator::SQUARED_DIFFERENCE,
                  {first, second}, {difference}, std::move(options), 1);
    b.AddOutput(difference);
    models.emplace_back("squared_difference", b.Build());
  }
  for (const auto& [name, bytes] : models) {
    SCOPED_TRACE(name);
    const std::string input = WriteModel(name + ".tflite", bytes);
    const RunResult run = Compile({"-s", "-o", out_, input});
    ASSERT_EQ(run.exit_status, 0) << run.standard_output;
    EXPECT_EQ(run.standard_error, "");
    EXPECT_THAT(run.standard_output,
                HasSubstr("Number of operations that will run on CPU: 1\n"));
    absl::StatusOr<testing::OutputModelPackages> output = CheckedOutput(name);
    ASSERT_TRUE(output.ok()) << output.status();
    EXPECT_EQ(output->cpu_operators, 1);
    EXPECT_TRUE(output->packages.empty());
  }
}

// Two int8 images whose channels fill whole narrow words, joined along y or
// z: each input cuts its tiles' windows out of the stream with the
// activation slicing, so the whole model becomes one custom operator whose
// package verifies, and two runs agree.
TEST_F(EndToEndTest, TwoImageInputsJoinedCompileIntoOnePackage) {
  for (const int axis : {1, 3}) {
    SCOPED_TRACE(axis);
    tflite::ModelBuilder b;
    const tflite::Quantization q = tflite::Quantization::PerTensor(0.05f, -3);
    const std::vector<int32_t> shape = {1, 4, 8, 16};
    const int first =
        b.AddInput(tflite::schema::TensorType::INT8, shape, "a", q);
    const int second =
        b.AddInput(tflite::schema::TensorType::INT8, shape, "c", q);
    std::vector<int32_t> joined_shape = shape;
    joined_shape[axis] *= 2;
    const int joined = b.AddTensor(tflite::schema::TensorType::INT8,
                                   joined_shape, "joined", q);
    tflite::schema::BuiltinOptionsUnion options;
    tflite::schema::ConcatenationOptionsT concatenation;
    concatenation.axis = axis;
    options.Set(std::move(concatenation));
    b.AddOperator(tflite::schema::BuiltinOperator::CONCATENATION,
                  {first, second}, {joined}, std::move(options), 2);
    b.AddOutput(joined);
    const std::string input = WriteModel("joined.tflite", b.Build());
    const absl::StatusOr<std::vector<testing::CompiledRun>> runs =
        CompileTwice("joined", {"-o", out_, input});
    ASSERT_TRUE(runs.ok()) << runs.status();
    for (const testing::CompiledRun& compiled : *runs) {
      const testing::OutputModelPackages& output = compiled.output;
      EXPECT_EQ(output.cpu_operators, 0);
      ASSERT_EQ(output.packages.size(), 1u);
      ASSERT_EQ(output.packages[0].executables.size(), 1u);
      EXPECT_GT(output.packages[0].executables[0].instructions, 0);
      EXPECT_THAT(compiled.log,
                  HasSubstr(Row("CONCATENATION", 1, "Mapped to Korvex")));
    }
  }
}

TEST_F(EndToEndTest, IntermediateTensorsAndMultipleSubgraphs) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const std::string model =
      testing::SharedDir() + "/models/micro_speech_int8.tflite";
  // Refused before the compile, with one line.
  RunResult run = Compile({"-o", out_, "-i", "nope", model});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.standard_error,
            model +
                ": The intermediate tensor nope is not in the input "
                "model.\n");
  EXPECT_THAT(run.standard_output, Not(HasSubstr("Internal compiler error")));
  EXPECT_FALSE(fs::exists(out_ + "micro_speech_int8_korvex.tflite"));

  // The depthwise convolution reads the named tensor, so it stays on the
  // CPU, and with one region so does everything after it. The RESHAPE
  // before it compiles (through an identity convolution).
  const std::string log_path = out_ + "micro_speech_int8_korvex.log";
  constexpr char kSecondRegion[] = "More than one subgraph is not supported";
  run = Compile({"-o", out_, "-i", "Reshape_2", model});
  ASSERT_EQ(run.exit_status, 0) << run.standard_output;
  std::string log = ReadWholeFile(log_path).value_or("");
  EXPECT_THAT(log, HasSubstr(Row("DEPTHWISE_CONV_2D", 1, kSecondRegion)));
  EXPECT_THAT(log, HasSubstr(Row("FULLY_CONNECTED", 1, kSecondRegion)));
  EXPECT_THAT(log, HasSubstr(Row("RESHAPE", 1, "Mapped to Korvex")));
  // Several regions may follow it: the one after the depthwise convolution
  // starts from an image input of whole words and compiles too, so the
  // model holds two packages around the one operator left on the CPU.
  run = Compile({"-o", out_, "-a", "-i", "Reshape_2", model});
  ASSERT_EQ(run.exit_status, 0) << run.standard_output;
  log = ReadWholeFile(log_path).value_or("");
  EXPECT_THAT(log, HasSubstr(Row("DEPTHWISE_CONV_2D", 1, kSecondRegion)));
  EXPECT_THAT(log, HasSubstr(Row("FULLY_CONNECTED", 1, "Mapped to Korvex")));
  EXPECT_THAT(log, HasSubstr(Row("SOFTMAX", 1, "Mapped to Korvex")));
  absl::StatusOr<testing::OutputModelPackages> output =
      CheckedOutput("micro_speech_int8");
  ASSERT_TRUE(output.ok()) << output.status();
  EXPECT_EQ(output->packages.size(), 2u);
  EXPECT_EQ(output->cpu_operators, 1);
}

TEST_F(EndToEndTest, SharedModelsCoCompiled) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const std::string models = testing::SharedDir() + "/models/";
  const RunResult run = Compile({models + "add_int8.tflite", "-o", out_,
                                 models + "kws_dscnn_int8.tflite"});
  ASSERT_EQ(run.exit_status, 0) << run.standard_output;
  EXPECT_THAT(run.standard_output,
              HasSubstr("\nModels compiled successfully in "));
  // Both compile under one caching plan: the keyword spotter's weights
  // are cached, and both models carry the plan's one token.
  absl::StatusOr<testing::OutputModelPackages> keyword =
      CheckedOutput("kws_dscnn_int8");
  ASSERT_TRUE(keyword.ok()) << keyword.status();
  ASSERT_EQ(keyword->packages.size(), 1u);
  EXPECT_EQ(keyword->cpu_operators, 0);
  ASSERT_EQ(keyword->packages[0].executables.size(), 2u);
  const uint64_t token =
      keyword->packages[0].executables[0].parameter_caching_token;
  EXPECT_NE(token, 0u);
  EXPECT_EQ(keyword->packages[0].executables[1].parameter_caching_token, token);
  absl::StatusOr<testing::OutputModelPackages> output =
      CheckedOutput("add_int8");
  ASSERT_TRUE(output.ok()) << output.status();
  ASSERT_EQ(output->packages.size(), 1u);
  EXPECT_EQ(output->packages[0].executables.size(), 1u);
  EXPECT_EQ(output->packages[0].executables[0].parameter_caching_token, token);
  // Alone it compiles the same but for the token.
  ASSERT_EQ(Compile({"-o", out_, models + "add_int8.tflite"}).exit_status, 0);
  absl::StatusOr<testing::OutputModelPackages> alone =
      CheckedOutput("add_int8");
  ASSERT_TRUE(alone.ok()) << alone.status();
  EXPECT_TRUE(alone->masked_model == output->masked_model);
}

}  // namespace
}  // namespace korvex
