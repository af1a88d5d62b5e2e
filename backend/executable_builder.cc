#include "backend/executable_builder.h"

#include <utility>

#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::backend {
namespace {

absl::Status CachingNotImplemented() {
  return absl::UnimplementedError("Parameter caching is not implemented yet.");
}

}  // namespace

ExecutableBuilder::ExecutableBuilder(const ChipConfig& config,
                                     const LayerGraph* model,
                                     const CompilerOptions& options,
                                     ModelCompilationStages stages)
    : config_(config),
      model_(CheckNotNull(model, "model")),
      options_(options),
      stages_(std::move(stages)) {}

ExecutableBuilder::~ExecutableBuilder() = default;

bool ExecutableBuilder::ParameterCachingEnabled() const {
  return options_.parameter_caching().enabled();
}

absl::Status ExecutableBuilder::CheckCachingEnabled() const {
  if (!ParameterCachingEnabled()) {
    return absl::InternalError("Parameter caching is not enabled");
  }
  return absl::OkStatus();
}

absl::Status ExecutableBuilder::EnsureModelCompilation() {
  if (compilation_ != nullptr) return absl::OkStatus();
  KORVEX_ASSIGN_OR_RETURN(
      compilation_,
      ModelCompilation::Create(config_, options_, model_, stages_));
  return absl::OkStatus();
}

absl::StatusOr<ModelCompileEntry> ExecutableBuilder::ParameterCachingEntry() {
  KORVEX_RETURN_IF_ERROR(CheckCachingEnabled());
  KORVEX_RETURN_IF_ERROR(EnsureModelCompilation());
  // The entry needs the compile target of the tensor-graph compiler.
  return CachingNotImplemented();
}

absl::StatusOr<CachingRange> ExecutableBuilder::ParameterCachingAddressRange() {
  KORVEX_RETURN_IF_ERROR(CheckCachingEnabled());
  KORVEX_RETURN_IF_ERROR(EnsureModelCompilation());
  // The range comes from the tensor-graph compiler's memory plan.
  return CachingNotImplemented();
}

absl::StatusOr<std::vector<ExecutableStatisticsProto>> ExecutableBuilder::Build(
    const executable::ParameterCachingInfo* caching_plan) {
  KORVEX_RETURN_IF_ERROR(EnsureModelCompilation());
  compilation_->set_preemption_count(preemption_count_);
  if (options_.prepare_regions_only()) {
    KORVEX_RETURN_IF_ERROR(compilation_->PrepareRegions());
  } else {
    KORVEX_RETURN_IF_ERROR(compilation_->GenerateCode(caching_plan));
  }
  return std::vector<ExecutableStatisticsProto>();
}

}  // namespace korvex::backend
