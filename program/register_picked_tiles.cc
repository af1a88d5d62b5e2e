/*
 * Traces a tile mask register back through the ALU writes that made it, to find the one-hot bitmap
 * it came from and how far it was shifted since. PickedTilesOf walks from use to write, each step
 * resting on OnlyAluWrite, and gives an unknown result as soon as a step is not certain.
 * MayShareTile then compares two such results.
 */
#include "program/register_picked_tiles.h"

#include "program/resource_kind.h"

namespace korvex::program {
namespace {

// The ALU slot that alone writes `reg` at instruction `index`, the one
// write of `reg` reaching `use`; null otherwise.
const isa::AluSlotProto* OnlyAluWrite(const Chunk& chunk,
                                      const RegisterDefinitions& definitions,
                                      int32_t use, int32_t reg) {
  const RegisterDefinitions::Definitions writes =
      definitions.ReachingDefinitions(kScalarRegister, use, reg);
  // No write means the value comes from before the chunk; several mean it depends on the path
  // taken.
  if (writes.size() != 1) return nullptr;
  const int32_t index = *writes.begin();
  if (index < 0 || index >= static_cast<int32_t>(chunk.size())) return nullptr;
  const isa::InstructionProto& instruction = chunk[index];
  // A predicated write may leave the older value in place.
  if (instruction.has_predicate() || !instruction.has_scalar_bundle()) {
    return nullptr;
  }
  const isa::ScalarBundleProto& bundle = instruction.scalar_bundle();
  if (!bundle.has_alu() || bundle.alu().destination() != reg) return nullptr;
  // Another slot of the same bundle that writes the register leaves the ALU result in doubt.
  if (bundle.has_load() && bundle.load().destination_register() == reg) {
    return nullptr;
  }
  if (bundle.has_eup() && bundle.eup().destination_register() == reg) {
    return nullptr;
  }
  return &bundle.alu();
}

// Only for a register OnlyAluWrite has just accepted at the same use: begin() needs at least one
// write.
int32_t OnlyWriteIndex(const RegisterDefinitions& definitions, int32_t use,
                       int32_t reg) {
  return *definitions.ReachingDefinitions(kScalarRegister, use, reg).begin();
}

// True only for a plain move of the immediate 1; a 1 computed in any other way is not recognized.
bool HoldsOne(const Chunk& chunk, const RegisterDefinitions& definitions,
              int32_t use, int32_t reg) {
  const isa::AluSlotProto* alu = OnlyAluWrite(chunk, definitions, use, reg);
  return alu != nullptr && alu->opcode() == isa::ALU_MOVE &&
         alu->y_case() == isa::AluSlotProto::kYImmediate &&
         alu->y_immediate() == 1;
}

}  // namespace

PickedTiles PickedTilesOf(const Chunk& chunk, int32_t chunk_number,
                          const RegisterDefinitions& definitions,
                          int32_t index) {
  int32_t use = index;
  int32_t reg = chunk[index].tile_control().tile_mask_register();
  int32_t shift = 0;
  // Each step back is an earlier instruction, so this ends.
  while (true) {
    const isa::AluSlotProto* alu = OnlyAluWrite(chunk, definitions, use, reg);
    if (alu == nullptr || alu->opcode() != isa::ALU_SHIFT_LEFT ||
        !alu->has_x_register()) {
      return {};
    }
    const int32_t write = OnlyWriteIndex(definitions, use, reg);
    if (write >= use) return {};  // a value from an earlier pass of a loop
    if (alu->y_case() == isa::AluSlotProto::kYImmediate) {
      const int32_t amount = alu->y_immediate();
      // Amounts and their sum stay below 32. A shift of 20 followed by one of 12 is given up as
      // unknown.
      if (amount < 0 || amount >= 32 || shift + amount >= 32) return {};
      shift += amount;
      // The source register is looked up as of the write, not of the original use, since it may
      // have been overwritten in between.
      use = write;
      reg = alu->x_register();
      continue;
    }
    // A shift by a register ends the walk: it is the one-hot if the value shifted is known to be
    // 1.
    if (alu->y_case() == isa::AluSlotProto::kYRegister &&
        HoldsOne(chunk, definitions, write, alu->x_register())) {
      return {chunk_number, write, shift};
    }
    return {};
  }
}

// Answers true unless both bitmaps come from the same one-hot instruction and their shifts differ.
bool MayShareTile(const PickedTiles& a, const PickedTiles& b) {
  return !a.known() || !b.known() || a.one_hot_chunk != b.one_hot_chunk ||
         a.one_hot_index != b.one_hot_index || a.shift == b.shift;
}

}  // namespace korvex::program
