#ifndef KORVEX_CODEGEN_MOVEMENT_TESTING_SYNC_REPLAY_H_
#define KORVEX_CODEGEN_MOVEMENT_TESTING_SYNC_REPLAY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "codegen/movement/testing/v1_generator.h"
#include "gtest/gtest.h"
#include "isa/instruction.pb.h"
#include "loops/sync/sync_flags.h"

namespace korvex::codegen::testing {

// Whether every per-tile flag the generator modelled equals the replay of
// the program's sync effects from `before`; the differences otherwise.
// `Generator` is V1Generator or MeshGenerator.
template <typename Generator>
::testing::AssertionResult ModelMatchesReplay(
    const Generator& v1, const tiles::SyncFlags& before,
    const std::vector<isa::InstructionProto>& program) {
  const tiles::SyncFlags replayed = v1.Replay(before, program);
  const tiles::TileCounterTable& model = v1.Model().tile_counters();
  const tiles::TileCounterTable& replay = replayed.tile_counters();
  std::string differences;
  for (int32_t flag = 0; flag < model.kinds(); ++flag) {
    for (int32_t row = 0; row < model.rows(); ++row) {
      for (int32_t column = 0; column < model.columns(); ++column) {
        const int32_t a = model.At(flag, row, column, 0);
        const int32_t b = replay.At(flag, row, column, 0);
        if (a == b) continue;
        absl::StrAppend(&differences, " flag ", flag, " of Tile[", row, "][",
                        column, "]: model ", a, ", replay ", b, ";");
      }
    }
  }
  if (differences.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << differences;
}

// How often a sync access of `traversal` takes place: the passes of its
// loop and of every loop outside it.
inline int64_t SyncPasses(const isa::SyncFlagConfigProto& sync,
                          const isa::TtuConfigProto& traversal) {
  int64_t passes = 1;
  for (int i = static_cast<int>(sync.loop_index()); i < traversal.loops_size();
       ++i) {
    passes *= traversal.loops(i).limit() / traversal.loops(i).step() + 1;
  }
  return passes;
}

// Whether `instruction` waits on tile flag `flag` on its `read` (else
// write) side for `value`, one more on each of `passes` passes.
inline ::testing::AssertionResult WaitsOn(
    const isa::InstructionProto& instruction, bool read, int32_t flag,
    uint32_t value, int64_t passes) {
  const isa::DmaInstructionProto& dma = instruction.dma();
  for (const isa::SyncFlagConfigProto& wait :
       read ? dma.read_sync_flags() : dma.write_sync_flags()) {
    if (static_cast<int32_t>(wait.flag().tile_flag()) != flag) continue;
    const int64_t seen =
        testing::SyncPasses(wait, read ? dma.read() : dma.write());
    if (static_cast<uint32_t>(wait.initial_value()) == value &&
        wait.increment() == 1 && seen == passes) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "waits for " << wait.initial_value() << " +" << wait.increment()
           << " over " << seen << " passes";
  }
  return ::testing::AssertionFailure() << "no wait on flag " << flag;
}

// What every movement test checks after the movement: the instruction list
// is empty again, the model agrees with the replay, and every instruction
// verifies and encodes.
template <typename Generator>
::testing::AssertionResult Sound(
    Generator& v1, const tiles::SyncFlags& before,
    const std::vector<isa::InstructionProto>& program) {
  if (!v1.movement.instruction_list().empty()) {
    return ::testing::AssertionFailure() << "instructions left in the list";
  }
  ::testing::AssertionResult replay = ModelMatchesReplay(v1, before, program);
  if (!replay) return replay;
  const absl::Status encoded = v1.Encode(program);
  if (!encoded.ok()) return ::testing::AssertionFailure() << encoded;
  return ::testing::AssertionSuccess();
}

}  // namespace korvex::codegen::testing

#endif  // KORVEX_CODEGEN_MOVEMENT_TESTING_SYNC_REPLAY_H_
