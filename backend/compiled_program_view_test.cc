#include "backend/compiled_program_view.h"

#include <memory>
#include <vector>

#include "backend/testing/small_models.h"
#include "config/chip_config_loader.h"
#include "gtest/gtest.h"
#include "tiles/compile_state/model_compile_state.h"

namespace korvex::backend {
namespace {

using ::korvex::testing::PassThroughModel;

// A compilation whose compile state holds `entries`, its tile records.
std::unique_ptr<ModelCompilation> WithTileRecords(
    const LayerGraph& model, std::vector<tiles::LayerTiles> entries) {
  auto compilation = std::make_unique<ModelCompilation>(
      LoadChipConfig(kFirstGenerationChipKind), CompilerOptions(), &model,
      ModelCompilationStages());
  auto state = std::make_unique<tiles::ModelCompileState>(
      model.layers(), compilation->config(), &compilation->options());
  state->set_layer_tile_infos(std::move(entries));
  compilation->SetTensorGraphResults(nullptr, std::move(state));
  return compilation;
}

TEST(CompiledProgramViewDeathTest, RecordsWithoutALayerAreFatal) {
  const std::unique_ptr<LayerGraph> model = PassThroughModel("m");
  const std::unique_ptr<ModelCompilation> compilation =
      WithTileRecords(*model, {{nullptr, LayerTileInfo()}});
  EXPECT_EXIT(CompilationProgramView view(*compilation),
              ::testing::ExitedWithCode(1), "Tile records without a layer");
}

}  // namespace
}  // namespace korvex::backend
