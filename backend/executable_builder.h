#ifndef KORVEX_BACKEND_EXECUTABLE_BUILDER_H_
#define KORVEX_BACKEND_EXECUTABLE_BUILDER_H_

// Turns one transformed model into the bytes of its executables. The
// builder owns the model's compilation, its caching figures and the
// finished executables; the Compiler makes one per model.
//
// The executables are not written yet: Build only makes sure the model's
// compilation exists, and both byte strings stay empty.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "backend/model_compilation.h"
#include "backend/model_compilation_stages.h"
#include "backend/parameter_caching_plan.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "executable/compile_statistics.pb.h"
#include "model/graph/layer_graph.h"

namespace korvex::backend {

class ExecutableBuilder {
 public:
  // Copies the configuration and the options; a null model is fatal.
  ExecutableBuilder(
      const ChipConfig& config, const LayerGraph* model,
      const CompilerOptions& options,
      ModelCompilationStages stages = BuiltModelCompilationStages());
  ExecutableBuilder(const ExecutableBuilder&) = delete;
  ExecutableBuilder& operator=(const ExecutableBuilder&) = delete;
  virtual ~ExecutableBuilder();

  // Creates and runs the model's compilation the first time; later calls
  // reuse it. A failed creation leaves the builder without one.
  absl::Status EnsureModelCompilation();

  // The model's input to the caching plan of all models, and the row range
  // it can give to cached parameters. INTERNAL when the model's options do
  // not enable caching.
  virtual absl::StatusOr<ModelCompileEntry> ParameterCachingEntry();
  virtual absl::StatusOr<CachingRange> ParameterCachingAddressRange();

  // Builds the model's executables with the plan of all models (null when
  // there is none) and returns their statistics; this builder writes none.
  // With option 29 only the model's regions are prepared.
  virtual absl::StatusOr<std::vector<ExecutableStatisticsProto>> Build(
      const executable::ParameterCachingInfo* caching_plan);

  bool ParameterCachingEnabled() const;

  // The compile's count of preemption points, shared by every model it
  // builds; borrowed, it must outlive the builder.
  void set_preemption_count(int32_t* count) { preemption_count_ = count; }

  const ChipConfig& config() const { return config_; }
  const LayerGraph& model() const { return *model_; }
  const CompilerOptions& options() const { return options_; }
  // Null until the first successful EnsureModelCompilation.
  const ModelCompilation* compilation() const { return compilation_.get(); }
  // The model's entry in the caching plan; zero when none was recorded.
  const executable::ModelCachingEntry& cache_figures() const {
    return cache_figures_;
  }
  // Bytes of the parameters carried in the main executable.
  int32_t streamed_bytes() const { return streamed_bytes_; }
  uint64_t caching_token() const { return caching_token_; }
  const std::string& executable_bytes() const { return executable_bytes_; }
  const std::string& caching_executable_bytes() const {
    return caching_executable_bytes_;
  }

 private:
  absl::Status CheckCachingEnabled() const;

  const ChipConfig config_;
  const LayerGraph* const model_;
  const CompilerOptions options_;
  const ModelCompilationStages stages_;
  std::unique_ptr<ModelCompilation> compilation_;
  int32_t* preemption_count_ = nullptr;
  executable::ModelCachingEntry cache_figures_;
  int32_t streamed_bytes_ = 0;
  uint64_t caching_token_ = 0;
  std::string executable_bytes_;
  std::string caching_executable_bytes_;
};

}  // namespace korvex::backend

#endif  // KORVEX_BACKEND_EXECUTABLE_BUILDER_H_
