#ifndef KORVEX_BACKEND_PARAMETER_CACHING_PLAN_H_
#define KORVEX_BACKEND_PARAMETER_CACHING_PLAN_H_

// Parameter caching keeps the weights of chosen layers in a reserved row
// range of every tile's on-chip memory, planned once over all models
// compiled together. The plan itself is not built yet: no model reaches it
// (the caching queries of the layer-path builder answer UNIMPLEMENTED), and
// computing one fails.

#include <cstdint>
#include <memory>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "executable/parameter_caching_info.h"
#include "model/graph/layer_graph.h"
#include "model/shapes/index_range.h"

namespace korvex::backend {

// An inclusive range of rows of the on-chip parameter memory, the same on
// every tile. It may be empty (first above last).
using CachingRange = model::Interval;

// One model's input to the plan. It refers to objects its model's
// compilation owns, and owns only its copy of the layer list.
struct ModelCompileEntry {
  ModelCompileEntry(const CompilerOptions* compiler_options,
                    const LayerGraph* model, std::vector<Layer*> layers);

  const CompilerOptions* compiler_options;
  const LayerGraph* model;
  std::vector<Layer*> layers;
};

// The plan for `entries` within `range`. Not built yet: always UNIMPLEMENTED.
absl::StatusOr<std::unique_ptr<executable::ParameterCachingInfo>>
ComputeParameterCachingInfo(const ChipConfig& config, CachingRange range,
                            absl::Span<const ModelCompileEntry> entries);

}  // namespace korvex::backend

#endif  // KORVEX_BACKEND_PARAMETER_CACHING_PLAN_H_
