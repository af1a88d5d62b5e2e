#ifndef KORVEX_BACKEND_COMPILER_H_
#define KORVEX_BACKEND_COMPILER_H_

// Compiles all models of one invocation together: one executable builder
// per model and, when parameter caching is enabled, one caching plan over
// all such models made before any of them is built, so that they share the
// on-chip parameter memory without overlapping.

#include <functional>
#include <memory>
#include <optional>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "absl/types/span.h"
#include "backend/executable_builder.h"
#include "backend/parameter_caching_plan.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "executable/compile_statistics.pb.h"
#include "model/graph/layer_graph.h"

namespace korvex::backend {

// Makes the builder of one model; the builder kind decides what Build
// writes.
using ExecutableBuilderFactory =
    std::function<std::unique_ptr<ExecutableBuilder>(
        const ChipConfig& config, const LayerGraph* model,
        const CompilerOptions& options)>;

// The builders of the layer path.
std::unique_ptr<ExecutableBuilder> MakeLayerPathBuilder(
    const ChipConfig& config, const LayerGraph* model,
    const CompilerOptions& options);

// The index, among the models Compile was given, of the model whose build
// failed with `status`; none when the failure is not one model's.
std::optional<int> FailedModelIndex(const absl::Status& status);

class Compiler {
 public:
  explicit Compiler(
      ExecutableBuilderFactory make_builder = MakeLayerPathBuilder);
  Compiler(const Compiler&) = delete;
  Compiler& operator=(const Compiler&) = delete;
  ~Compiler();

  // Compiles `models` (options[i] belongs to models[i]) and, when
  // `statistics` is given, appends every executable's statistics to it in
  // model order. Runs once: a second call fails unless the first stopped
  // before making a builder. A model listed twice is built twice, by the
  // builder of its later occurrence.
  absl::Status Compile(const ChipConfig& config,
                       absl::Span<const CompilerOptions> options,
                       absl::Span<const LayerGraph* const> models,
                       CompileStatisticsProto* statistics);

  // The builder of a compiled model; INVALID_ARGUMENT for any other model.
  absl::StatusOr<ExecutableBuilder*> GetCompiledModel(
      const LayerGraph* model) const;

  // Null unless a model enabled parameter caching.
  const executable::ParameterCachingInfo* caching_info() const {
    return caching_info_.get();
  }
  // From the start of Compile to the end of the caching plan.
  absl::Duration setup_duration() const { return setup_duration_; }
  // Each model's last build; a model whose build never ran has none.
  const absl::flat_hash_map<const LayerGraph*, absl::Duration>&
  build_durations() const {
    return build_durations_;
  }

 private:
  absl::Status PlanParameterCaching(const ChipConfig& config,
                                    absl::Span<const CompilerOptions> options,
                                    absl::Span<const LayerGraph* const> models);

  const ExecutableBuilderFactory make_builder_;
  absl::flat_hash_map<const LayerGraph*, std::unique_ptr<ExecutableBuilder>>
      builders_;
  std::unique_ptr<executable::ParameterCachingInfo> caching_info_;
  // The preemption points emitted so far, one budget for all models.
  int32_t preemption_count_ = 0;
  absl::Duration setup_duration_;
  absl::flat_hash_map<const LayerGraph*, absl::Duration> build_durations_;
};

// The rows every range holds: the largest first and the smallest last. The
// result is returned as it is even when empty (first above last). `ranges`
// must not be empty.
CachingRange IntersectCachingRanges(absl::Span<const CachingRange> ranges);

}  // namespace korvex::backend

#endif  // KORVEX_BACKEND_COMPILER_H_
