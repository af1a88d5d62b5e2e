#ifndef KORVEX_CODEGEN_TRANSFERS_TESTING_TRANSFER_FIXTURE_H_
#define KORVEX_CODEGEN_TRANSFERS_TESTING_TRANSFER_FIXTURE_H_

// What the transfer tests share: narrow-memory buffers over small boxes,
// the instructions' tile enables and sync conditions, and a replay of the
// emitted sync effects to compare with the context's mirror.

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "codegen/core/model_code_generator.h"
#include "gtest/gtest.h"
#include "isa/instruction.pb.h"
#include "loops/sync/sync_flags.h"
#include "model/shapes/memory_buffer.h"
#include "model/shapes/tensor_layout.h"
#include "program/sync_effects.h"

namespace korvex::codegen::testing {

// A box of z [0 : z - 1], x and y as given, batch and thread [0 : 0].
inline model::TensorLayout Box(model::Interval y, model::Interval x,
                               int32_t z = 4) {
  model::TensorLayout layout;
  layout.box = {{0, z - 1}, x, y, {0, 0}, {0, 0}};
  return layout;
}

inline model::TensorLayout EmptyBox() { return model::TensorLayout(); }

// A narrow-memory buffer of 4-byte rows and 1-byte elements at `address`
// whose slice is `slice`.
inline model::MemoryBuffer NarrowBuffer(const model::TensorLayout& allocated,
                                        const model::TensorLayout& slice,
                                        int32_t address = 0) {
  model::MemoryBuffer buffer(4, 0, allocated);
  buffer.mutable_slice() = slice;
  buffer.byte_address = address;
  return buffer;
}

inline std::vector<int> EnabledTiles(const isa::InstructionProto& instruction) {
  std::vector<int> tiles;
  for (int t = 0; t < instruction.tile_enables_size(); ++t) {
    if (instruction.tile_enables(t)) tiles.push_back(t);
  }
  return tiles;
}

// (tile flag, value waited for) of each read or write condition of a DMA.
using Conditions = std::vector<std::pair<int, int>>;
inline Conditions ReadConditions(const isa::InstructionProto& instruction) {
  Conditions conditions;
  for (const isa::SyncFlagConfigProto& c :
       instruction.dma().read_sync_flags()) {
    conditions.push_back({c.flag().tile_flag(), c.initial_value()});
  }
  return conditions;
}
inline Conditions WriteConditions(const isa::InstructionProto& instruction) {
  Conditions conditions;
  for (const isa::SyncFlagConfigProto& c :
       instruction.dma().write_sync_flags()) {
    conditions.push_back({c.flag().tile_flag(), c.initial_value()});
  }
  return conditions;
}

// Whether the per-tile counters of `flags` (every counter when empty) of
// the context's mirror equal a replay of the program's sync effects from
// `before`; the differences otherwise.
inline ::testing::AssertionResult MirrorMatchesReplay(
    const ModelCodeGenerator& context, const tiles::SyncFlags& before,
    const std::vector<isa::InstructionProto>& program,
    const std::vector<int32_t>& flags = {}) {
  tiles::SyncFlags replayed = before;
  for (const isa::InstructionProto& instruction : program) {
    program::ApplyInstructionSyncEffects(instruction, context.id_manager(),
                                         replayed);
  }
  const tiles::TileCounterTable& model = context.sync_flags().tile_counters();
  const tiles::TileCounterTable& replay = replayed.tile_counters();
  std::string differences;
  for (int32_t flag = 0; flag < model.kinds(); ++flag) {
    if (!flags.empty() &&
        std::find(flags.begin(), flags.end(), flag) == flags.end()) {
      continue;
    }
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

}  // namespace korvex::codegen::testing

#endif  // KORVEX_CODEGEN_TRANSFERS_TESTING_TRANSFER_FIXTURE_H_
