#ifndef KORVEX_PROGRAM_TESTING_SYNC_INSTRUCTIONS_H_
#define KORVEX_PROGRAM_TESTING_SYNC_INSTRUCTIONS_H_

// Sync-flag operations, watchers and global tokens for the tests of the
// program passes.

#include <cstdint>
#include <initializer_list>
#include <string>

#include "isa/instruction.pb.h"

namespace korvex::program::testing {

// A sync-flag operation waiting on pipelines 1 and 2 of every tile.
inline isa::InstructionProto FullSyncOperation(const std::string& name = "") {
  isa::InstructionProto instruction;
  instruction.set_name(name);
  isa::SyncFlagOperationProto& operation =
      *instruction.mutable_sync_flag_operation();
  for (bool set : {false, true, true, false}) operation.add_pipeline_mask(set);
  return instruction;
}

// A sync watcher of group 1 or 2 watching global counter `counter`.
inline isa::InstructionProto SyncWatcher(int32_t group, int32_t counter,
                                         const std::string& name = "") {
  isa::InstructionProto instruction;
  instruction.set_name(name);
  isa::SyncWatcherProto& watcher = *instruction.mutable_sync_watcher();
  watcher.set_queue(group == 1 ? isa::RANGE2_1 : isa::RANGE2_0);
  watcher.add_watch_sync_flags()->mutable_flag()->set_global_counter(
      static_cast<isa::GlobalSyncCounter>(counter));
  return instruction;
}

// A global sync token resetting the listed counters and setting the listed
// group bits.
inline isa::InstructionProto GlobalToken(std::initializer_list<int> counters,
                                         std::initializer_list<int> groups) {
  isa::InstructionProto instruction;
  isa::GlobalSyncTokenProto& token = *instruction.mutable_global_sync_token();
  for (int i = 0; i < 8; ++i) token.add_counter_reset_mask(false);
  for (int i = 0; i < 5; ++i) token.add_mode_mask(false);
  for (int counter : counters) token.set_counter_reset_mask(counter, true);
  for (int group : groups) token.set_mode_mask(group, true);
  return instruction;
}

}  // namespace korvex::program::testing

#endif  // KORVEX_PROGRAM_TESTING_SYNC_INSTRUCTIONS_H_
