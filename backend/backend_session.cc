/*
 * Compiles a list of layer graphs for one chip and packs each model's executables into a
 * serialized package. Run compiles all models in one call, then PackModel visits them in index
 * order and fills the parallel per-model vectors that the accessors read by that index. The
 * compiler is kept after Run because program reads instructions back from its builders. A failed
 * status ends the process, except a layer refusal that names a model in the list.
 */
#include "backend/backend_session.h"

#include <utility>

#include "absl/functional/function_ref.h"
#include "config/chip_config_loader.h"
#include "executable/package_builder.h"
#include "support/check.h"
#include "support/error_context.h"

namespace korvex::backend {
namespace {

// A failed status on the layer path ends the process.
void CheckOk(const absl::Status& status) {
  if (!status.ok()) FatalStatus(status);
}

// `added` runs once the executables are in the package, before it is
// finished.
std::string PackExecutables(const ExecutableBuilder& builder,
                            absl::FunctionRef<void()> added) {
  // This return also skips `added`, so a caller that releases through it must still release by
  // itself when there is no main executable.
  if (builder.executable_bytes().empty()) return "";
  const bool caching = builder.ParameterCachingEnabled() &&
                       !builder.caching_executable_bytes().empty();
  // Both sizes are summed while the builder still holds its bytes, since `added` may release them.
  executable::PackageBuilder package(
      builder.options().min_runtime_version(), "",
      builder.executable_bytes().size() +
          (caching ? builder.caching_executable_bytes().size() : 0));
  package.AddExecutable(builder.executable_bytes());
  if (caching) package.AddExecutable(builder.caching_executable_bytes());
  added();
  CheckOk(package.Finish());
  return package.TakePackage();
}

}  // namespace

std::string PackModelExecutables(const ExecutableBuilder& builder) {
  return PackExecutables(builder, [] {});
}

std::string PackModelExecutablesReleasing(ExecutableBuilder& builder) {
  return PackExecutables(builder, [&builder] { builder.ReleaseExecutables(); });
}

BackendSession::BackendSession() = default;

BackendSession::BackendSession(std::vector<const LayerGraph*> models,
                               int chip_kind,
                               const std::vector<CompilerOptions>& options)
    : chip_config_(LoadChipConfig(chip_kind)) {
  Run(std::move(models), options);
}

BackendSession::~BackendSession() = default;

void BackendSession::Run(std::vector<const LayerGraph*> models,
                         const std::vector<CompilerOptions>& options) {
  ScopedErrorStage stage("back-end compile");
  models_ = std::move(models);
  KORVEX_CHECK(options.size() == models_.size());
  const size_t count = models_.size();
  packages_.resize(count);
  cache_bytes_left_.resize(count);
  cache_bytes_used_.resize(count);
  streamed_bytes_.resize(count);
  // No model has a program until PackModel says so, which keeps program() empty after a refusal.
  has_program_.assign(count, false);
  compiler_ = std::make_unique<Compiler>();
  if (count > 0) {
    // The statistics are the MLIR path's; the layer path discards them.
    CompileStatisticsProto statistics;
    const absl::Status compiled =
        compiler_->Compile(chip_config_, options, models_, &statistics);
    const std::optional<int> model = FailedModelIndex(compiled);
    // Only a refusal whose index lies inside the list is kept: with two models, 0 or 1. Another
    // failure goes on to CheckOk and ends the process.
    if (IsLayerRefusal(compiled) && model.has_value() && *model >= 0 &&
        *model < static_cast<int>(count)) {
      // The context is added before the return, while `stage` is still in scope.
      refusal_ = WithCurrentErrorContext(compiled);
      refused_model_ = *model;
      return;
    }
    CheckOk(compiled);
  }
  setup_duration_ = compiler_->setup_duration();
  build_durations_ = compiler_->build_durations();
  for (size_t i = 0; i < count; ++i) {
    PackModel(static_cast<int>(i));
  }
}

void BackendSession::PackModel(int index) {
  absl::StatusOr<ExecutableBuilder*> found =
      compiler_->GetCompiledModel(models_[index]);
  CheckOk(found.status());
  ExecutableBuilder& builder = **found;
  // The second pass reads only the package, the figures below and the
  // program: what built the executables goes before they are packed, and
  // they go once they are.
  builder.ReleaseBuildState();
  packages_[index] = PackModelExecutablesReleasing(builder);
  // With an empty main executable the packing call returned before its callback, so the release
  // happens here; otherwise this repeats it.
  builder.ReleaseExecutables();
  has_program_[index] = !packages_[index].empty();
  // Read after both releases, which therefore have to leave these figures intact.
  cache_bytes_used_[index] = builder.cache_figures().cached_bytes;
  cache_bytes_left_[index] = builder.cache_figures().remaining_bytes;
  streamed_bytes_[index] = builder.streamed_bytes();
}

absl::Duration BackendSession::build_duration(int index) const {
  auto found = build_durations_.find(models_.at(index));
  return found == build_durations_.end() ? absl::ZeroDuration() : found->second;
}

const std::vector<isa::InstructionProto>& BackendSession::program(
    int index) const {
  // Allocated once and never freed, so the returned reference stays valid through process exit.
  static const std::vector<isa::InstructionProto>* const kNone =
      new std::vector<isa::InstructionProto>();
  // Tested before compiler_ is touched: a session filled only by AddResult has no compiler.
  if (!has_program_.at(index)) return *kNone;
  absl::StatusOr<ExecutableBuilder*> found =
      compiler_->GetCompiledModel(models_.at(index));
  CheckOk(found.status());
  return (*found)->ProgramInstructions();
}

void BackendSession::AddResult(const LayerGraph* model, std::string package,
                               int32_t cache_bytes_used,
                               int32_t cache_bytes_left, int32_t streamed_bytes,
                               absl::Duration build_duration) {
  // Each per-model vector grows by one entry, so the new model has the same index in all of them.
  models_.push_back(model);
  packages_.push_back(std::move(package));
  cache_bytes_used_.push_back(cache_bytes_used);
  cache_bytes_left_.push_back(cache_bytes_left);
  streamed_bytes_.push_back(streamed_bytes);
  has_program_.push_back(false);
  build_durations_[model] = build_duration;
}

}  // namespace korvex::backend
