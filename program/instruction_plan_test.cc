#include "program/instruction_plan.h"

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/isa_config_from_chip.h"
#include "isa/testing/first_generation.h"
#include "program/testing/ordering_programs.h"

namespace korvex::program {
namespace {

using ::testing::ElementsAre;
using namespace ::korvex::program::testing;  // NOLINT: the builders

std::vector<size_t> WaitsPerStep(const std::vector<StepSpec>& steps) {
  std::vector<size_t> waits;
  for (const StepSpec& step : steps) waits.push_back(step.waits.size());
  return waits;
}

// A copy whose sides wait at passes of unequal counts steps at the passes
// of both, in the order they come: the read side's 2 passes of 6 words cut
// its 12 at 1/2, the write side's 3 passes of 4 at 1/3 and 2/3.
TEST(InstructionPlanTest, ACopyStepsAtThePassesOfBothSidesInOrder) {
  const PlanGeometry geometry(
      isa::IsaConfigFromChipConfig(isa::testing::FirstGenerationChip()));
  const InstructionPlan plan =
      PlanInstruction(Dma("copy", 6, Passes(0, 6, 2), Passes(100, 4, 3),
                          {Wait(11, 1, 1)}, {Wait(12, 1, 1)}),
                      geometry);
  ASSERT_TRUE(plan.coupled);
  EXPECT_THAT(WaitsPerStep(plan.steps), ElementsAre(1, 0, 1, 0));
  EXPECT_THAT(WaitsPerStep(plan.write_steps), ElementsAre(1, 1, 0, 1));
}

}  // namespace
}  // namespace korvex::program
