/*
 * Supplies the functions that connect a ModelCompilation to the tensor-graph compiler and to model
 * code generation. They keep nothing of their own and pass results through the compilation, which
 * holds the compiler, the compile state and the code generator. CompileTensorGraphs has to come
 * first, because the tile regions, the layer layouts and the code generator all work on its
 * compile state. GenerateCodeOfModel then ends in one of three ways: code for the model, OK
 * without code, or an error.
 */
#include "backend/model_compilation_stages.h"

#include <memory>
#include <utility>

#include "absl/strings/str_cat.h"
#include "backend/code_generation_refusal.h"
#include "backend/interim_code_stage.h"
#include "backend/model_compilation.h"
#include "backend/parameter_packer.h"
#include "codegen/core/model_preparation.h"
#include "codegen/model/layer_generator_table.h"
#include "codegen/model/model_code_generation.h"
#include "model/layers/layer_kinds.h"
#include "support/check.h"
#include "support/error_context.h"
#include "support/logging.h"
#include "support/refusal_observer.h"
#include "tiles/compiler/tensor_graph_compiler.h"
#include "tiles/compute_graph/compute_graph_options.h"
#include "tiles/compute_graph/config_ref.h"
#include "tiles/compute_graph/kernel_compute_graph.h"
#include "tiles/compute_graph/layer_compute_graphs.h"
#include "tiles/compute_graph/thread_work.h"
#include "tiles/stages/lowering_stages.h"
#include "tiles/wide_memory/layer_layouts.h"

