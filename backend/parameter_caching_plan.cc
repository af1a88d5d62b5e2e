#include "backend/parameter_caching_plan.h"

#include <utility>

#include "absl/status/status.h"
#include "support/check.h"

namespace korvex::backend {

ModelCompileEntry::ModelCompileEntry(const CompilerOptions* compiler_options,
                                     const LayerGraph* model,
                                     std::vector<Layer*> layers)
    : compiler_options(CheckNotNull(compiler_options, "compiler_options")),
      model(CheckNotNull(model, "model")),
      layers(std::move(layers)) {}

absl::StatusOr<std::unique_ptr<executable::ParameterCachingInfo>>
ComputeParameterCachingInfo(const ChipConfig& /*config*/,
                            CachingRange /*range*/,
                            absl::Span<const ModelCompileEntry> /*entries*/) {
  return absl::UnimplementedError(
      "Parameter caching is not implemented yet: no caching plan can be "
      "computed.");
}

}  // namespace korvex::backend
