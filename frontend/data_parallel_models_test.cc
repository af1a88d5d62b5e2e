// Models compiled with the tile array split into two data-parallel groups,
// by columns or by rows, through the back end as the layer road compiles
// them: each layer computes on the same tiles of every group, not on the
// first group's alone, and every wait of the program is met and every
// access ordered.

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
#include "codegen/model/layer_generator_table.h"
#include "config/default_compiler_options.h"
#include "frontend/test_graphs.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/id_manager.h"
#include "isa/testing/first_generation.h"
#include "loops/sync/parallelism.h"
#include "loops/sync/sync_flags.h"
#include "program/testing/ordering_expectations.h"
#include "program/wait_checker.h"
#include "tflite/testing/convolution_models.h"
#include "tflite/testing/quantized_net.h"
#include "tflite/testing/resize_models.h"
#include "transform/model_transformer.h"

namespace korvex::frontend {
namespace {

using tflite::testing::ConvolutionModel;
using tflite::testing::ConvolutionShape;
using tflite::testing::QuantizedNet;
using tflite::testing::ResizeModel;
using tflite::testing::ResizeShape;
using Activation = QuantizedNet::Activation;
using ::testing::HasSubstr;
using tflite::schema::Padding;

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

// Fails the test with each layer whose tensor operations leave out a
// group: every group computes its own share, so a layer of these models
// computes on the same places of each group's tiles, not on the first
// group's alone.
void ExpectEveryGroupComputes(const std::vector<isa::InstructionProto>& program,
                              const ChipConfig& config,
                              const CompilerOptions& options) {
  const Parallelism parallelism(config, options.parallelism());
  const int array_columns =
      parallelism.groups_x() * parallelism.group_tile_columns();
  std::map<std::string, std::set<int>> computing;
  for (const isa::InstructionProto& instruction : program) {
    const absl::string_view name = instruction.name();
    const size_t kind = name.rfind("::");
    if (!instruction.has_tensor_operation() || kind == name.npos) continue;
    const absl::string_view op = name.substr(kind + 2);
    if (op != "TensorOperation" && !absl::StartsWith(op, "WM_Pooling")) {
      continue;
    }
    std::set<int>& layer = computing[std::string(name.substr(0, kind))];
    for (int i = 0; i < instruction.tile_enables_size(); ++i) {
      if (instruction.tile_enables(i)) layer.insert(i);
    }
  }
  EXPECT_FALSE(computing.empty());
  for (const auto& [layer, tiles] : computing) {
    // The places inside its group of each tile the layer computes on.
    std::vector<std::set<int>> places(parallelism.group_count());
    for (int group = 0; group < parallelism.group_count(); ++group) {
      const std::vector<Parallelism::Tile> ids = parallelism.TileIds(group);
      for (int place = 0; place < static_cast<int>(ids.size()); ++place) {
        const auto [row, column] = ids[place];
        if (tiles.count(row * array_columns + column) > 0) {
          places[group].insert(place);
        }
      }
    }
    EXPECT_FALSE(places[0].empty()) << layer;
    for (int group = 1; group < parallelism.group_count(); ++group) {
      EXPECT_EQ(places[group], places[0]) << layer << ", group " << group;
    }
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
    ExpectEveryGroupComputes(program, config, options);
  }
  return status;
}

struct Split {
  int rows, columns;
};
constexpr Split kSplits[] = {{1, 2}, {2, 1}};

// A layer's parameters reach the tiles according to whether its output
// splits output channels over the tiles, asked of the group's tiles (the
// question once ended the compile, asked of tiles outside the group). Each
// group's tiles compute (a convolution once ran on the first group's
// alone, leaving the next layer's moves on the other group waiting).
TEST(DataParallelModelsTest, ConvolutionsCompileOnEachGroupsTiles) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  for (const Split split : kSplits) {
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

std::string PoolModel(bool max) {
  QuantizedNet net;
  int x = net.Input({1, 16, 16, 32});
  x = max ? net.MaxPool(x, 2, 2, Padding::VALID, "pool")
          : net.AveragePool(x, 2, 2, Padding::VALID, "pool");
  net.Output(x);
  return net.Build();
}

std::string FullyConnectedModel() {
  QuantizedNet net;
  int x = net.Input({1, 256});
  x = net.FullyConnected(x, 64, Activation::NONE, "dense");
  net.Output(x);
  return net.Build();
}

// Reduction over the image, then SOFTMAX over the channels.
std::string ReductionModel() {
  QuantizedNet net;
  int x = net.Input({1, 8, 8, 64});
  x = net.GlobalAveragePool(x, "mean");
  x = net.Reshape(x, {1, 64}, "flatten");
  net.Output(net.Softmax(x, "softmax"));
  return net.Build();
}

std::string AddModel() {
  QuantizedNet net;
  const int a = net.Input({1, 16, 16, 32}, "a");
  const int b = net.Input({1, 16, 16, 32}, "b");
  net.Output(net.Add(a, b, Activation::NONE, "sum"));
  return net.Build();
}

// Convolution, pooling, a residual add and a dense layer in a row.
std::string ChainModel() {
  QuantizedNet net;
  int x = net.Input({1, 16, 16, 16});
  x = net.Conv2D(x, 32, 3, 1, Padding::SAME, Activation::RELU, "conv");
  x = net.MaxPool(x, 2, 2, Padding::VALID, "pool");
  const int y =
      net.Conv2D(x, 32, 1, 1, Padding::SAME, Activation::NONE, "project");
  x = net.Add(x, y, Activation::NONE, "sum");
  x = net.AveragePool(x, 8, 1, Padding::VALID, "average");
  x = net.Reshape(x, {1, 32}, "flatten");
  x = net.FullyConnected(x, 10, Activation::NONE, "dense");
  net.Output(x);
  return net.Build();
}

// Layers other than convolutions compute on every group's tiles too, alone
// and after one another.
TEST(DataParallelModelsTest, OtherLayersCompileOnEachGroupsTiles) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const struct {
    const char* name;
    std::string model;
  } kModels[] = {
      {"average pool", PoolModel(/*max=*/false)},
      {"max pool", PoolModel(/*max=*/true)},
      {"fully connected", FullyConnectedModel()},
      {"add", AddModel()},
      {"reduction", ReductionModel()},
      {"bilinear resize", ResizeModel(ResizeShape{8, 8, 16, 16, 16, true})},
      {"nearest resize", ResizeModel(ResizeShape{8, 8, 16, 16, 16, false})},
      {"chain", ChainModel()},
  };
  for (const Split split : kSplits) {
    for (const auto& [name, model] : kModels) {
      SCOPED_TRACE(
          absl::StrCat(split.rows, "x", split.columns, " groups, ", name));
      CompilerOptions options = DefaultCompilerOptionsForChip(config);
      options.mutable_parallelism()->set_row_groups(split.rows);
      options.mutable_parallelism()->set_column_groups(split.columns);
      const absl::Status compiled = CompileWhole(model, config, options);
      EXPECT_TRUE(compiled.ok()) << compiled;
    }
  }
}

// An image of one channel split over two column groups gives each tile a
// window four columns wide, whose rows of a word a column span more words
// than the double buffer of a row block holds: its input is refused, by
// name, so that it stays on the CPU. Split over two row groups, each tile's
// window of two columns fits.
TEST(DataParallelModelsTest, AnInputWhoseRowBlocksOverrunTheirBufferIsRefused) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  for (const bool bilinear : {true, false}) {
    for (const Split split : kSplits) {
      SCOPED_TRACE(absl::StrCat(split.rows, "x", split.columns, " groups, ",
                                bilinear ? "bilinear" : "nearest"));
      CompilerOptions options = DefaultCompilerOptionsForChip(config);
      options.mutable_parallelism()->set_row_groups(split.rows);
      options.mutable_parallelism()->set_column_groups(split.columns);
      const absl::Status compiled = CompileWhole(
          ResizeModel(ResizeShape{8, 8, 1, 16, 16, bilinear}), config, options);
      if (split.columns == 1) {
        EXPECT_TRUE(compiled.ok()) << compiled;
      } else {
        EXPECT_TRUE(codegen::IsUnsupportedLayerRefusal(compiled)) << compiled;
        EXPECT_THAT(compiled.message(),
                    HasSubstr("Unsupported layer INPUT: in."));
      }
    }
  }
}

}  // namespace
}  // namespace korvex::frontend