namespace korvex::backend {

tiles::TensorGraphStages ModelTensorGraphStages() {
  tiles::TensorGraphStages stages;
  stages.build_layer_graphs = tiles::BuildLayerComputeGraphs;
  stages.check_layer_source = tiles::CheckKernelInputOnEveryTile;
  tiles::AddLoweringStages(stages);
  return stages;
}

absl::Status CompileTensorGraphs(ModelCompilation& compilation) {
  // The compiler is given pointers to the compilation's own options and layer info, and the
  // compilation then takes ownership of it. It is built on the heap so that its address survives
  // that move; the code generator is later given that same address.
  auto compiler = std::make_unique<tiles::TensorGraphCompiler>(
      compilation.config(), &compilation.options(), &compilation.layer_info(),
      ModelTensorGraphStages());
  absl::StatusOr<std::unique_ptr<tiles::ModelCompileState>> state =
      compiler->Run(compilation.model());
  // On failure the local compiler is destroyed here and the compilation receives neither compiler
  // nor state.
  if (!state.ok()) return state.status();
  compilation.SetTensorGraphResults(std::move(compiler), *std::move(state));
  return absl::OkStatus();
}

void FillTileInputRegions(ModelCompilation& compilation) {
  tiles::ModelCompileState* state = compilation.compile_state();
  KORVEX_CHECK(state != nullptr);
  const tiles::ConfigRef config(&state->config());
  // The infos are filled in place inside the compile state, so later stages see the regions
  // without any further hand-over.
  for (tiles::LayerTiles& tiles : state->mutable_layer_tile_infos()) {
    tiles::ComputeTileInputRegions(config, *tiles.layer,
                                   tiles::ZInTilingKind(*tiles.layer, *state),
                                   tiles.info);
  }
}

void AssignAllLayerLayouts(ModelCompilation& compilation) {
  tiles::ModelCompileState* state = compilation.compile_state();
  KORVEX_CHECK(state != nullptr);
  tiles::AssignLayerLayouts([](const Layer&) { return true; }, *state);
}

void CreateCodeGenerator(ModelCompilation& compilation) {
  tiles::ModelCompileState* state = compilation.compile_state();
  // The state is passed twice because it plays two roles for the generator, compile target and
  // source of layer info. The generator works on the compilation's own objects, so it has to be
  // built again if these are replaced.
  compilation.SetCodeGenerator(std::make_unique<codegen::ModelCodeGenerator>(
      &compilation.config(), &compilation.options(),
      compilation.tensor_graph_compiler(), state, state));
  KORVEX_VLOG(1) << "Model " << compilation.model().model().name()
                 << ": code generator built for "
                 << compilation.code_generator()->tile_count() << " tiles";
}

// Walks the compile state's layers in order and stops at the first that fails. Before generation
// this names the first layer of such a kind, since the relayout table is filled by generating
// code; the answer says something about missing weights only afterwards.
const Layer* FirstLayerAwaitingParameterPieces(
    const ModelCompilation& compilation) {
  const tiles::ModelCompileState* state = compilation.compile_state();
  const codegen::ModelCodeGenerator* context = compilation.code_generator();
  if (state == nullptr || context == nullptr) return nullptr;
  for (const Layer* layer : state->layers()) {
    if (!LayerKindNeedsParameterPieces(layer->kind())) continue;
    const auto found = context->relayout_plans().find(layer);
    // A layer without an entry and a layer with an entry that lists no blocks are treated alike.
    if (found == context->relayout_plans().end() || found->second.empty()) {
      return layer;
    }
    // One empty element is enough: with three entries of which the second is empty, the layer is
    // still returned.
    for (const tiles::RelayoutBlocks& blocks : found->second) {
      if (blocks.empty()) return layer;
    }
  }
  return nullptr;
}

absl::Status GenerateCodeOfModel(ModelCompilation& compilation,
                                 const executable::ParameterCachingInfo* info) {
  // Cleared first so that a repeated call cannot keep an earlier success. Each early return below
  // leaves it false, and the flag is set again just before the final return.
  compilation.set_model_code_generated(false);
  codegen::ModelCodeGenerator* context = compilation.code_generator();
  if (context == nullptr) return GenerateInterimModelCode(compilation, info);
  const absl::Status status = codegen::GenerateModelCode(
      *context, compilation.model(), info, compilation.preemption_count(),
      codegen::BuiltLayerGenerators());
  // Only this kind of refusal leads to the interim stage. Other errors fall through to the plain
  // status check below and fail the compilation's code generation.
  if (codegen::IsUnsupportedLayerRefusal(status)) {
    // Nothing was emitted; the interim stage still checks what the compile
    // state holds. The refused layer's operators are to stay on the CPU.
    ReportUnsupportedModel(codegen::BuiltLayerGenerators(), *context);
    // The refusal is tied to a layer's name only when the generator table can point to one;
    // otherwise the compilation's refused layer is left untouched.
    if (const Layer* layer = codegen::FirstUnsupportedLayer(
            codegen::BuiltLayerGenerators(), *context)) {
      compilation.set_refused_layer(AsLayerRefusal(status, layer->name()));
    }
    return GenerateInterimModelCode(compilation, info);
  }
  if (!status.ok()) return status;
  // This has to follow a successful generation, which is what lays out the weight images. Programs
  // may already exist in the generator at this point, so callers must go by model_code_generated
  // and not by the presence of programs.
  if (const Layer* layer = FirstLayerAwaitingParameterPieces(compilation)) {
    // Its weights cannot be packed, so the programs could never run: the
    // model stays on the CPU as if the layer had no generator.
    KORVEX_VLOG(1) << "Model " << compilation.model().model().name()
                   << ": layer " << layer->name()
                   << " has no weights laid out for its tiles; the model "
                      "stays on the CPU";
    const std::string refusal = absl::StrCat("No weights laid out for layer ",
                                             LayerTypeToString(layer->kind()),
                                             ": ", layer->name(), ".");
    ReportRefusal(refusal);
    compilation.set_code_refusal(absl::UnimplementedError(refusal));
    return absl::OkStatus();
  }
  compilation.set_model_code_generated(true);
  return absl::OkStatus();
}

absl::Status PrepareCodeGeneratorRegions(ModelCompilation& compilation) {
  codegen::ModelCodeGenerator* context = compilation.code_generator();
  KORVEX_CHECK(context != nullptr);
  return codegen::PrepareModelRegions(*context, compilation.model());
}

bool GeneratorsReadCachedLayer(ModelCompilation& compilation,
                               const Layer& layer,
                               const executable::ParameterCachingInfo& plan) {
  codegen::ModelCodeGenerator* context = compilation.code_generator();
  if (context == nullptr) return true;
  // The generator table reads the plan from the context, so the candidate plan is lent to it for
  // one query. The earlier pointer, which may be null, is put back before returning; otherwise the
  // context would go on pointing at the caller's plan.
  const executable::ParameterCachingInfo* held =
      context->parameter_caching_info();
  context->set_parameter_caching_info(&plan);
  const bool admitted = codegen::HasLayerGenerator(
      codegen::BuiltLayerGenerators(), *context, layer);
  context->set_parameter_caching_info(held);
  return admitted;
}

ModelCompilationStages BuiltModelCompilationStages() {
  ModelCompilationStages stages;
  stages.compile_tensor_graphs = CompileTensorGraphs;
  stages.compute_tile_input_regions = FillTileInputRegions;
  stages.assign_layer_layouts = AssignAllLayerLayouts;
  stages.create_code_generator = CreateCodeGenerator;
  stages.generate_model_code = GenerateCodeOfModel;
  stages.prepare_model_regions = PrepareCodeGeneratorRegions;
  stages.reads_cached_layer = GeneratorsReadCachedLayer;
  return stages;
}

}  // namespace korvex::backend
