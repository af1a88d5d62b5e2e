#include "backend/compiler.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/cord.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "support/check.h"
#include "support/logging.h"
#include "support/status_macros.h"

namespace korvex::backend {
namespace {

using MonotonicClock = std::chrono::steady_clock;

absl::Duration Since(MonotonicClock::time_point start) {
  return absl::FromChrono(MonotonicClock::now() - start);
}

constexpr char kModelIndexKey[] = "korvex/backend-model-index";

absl::Status OfModel(absl::Status status, size_t index) {
  if (!status.ok() && !status.GetPayload(kModelIndexKey).has_value()) {
    const std::string text = absl::StrCat(index);
    status.SetPayload(kModelIndexKey, absl::Cord(absl::string_view(text)));
  }
  return status;
}

}  // namespace

std::optional<int> FailedModelIndex(const absl::Status& status) {
  const absl::optional<absl::Cord> payload = status.GetPayload(kModelIndexKey);
  int index = 0;
  if (!payload.has_value() ||
      !absl::SimpleAtoi(std::string(*payload), &index)) {
    return std::nullopt;
  }
  return index;
}

std::unique_ptr<ExecutableBuilder> MakeLayerPathBuilder(
    const ChipConfig& config, const LayerGraph* model,
    const CompilerOptions& options) {
  return std::make_unique<ExecutableBuilder>(config, model, options);
}

Compiler::Compiler(ExecutableBuilderFactory make_builder)
    : make_builder_(std::move(make_builder)) {}

Compiler::~Compiler() = default;

absl::Status Compiler::Compile(const ChipConfig& config,
                               absl::Span<const CompilerOptions> options,
                               absl::Span<const LayerGraph* const> models,
                               CompileStatisticsProto* statistics) {
  if (!builders_.empty()) {
    return absl::InternalError("Compile() must not be called more than once");
  }
  if (models.empty()) {
    return absl::InvalidArgumentError("No model is specified");
  }
  if (models.size() != options.size()) {
    return absl::InvalidArgumentError(
        "Length of models and compiler_options do not match");
  }
  const MonotonicClock::time_point start = MonotonicClock::now();
  for (size_t i = 0; i < models.size(); ++i) {
    if (models[i] == nullptr) {
      return absl::InvalidArgumentError(
          absl::StrFormat("Model at index %d is nullptr", i));
    }
    builders_[models[i]] = make_builder_(config, models[i], options[i]);
    builders_[models[i]]->set_preemption_count(&preemption_count_);
  }
  KORVEX_RETURN_IF_ERROR(PlanParameterCaching(config, options, models));
  setup_duration_ = Since(start);

  for (size_t i = 0; i < models.size(); ++i) {
    const LayerGraph* model = models[i];
    const MonotonicClock::time_point build_start = MonotonicClock::now();
    // Only the models planned together get the plan: a builder refuses one
    // when its own options leave caching off.
    const executable::ParameterCachingInfo* plan =
        options[i].parameter_caching().enabled() ? caching_info_.get()
                                                 : nullptr;
    absl::StatusOr<std::vector<ExecutableStatisticsProto>> executables =
        builders_.at(model)->Build(plan);
    if (!executables.ok()) return OfModel(executables.status(), i);
    build_durations_[model] = Since(build_start);
    if (statistics == nullptr) continue;
    for (ExecutableStatisticsProto& executable : *executables) {
      *statistics->add_executables() = std::move(executable);
    }
  }
  return absl::OkStatus();
}

absl::Status Compiler::PlanParameterCaching(
    const ChipConfig& config, absl::Span<const CompilerOptions> options,
    absl::Span<const LayerGraph* const> models) {
  std::vector<ModelCompileEntry> entries;
  std::vector<CachingRange> ranges;
  for (size_t i = 0; i < models.size(); ++i) {
    if (!options[i].parameter_caching().enabled()) continue;
    ExecutableBuilder& builder = *builders_.at(models[i]);
    absl::StatusOr<ModelCompileEntry> entry = builder.ParameterCachingEntry();
    if (!entry.ok()) return OfModel(entry.status(), i);
    entries.push_back(*std::move(entry));
    absl::StatusOr<CachingRange> range = builder.ParameterCachingAddressRange();
    if (!range.ok()) return OfModel(range.status(), i);
    ranges.push_back(*range);
  }
  if (entries.empty()) return absl::OkStatus();
  KORVEX_ASSIGN_OR_RETURN(caching_info_,
                          ComputeParameterCachingInfo(
                              config, IntersectCachingRanges(ranges), entries));
  return absl::OkStatus();
}

absl::StatusOr<ExecutableBuilder*> Compiler::GetCompiledModel(
    const LayerGraph* model) const {
  CheckNotNull(model, "model");
  auto found = builders_.find(model);
  if (found == builders_.end()) {
    return absl::InvalidArgumentError(
        absl::StrFormat("Model %s is not compiled", model->model().name()));
  }
  return found->second.get();
}

CachingRange IntersectCachingRanges(absl::Span<const CachingRange> ranges) {
  KORVEX_CHECK(!ranges.empty());
  CachingRange result = ranges.front();
  for (const CachingRange& range : ranges.subspan(1)) {
    result.first = std::max(result.first, range.first);
    result.last = std::min(result.last, range.last);
  }
  KORVEX_VLOG(1) << absl::StrFormat(
      "%s address range available for caching: %s", "Memory",
      absl::StrFormat("[%d, %d]", result.first, result.last));
  return result;
}

}  // namespace korvex::backend
