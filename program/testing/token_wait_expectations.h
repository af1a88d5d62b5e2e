#ifndef KORVEX_PROGRAM_TESTING_TOKEN_WAIT_EXPECTATIONS_H_
#define KORVEX_PROGRAM_TESTING_TOKEN_WAIT_EXPECTATIONS_H_

// Fails the running test for every wait on a ring-token counter (the
// scalar core's counters 5 and 6, every tile's flags 17 and 18) that asks
// for fewer tokens than the program has given before it: such a wait is
// met before it is reached, and so orders nothing. It is what a code
// generator whose mirror misses tokens emits: the sends it chains may
// overtake each other, the barrier after them passes early.
//
//   ExpectTokenWaitsCountEveryToken(code, context.id_manager(),
//                                   context.config(), start, file);

#include <cstdint>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "config/chip_config.pb.h"
#include "gtest/gtest.h"
#include "isa/id_manager.h"
#include "isa/instruction.pb.h"
#include "isa/isa_config_from_chip.h"
#include "loops/sync/sync_flags.h"
#include "program/instruction_plan.h"
#include "program/sync_effects.h"

namespace korvex::program::testing {

namespace token_waits {

inline bool IsTokenCounter(const CounterSpec& counter) {
  return counter.global ? counter.index == 5 || counter.index == 6
                        : counter.index == 17 || counter.index == 18;
}

// Whether `given` is past `wanted` by less than half the counter's range.
inline bool Behind(uint32_t wanted, uint32_t given, uint32_t mask) {
  const uint32_t ahead = (given - wanted) & mask;
  return ahead != 0 && ahead <= mask / 2;
}

inline bool ChangesSyncFlags(const isa::InstructionProto& instruction) {
  return instruction.has_tensor_operation() || instruction.has_dma() ||
         instruction.has_sync_watcher() || instruction.has_infeed() ||
         instruction.has_outfeed() || instruction.has_sync_flag_operation() ||
         instruction.has_global_sync_token();
}

}  // namespace token_waits

inline void ExpectTokenWaitsCountEveryToken(
    absl::Span<const isa::InstructionProto> code, const isa::IdManager& ids,
    const ChipConfig& chip, tiles::SyncFlags flags,
    absl::string_view label = "") {
  const PlanGeometry geometry(isa::IsaConfigFromChipConfig(chip));
  for (size_t i = 0; i < code.size(); ++i) {
    const isa::InstructionProto& instruction = code[i];
    const InstructionPlan plan = PlanInstruction(instruction, geometry);
    for (const std::vector<StepSpec>* steps :
         {&plan.steps, &plan.write_steps}) {
      for (const StepSpec& step : *steps) {
        for (const WaitSpec& wait : step.waits) {
          if (!token_waits::IsTokenCounter(wait.counter)) continue;
          if (wait.counter.global) {
            const uint32_t given = flags.global_counters()[wait.counter.index];
            EXPECT_FALSE(
                token_waits::Behind(wait.value, given, flags.global_mask()))
                << label << ": instruction " << i << " waits for counter "
                << wait.counter.index << " >= " << wait.value << " after "
                << given << " tokens";
            continue;
          }
          for (int32_t tile : plan.tiles) {
            const isa::IdManager::Tile at = ids.SplitId(tile);
            const uint32_t given =
                static_cast<uint32_t>(flags.tile_counters().At(
                    wait.counter.index, at.first, at.second, 0));
            EXPECT_FALSE(
                token_waits::Behind(wait.value, given, flags.tile_mask()))
                << label << ": instruction " << i << " waits for flag "
                << wait.counter.index << " >= " << wait.value << " on tile "
                << at.first << ", " << at.second << " after " << given
                << " tokens";
          }
        }
      }
    }
    if (token_waits::ChangesSyncFlags(instruction)) {
      ApplyInstructionSyncEffects(instruction, ids, flags);
    }
  }
}

// Fails the running test unless the code generator's mirror of the token
// counters stands where the replay of `programs` from `start` leaves them:
// code that gives tokens without counting them leaves every later wait on
// them short.
inline void ExpectMirrorCountsEveryToken(
    absl::Span<const std::vector<isa::InstructionProto>> programs,
    const isa::IdManager& ids, tiles::SyncFlags start,
    const tiles::SyncFlags& mirror, absl::string_view label = "") {
  for (const std::vector<isa::InstructionProto>& code : programs) {
    for (const isa::InstructionProto& instruction : code) {
      if (token_waits::ChangesSyncFlags(instruction)) {
        ApplyInstructionSyncEffects(instruction, ids, start);
      }
    }
  }
  for (int32_t counter : {5, 6}) {
    EXPECT_EQ(mirror.global_counters()[counter],
              start.global_counters()[counter])
        << label << ": global counter " << counter;
  }
  for (int32_t flag : {17, 18}) {
    for (int32_t row = 0; row < ids.rows(); ++row) {
      for (int32_t column = 0; column < ids.columns(); ++column) {
        EXPECT_EQ(mirror.tile_counters().At(flag, row, column, 0),
                  start.tile_counters().At(flag, row, column, 0))
            << label << ": flag " << flag << " of tile " << row << ", "
            << column;
      }
    }
  }
}

}  // namespace korvex::program::testing

#endif  // KORVEX_PROGRAM_TESTING_TOKEN_WAIT_EXPECTATIONS_H_
