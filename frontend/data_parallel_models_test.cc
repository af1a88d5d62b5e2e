// Models compiled with the tile array split into two data-parallel groups,
// by columns or by rows, through the back end as the layer road compiles
// them: each layer's tiles are those of one group, and every layer of a
// convolution model generates its code on them.

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_cat.h"
#include "backend/compiler.h"
#include "backend/executable_builder.h"
#include "config/default_compiler_options.h"
#include "frontend/test_graphs.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "tflite/testing/convolution_models.h"
#include "transform/model_transformer.h"

namespace korvex::frontend {
namespace {

using tflite::testing::ConvolutionModel;
using tflite::testing::ConvolutionShape;

// The model's partitions compiled together; the compile's status.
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
      }
    }
  }).join();
  return status;
}

// A layer's parameters reach the tiles according to whether its output
// splits output channels over the tiles, asked of the group's tiles (the
// question once ended the compile, asked of tiles outside the group).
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
