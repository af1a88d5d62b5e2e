#include "memory/memory_planner.h"

#include <memory>

#include "config/chip_config_loader.h"
#include "gtest/gtest.h"
#include "model/testing/model_maker.h"
#include "support/logging.h"

namespace korvex {
namespace {

// A planner over the embedded chip's single tile group, with its pools.
class PlannerFixture {
 public:
  explicit PlannerFixture(CompilerOptions options = CompilerOptions(),
                          ChipConfig config = LoadChipConfig(0))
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

  std::vector<MemoryTotals> Run(const LayerGraph& graph) {
    return planner_.Run(graph, *fitter_policy_, policies_);
  }
  MemoryPlanner& planner() { return planner_; }
  NarrowMemoryBufferPool& buffers() { return buffers_; }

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

TEST(MemoryPlannerTest, KeywordSpottingFitsTheChip) {
  const auto graph = testing::KeywordSpottingModel();
  PlannerFixture fixture;
  EXPECT_TRUE(fixture.Run(*graph).empty());
  for (const MemoryTotals& totals : fixture.planner().memory_totals()) {
    printf("%s\n", MemoryTotalsToString(totals).c_str());
  }
}

}  // namespace
}  // namespace korvex
