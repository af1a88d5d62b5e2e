// Models compiled with the tile array split into two data-parallel groups,
// by columns or by rows, through the back end as the layer road compiles
// them: each layer's tiles are those of one group, every layer of a
// convolution model generates its code on them and computes on every
// group's tiles, and every wait of the program is met and every access
// ordered.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/string_view.h"
#include "backend/compiler.h"
#include "backend/executable_builder.h"
#include "config/default_compiler_options.h"
#include "frontend/test_graphs.h"
#include "gtest/gtest.h"
#include "isa/id_manager.h"
#include "isa/testing/first_generation.h"
#include "loops/sync/parallelism.h"
#include "loops/sync/sync_flags.h"
#include "program/testing/ordering_expectations.h"
#include "program/wait_checker.h"
#include "tflite/testing/convolution_models.h"
#include "transform/model_transformer.h"

namespace korvex::frontend {
namespace {

using tflite::testing::ConvolutionModel;
using tflite::testing::ConvolutionShape;

// Fails the test with each wait of `program` nothing releases and each pair
// of its accesses no wait orders, from the counters' start values under the
// options' tile groups.
void ExpectProgramSound(const std::vector<isa::InstructionProto>& program,
                        const ChipConfig& config,
                        const CompilerOptions& options) {
  const Parallelism parallelism(config, options.parallelism());
  const isa::IdManager ids(config);
  const tiles::SyncFlags start(&config, &config.interconnect(), &parallelism,
                               &ids);
  for (const program::UnsatisfiedWait& wait :
       program::FindUnsatisfiedWaits({program}, ids, start)) {
    ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
  }
  program::testing::ExpectAccessesOrdered({program}, config, &start);
}

// Fails the test with each layer whose tensor operations leave out a tile
// the program runs on: every group computes its own share, so a layer of
// these models computes on each group's tiles, not on the first group's
// alone.
void ExpectEveryTileComputes(
    const std::vector<isa::InstructionProto>& program) {
  std::set<int> used;
  std::map<std::string, std::set<int>> computing;
  constexpr absl::string_view kOperation = "::TensorOperation";
  for (const isa::InstructionProto& instruction : program) {
    std::set<int> tiles;
    for (int i = 0; i < instruction.tile_enables_size(); ++i) {
      if (instruction.tile_enables(i)) tiles.insert(i);
    }
    used.insert(tiles.begin(), tiles.end());
    const absl::string_view name = instruction.name();
    if (instruction.has_tensor_operation() &&
        absl::EndsWith(name, kOperation)) {
      std::set<int>& layer = computing[std::string(
          name.substr(0, name.size() - kOperation.size()))];
      layer.insert(tiles.begin(), tiles.end());
    }
  }
  EXPECT_FALSE(computing.empty());
  for (const auto& [layer, tiles] : computing) {
    EXPECT_EQ(tiles, used) << layer;
  }
}

// The model's partitions compiled together, each program checked sound;
// the compile's status.
absl::Status CompileWhole(const std::string& model, const ChipConfig& config,
                          const CompilerOptions& options) {
  test_graphs::Translation translation = test_graphs::TranslateAll(
      model, test_graphs::CommandLineSettings(), /*converter_pipeline=*/true);
  std::vector<std::unique_ptr<LayerGraph>> graphs;
  std::vector<const LayerGraph*> models;
  for (const std::unique_ptr<LayerGraph>& partition : translation.graphs) {
    absl::StatusOr<std::unique_ptr<LayerGraph>> transformed =
        ModelTransformer(&config, options)
            .Transform(*partition, partition->model().name());
    if (!transformed.ok()) return transformed.status();
    graphs.push_back(*std::move(transformed));
    models.push_back(graphs.back().get());
  }
  if (models.empty()) return absl::NotFoundError("no partition");
  absl::Status status;
  std::vector<std::vector<isa::InstructionProto>> programs;
  // A fresh thread numbers the graphs from 0, as the compile does.
  std::thread([&] {
    backend::Compiler compiler;
    const std::vector<CompilerOptions> per_model(models.size(), options);
    status = compiler.Compile(config, per_model, models, nullptr);
    for (const LayerGraph* graph : models) {
      if (!status.ok()) break;
      absl::StatusOr<backend::ExecutableBuilder*> builder =
          compiler.GetCompiledModel(graph);
      if (!builder.ok()) {
        status = builder.status();
      } else if ((*builder)->executable_bytes().empty()) {
        status = absl::InternalError(
            absl::StrCat("no executable for ", graph->model().name()));
      } else {
        programs.push_back((*builder)->ProgramInstructions());
      }
    }
  }).join();
  // Checked here so that the caller's traces name the failures.
  for (const std::vector<isa::InstructionProto>& program : programs) {
    ExpectProgramSound(program, config, options);
    ExpectEveryTileComputes(program);
  }
  return status;
}

// A layer's parameters reach the tiles according to whether its output
// splits output channels over the tiles, asked of the group's tiles (the
// question once ended the compile, asked of tiles outside the group). Each
// group's tiles compute (a convolution once ran on the first group's
// alone, leaving the next layer's moves on the other group waiting).
TEST(DataParallelModelsTest, ConvolutionsCompileOnEachGroupsTiles) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  struct Split {
    int rows, columns;
  };
  for (const Split split : {Split{1, 2}, Split{2, 1}}) {
    for (const bool depthwise : {false, true}) {
      SCOPED_TRACE(absl::StrCat(split.rows, "x", split.columns, " groups",
                                depthwise ? ", depthwise" : ""));
      CompilerOptions options = DefaultCompilerOptionsForChip(config);
      options.mutable_parallelism()->set_row_groups(split.rows);
      options.mutable_parallelism()->set_column_groups(split.columns);
      const absl::Status compiled = CompileWhole(
          ConvolutionModel(ConvolutionShape{49, 10, 1, 10, 4, 2, 64},
                           depthwise),
          config, options);
      EXPECT_TRUE(compiled.ok()) << compiled;
    }
  }
}

}  // namespace
}  // namespace korvex::frontend
