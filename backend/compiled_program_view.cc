#include "backend/compiled_program_view.h"

#include <utility>
#include <vector>

#include "support/check.h"

namespace korvex::backend {
namespace {

std::vector<isa::InstructionProto> ProgramOf(
    const ModelCompilation& compilation) {
  codegen::ModelCodeGenerator* generator = compilation.code_generator();
  if (generator == nullptr) return {};
  return generator->instructions();
}

std::vector<debug::CompiledProgramView::LayerTiles> LayersOf(
    const ModelCompilation& compilation) {
  std::vector<debug::CompiledProgramView::LayerTiles> layers;
  const tiles::ModelCompileState* state = compilation.compile_state();
  if (state == nullptr) return layers;
  for (const tiles::LayerTiles& entry : state->layer_tile_infos()) {
    if (entry.layer == nullptr) Fatal("Tile records without a layer");
    debug::CompiledProgramView::LayerTiles& layer = layers.emplace_back();
    layer.layer_name = entry.layer->name();
    for (const std::vector<TileInfo>& row : entry.info.rows) {
      layer.tiles.insert(layer.tiles.end(), row.begin(), row.end());
    }
  }
  return layers;
}

}  // namespace

CompilationProgramView::CompilationProgramView(
    const ModelCompilation& compilation)
    : debug::CopiedProgramView(ProgramOf(compilation), LayersOf(compilation)) {}

}  // namespace korvex::backend
