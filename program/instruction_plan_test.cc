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

// A wide-to-narrow copy whose write drops the first 48 words it moves into
// its window, then writes 336: of the six wide rows it reads, 64 words
// each, the first ends 16 words into the walk and row k begins at word
// 64k - 48 of it, where the read's waits for the rows land.
TEST(InstructionPlanTest, ACopyCountsTheRowsItsWindowDropsBeforeItsWalk) {
  const PlanGeometry geometry(
      isa::IsaConfigFromChipConfig(isa::testing::FirstGenerationChip()));
  isa::TtuConfigProto write = Passes(1036, 336, 1, true, 0, 0, 0);
  isa::TtuConfigPart12Proto& window = *write.mutable_outer_rows();
  window.set_outer_loop_index(1);
  window.set_outer_start_row(1372);
  window.set_outer_row_count_minus_one(47);
  window.set_outer_limit_row_address(1419);
  const InstructionPlan plan = PlanInstruction(
      Dma("copy", 5, Passes(2046, 1, 6), write, {Wait(14, 1, 1)}), geometry);
  ASSERT_TRUE(plan.coupled);
  std::vector<size_t> waiting;
  for (size_t s = 0; s < plan.steps.size(); ++s) {
    if (!plan.steps[s].waits.empty()) waiting.push_back(s);
  }
  // Step s > 0 begins with word s - 1 of the walk.
  EXPECT_THAT(waiting, ElementsAre(0, 17, 81, 145, 209, 273));
}

// The same copy with a window of 144 words and 240 after it, reading six
// wide rows of its own: the data of the first two goes into the window
// alone, and the plan reads from the third on.
TEST(InstructionPlanTest, ACopyReadsNothingOfTheRowsItsWindowDrops) {
  const PlanGeometry geometry(
      isa::IsaConfigFromChipConfig(isa::testing::FirstGenerationChip()));
  isa::TtuConfigProto write = Passes(1036, 240, 1, true, 0, 0, 0);
  isa::TtuConfigPart12Proto& window = *write.mutable_outer_rows();
  window.set_outer_loop_index(1);
  window.set_outer_start_row(1276);
  window.set_outer_row_count_minus_one(143);
  window.set_outer_limit_row_address(1419);
  const InstructionPlan plan = PlanInstruction(
      Dma("copy", 5, Passes(2040, 1, 6, false, 1), write), geometry);
  int64_t first = -1, last = -1;
  for (const AccessSpec& access : plan.accesses) {
    if (access.write || access.memory != MemoryKind::kWide) continue;
    for (const AddressRange& range : access.ranges) {
      if (first < 0 || range.begin < first) first = range.begin;
      last = std::max(last, range.end);
    }
  }
  EXPECT_EQ(first, 2042);
  EXPECT_EQ(last, 2046);
}

// A tensor operation whose write stream signals at passes no main loop
// matches (its loops merged apart from the main ones: 6 passes of 2 words
// against 2 main passes of 6) signals as it keeps pace with the main
// operation: 3 in each main pass, not 1 and then the other 5 at its end.
TEST(InstructionPlanTest, AnOperationSignalsAtItsStreamsPassesByShare) {
  const PlanGeometry geometry(
      isa::IsaConfigFromChipConfig(isa::testing::FirstGenerationChip()));
  isa::InstructionProto operation =
      Operation("op", Passes(0, 6, 2), Passes(100, 2, 6, /*signals=*/true),
                {Wait(11, 1, 1)});
  *operation.mutable_tensor_operation()->mutable_main_operation() =
      Passes(0, 6, 2);
  const InstructionPlan plan = PlanInstruction(operation, geometry);
  std::vector<size_t> signals;
  for (const StepSpec& step : plan.steps)
    signals.push_back(step.signals.size());
  EXPECT_THAT(signals, ElementsAre(3, 3));
}

}  // namespace
}  // namespace korvex::program
