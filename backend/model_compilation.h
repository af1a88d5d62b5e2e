#ifndef KORVEX_BACKEND_MODEL_COMPILATION_H_
#define KORVEX_BACKEND_MODEL_COMPILATION_H_

// The back-end compilation of one model: from its transformed layer model
// to a code generator that holds the model's programs. Its builder creates
// it on first need and owns it.

#include <cstdint>
#include <memory>
#include <utility>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "backend/interim_code_stage.h"
#include "backend/model_compilation_stages.h"
#include "codegen/core/model_code_generator.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "model/graph/layer_graph.h"
#include "model/shapes/tensor_layout.h"
#include "tiles/compile_state/model_compile_state.h"
#include "tiles/compiler/tensor_graph_compiler.h"

namespace korvex::executable {
class ParameterCachingInfo;
}  // namespace korvex::executable

namespace korvex::backend {

class ModelCompilation {
 public:
  // Constructs and runs a compilation. On failure nothing of it survives
  // and the failure comes back unchanged.
  static absl::StatusOr<std::unique_ptr<ModelCompilation>> Create(
      const ChipConfig& config, const CompilerOptions& options,
      const LayerGraph* model,
      ModelCompilationStages stages = BuiltModelCompilationStages());

  // Copies the configuration and the options; a null model is fatal.
  ModelCompilation(
      const ChipConfig& config, const CompilerOptions& options,
      const LayerGraph* model,
      ModelCompilationStages stages = BuiltModelCompilationStages());
  ModelCompilation(const ModelCompilation&) = delete;
  ModelCompilation& operator=(const ModelCompilation&) = delete;

  // Compile target, tile input regions, layer layouts, code generator.
  absl::Status Run();
  void ComputeAllTileInputRegions();
  // Default input regions, then the code of every layer. `info` may be null.
  absl::Status GenerateCode(const executable::ParameterCachingInfo* info);
  void UseDefaultInputRegions(const executable::ParameterCachingInfo* info);
  // The regions-only mode: prepares the model's regions, generates no code.
  absl::Status PrepareRegions();
  // Whether the model's code reads the layer under a caching plan in the
  // making (the stage's answer; true without the stage).
  bool ReadsCachedLayer(const Layer& layer,
                        const executable::ParameterCachingInfo& plan);

  const ChipConfig& config() const { return config_; }
  const CompilerOptions& options() const { return options_; }
  const LayerGraph& model() const { return *model_; }
  // Bytes of one wide-memory row of a tile: cells per tile times wide bytes
  // per cell.
  int32_t wide_row_bytes() const { return wide_row_bytes_; }
  int32_t narrow_row_bytes() const { return narrow_row_bytes_; }
  int32_t tile_count() const { return tile_count_; }

  // The per-layer information the stages share (the pooling modes the
  // wide-memory plan chose).
  model::PoolingPartialSumModes& layer_info() { return layer_info_; }
  // The tensor-graph compiler and the compile state it returned; null until
  // that stage has run.
  const tiles::TensorGraphCompiler* tensor_graph_compiler() const {
    return tensor_graph_compiler_.get();
  }
  tiles::ModelCompileState* compile_state() const {
    return compile_state_.get();
  }
  // Whether model code generation produced the model's programs. False
  // while a layer of the model waits for its generator: the interim code
  // stage then runs instead, and nothing is written for the model.
  bool model_code_generated() const { return model_code_generated_; }
  void set_model_code_generated(bool generated) {
    model_code_generated_ = generated;
  }
  // Code generation's refusal of the model's first layer it has no road
  // for, as that layer's refusal; OK when none was refused.
  const absl::Status& refused_layer() const { return refused_layer_; }
  void set_refused_layer(absl::Status refusal) {
    refused_layer_ = std::move(refusal);
  }
  // Why the model's code was not generated when no layer was refused
  // (UNIMPLEMENTED, the text told to the refusal observer); OK otherwise.
  const absl::Status& code_refusal() const { return code_refusal_; }
  void set_code_refusal(absl::Status refusal) {
    code_refusal_ = std::move(refusal);
  }

  // What the interim code stage produced; empty until it has run.
  const InterimCodeSummary& interim_code_summary() const {
    return interim_code_summary_;
  }
  void set_interim_code_summary(InterimCodeSummary summary) {
    interim_code_summary_ = std::move(summary);
  }
  // The preemption points the whole compile has emitted so far: the
  // compile's counter when it handed one, else the compilation's own.
  int32_t& preemption_count() { return *preemption_count_; }
  void set_preemption_count(int32_t* count) {
    preemption_count_ = count != nullptr ? count : &own_preemption_count_;
  }

  // The model's code-generation context; null until that stage has run.
  codegen::ModelCodeGenerator* code_generator() const {
    return code_generator_.get();
  }
  // Replaces (and destroys) the context held before.
  void SetCodeGenerator(std::unique_ptr<codegen::ModelCodeGenerator> context) {
    code_generator_ = std::move(context);
  }
  void SetTensorGraphResults(
      std::unique_ptr<tiles::TensorGraphCompiler> compiler,
      std::unique_ptr<tiles::ModelCompileState> state) {
    tensor_graph_compiler_ = std::move(compiler);
    compile_state_ = std::move(state);
  }

 private:
  const ChipConfig config_;
  const CompilerOptions options_;
  const LayerGraph* const model_;
  const int32_t wide_row_bytes_;
  const int32_t narrow_row_bytes_;
  const int32_t tile_count_;
  const ModelCompilationStages stages_;
  model::PoolingPartialSumModes layer_info_;
  std::unique_ptr<tiles::TensorGraphCompiler> tensor_graph_compiler_;
  std::unique_ptr<tiles::ModelCompileState> compile_state_;
  // Destroyed first: it points into the compiler and the compile state.
  std::unique_ptr<codegen::ModelCodeGenerator> code_generator_;
  InterimCodeSummary interim_code_summary_;
  bool model_code_generated_ = false;
  absl::Status refused_layer_;
  absl::Status code_refusal_;
  int32_t own_preemption_count_ = 0;
  int32_t* preemption_count_ = &own_preemption_count_;
};

}  // namespace korvex::backend

#endif  // KORVEX_BACKEND_MODEL_COMPILATION_H_
