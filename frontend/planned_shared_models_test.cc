// The memory planner over the layer graphs the front end makes of the real
// models beside the checkout.

#include <memory>
#include <string>
#include <vector>

#include "frontend/test_graphs.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "memory/testing/planner_harness.h"
#include "support/check.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"

namespace korvex::frontend {
namespace {

using ::testing::ElementsAre;

// The per-step totals of one planner run over the model's one partition,
// and the steps that overflowed.
struct Plan {
  std::vector<int32_t> totals;
  std::vector<int32_t> overflowing;
  size_t layers = 0;
};

Plan PlanSharedModel(const std::string& stem, int32_t narrow_memory_bytes) {
  const std::string bytes =
      ReadWholeFile(testing::SharedDir() + "/models/" + stem + ".tflite")
          .value();
  const test_graphs::Translation translation = test_graphs::TranslateAll(bytes);
  KORVEX_CHECK(translation.graphs.size() == 1);
  const LayerGraph& graph = *translation.graphs[0];
  CompilerOptions options;
  options.set_narrow_memory_bytes(narrow_memory_bytes);
  ::korvex::testing::PlannerHarness planner(options);
  Plan plan;
  for (const MemoryTotals& step : planner.Run(graph)) {
    plan.overflowing.push_back(step.Total());
  }
  for (const MemoryTotals& step : planner->memory_totals()) {
    plan.totals.push_back(step.Total());
  }
  plan.layers = graph.layers().size();
  return plan;
}

TEST(PlannedSharedModelsTest, Int8ModelsFitWithAStepPerLayer) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  for (const std::string stem :
       {"hello_world_int8", "micro_speech_int8", "add_int8", "kws_dscnn_int8",
        "anomaly_fc_int8"}) {
    const Plan plan = PlanSharedModel(stem, 0);
    EXPECT_TRUE(plan.overflowing.empty()) << stem;
    EXPECT_EQ(plan.totals.size(), plan.layers) << stem;
  }
}

// The translated keyword-spotting network plans as the hand-built one of
// its shapes does: the same rows at every step (the flatten the front end
// keeps adds one), and with 4096 bytes of narrow memory (1024 rows) the
// same two steps overflow.
TEST(PlannedSharedModelsTest, KeywordSpottingMatchesTheHandBuiltShapes) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  EXPECT_THAT(PlanSharedModel("kws_dscnn_int8", 0).totals,
              ElementsAre(298, 708, 800, 800, 800, 800, 800, 800, 800, 2273,
                          2065, 60, 19, 3));
  EXPECT_THAT(PlanSharedModel("kws_dscnn_int8", 4096).overflowing,
              ElementsAre(2273, 2065));
}

}  // namespace
}  // namespace korvex::frontend
