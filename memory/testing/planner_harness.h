#ifndef KORVEX_MEMORY_TESTING_PLANNER_HARNESS_H_
#define KORVEX_MEMORY_TESTING_PLANNER_HARNESS_H_

// A memory planner over one tile group of a chip, with the pools and the
// fitting policies it runs with, for tests and benchmarks.

#include <memory>
#include <utility>
#include <vector>

#include "config/chip_config.pb.h"
#include "config/chip_config_loader.h"
#include "config/compiler_options.pb.h"
#include "memory/memory_planner.h"
#include "memory/policies/fitting_policies.h"
#include "model/graph/layer_graph.h"

namespace korvex::testing {

class PlannerHarness {
 public:
  explicit PlannerHarness(
      CompilerOptions options = CompilerOptions(),
      ChipConfig config = LoadChipConfig(kFirstGenerationChipKind))
      : config_(std::move(config)),
        options_(std::move(options)),
        parallelism_(config_, options_.parallelism()),
        buffers_(config_.tile_config().narrow_memory_row_bytes(),
                 parallelism_.group_tile_rows(),
                 parallelism_.group_tile_columns()),
        slices_(parallelism_.group_tile_rows(),
                parallelism_.group_tile_columns()),
        planner_(&config_, &options_, &parallelism_, &buffers_, &slices_),
        fitter_policy_(MakeMemoryFitterPolicy(&config_, &options_)),
        policies_(MakeFitterPolicies(&config_, &options_)) {}

  // The steps that overflow, as MemoryPlanner::Run gives them.
  std::vector<MemoryTotals> Run(const LayerGraph& graph) {
    return planner_.Run(graph, *fitter_policy_, policies_);
  }
  // The same with another memory-fitter policy.
  std::vector<MemoryTotals> Run(const LayerGraph& graph,
                                const MemoryFitterPolicy& fitter_policy) {
    return planner_.Run(graph, fitter_policy, policies_);
  }
  MemoryPlanner* operator->() { return &planner_; }
  MemoryPlanner& planner() { return planner_; }
  NarrowMemoryBufferPool& buffers() { return buffers_; }
  NarrowMemorySlicePool& slices() { return slices_; }

 private:
  ChipConfig config_;
  CompilerOptions options_;
  Parallelism parallelism_;
  NarrowMemoryBufferPool buffers_;
  NarrowMemorySlicePool slices_;
  MemoryPlanner planner_;
  std::unique_ptr<MemoryFitterPolicy> fitter_policy_;
  FitterPolicies policies_;
};

}  // namespace korvex::testing

#endif  // KORVEX_MEMORY_TESTING_PLANNER_HARNESS_H_
