// The view of a real compile that the layer tags read: for models beside
// the checkout, the compilation's main program and every layer in model
// order with one tile record per tile, row by row.

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend/compiled_program_view.h"
#include "backend/executable_builder.h"
#include "config/default_compiler_options.h"
#include "frontend/test_graphs.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "support/check.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "transform/model_transformer.h"

namespace korvex::frontend {
namespace {

// Compiles each model once and holds the view against two independent sources: the builder's own
// instruction list and the layer order of the transformed graph.
TEST(ViewedSharedModelsTest, ViewsHoldTheProgramAndEveryLayersTiles) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  const int32_t rows = config.tile_config().tile_rows();
  const int32_t columns = config.tile_config().tile_columns();
  for (const char* stem : {"add_int8", "kws_dscnn_int8"}) {
    SCOPED_TRACE(stem);
    const std::string bytes =
        ReadWholeFile(testing::SharedDir() + "/models/" + stem + ".tflite")
            .value();
    test_graphs::Translation translation = test_graphs::TranslateAll(
        bytes, test_graphs::CommandLineSettings(), /*converter_pipeline=*/true);
    ASSERT_EQ(translation.graphs.size(), 1u);
    // Refers into `translation`, which therefore has to stay alive through the transform.
    const LayerGraph& partition = *translation.graphs[0];
    const std::unique_ptr<LayerGraph> graph =
        ModelTransformer(&config, options)
            .Transform(partition, partition.model().name())
            .value();
    // Both results are declared outside the thread because the builder is destroyed when the
    // lambda ends. The view is read after that, so it must not depend on the builder still
    // existing; `graph` does outlive it.
    std::unique_ptr<backend::CompilationProgramView> view;
    std::vector<isa::InstructionProto> program;
    // A fresh thread numbers the graphs from 0, as the compile does.
    std::thread([&] {
      backend::ExecutableBuilder builder(config, graph.get(), options);
      KORVEX_CHECK(builder.Build(nullptr).ok());
      KORVEX_CHECK(builder.compilation()->model_code_generated());
      view = std::make_unique<backend::CompilationProgramView>(
          *builder.compilation());
      program = builder.ProgramInstructions();
    }).join();

    // The sizes must agree before the loop indexes both lists with one counter. The join above has
    // already made the thread's writes visible here.
    ASSERT_EQ(view->Instructions().size(), program.size());
    for (size_t i = 0; i < program.size(); ++i) {
      EXPECT_EQ(view->Instructions()[i].SerializeAsString(),
                program[i].SerializeAsString());
    }
    std::vector<std::string> names;
    for (const debug::CompiledProgramView::LayerTiles& layer :
         view->LayerTileRecords()) {
      names.push_back(layer.layer_name);
      // A fatal check, since the loop below reads rows * columns records.
      ASSERT_EQ(layer.tiles.size(), static_cast<size_t>(rows * columns));
      for (int32_t t = 0; t < rows * columns; ++t) {
        // With 4 columns, for example, record 5 must be the tile at y 1, x 1.
        EXPECT_EQ(layer.tiles[t].y, t / columns);
        EXPECT_EQ(layer.tiles[t].x, t % columns);
      }
    }
    std::vector<std::string> model_order;
    for (const Layer* layer : graph->layers()) {
      model_order.push_back(layer->name());
    }
    // Comparing whole lists catches a layer that is left out, repeated or out of order.
    EXPECT_EQ(names, model_order);
  }
}

}  // namespace
}  // namespace korvex::frontend
