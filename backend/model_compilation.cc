/*
 * Runs the back-end stages for one model by calling the functions held in its stage slots. Run
 * needs the tensor-graph, region, layout and code-generator slots filled and calls them in that
 * order, each leaving its results on the compilation for the next. GenerateCode and PrepareRegions
 * come afterwards and treat an empty slot as a skipped stage.
 */
#include "backend/model_compilation.h"

#include <string>
#include <utility>

#include "support/check.h"
#include "support/logging.h"

namespace korvex::backend {
namespace {

// A stage not built yet is skipped; the line says so when logging is on.
void LogSkipped(const LayerGraph& model, const char* stage) {
  KORVEX_VLOG(3) << "Model " << model.model().name() << ": " << stage
                 << " not built yet, skipped";
}

// Ends the process instead of returning a status, so an empty slot never shows up as a compile
// failure.
void RequireStage(bool present, const char* stage) {
  if (!present) Fatal(std::string("No stage for the ") + stage);
}

}  // namespace

absl::StatusOr<std::unique_ptr<ModelCompilation>> ModelCompilation::Create(
    const ChipConfig& config, const CompilerOptions& options,
    const LayerGraph* model, ModelCompilationStages stages) {
  auto compilation = std::make_unique<ModelCompilation>(config, options, model,
                                                        std::move(stages));
  // A failed run returns only the status; the half-built compilation is destroyed with the local
  // pointer.
  absl::Status status = compilation->Run();
  if (!status.ok()) return status;
  return compilation;
}

// The row sizes and the tile count are worked out from the copied config_, which must therefore
// stay declared before them. A grid of 4 columns and 2 rows gives a tile count of 8.
ModelCompilation::ModelCompilation(const ChipConfig& config,
                                   const CompilerOptions& options,
                                   const LayerGraph* model,
                                   ModelCompilationStages stages)
    : config_(config),
      options_(options),
      model_(CheckNotNull(model, "model")),
      wide_row_bytes_(config_.tile_config().cells_per_tile() *
                      config_.tile_config().wide_memory_bytes_per_cell()),
      narrow_row_bytes_(config_.tile_config().narrow_memory_row_bytes()),
      tile_count_(config_.tile_config().tile_columns() *
                  config_.tile_config().tile_rows()),
      stages_(std::move(stages)) {}

// The four slots are tested before any stage runs, so a missing last stage is noticed before work
// is done.
absl::Status ModelCompilation::Run() {
  // Every stage of the compilation is built: an empty slot is a broken
  // contract of whoever assembled the stages.
  RequireStage(static_cast<bool>(stages_.compile_tensor_graphs),
               "tensor-graph compiler");
  RequireStage(static_cast<bool>(stages_.compute_tile_input_regions),
               "tile input regions");
  RequireStage(static_cast<bool>(stages_.assign_layer_layouts),
               "layer layouts");
  RequireStage(static_cast<bool>(stages_.create_code_generator),
               "code generator");
  // The only stage here that can report a failure. Stopping at once keeps the later stages from
  // running without its results.
  absl::Status status = stages_.compile_tensor_graphs(*this);
  if (!status.ok()) return status;
  ComputeAllTileInputRegions();
  stages_.assign_layer_layouts(*this);
  stages_.create_code_generator(*this);
  return absl::OkStatus();
}

void ModelCompilation::ComputeAllTileInputRegions() {
  // Tested again because this method is public and can be called without Run.
  RequireStage(static_cast<bool>(stages_.compute_tile_input_regions),
               "tile input regions");
  stages_.compute_tile_input_regions(*this);
}

absl::Status ModelCompilation::GenerateCode(
    const executable::ParameterCachingInfo* info) {
  // Happens even when there is no code stage, so the default regions are set in either case.
  UseDefaultInputRegions(info);
  // An empty slot yields OK, so a caller cannot tell a skipped stage from a successful one by the
  // status.
  if (!stages_.generate_model_code) {
    LogSkipped(*model_, "model code generation");
    return absl::OkStatus();
  }
  return stages_.generate_model_code(*this, info);
}

void ModelCompilation::UseDefaultInputRegions(
    const executable::ParameterCachingInfo* info) {
  if (stages_.use_default_input_regions) {
    stages_.use_default_input_regions(*this, info);
  } else {
    LogSkipped(*model_, "default input regions");
  }
}

absl::Status ModelCompilation::PrepareRegions() {
  if (!stages_.prepare_model_regions) {
    LogSkipped(*model_, "model region preparation");
    return absl::OkStatus();
  }
  return stages_.prepare_model_regions(*this);
}

bool ModelCompilation::ReadsCachedLayer(
    const Layer& layer, const executable::ParameterCachingInfo& plan) {
  if (!stages_.reads_cached_layer) return true;
  return stages_.reads_cached_layer(*this, layer, plan);
}

}  // namespace korvex::backend
