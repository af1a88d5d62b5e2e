#ifndef KORVEX_PROGRAM_TESTING_COUNTER_USE_H_
#define KORVEX_PROGRAM_TESTING_COUNTER_USE_H_

// What one instruction does to one tile counter, as the ordering checker
// reads its encoded fields: for tests that hold a generator's waits and
// signals to the counts they must agree on.
//
//   const CounterUse arrived = TileCounterUse(chip, load, 13);
//   EXPECT_EQ(arrived.waits, rows);

#include <algorithm>
#include <cstdint>
#include <vector>

#include "config/chip_config.pb.h"
#include "isa/instruction.pb.h"
#include "isa/isa_config_from_chip.h"
#include "program/instruction_plan.h"

namespace korvex::program::testing {

struct CounterUse {
  // Steps of both sides that wait for the counter, and the highest value
  // any of them waits for (as encoded, counted from the counter's start).
  int waits = 0;
  uint32_t highest = 0;
  // What the steps add to it.
  int signals = 0;
  // Ring lines the instruction takes, or sends, by its last step.
  int64_t lines_taken = 0;
  int64_t lines_sent = 0;
};

inline CounterUse TileCounterUse(const ChipConfig& chip,
                                 const isa::InstructionProto& instruction,
                                 int32_t counter) {
  const PlanGeometry geometry(isa::IsaConfigFromChipConfig(chip));
  const InstructionPlan plan = PlanInstruction(instruction, geometry);
  CounterUse use;
  for (const std::vector<StepSpec>* side : {&plan.steps, &plan.write_steps}) {
    for (const StepSpec& step : *side) {
      for (const WaitSpec& wait : step.waits) {
        if (wait.counter.global || wait.counter.index != counter) continue;
        ++use.waits;
        use.highest = std::max(use.highest, wait.value);
      }
      for (const SignalSpec& signal : step.signals) {
        if (!signal.counter.global && signal.counter.index == counter) {
          use.signals += static_cast<int>(signal.amount);
        }
      }
      use.lines_taken = std::max(use.lines_taken, step.lines_taken);
      use.lines_sent = std::max(use.lines_sent, step.lines_sent);
    }
  }
  return use;
}

}  // namespace korvex::program::testing

#endif  // KORVEX_PROGRAM_TESTING_COUNTER_USE_H_
